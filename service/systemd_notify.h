#pragma once
// systemd's notification protocol for a Type=notify unit: READY=1 once
// calls are answered, STATUS= lines that "systemctl status" shows,
// STOPPING=1, and WATCHDOG=1 while the server's threads still turn.
// Without NOTIFY_SOCKET (the server started by hand or by another
// service manager) every message is dropped and the server runs as ever.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sm {

class TSystemdNotifier {
 public:
  TSystemdNotifier();

  // True when systemd (or another reader) listens: NOTIFY_SOCKET is set.
  bool Active() const { return Active_; }
  void Ready(const std::string& status);
  // Sent only when the text changed since the last one.
  void Status(const std::string& status);
  void Stopping();
  void FeedWatchdog();
  // How often systemd expects WATCHDOG=1 (WatchdogSec of the unit), none
  // when it does not watch this process.
  std::optional<std::chrono::microseconds> WatchdogInterval() const { return Watchdog_; }

 private:
  void Send(const std::string& state);

  bool Active_ = false;
  std::optional<std::chrono::microseconds> Watchdog_;
  std::string LastStatus_;
};

// Whether a thread's count of loop passes has grown recently enough.
class TTurnWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TTurnWatch(Clock::duration window) : Window_(window) {}
  // Takes the count seen at now (none: the thread is gone); true while it
  // grew within the window. The first count seen starts the window.
  bool Turning(std::optional<uint64_t> turns, Clock::time_point now);
  Clock::duration Window() const { return Window_; }

 private:
  Clock::duration Window_;
  std::optional<uint64_t> Last_;
  Clock::time_point LastChange_{};
};

}  // namespace sm
