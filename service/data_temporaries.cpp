// Temporary files of durable writes that a killed run left behind (a job's
// whole audio in Current, markers in Changes). They hold nothing a later
// run needs: the write they belong to never took the place of its target.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "jobdata/table_server.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/system_info.h"

namespace sm {

namespace {

// Another server may be writing into a shared folder right now, under a
// process id that means nothing on this machine: only a temporary this old
// is certainly abandoned.
constexpr std::chrono::hours kAbandonedAge{24};

bool SameFileSystem(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// At start nothing of this process is being written yet: a temporary with
// its own id is a dead run's whose id came round again.
bool WriterGone(pid_t writer) {
  if (writer == ::getpid()) return true;
  return ::kill(writer, 0) != 0 && errno == ESRCH;
}

bool OlderThan(const fs::path& file, std::chrono::seconds age) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime >= age.count();
}

}  // namespace

void TDataModule1::SweepOwnTemporaries() {
  std::vector<fs::path> folders;
  for (const char* name : {"Current", "Changes", "InComplete"})
    folders.push_back(ResolvePath(AppPath_ / name));
  // The job folders are shared when the servers of one table server mount
  // them from one share; those are swept with the shared folders.
  if (!UsesTableServer(AppPath_)) {
    for (const char* name : {"Jobs", "Archive"}) {
      const fs::path folder = ResolvePath(AppPath_ / name);
      if (SameFileSystem(folder, AppPath_)) folders.push_back(folder);
    }
  }
  for (const fs::path& folder : folders)
    for (const fs::path& file : SweepTemporaryFiles(
             folder, [](const fs::path&, pid_t writer) { return WriterGone(writer); }))
      Log("DataStart: Removed the temporary file of a write cut short: " + file.string());
}

void TDataModule1::SweepSharedTemporaries() {
  try {
    std::vector<fs::path> folders;
    if (UsesTableServer(AppPath_))
      for (const char* name : {"Jobs", "Archive"}) folders.push_back(ResolvePath(AppPath_ / name));
    if (WithConfig([](const TSystem& config) { return config.NetworkBackup; })) {
      // Only a share that may be written is looked at: an unmounted one
      // holds nothing of this server's.
      if (const TBackupShare share = BackupShareFolder(); !share.Folder.empty()) {
        const fs::path server = share.Folder / ("Backup_" + ComputerNameText());
        for (const char* name : {"JobWav", "JobData", "MPI", "Jobs"})
          folders.push_back(server / name);
      }
    }
    const std::vector<std::string> configured = WithConfig([](const TSystem& config) {
      std::vector<std::string> paths;
      for (const ExportRecord& entry : config.Exports)
        if (entry.Defined && entry.Enabled) paths.push_back(entry.Path);
      paths.push_back(config.MasterPath);
      return paths;
    });
    for (const std::string& path : configured)
      if (const fs::path folder = ConfiguredFolder(path); !folder.empty())
        folders.push_back(ResolvePath(folder));
    for (const fs::path& folder : folders)
      for (const fs::path& file : SweepTemporaryFiles(
               folder, [](const fs::path&f, pid_t) { return OlderThan(f, kAbandonedAge); }))
        Log("Removed the temporary file of a write cut short a day ago or more: " + file.string());
  } catch (const std::exception& e) {
    LogError(std::string("SweepSharedTemporaries:") + e.what());
  }
}

}  // namespace sm
