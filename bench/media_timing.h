#pragma once
// What the media benchmarks share: this process's CPU time, and the host's
// own timer jitter measured beside the engine's, so that the engine's
// figures can be told apart from the machine's.
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace sm::bench {

// CPU seconds (user and system) of this process so far.
inline double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A bare 20 ms timerfd loop on a thread of its own, from construction to
// Stop(): the intervals between its wake-ups in microseconds.
class TTimerBaseline {
 public:
  TTimerBaseline() {
    thread_ = std::thread([this] {
      const int fd = timerfd_create(CLOCK_MONOTONIC, 0);
      itimerspec its{};
      its.it_interval.tv_nsec = its.it_value.tv_nsec = 20000000;
      timerfd_settime(fd, 0, &its, nullptr);
      auto last = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        uint64_t n;
        if (::read(fd, &n, sizeof n) != sizeof n) break;
        const auto now = std::chrono::steady_clock::now();
        us_.push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now - last).count()));
        last = now;
      }
      ::close(fd);
    });
  }
  ~TTimerBaseline() { Stop(); }
  TTimerBaseline(const TTimerBaseline&) = delete;
  TTimerBaseline& operator=(const TTimerBaseline&) = delete;

  std::vector<uint32_t> Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return us_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<uint32_t> us_;
};

}  // namespace sm::bench
