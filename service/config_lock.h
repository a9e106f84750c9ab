#pragma once
// The configuration lock file: "ConfigLockFile" in the installation folder.
// Configuration tools that edit DB/SM6.XML hold it while they do; the
// server holds it while its worktype import or its copy of the master's
// configuration replaces that file, and leaves the configuration alone
// while anyone else holds it. It is a lock between programs only: its one
// line names the holder. Used by the process thread only.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sm {

namespace fs = std::filesystem;

class TDataModule1;

constexpr std::string_view kWorktypeImportLockText =
    "Solmerad Service - Worktype Import in Progress";
constexpr std::string_view kMasterCopyLockText = "Solmerad Service - CopyMaster2Slave";

fs::path ConfigLockPath(const fs::path& applicationPath);

// A lock file holding one of the server's own texts outside the server's own
// work was left by a crash (no other program writes those texts, and one
// server runs per installation): it is removed, logged. The checks below do
// this themselves; start-up may call it to clear the lock at once.
void ClearOwnConfigLock(TDataModule1& data);

// True while another program holds the lock (after a leftover of the
// server's own was cleared). A warning naming the holder is written when
// the block is first met and then at most once an hour (reported: when it
// last was, kept by the caller), so that a lock left behind by a tool does
// not stop the imports unnoticed.
bool ConfigLockHeldElsewhere(TDataModule1& data,
                             std::optional<std::chrono::steady_clock::time_point>& reported);

// Holds the lock for the life of the object. The file is created only when
// it does not exist, so a tool that took the lock a moment ago keeps it:
// Held() is then false and the caller does not touch the configuration.
class TConfigLockHold {
 public:
  // unableToDelete receives the error line when the file cannot be removed.
  TConfigLockHold(TDataModule1& data, std::string_view text,
                  std::function<void(const std::string&)> unableToDelete);
  ~TConfigLockHold();
  TConfigLockHold(const TConfigLockHold&) = delete;
  TConfigLockHold& operator=(const TConfigLockHold&) = delete;

  bool Held() const { return Held_; }

 private:
  fs::path Path_;
  bool Held_ = false;
  std::function<void(const std::string&)> UnableToDelete_;
};

}  // namespace sm
