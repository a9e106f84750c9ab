#pragma once
// The service's watch, on a thread of its own for the whole run, for
// systemd: READY=1 once the SIP engine answers calls (never before), a
// STATUS= line with what the server is doing, and WATCHDOG=1 only while
// the SIP thread and the process thread still turn, so that systemd
// restarts a server that hangs. Without systemd it does not run.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/status_snapshot.h"
#include "service/systemd_notify.h"

namespace sm {

class TDataModule1;

// Where the service stands, as the watch reads it.
struct TServiceProgress {
  bool Running = false;   // its threads are started
  bool Stopping = false;  // a stop or shutdown has begun
  bool SipAnswering = false;
  std::optional<uint64_t> SipTurns;      // none: no SIP thread (any more)
  std::optional<uint64_t> ProcessTurns;  // none: no process thread
};

// The STATUS= line: the server's state, the calls, the last error.
std::string ServiceStatusLine(const TStatusSnapshot& snapshot);

class TServiceWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // A process-thread pass may copy a day's jobs to the backup share or
  // import a long recording: it is given far longer than the SIP loop,
  // whose passes take milliseconds.
  static constexpr auto kProcessWindow = std::chrono::minutes(30);

  TServiceWatch(TDataModule1& data, std::function<TServiceProgress()> progress);
  ~TServiceWatch();
  TServiceWatch(const TServiceWatch&) = delete;
  TServiceWatch& operator=(const TServiceWatch&) = delete;

  // Starts the watch thread when systemd listens; nothing otherwise.
  void Start();
  // Ends the watch; systemd hears STOPPING=1 by then at the latest.
  void Stop();

 private:
  void Run();
  void Pass(Clock::time_point now);
  void ReportStall(const std::string& thread, bool exists, Clock::duration window);

  TDataModule1& Data_;
  std::function<TServiceProgress()> Progress_;
  TSystemdNotifier Notifier_;
  Clock::duration Period_ = std::chrono::seconds(1);
  TTurnWatch SipWatch_;
  TTurnWatch ProcessWatch_;
  bool Ready_ = false;
  bool StoppingSent_ = false;
  bool StallReported_ = false;
  std::optional<Clock::time_point> LastFeed_;

  std::mutex Lock_;
  std::condition_variable Wake_;
  bool Ends_ = false;  // Lock_
  std::thread Thread_;
};

}  // namespace sm
