#include "telephony/engine/engine_log.h"

#include <utility>

#include "util/log_writer.h"

namespace sm {

TEngineLog::TEngineLog(size_t queueLimit) : queueLimit_(queueLimit ? queueLimit : 1) {}

TEngineLog::~TEngineLog() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void TEngineLog::Configure(int level, const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  path_ = path;
  level_.store(path.empty() ? 0 : level, std::memory_order_relaxed);
  if (level_.load() > 0 && !writer_.joinable()) writer_ = std::thread([this] { Run(); });
}

void TEngineLog::Write(int level, const std::string& text) {
  if (!Enabled(level)) return;
  try {
    TLine line{SystemClock::now(), text};
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!writer_.joinable()) return;
      if (queue_.size() >= queueLimit_) {
        ++droppedUnreported_;
        droppedTotal_.fetch_add(1);
        return;
      }
      queue_.push_back(std::move(line));
      ++queuedCount_;
    }
    wake_.notify_one();
  } catch (...) {
  }
}

void TEngineLog::Flush() {
  std::unique_lock<std::mutex> g(lock_);
  const uint64_t target = queuedCount_;
  written_.wait(g, [&] { return writtenCount_ >= target || !writer_.joinable(); });
}

void TEngineLog::Run() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    wake_.wait(g, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty() && stop_) return;
    std::deque<TLine> batch;
    batch.swap(queue_);
    const uint64_t dropped = std::exchange(droppedUnreported_, 0);
    const std::string path = path_;
    g.unlock();
    try {
      std::string block;
      for (const TLine& l : batch) block += LogStamp(l.when) + ":" + l.text + "\r\n";
      // Every line dropped came after the ones just taken: the queue was full.
      if (dropped) block += FormatLogLine(std::to_string(dropped) + " engine log lines dropped");
      if (!path.empty()) WriteLogBlock(path, block, kLogLimit);
    } catch (...) {
    }
    g.lock();
    writtenCount_ += batch.size();
    written_.notify_all();
  }
}

}  // namespace sm
