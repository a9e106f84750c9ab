#pragma once
// The status page's own small web server: "/" (the page), "/status.json"
// and "/metrics", read only, on threads of its own. It reads a snapshot
// that the data module copies under its locks and writes to its sockets
// holding none, so a slow or hostile client costs only its connection:
// reads and writes time out, every connection has a deadline, and beyond
// a few connections at once a new one is answered 503 and closed.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "service/status_snapshot.h"
#include "util/log_target.h"

namespace sm {

// The [StatusPage] section of DB/SM6.INI.
struct TStatusWebSettings {
  int Port = 8086;  // 0: no status page
  std::string Address = "127.0.0.1";
  std::string User;      // both empty: no password asked
  std::string Password;  // plain (stored scrambled in the INI)
  // A snapshot serves every request within this time: however many
  // requests come, the data module's locks are taken a few times a second.
  std::chrono::milliseconds SnapshotReuse{250};
};

TStatusWebSettings ReadStatusWebSettings(const std::filesystem::path& applicationPath);

// Why these settings must not be served, or empty: a bind beyond the
// loopback without a user and password would show patients' and callers'
// details to the whole network.
std::string StatusWebRefusal(const TStatusWebSettings& settings);

class TStatusWebServer {
 public:
  using TSnapshotSource = std::function<TStatusSnapshot()>;

  // Port 0 in settings binds a free port (tests); the service does not
  // start the page at all for PORT=0.
  TStatusWebServer(TStatusWebSettings settings, TSnapshotSource source, TLogTarget& log);
  ~TStatusWebServer();
  TStatusWebServer(const TStatusWebServer&) = delete;
  TStatusWebServer& operator=(const TStatusWebServer&) = delete;

  // Binds and starts serving; false (logged) when the settings are refused
  // or the address cannot be bound. The server runs on without its page.
  bool Start();
  // Stops serving and waits for the connections to end (at most their
  // deadline). Also run by the destructor.
  void Stop();
  // The port bound, once started.
  int Port() const;

 private:
  class TImpl;
  std::unique_ptr<TImpl> Impl_;
};

}  // namespace sm
