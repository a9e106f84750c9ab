#include "service/service_watch.h"

#include "service/data_module.h"

namespace sm {

namespace {

using std::chrono::duration_cast;

// Without a watchdog the SIP window only matters for the log line.
constexpr auto kDefaultSipWindow = std::chrono::seconds(30);

}  // namespace

std::string ServiceStatusLine(const TStatusSnapshot& s) {
  std::string line = s.Status + ": " + std::to_string(s.CallsInProgress) + " of " +
                     std::to_string(s.Channels) + " channels in a call, " +
                     std::to_string(s.CallsAnswered) + " calls answered";
  if (s.Errors > 0)
    line += "; " + std::to_string(s.Errors) + " errors, the last at " + s.LastErrorAt + ": " +
            s.LastError;
  return line;
}

TServiceWatch::TServiceWatch(TDataModule1& data, std::function<TServiceProgress()> progress)
    : Data_(data),
      Progress_(std::move(progress)),
      SipWatch_(kDefaultSipWindow),
      ProcessWatch_(kProcessWindow) {
  if (const auto interval = Notifier_.WatchdogInterval()) {
    // A thread that has not turned for half the interval stops the feed:
    // systemd then restarts the server within the other half.
    const auto half = duration_cast<Clock::duration>(*interval) / 2;
    SipWatch_ = TTurnWatch(half);
    ProcessWatch_ = TTurnWatch(std::max<Clock::duration>(half, kProcessWindow));
    Period_ = std::min<Clock::duration>(Period_, duration_cast<Clock::duration>(*interval) / 4);
  }
}

TServiceWatch::~TServiceWatch() {
  Stop();
}

void TServiceWatch::Start() {
  if (!Notifier_.Active() || Thread_.joinable()) return;
  Data_.Log(std::string("systemd: notifications on") +
            (Notifier_.WatchdogInterval()
                 ? ", watchdog every " +
                       std::to_string(
                           duration_cast<std::chrono::milliseconds>(*Notifier_.WatchdogInterval())
                               .count()) +
                       " ms"
                 : ""));
  Thread_ = std::thread([this] { Run(); });
}

void TServiceWatch::Stop() {
  {
    std::lock_guard guard(Lock_);
    Ends_ = true;
  }
  Wake_.notify_all();
  if (!Thread_.joinable()) return;
  Thread_.join();
  // A quick stop may end between two passes of the watch.
  if (!StoppingSent_) {
    Notifier_.Stopping();
    StoppingSent_ = true;
  }
}

void TServiceWatch::Run() {
  std::unique_lock lock(Lock_);
  while (!Ends_) {
    lock.unlock();
    try {
      Pass(Clock::now());
    } catch (const std::exception& e) {
      Data_.LogError(std::string("Service watch:") + e.what());
    }
    lock.lock();
    Wake_.wait_for(lock, Period_, [this] { return Ends_; });
  }
}

void TServiceWatch::Pass(Clock::time_point now) {
  const TServiceProgress progress = Progress_();
  TStatusSnapshot snapshot = Data_.StatusSnapshot();
  if (!progress.Running && !progress.Stopping) snapshot.Status = "Starting";
  const std::string status = ServiceStatusLine(snapshot);
  if (!Ready_ && progress.SipAnswering) {
    Notifier_.Ready(status);
    Ready_ = true;
    Data_.Log("systemd: ready, calls are answered");
  } else {
    Notifier_.Status(status);
  }
  if (progress.Stopping && !StoppingSent_) {
    Notifier_.Stopping();
    StoppingSent_ = true;
  }

  const auto interval = Notifier_.WatchdogInterval();
  if (!interval) return;
  // While starting and stopping, the start and stop time-outs of the unit
  // govern; in between, each thread must be seen turning.
  bool alive = true;
  if (progress.Running && !progress.Stopping) {
    const bool sip = SipWatch_.Turning(progress.SipTurns, now);
    const bool process = ProcessWatch_.Turning(progress.ProcessTurns, now);
    alive = sip && process;
    if (!sip)
      ReportStall("the SIP thread", progress.SipTurns.has_value(), SipWatch_.Window());
    else if (!process)
      ReportStall("the process thread", progress.ProcessTurns.has_value(), ProcessWatch_.Window());
  }
  if (alive && StallReported_) {
    StallReported_ = false;
    Data_.Log("Watchdog: the SIP thread and the process thread turn again");
  }
  if (alive && (!LastFeed_ || now - *LastFeed_ >= duration_cast<Clock::duration>(*interval) / 4)) {
    Notifier_.FeedWatchdog();
    LastFeed_ = now;
  }
}

void TServiceWatch::ReportStall(const std::string& thread, bool exists, Clock::duration window) {
  if (StallReported_) return;
  StallReported_ = true;
  const auto ms = duration_cast<std::chrono::milliseconds>(window).count();
  const std::string span =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  const std::string what = exists ? thread + " has not turned for " + span : thread + " has ended";
  Data_.LogError("Watchdog: " + what +
                 "; systemd is no longer told the server is alive and will restart it");
}

}  // namespace sm
