#pragma once
// The engine's own log ("GTSIP.log"): one line per engine happening at or
// below the configured level. Level 0 writes nothing. Written from the
// libre thread and the media thread.
#include <atomic>
#include <mutex>
#include <string>

namespace sm {

enum : int { LOG_ERRORS = 1, LOG_CALLS = 2, LOG_DETAIL = 3, LOG_DEBUG = 4 };

class TEngineLog {
 public:
  void Configure(int level, const std::string& path);
  bool Enabled(int level) const { return level <= level_.load(std::memory_order_relaxed); }
  // Writes text when level is enabled. Never throws.
  void Write(int level, const std::string& text);

 private:
  std::atomic<int> level_{0};
  std::mutex lock_;
  std::string path_;
};

}  // namespace sm
