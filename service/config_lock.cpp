#include "service/config_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "service/data_module.h"
#include "service/import_lines.h"
#include "util/file_descriptor.h"
#include "util/text_fields.h"
#include "util/text_file.h"

namespace sm {

namespace {

constexpr auto kForeignLockWarningInterval = std::chrono::hours(1);

bool IsOwnText(const std::string& text) {
  const std::string holder = TrimText(text);
  return holder == kWorktypeImportLockText || holder == kMasterCopyLockText;
}

}  // namespace

fs::path ConfigLockPath(const fs::path& applicationPath) {
  return applicationPath / "ConfigLockFile";
}

void ClearOwnConfigLock(TDataModule1& data) {
  const fs::path path = ConfigLockPath(data.AppPath());
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  const std::string holder = ReadFirstLine(path);
  if (!IsOwnText(holder)) return;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    data.LogError("Unable to Delete: " + path.string() +
                  " (left by an earlier run: " + TrimText(holder) + "): " + std::strerror(errno));
    return;
  }
  data.Log("Removed " + path.string() + " left by an earlier run: " + TrimText(holder));
}

bool ConfigLockHeldElsewhere(TDataModule1& data,
                             std::optional<std::chrono::steady_clock::time_point>& reported) {
  ClearOwnConfigLock(data);
  const fs::path path = ConfigLockPath(data.AppPath());
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    reported.reset();
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!reported || now - *reported >= kForeignLockWarningInterval) {
    reported = now;
    data.LogWarning("Configuration locked by another program (" + path.string() + ": " +
                    ShownLine(TrimText(ReadFirstLine(path))) +
                    "): worktype imports and the master copy wait until it is removed");
  }
  return true;
}

TConfigLockHold::TConfigLockHold(TDataModule1& data, std::string_view text,
                                 std::function<void(const std::string&)> unableToDelete)
    : Path_(ConfigLockPath(data.AppPath())), UnableToDelete_(std::move(unableToDelete)) {
  TFd file(::open(Path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file.Open()) {
    if (errno != EEXIST)
      data.LogError("Unable to create " + Path_.string() + ": " + std::strerror(errno));
    return;
  }
  Held_ = true;
  const std::string line = std::string(text) + "\r\n";
  // The holder's name is for people looking at the file: the lock is the
  // file's existence.
  (void)!::write(file.Get(), line.data(), line.size());
}

TConfigLockHold::~TConfigLockHold() {
  if (!Held_) return;
  if (::unlink(Path_.c_str()) != 0 && errno != ENOENT && UnableToDelete_)
    UnableToDelete_("Unable to Delete: " + Path_.string());
}

}  // namespace sm
