#include "service/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace sm {

TSystemdNotifier::TSystemdNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  Active_ = socket && *socket;
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) Watchdog_ = std::chrono::microseconds(usec);
}

void TSystemdNotifier::Send(const std::string& state) {
  // A failed send has nobody to tell: without systemd there is no reader.
  sd_notify(0, state.c_str());
}

namespace {

// A line break would start another assignment of the protocol.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace

void TSystemdNotifier::Ready(const std::string& status) {
  LastStatus_ = OneLine(status);
  Send("READY=1\nSTATUS=" + LastStatus_);
}

void TSystemdNotifier::Status(const std::string& status) {
  const std::string line = OneLine(status);
  if (line == LastStatus_) return;
  LastStatus_ = line;
  Send("STATUS=" + line);
}

void TSystemdNotifier::Stopping() {
  Send("STOPPING=1");
}

void TSystemdNotifier::FeedWatchdog() {
  Send("WATCHDOG=1");
}

bool TTurnWatch::Turning(std::optional<uint64_t> turns, Clock::time_point now) {
  if (!turns) {
    Last_.reset();
    return false;
  }
  if (!Last_ || *turns != *Last_) {
    Last_ = turns;
    LastChange_ = now;
    return true;
  }
  return now - LastChange_ <= Window_;
}

}  // namespace sm
