#include "service/status_web_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "config/ini_file.h"
#include "service/status_json.h"
#include "service/status_metrics.h"
#include "service/status_page.h"
#include "util/file_descriptor.h"
#include "util/system_info.h"
#include "util/text_fields.h"

namespace sm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSection = "StatusPage";
// Connections served at once; one more is answered 503 and closed at once.
// Each has a worker of its own, which never touches the data module's locks
// except through the snapshot.
constexpr int kMaxConnections = 8;
// The whole life of a connection, from accept to close: a client that
// trickles its request or never reads the answer is cut off here. One
// request per connection: a page refresh costs one local connection.
constexpr auto kConnectionDeadline = std::chrono::seconds(10);
// A request head (request line and headers) larger than this is refused:
// the reading stops there.
constexpr size_t kMaxRequestHead = 16 * 1024;
constexpr size_t kMaxRequestBody = 1024;

// Compares in a time that does not depend on where the texts differ.
bool SameSecret(const std::string& a, const std::string& b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return difference == 0;
}

// Judged by what the address resolves to, as the listener will bind it: a
// name such as "127.example.org" may lead anywhere.
bool IsLoopback(const std::string& address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) return false;
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// A connection turned away: its request is read first (as much as comes
// within a moment), then the answer goes and the connection is closed in
// order. Closed with the request unread, the client would see a reset in
// place of the answer.
void SendAndClose(int fd, std::string_view response) {
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 100) > 0) (void)!recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  // Best effort: the client gets the refusal when it reads at all.
  (void)!send(fd, response.data(), response.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  for (int i = 0; i < 4 && poll(&p, 1, 20) > 0; ++i)
    if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
  close(fd);
}

// A connection as the web library reads and writes it, with this page's
// limits: every read and write waits at most until the connection's
// deadline (or the server's stop), and the bytes read are capped, so a
// client that trickles, floods, or never reads costs only itself.
class TGuardedStream : public httplib::Stream {
 public:
  TGuardedStream(int fd, Clock::time_point deadline, const std::atomic<bool>& stopping)
      : Fd_(fd), Deadline_(deadline), Stopping_(stopping) {}

  bool is_readable() const override { return Wait(POLLIN); }
  bool is_writable() const override { return Wait(POLLOUT); }
  ssize_t read(char* ptr, size_t size) override {
    if (Read_ >= kMaxRequestHead + kMaxRequestBody || !Wait(POLLIN)) return -1;
    size = std::min(size, kMaxRequestHead + kMaxRequestBody - Read_);
    const ssize_t n = recv(Fd_, ptr, size, MSG_DONTWAIT);
    if (n > 0) Read_ += static_cast<size_t>(n);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!Wait(POLLOUT)) return -1;
    return send(Fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(getsockname, ip, port);
  }
  socket_t socket() const override { return Fd_; }

 private:
  // Waits in short steps, so that a stop is seen at once.
  bool Wait(short events) const {
    for (;;) {
      if (Stopping_.load()) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{Fd_, events, 0};
      const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 200)));
      if (ready > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
      if (ready < 0 && errno != EINTR) return false;
    }
  }
  void Address(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (name(Fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
      inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
      port = ntohs(in->sin6_port);
    }
    ip = text;
  }

  int Fd_;
  Clock::time_point Deadline_;
  const std::atomic<bool>& Stopping_;
  size_t Read_ = 0;
};

// The web library's routing and request handling, fed one request per
// connection from this server's own accept loop and workers.
class TRoutes : public httplib::Server {
 public:
  void Serve(httplib::Stream& stream) {
    bool closed = false;
    process_request(stream, true, closed, [](httplib::Request&) {});
  }
};

}  // namespace

TStatusWebSettings ReadStatusWebSettings(const std::filesystem::path& applicationPath) {
  const TIniFile ini(applicationPath / "DB" / "SM6.INI");
  TStatusWebSettings settings;
  settings.Port = ini.ReadInteger(kSection, "PORT", settings.Port);
  settings.Address = TrimText(ini.ReadString(kSection, "ADDRESS", settings.Address));
  settings.User = TrimText(ini.ReadString(kSection, "USER", ""));
  // Stored scrambled, as the table server's and the PBX accounts' are.
  settings.Password = ScrambleText(ini.ReadString(kSection, "PASSWORD", ""));
  return settings;
}

std::string StatusWebRefusal(const TStatusWebSettings& settings) {
  if (settings.Port < 0 || settings.Port > 65535)
    return "Status page: PORT=" + std::to_string(settings.Port) +
           " in [StatusPage] of SM6.INI is not a port; the page is not served";
  if (settings.Address.empty())
    return "Status page: ADDRESS in [StatusPage] of SM6.INI is empty; the page is not served";
  if (!IsLoopback(settings.Address) && (settings.User.empty() || settings.Password.empty()))
    return "Status page: ADDRESS=" + ControlCharactersQuoted(settings.Address) +
           " reaches beyond this computer, and [StatusPage] of SM6.INI names no USER and "
           "PASSWORD; the page is not served";
  return {};
}

class TStatusWebServer::TImpl {
 public:
  TImpl(TStatusWebSettings settings, TSnapshotSource source, TLogTarget& log)
      : Settings_(std::move(settings)), Source_(std::move(source)), Log_(log) {
    if (!Settings_.User.empty() || !Settings_.Password.empty())
      ExpectedAuthorization_ = "Basic " + Base64Text(Settings_.User + ":" + Settings_.Password);
    Routes();
  }
  ~TImpl() { Stop(); }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  bool Start() {
    if (const std::string refusal = StatusWebRefusal(Settings_); !refusal.empty()) {
      Log_.LogError(refusal);
      return false;
    }
    std::string error;
    if (!Listen(error)) {
      Log_.LogError("Status page: cannot listen on " + ControlCharactersQuoted(Settings_.Address) +
                    " port " + std::to_string(Settings_.Port) + ": " + error +
                    "; the page is not served");
      return false;
    }
    for (int i = 0; i < kMaxConnections; ++i) Workers_.emplace_back([this] { Work(); });
    Acceptor_ = std::thread([this] { Accept(); });
    Log_.Log("Status page: http://" + Settings_.Address + ":" + std::to_string(Port_) + "/" +
             (ExpectedAuthorization_.empty() ? "" : " (user and password asked)"));
    return true;
  }

  void Stop() {
    Stopping_ = true;
    Wake_.notify_all();
    if (Acceptor_.joinable()) Acceptor_.join();
    for (std::thread& worker : Workers_) worker.join();
    Workers_.clear();
    for (const TAccepted& waiting : Waiting_) close(waiting.Fd);
    Waiting_.clear();
    if (Listener_ >= 0) close(Listener_);
    Listener_ = -1;
  }

  int Port() const { return Port_.load(); }

 private:
  bool Listen(std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(Settings_.Port);
    if (const int rc = getaddrinfo(Settings_.Address.c_str(), service.c_str(), &hints, &found);
        rc != 0) {
      error = gai_strerror(rc);
      return false;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    const addrinfo& a = *addresses;
    TFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
    const int on = 1;
    if (!fd.Open() || setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd.Get(), a.ai_addr, a.ai_addrlen) != 0 || listen(fd.Get(), 16) != 0) {
      error = std::strerror(errno);
      return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    Port_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    Listener_ = dup(fd.Get());
    return Listener_ >= 0;
  }

  void Accept() {
    while (!Stopping_) {
      pollfd p{Listener_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      const int fd = accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::unique_lock lock(Lock_);
      if (Busy_ >= kMaxConnections) {
        lock.unlock();
        SendAndClose(fd,
                     "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                     "Connection: close\r\nRetry-After: 2\r\n\r\n");
        continue;
      }
      ++Busy_;
      Waiting_.push_back({fd, Clock::now() + kConnectionDeadline});
      lock.unlock();
      Wake_.notify_one();
    }
  }

  void Work() {
    std::unique_lock lock(Lock_);
    for (;;) {
      Wake_.wait(lock, [this] { return Stopping_ || !Waiting_.empty(); });
      if (Stopping_) return;
      const TAccepted connection = Waiting_.front();
      Waiting_.pop_front();
      lock.unlock();
      {
        TFd fd(connection.Fd);
        TGuardedStream stream(fd.Get(), connection.Deadline, Stopping_);
        try {
          Routes_.Serve(stream);
        } catch (const std::exception& e) {
          Log_.Log(std::string("Status page: ") + e.what());
        }
      }
      lock.lock();
      --Busy_;
    }
  }

  void Routes() {
    Routes_.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
          if (request.method != "GET" && request.method != "HEAD") {
            // Nothing here changes anything.
            response.status = 405;
            response.set_header("Allow", "GET, HEAD");
            response.set_content("Method not allowed\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
          }
          if (!ExpectedAuthorization_.empty() &&
              !SameSecret(request.get_header_value("Authorization"), ExpectedAuthorization_)) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Basic realm=\"Solmerad Server\"");
            response.set_content("Authorization required\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
          }
          return httplib::Server::HandlerResponse::Unhandled;
        });
    Routes_.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_header("X-Content-Type-Options", "nosniff");
      response.set_header("Content-Security-Policy", StatusPagePolicy());
    });
    Routes_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
      if (response.body.empty())
        response.set_content(
            response.status == 404 ? "Not found\n" : std::to_string(response.status) + "\n",
            "text/plain; charset=utf-8");
    });
    Routes_.set_payload_max_length(kMaxRequestBody);
    Routes_.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(StatusPageHtml(), "text/html; charset=utf-8");
    });
    Routes_.Get("/status.json", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(StatusJson(Snapshot()), "application/json");
    });
    Routes_.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(StatusMetrics(Snapshot()), "text/plain; version=0.0.4; charset=utf-8");
    });
  }

  TStatusSnapshot Snapshot() {
    std::lock_guard guard(CacheLock_);
    const Clock::time_point now = Clock::now();
    if (!Cached_ || now - CachedAt_ >= Settings_.SnapshotReuse) {
      Cached_ = Source_();
      CachedAt_ = now;
    }
    return *Cached_;
  }

  struct TAccepted {
    int Fd;
    Clock::time_point Deadline;
  };

  TStatusWebSettings Settings_;
  TSnapshotSource Source_;
  TLogTarget& Log_;
  std::string ExpectedAuthorization_;
  TRoutes Routes_;
  int Listener_ = -1;
  std::atomic<int> Port_{0};
  std::atomic<bool> Stopping_{false};
  std::mutex Lock_;
  std::condition_variable Wake_;
  std::deque<TAccepted> Waiting_;  // Lock_
  int Busy_ = 0;                   // Lock_: waiting or being served
  std::thread Acceptor_;
  std::vector<std::thread> Workers_;
  std::mutex CacheLock_;
  std::optional<TStatusSnapshot> Cached_;  // CacheLock_
  Clock::time_point CachedAt_;             // CacheLock_
};

TStatusWebServer::TStatusWebServer(TStatusWebSettings settings, TSnapshotSource source,
                                   TLogTarget& log)
    : Impl_(std::make_unique<TImpl>(std::move(settings), std::move(source), log)) {}

TStatusWebServer::~TStatusWebServer() = default;

bool TStatusWebServer::Start() {
  return Impl_->Start();
}

void TStatusWebServer::Stop() {
  Impl_->Stop();
}

int TStatusWebServer::Port() const {
  return Impl_->Port();
}

}  // namespace sm
