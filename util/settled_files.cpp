#include "util/settled_files.h"

#include <thread>

namespace sm {

TSettledFiles::TLook TSettledFiles::LookAt(const fs::path& file) {
  TLook look;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::is_regular_file(status)) return look;
  look.Size = fs::file_size(file, ec);
  if (ec) return look;
  look.Modified = fs::last_write_time(file, ec);
  if (ec) return look;
  look.Exists = true;
  return look;
}

bool TSettledFiles::Settled(const fs::path& file) {
  TLook now = LookAt(file);
  if (!now.Exists) {
    Looks_.erase(file);
    return false;
  }
  auto known = Looks_.find(file);
  if (known == Looks_.end()) {
    if (FirstLook_ == TFirstLook::NotSettled) {
      Looks_[file] = {now, Now()};
      return false;
    }
    const auto firstSeen = Now();
    if (Pause)
      Pause(FirstLookPause);
    else
      std::this_thread::sleep_for(FirstLookPause);
    const TLook before = now;
    now = LookAt(file);
    if (!now.Exists) return false;
    if (now != before) {
      Looks_[file] = {now, Now()};
      return false;
    }
    Looks_[file] = {now, firstSeen};
    return Now() - firstSeen >= MinStable;
  }
  if (known->second.Look != now) {
    known->second = {now, Now()};
    return false;
  }
  return Now() - known->second.Since >= MinStable;
}

void TSettledFiles::Forget(const fs::path& file) {
  Looks_.erase(file);
}

void TSettledFiles::ForgetGone() {
  std::erase_if(Looks_, [](const auto& entry) { return !LookAt(entry.first).Exists; });
}

}  // namespace sm
