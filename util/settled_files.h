#pragma once
// Whether another program has finished writing a file dropped into one of
// the exchange folders. Linux has no share modes, so a writer that still
// holds a file open cannot be detected by trying to open it exclusively;
// instead a file counts as settled when its size and modification time are
// the same as at the previous look. Writers that can should still write
// elsewhere and move the finished file in.
//
// One object per folder task, used by one thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>

namespace sm {

namespace fs = std::filesystem;

class TSettledFiles {
 public:
  // What the first look at a file does. PauseAndLookAgain looks once more
  // after FirstLookPause, so that a file dropped between two passes of a
  // slow task is taken on the first of them. NotSettled answers false at
  // once: the file is taken at a later look only if it stood still since
  // this one, so the writer had the whole time between two scans to show
  // it is still busy, and the scanning thread never waits.
  enum class TFirstLook { PauseAndLookAgain, NotSettled };

  explicit TSettledFiles(TFirstLook firstLook = TFirstLook::PauseAndLookAgain)
      : FirstLook_(firstLook) {}

  // True when the file exists, its size and modification time equal those
  // of the previous look (see TFirstLook for the first one), and they have
  // not changed for at least MinStable.
  bool Settled(const fs::path& file);
  // Drops what is known about a file (taken away, or to be looked at anew).
  void Forget(const fs::path& file);
  // Drops every file that no longer exists.
  void ForgetGone();
  size_t Known() const { return Looks_.size(); }

  std::chrono::milliseconds FirstLookPause{1000};
  // How the pause is spent; tests replace it to change a file meanwhile.
  std::function<void(std::chrono::milliseconds)> Pause;
  // Two looks can come close together (a task that runs again at once
  // after it took a file): a writer that adds a piece every second or so
  // must not be caught between two pieces, so a file counts as settled
  // only after it has stood still this long.
  std::chrono::milliseconds MinStable{0};
  // The clock MinStable is measured with; tests replace it.
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;

 private:
  struct TLook {
    bool Exists = false;
    uintmax_t Size = 0;
    fs::file_time_type Modified{};
    bool operator==(const TLook&) const = default;
  };
  static TLook LookAt(const fs::path& file);

  struct TKnown {
    TLook Look;
    // When the file was first seen as Look.
    std::chrono::steady_clock::time_point Since;
  };

  TFirstLook FirstLook_;
  std::map<fs::path, TKnown> Looks_;
};

}  // namespace sm
