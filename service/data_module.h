#pragma once
// TDataModule1: the one data module of the process. It owns the installation
// paths, the log files and error accounting, the nine shared locks and the
// process-wide shared state; every thread reaches it by reference.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "service/channel_board.h"
#include "util/log_target.h"

namespace sm {

namespace fs = std::filesystem;

// The nine locks, always created in this order. Nesting is allowed only as:
// ErrorLock before LogLock; ImportAssignLock before ChannelLock; JobsLock
// before ChannelLock. They are re-entrant, as the critical sections the
// job operations were written against.
struct TDataLocks {
  std::recursive_mutex ChannelLock;
  std::recursive_mutex JobsLock;
  std::recursive_mutex AuthorRecordLock;
  std::recursive_mutex LogLock;
  std::recursive_mutex ErrorLock;
  std::recursive_mutex ImportAssignLock;
  std::recursive_mutex AuthorLogLock;
  std::recursive_mutex PatientsLock;
  std::recursive_mutex SpareLock;
};

// Error and warning accounting, guarded by ErrorLock.
struct TErrorAccounting {
  int32_t Errors = 0;
  std::string LastErr = "No Errors";
  std::string LastErrTm = "00:00:00";
  int32_t Warnings = 0;
  std::string LastWarn = "No Warnings";
  std::string LastWarnTm = "00:00:00";
};

constexpr int32_t kErrorLimit = 10000;

class TDataModule1 : public TLogTarget {
 public:
  // DataModuleCreate runs here; applicationPath is the installation folder.
  explicit TDataModule1(const fs::path& applicationPath);
  ~TDataModule1() override;
  TDataModule1(const TDataModule1&) = delete;
  TDataModule1& operator=(const TDataModule1&) = delete;

  const fs::path& AppPath() const { return AppPath_; }

  // An existing folder, or one created now (logged); false when it cannot be.
  bool CheckDirectory(const fs::path& folder);

  // True when DataModuleCreate completed.
  bool Started() const { return Started_.load(); }
  // Opens the tables, loads the configuration and prepares job numbering.
  bool DataStart();
  // Jobs left in progress by an earlier run become unfinished.
  void ResetJobStatus();
  // Voice channels configured for this installation (0 to 101).
  int ConfiguredChannelCount();
  void SetChannelCount(int count);

  // General and counted writers.
  void Log(const std::string& message) override;
  bool LogError(const std::string& message) override;
  bool LogWarning(const std::string& message) override;
  bool LogFatal(const std::string& message);

  // Plain writers.
  void LogExport(const std::string& message);
  void LogImport(const std::string& message);
  void LogImportWaiting(const std::string& message);
  void LogJobs(const std::string& message);
  void LogAuthors(const std::string& message);
  void LogSlave(const std::string& message);
  void LogPatients(const std::string& message);
  void LogRequests(const std::string& message, const std::string& author);
  void LogAuthorRequests(const std::string& message, const std::string& author);
  void LogInvalidOrder(const std::string& message);
  void LogException(const std::string& message);

  // Combined writers: the counted writer, then the plain one.
  void ErrorImport(const std::string& message);
  void WarningImport(const std::string& message);
  void ErrorJobs(const std::string& message);
  void WarningJobs(const std::string& message);
  void ErrorAuthors(const std::string& message);
  void WarningAuthors(const std::string& message);
  void ErrorSlave(const std::string& message);
  void ErrorRequests(const std::string& message, const std::string& author);
  void WarningRequests(const std::string& message, const std::string& author);
  void ErrorExport(const std::string& message);
  void ErrorPatients(const std::string& message);
  void WarningPatients(const std::string& message);

  TErrorAccounting ErrorSnapshot();
  int32_t FatalErrorsToday();
  bool FatalLimitReached() const { return FatalLimitReached_.load(); }
  void SetMaxFatalErrors(int32_t limit) { MaxFatalErrors_.store(limit); }
  int32_t MaxFatalErrors() const { return MaxFatalErrors_.load(); }
  // How the fatal-error limit asks the service to stop. The service installs
  // its own request; the default sends SIGTERM to this process.
  void SetServiceStopRequest(std::function<void()> request);

  TDataLocks Locks;

  // Shared state: read and write only while holding Locks.ChannelLock.
  TSharedState Shared;

  // Counter operations (each takes ChannelLock and forces the next status
  // update).
  void CountDictatedJob();
  void CountTranscribedJob();
  void CountImportedJob();
  void CountExportedJob();
  void MarkStatusChanged();
  // Result of the last registration of PBX account 0..9; others ignored.
  void SetSipRegistration(int index, const std::string& text);
  void ResetDailyCounters();
  void InitChannelBoard();
  // Silence time-out in minutes for kind "", "Partition" or "Author".
  int SilenceTimeout(const std::string& kind = "");
  // A copy of the shared configuration and command-table texts.
  std::string SharedConfigText();
  std::string SharedCommandTableText();

 private:
  bool WriteCounted(const std::string& message, bool warning);
  void WriteUnlocked(const char* relative, const std::string& message);
  void WriteLocked(const char* relative, const std::string& message);
  std::mutex& FileLock(const fs::path& file);

  fs::path AppPath_;
  std::atomic<bool> Started_{false};
  TErrorAccounting Accounting_;  // ErrorLock
  int32_t FatalToday_ = 0;       // ChannelLock (with Shared)
  std::atomic<bool> FatalLimitReached_{false};
  std::atomic<int32_t> MaxFatalErrors_{5};
  std::function<void()> StopRequest_;  // set before threads start

  // Files without a named lock still must not interleave: one lock per file.
  std::mutex FileLocksGuard_;
  std::map<std::string, std::unique_ptr<std::mutex>> FileLocks_;
};

}  // namespace sm
