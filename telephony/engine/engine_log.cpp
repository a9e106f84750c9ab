#include "telephony/engine/engine_log.h"

#include "util/log_writer.h"

namespace sm {

void TEngineLog::Configure(int level, const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  path_ = path;
  level_.store(path.empty() ? 0 : level, std::memory_order_relaxed);
}

void TEngineLog::Write(int level, const std::string& text) {
  if (!Enabled(level)) return;
  try {
    std::lock_guard<std::mutex> g(lock_);
    if (!path_.empty()) WriteLogLine(path_, text, kLogLimit);
  } catch (...) {
  }
}

}  // namespace sm
