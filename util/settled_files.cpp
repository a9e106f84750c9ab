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
      Looks_[file] = now;
      return false;
    }
    if (Pause)
      Pause(FirstLookPause);
    else
      std::this_thread::sleep_for(FirstLookPause);
    const TLook before = now;
    now = LookAt(file);
    if (!now.Exists) return false;
    Looks_[file] = now;
    return now == before;
  }
  const bool same = known->second == now;
  known->second = now;
  return same;
}

void TSettledFiles::Forget(const fs::path& file) {
  Looks_.erase(file);
}

void TSettledFiles::ForgetGone() {
  std::erase_if(Looks_, [](const auto& entry) { return !LookAt(entry.first).Exists; });
}

}  // namespace sm
