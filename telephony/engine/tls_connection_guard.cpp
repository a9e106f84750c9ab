#include "telephony/engine/tls_connection_guard.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "telephony/engine/engine_log.h"

namespace sm {

namespace {

constexpr uint64_t kCheckMs = 250;
constexpr uint64_t kLogEveryMs = 10000;

struct TConn {
  int fd;
  uint64_t inode;
  uint32_t peer;  // IPv4 address, network order
  uint64_t firstSeen;
};

std::string Ipv4Text(uint32_t addr) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = addr;
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

}  // namespace

TTlsConnectionGuard::TTlsConnectionGuard(uint16_t port, const TTlsConnectionLimits& limits,
                                         TEngineLog& log)
    : port_(port), limits_(limits), log_(log) {
  tmr_init(&timer_);
}

TTlsConnectionGuard::~TTlsConnectionGuard() {
  tmr_cancel(&timer_);
}

void TTlsConnectionGuard::Start() {
  tmr_start(&timer_, kCheckMs, &OnTimer, this);
}

void TTlsConnectionGuard::OnTimer(void* arg) {
  auto* self = static_cast<TTlsConnectionGuard*>(arg);
  self->Check();
  tmr_start(&self->timer_, kCheckMs, &OnTimer, self);
}

int TTlsConnectionGuard::Check() {
  ++pass_;
  std::vector<TConn> conns;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long n = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || n == own) continue;
    const int fd = static_cast<int>(n);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port_)
      continue;
    int listening = 0, type = 0;
    socklen_t optLen = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 || listening)
      continue;
    optLen = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &optLen) != 0 || type != SOCK_STREAM) continue;
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    const auto key = std::make_pair(fd, static_cast<uint64_t>(st.st_ino));
    const uint64_t first = seen_.emplace(key, pass_).first->second;
    conns.push_back({fd, key.second, peer.sin_addr.s_addr, first});
  }
  ::closedir(dir);
  // Forget what is gone.
  for (auto it = seen_.begin(); it != seen_.end();) {
    const bool open = std::any_of(conns.begin(), conns.end(), [&](const TConn& c) {
      return c.fd == it->first.first && c.inode == it->first.second;
    });
    it = open ? std::next(it) : seen_.erase(it);
  }
  // Oldest first: what is kept is the connections that were there before.
  std::stable_sort(conns.begin(), conns.end(), [](const TConn& a, const TConn& b) {
    return a.firstSeen != b.firstSeen ? a.firstSeen < b.firstSeen : a.fd < b.fd;
  });
  std::map<uint32_t, int> perPeer;
  int kept = 0, shut = 0;
  std::string crowded;
  for (const TConn& c : conns) {
    int& fromPeer = perPeer[c.peer];
    if (kept < limits_.total && fromPeer < limits_.perAddress) {
      ++kept;
      ++fromPeer;
      continue;
    }
    if (fromPeer >= limits_.perAddress) crowded = Ipv4Text(c.peer);
    ::shutdown(c.fd, SHUT_RDWR);
    seen_.erase(std::make_pair(c.fd, c.inode));
    ++shut;
  }
  shutSinceLog_ += shut;
  const uint64_t now = tmr_jiffies();
  if (shutSinceLog_ > 0 && (lastLogMs_ == 0 || now - lastLogMs_ >= kLogEveryMs)) {
    log_.Write(LOG_ERRORS,
               "TLS connections: " + std::to_string(shutSinceLog_) +
                   " closed at once, over the limit of " + std::to_string(limits_.total) +
                   " in all and " + std::to_string(limits_.perAddress) + " per address" +
                   (crowded.empty() ? std::string() : " (the most from " + crowded + ")") +
                   "; the connections of calls in progress are kept");
    lastLogMs_ = now;
    shutSinceLog_ = 0;
  }
  return shut;
}

}  // namespace sm
