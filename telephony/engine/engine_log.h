#pragma once
// The engine's own log ("GTSIP.log"): one line per engine happening at or
// below the configured level. Level 0 writes nothing. Written from the
// libre thread and the media thread, neither of which may wait for a disk:
// Write only stamps the line and queues it, and a writer thread of the log
// appends what is queued to the file (trimming it at its size limit). When
// the queue is full a line is dropped and counted; the count is written as
// a line of its own once the writer has caught up.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "util/date_time.h"

namespace sm {

enum : int { LOG_ERRORS = 1, LOG_CALLS = 2, LOG_DETAIL = 3, LOG_DEBUG = 4 };

class TEngineLog {
 public:
  static constexpr size_t kDefaultQueueLimit = 8192;

  explicit TEngineLog(size_t queueLimit = kDefaultQueueLimit);
  // Writes out what is queued, then ends the writer.
  ~TEngineLog();
  TEngineLog(const TEngineLog&) = delete;
  TEngineLog& operator=(const TEngineLog&) = delete;

  void Configure(int level, const std::string& path);
  bool Enabled(int level) const { return level <= level_.load(std::memory_order_relaxed); }
  // Queues text when level is enabled; never waits for the file. Never throws.
  void Write(int level, const std::string& text);
  // Waits until every line queued before the call is in the file.
  void Flush();
  // Lines dropped for a full queue since the log was made.
  uint64_t Dropped() const { return droppedTotal_.load(); }

 private:
  struct TLine {
    SystemClock::time_point when;
    std::string text;
  };
  void Run();

  const size_t queueLimit_;
  std::atomic<int> level_{0};
  std::atomic<uint64_t> droppedTotal_{0};
  std::mutex lock_;
  std::condition_variable wake_, written_;
  std::string path_;
  std::deque<TLine> queue_;
  uint64_t droppedUnreported_ = 0;
  uint64_t queuedCount_ = 0;   // lines taken into the queue, ever
  uint64_t writtenCount_ = 0;  // of those, lines the writer has finished with
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace sm
