// Creation and destruction of the data module: paths, the directory tree,
// the first log lines and the server type.
#include "service/data_module.h"

#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "jobdata/table_server.h"
#include "util/case_path.h"
#include "util/file_ops.h"
#include "util/system_info.h"
#include "util/text_fields.h"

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

std::optional<uint64_t> StatvfsFreeBytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace

TDataModule1::TDataModule1(const fs::path& applicationPath)
    : FreeSpaceQuery(StatvfsFreeBytes),
      AppPath_(applicationPath),
      ServerName_(TableServerName(applicationPath)) {
  // The locks and the error accounting are ready before any line is written.
  {
    std::lock_guard guard(Locks.ChannelLock);
    Shared.LastPublishedSeq.fill(-1);
    Config_ = std::make_unique<TSystem>();
  }
  // An import folder is scanned again in the next pass after it gave a
  // job, under a second after the previous look: a recorder that writes a
  // piece every few seconds must not have its file taken between two.
  ImportFiles_.MinStable = std::chrono::seconds(10);
  // A station writes its one line at once; a second's standstill is enough
  // and keeps a station's answer within a few seconds.
  StationFiles_.MinStable = std::chrono::seconds(1);
  try {
    std::string app = ExcludeTrailingSlash(applicationPath.string());
    AppPath_ = app.empty() ? fs::path("/") : fs::path(app);
    DbPath_ = AppPath_ / "DB";
    (void)CheckDirectory(AppPath_);
    (void)CheckDirectory(DbPath_);
    (void)CheckDirectory(AppPath_ / "Current");
    for (const char* folder : kTree) (void)CheckDirectory(AppPath_ / folder);
    (void)CheckDirectory(AppPath_ / "Backup");
    std::error_code ec;
    fs::current_path(ResolvePath(AppPath_), ec);

    Log("Creating DataModule");
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    Log(exe.filename().string() + " Version:" + FileVersionText(exe));
    Log("Application Path:" + AppPath_.string());
    Log("Database Path:" + DbPath_.string());
    Log("Backup Path:" + (AppPath_ / "Backup").string());
    Log("ComputerName:" + ComputerNameText());
    if (ServerName_ != ComputerNameText()) Log("Server name on shared tables:" + ServerName_);
    // Remote: the table server of SM6.INI, or the embedded database file
    // when none is named there (the table engine's line says which).
    Log(FileExists(AppPath_ / "UseLocalDB") ? "Ads Server type: LOCAL" : "Ads Server type: REMOTE");
    InitChannelBoard();
    Started_ = true;
  } catch (const std::exception& e) {
    LogError(std::string("Init Directories:") + e.what());
  }
}

TDataModule1::~TDataModule1() {
  try {
    Log("DataModuleDestroy - START");
    if (FatalLimitReached()) LogError("Max Fatal Errors Exceeded: Reboot Server!!!");
    if (Tables_) Tables_->CloseAll();
    Tables_.reset();
    Engine_.reset();
    Log("DataModuleDestroy - DONE");
  } catch (const std::exception& e) {
    LogError(std::string("DataModuleDestroy:") + e.what());
  }
  if (InstallationLock_ >= 0) ::close(InstallationLock_);
}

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

bool TDataModule1::TakeInstallationLock() {
  // Two servers on one installation would hand out the same job numbers
  // and fight over the tables: the second one does not start.
  const fs::path lockFile = DbPath_ / "SM6.lock";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogError("DataStart: Unable to open lock file " + lockFile.string());
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    LogError("DataStart: Installation in use by another server (" + lockFile.string() + ")");
    return false;
  }
  InstallationLock_ = fd;
  return true;
}

void TDataModule1::HandleMainThreadException(const std::string& message) {
  if (ExceptionHandler_) LogException(message);
}

void TDataModule1::SetLastAuthor(const TLastAuthor& author) {
  std::lock_guard guard(Locks.AuthorRecordLock);
  LastAuthor_ = author;
}

}  // namespace sm

namespace sm {

const char* JobFilingStepName(TJobFilingStep step) {
  switch (step) {
    case TJobFilingStep::Stored:
      return "Stored";
    case TJobFilingStep::Exported:
      return "Exported";
    case TJobFilingStep::Filed:
      return "Filed";
    case TJobFilingStep::SourceRemoved:
      return "SourceRemoved";
  }
  return "";
}

const char* RecordingStepName(TRecordingStep step) {
  switch (step) {
    case TRecordingStep::Renumbered:
      return "Renumbered";
    case TRecordingStep::JobFileInPlace:
      return "JobFileInPlace";
    case TRecordingStep::InsertCopied:
      return "InsertCopied";
    case TRecordingStep::InsertCut:
      return "InsertCut";
    case TRecordingStep::InsertCutMarked:
      return "InsertCutMarked";
    case TRecordingStep::TailMarked:
      return "TailMarked";
    case TRecordingStep::TailAppended:
      return "TailAppended";
  }
  return "";
}

fs::path TDataModule1::ConfiguredFolder(const std::string& text) const {
  std::string path = TrimText(text);
  std::replace(path.begin(), path.end(), '\\', '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return {};
  const fs::path folder(path);
  return folder.is_absolute() ? folder : AppPath_ / folder;
}

}  // namespace sm
