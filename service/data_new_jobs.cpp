// The periodic entry of the job pickup: new recordings first, then the
// import folders by their dwell, while the disk has room; and the job
// numbers of imported and renumbered jobs.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "service/data_module.h"
#include "service/job_numbers.h"
#include "util/case_path.h"
#include "util/file_ops.h"
#include "util/text_file.h"

namespace sm {

namespace {

// Free space below this stops the import folders; only above the second
// figure do they start again, so that a disk hovering near the limit does
// not flip the state at every pass.
constexpr uint64_t kResumeDiskMB = 2000;
// Folder visits of one pass stop after this much time.
constexpr auto kMaxImportDelay = std::chrono::milliseconds(5000);
// A folder's dwell is never longer than this many passes.
constexpr int kMaxDwell = 1800;

bool IsSymbolicLink(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(ResolvePath(path), ec));
}

}  // namespace

bool TDataModule1::CheckDirectoryErrMessage(const fs::path& folder, bool report) {
  try {
    if (DirectoryExists(folder)) return true;
    if (EnsureDirectory(folder)) {
      Log("Created directory - " + folder.string());
      return true;
    }
    if (report) LogError("Could Not Create Directory -" + folder.string());
    return false;
  } catch (const std::exception& e) {
    LogError(std::string("CheckDirectoryErrMessage:") + e.what());
    return false;
  }
}

void TDataModule1::ProcessNewJobs() {
  try {
    const fs::path current = AppPath_ / "Current";
    bool more = false;
    ImportSolmerad(current, more);
    // The import folders wait until no further new recording is waiting.
    if (more) return;

    const uint64_t freeMB = FreeSpaceQuery(current).value_or(0) / 1024 / 1024;
    const std::string required = " MB + Required:" + std::to_string(kRequiredDiskMB) + " MB";
    if (OutOfDisk() && freeMB > kResumeDiskMB) {
      LogError("Disk Space OK - Available: " + std::to_string(freeMB) + required);
      SetOutOfDisk(false);
    } else if (!OutOfDisk() && freeMB < static_cast<uint64_t>(kRequiredDiskMB)) {
      LogError("Out of Disk Space - Available: " + std::to_string(freeMB) + required);
      SetOutOfDisk(true);
    }
    if (OutOfDisk()) return;

    uint64_t generation = 0;
    const auto imports = WithConfig([&](const TSystem& config) {
      generation = ConfigGeneration_.load();
      return config.Imports;
    });
    if (generation != ImportSlotsGeneration_) {
      ImportSlots_ = {};
      ImportSlotsGeneration_ = generation;
    }

    const auto start = std::chrono::steady_clock::now();
    for (int slot = 0; slot < kImportSlots; ++slot) {
      const ImportRecord& entry = imports[static_cast<size_t>(slot)];
      if (!entry.Defined || !entry.Enabled) continue;
      TImportSlotState& state = ImportSlots_[static_cast<size_t>(slot)];
      const fs::path path = ConfiguredFolder(entry.Path);
      const bool wasAvailable = state.Available;

      // A link would let files be taken from, and moved to, places outside
      // the configured folders.
      if (!path.empty() && IsSymbolicLink(path)) {
        if (!state.LinkReported)
          LogError("Input Directory is a symbolic link, not used:" + path.string());
        state.LinkReported = true;
        state.Available = false;
        continue;
      }
      state.LinkReported = false;
      if (path.empty()) {
        if (wasAvailable) LogError("Could Not Create Directory -" + entry.Path);
        state.Available = false;
        continue;
      }
      state.Available = CheckDirectoryErrMessage(path, wasAvailable);
      if (state.Available && !wasAvailable) LogError("Input Directory now OK:" + path.string());
      if (!state.Available) continue;

      state.Dwell = std::min(state.Dwell, kMaxDwell) - 1;
      if (state.Dwell < 1) {
        int dwell = 0;
        state.Problem = ImportJobs(path, entry.FileFormat, slot, dwell, state.Problem,
                                   entry.DoExport, entry.PartNo);
        state.Dwell = dwell;
        LogImportWaiting("Dwell:" + std::to_string(dwell) + ":" + path.string());
      }
      if (std::chrono::steady_clock::now() - start > kMaxImportDelay) {
        LogImport("Maximum Import Delay execeeded");
        break;
      }
    }
  } catch (const std::exception& e) {
    LogError(std::string("ProcessNewJobs:") + e.what());
  }
}

int TDataModule1::WrapAssignJob() {
  int result = 0;
  try {
    std::lock_guard assignment(Locks.ImportAssignLock);
    for (int attempt = 0; attempt < kAssignAttempts && result == 0; ++attempt) {
      const int n = DrawJobNumber(*this);
      fs::path taken = JobNumberInUse(AppPath_, n);
      if (taken.empty()) {
        const fs::path flag = JobFlagFile(AppPath_, n);
        WriteMarkerFile(flag);
        if (FileExists(flag)) {
          result = n;
          break;
        }
        LogError("Unable to make signal file: " + flag.string());
        taken = flag;
      }
      LogWarning("Import Assign Job: Skipping JobID:" + taken.string());
    }
    if (result == 0) LogError("Import: Unable to create JobID");
  } catch (const std::exception& e) {
    ErrorJobs(std::string("Import - WrapAssignJob:") + e.what());
    return 0;
  }
  LogJobs("Assign Job: JobID: " + std::to_string(result));
  return result;
}

}  // namespace sm
