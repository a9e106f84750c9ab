#pragma once
// What the benchmarks share: a log that stays quiet, the time per
// operation, two ways of doing one thing timed in alternating rounds, and
// the report line with the ratio against the baseline.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "jobdata/tables.h"
#include "util/log_target.h"

namespace sm::bench {

class TQuietLog : public TLogTarget {
 public:
  void Log(const std::string&) override {}
  bool LogError(const std::string& m) override {
    return std::fprintf(stderr, "%s\n", m.c_str()) > 0;
  }
  bool LogWarning(const std::string&) override { return true; }
};

// Microseconds per operation.
inline double Time(int count, const std::function<void(int)>& op) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) op(i);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
             .count() /
         count;
}

// Runs both in alternating rounds so that drift (caches, the disk) falls on
// both alike; the time per operation of each.
inline std::pair<double, double> Compare(int count, const std::function<void(int)>& wrapped,
                                         const std::function<void(int)>& direct) {
  constexpr int kRounds = 10;
  double w = 0;
  double d = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int first = round * count / kRounds;
    const int n = (round + 1) * count / kRounds - first;
    d += Time(n, [&](int i) { direct(first + i); }) * n;
    w += Time(n, [&](int i) { wrapped(first + i); }) * n;
  }
  return {w / count, d / count};
}

inline void Report(const char* name, double wrapper, double direct) {
  std::printf("%-28s wrapper %10.2f us   direct %10.2f us   ratio %.2f%s\n", name, wrapper, direct,
              wrapper / direct, wrapper / direct <= 1.5 ? "" : "   (above 1.5)");
}
inline void Report(const char* name, std::pair<double, double> times) {
  Report(name, times.first, times.second);
}

// A new waiting job through the wrapper, one transaction, as the inserts
// of the table benchmarks write it.
inline void AppendWaitingJob(Jobs_Table& jobs, int job) {
  jobs.AppendRec();
  jobs.SetInteger("job", job);
  jobs.SetInteger("partno", 1);
  jobs.SetText("priority", "2");
  jobs.SetText("status", "W");
  jobs.SetText("author", "A17");
  jobs.SetDate("d_end_dt", "03/07/2026");
  jobs.SetText("d_end_tm", "10:00:00");
  jobs.SetDate("due_dt", "03/08/2026");
  jobs.SetText("due_tm", "10:00:00");
  jobs.SetText("m1", "03/07/26 10:00:00 New Job - Status : W\r\n");
  jobs.PostRec();
}

}  // namespace sm::bench
