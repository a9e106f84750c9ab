// Log writers and error accounting of the data module.
#include <unistd.h>

#include <csignal>

#include "service/data_module.h"
#include "util/date_time.h"
#include "util/log_writer.h"
#include "util/text_fields.h"

namespace sm {

namespace {
constexpr uint64_t kImportWaitingLimit = 400000;
}

std::mutex& TDataModule1::FileLock(const fs::path& file) {
  return FileLocks_.For(file.native());
}

void TDataModule1::WriteUnlocked(const char* relative, const std::string& message) {
  const fs::path file = AppPath_ / relative;
  const uint64_t limit =
      std::string_view(relative) == "Logs/ImportWaiting.log" ? kImportWaitingLimit : kLogLimit;
  std::lock_guard guard(FileLock(file));
  WriteLogLine(file, message, limit);
}

bool TDataModule1::WriteLocked(const char* relative, const std::string& message) {
  std::lock_guard guard(Locks.LogLock);
  return WriteLogLine(AppPath_ / relative, message, kLogLimit);
}

void TDataModule1::Log(const std::string& message) {
  WriteLocked("Logs/Solmerad.log", message);
}
void TDataModule1::LogJobs(const std::string& message) {
  WriteLocked("Logs/jobs.log", message);
}
void TDataModule1::LogAuthors(const std::string& message) {
  WriteLocked("Logs/authors.log", message);
}
void TDataModule1::LogSlave(const std::string& message) {
  WriteLocked("Logs/slave.log", message);
}

void TDataModule1::LogExport(const std::string& message) {
  WriteUnlocked("Logs/Export.log", message);
}
void TDataModule1::LogImport(const std::string& message) {
  WriteUnlocked("Logs/Import.log", message);
}
void TDataModule1::LogImportWaiting(const std::string& message) {
  WriteUnlocked("Logs/ImportWaiting.log", message);
}
void TDataModule1::LogPatients(const std::string& message) {
  WriteUnlocked("Logs/Patients.log", message);
}
void TDataModule1::LogException(const std::string& message) {
  WriteUnlocked("Logs/Exception.log", message);
}

void TDataModule1::LogAuthorRequests(const std::string& message, const std::string& author) {
  const std::string trimmed = TrimText(author);
  // The author text comes from request files: it names a file, so it must
  // not lead out of the Authors folder.
  if (trimmed.empty() || trimmed.find('/') != std::string::npos || trimmed == "." ||
      trimmed == "..")
    return;
  const fs::path file = AppPath_ / "Authors" / ("0_" + trimmed + ".log");
  std::lock_guard guard(FileLock(file));
  WriteLogLine(file, message, kLogLimit);
}

void TDataModule1::LogRequests(const std::string& message, const std::string& author) {
  LogAuthorRequests(message, author);
  WriteUnlocked("Logs/Requests.log", message);
}

void TDataModule1::LogInvalidOrder(const std::string& message) {
  LogWarning(message);
  WriteUnlocked("Logs/InvalidOrder.log", message);
}

bool TDataModule1::WriteCounted(const std::string& message, bool warning) {
  std::lock_guard guard(Locks.ErrorLock);
  const std::string stamp = LogStamp();
  if (warning) {
    ++Accounting_.Warnings;
    Accounting_.LastWarn = message;
    Accounting_.LastWarnTm = stamp;
  } else if (Accounting_.Errors < kErrorLimit) {
    ++Accounting_.Errors;
    Accounting_.LastErr = message;
    Accounting_.LastErrTm = stamp;
  } else if (Accounting_.Errors == kErrorLimit) {
    Accounting_.Errors = kErrorLimit + 1;
    Accounting_.LastErr = "ERROR LIMIT EXCEEDED! - ERROR LOGGING DISABLE";
    Accounting_.LastErrTm = stamp;
  } else {
    return false;
  }
  const bool written = WriteLogLine(AppPath_ / (warning ? "Logs/Warning.log" : "Logs/Solmerad.Err"),
                                    message, kLogLimit);
  // Takes LogLock inside ErrorLock: the allowed order. A line lost from the
  // general log is a failed step too.
  const bool logged = WriteLocked("Logs/Solmerad.log", message);
  return written && logged;
}

bool TDataModule1::LogError(const std::string& message) {
  return WriteCounted(message, false);
}
bool TDataModule1::LogWarning(const std::string& message) {
  return WriteCounted(message, true);
}

bool TDataModule1::LogFatal(const std::string& message) {
  bool result = LogError("Fatal Error: " + message);
  int32_t count = 0;
  {
    std::lock_guard guard(Locks.ChannelLock);
    count = ++FatalToday_;
  }
  if (count >= MaxFatalErrors_.load() && !FatalLimitReached_.exchange(true)) {
    try {
      std::function<void()> request;
      {
        std::lock_guard guard(Locks.ChannelLock);
        request = StopRequest_;
      }
      if (request) {
        request();
      } else {
        ::kill(::getpid(), SIGTERM);
      }
    } catch (...) {
      result = false;
    }
  }
  return result;
}

void TDataModule1::SetServiceStopRequest(std::function<void()> request) {
  std::lock_guard guard(Locks.ChannelLock);
  StopRequest_ = std::move(request);
}

TErrorAccounting TDataModule1::ErrorSnapshot() {
  std::lock_guard guard(Locks.ErrorLock);
  return Accounting_;
}

int32_t TDataModule1::FatalErrorsToday() {
  std::lock_guard guard(Locks.ChannelLock);
  return FatalToday_;
}

#define SM_COMBINED(name, counted, plain)               \
  void TDataModule1::name(const std::string& message) { \
    counted(message);                                   \
    plain(message);                                     \
  }
SM_COMBINED(ErrorImport, LogError, LogImport)
SM_COMBINED(WarningImport, LogWarning, LogImport)
SM_COMBINED(ErrorJobs, LogError, LogJobs)
SM_COMBINED(WarningJobs, LogWarning, LogJobs)
SM_COMBINED(ErrorAuthors, LogError, LogAuthors)
SM_COMBINED(WarningAuthors, LogWarning, LogAuthors)
SM_COMBINED(ErrorSlave, LogError, LogSlave)
SM_COMBINED(ErrorExport, LogError, LogExport)
SM_COMBINED(ErrorPatients, LogError, LogPatients)
SM_COMBINED(WarningPatients, LogWarning, LogPatients)
#undef SM_COMBINED

void TDataModule1::ErrorRequests(const std::string& message, const std::string& author) {
  LogError(message);
  LogRequests(message, author);
}

void TDataModule1::WarningRequests(const std::string& message, const std::string& author) {
  LogWarning(message);
  LogRequests(message, author);
}

}  // namespace sm
