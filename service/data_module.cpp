// Creation of the data module: paths, the directory tree and first log lines.
#include "service/data_module.h"

#include <unistd.h>

#include <system_error>

#include "util/case_path.h"
#include "util/file_ops.h"
#include "util/system_info.h"

namespace sm {

namespace {

// The folders of an installation, created at every start.
constexpr const char* kTree[] = {"Current",
                                 "Jobs",
                                 "Prompts",
                                 "Logs",
                                 "Archive",
                                 "Changes",
                                 "Authors",
                                 "Public",
                                 "Public/Requests",
                                 "Public/Returns",
                                 "Public/AuthorImport",
                                 "Public/AuthorImport/Done",
                                 "Public/WorktypeImport",
                                 "Public/WorktypeImport/Done",
                                 "Public/Shared",
                                 "InComplete"};

}  // namespace

TDataModule1::TDataModule1(const fs::path& applicationPath) : AppPath_(applicationPath) {
  // The error accounting and locks are ready before any line is written.
  {
    std::lock_guard guard(Locks.ChannelLock);
    Shared.LastPublishedSeq.fill(-1);
  }
  try {
    std::string app = ExcludeTrailingSlash(applicationPath.string());
    AppPath_ = app.empty() ? fs::path("/") : fs::path(app);
    (void)CheckDirectory(AppPath_);
    (void)CheckDirectory(AppPath_ / "DB");
    (void)CheckDirectory(AppPath_ / "Current");
    for (const char* folder : kTree) (void)CheckDirectory(AppPath_ / folder);
    (void)CheckDirectory(AppPath_ / "Backup");
    std::error_code ec;
    fs::current_path(ResolvePath(AppPath_), ec);
    Started_ = true;
  } catch (const std::exception& e) {
    LogError(std::string("Init Directories:") + e.what());
  }
}

TDataModule1::~TDataModule1() = default;

bool TDataModule1::DataStart() {
  Log("DataStart: Enter");
  return true;
}

void TDataModule1::ResetJobStatus() {}

int TDataModule1::SilenceTimeout(const std::string& kind) {
  return 5;
}

int TDataModule1::ConfiguredChannelCount() {
  return 0;
}

void TDataModule1::SetChannelCount(int) {}

bool TDataModule1::CheckDirectory(const fs::path& folder) {
  try {
    if (DirectoryExists(folder)) return true;
    if (EnsureDirectory(folder)) {
      Log("Created directory - " + folder.string());
      return true;
    }
    LogError("Could Not Create Directory -" + folder.string());
    return false;
  } catch (const std::exception& e) {
    LogError(std::string("CheckDirectory:") + e.what());
    return false;
  }
}

}  // namespace sm
