/*
 * Bounds the connected sockets of this process on one TCP port, a pass every 250 ms on libre's
 * timer. A pass maps socket inodes to peer addresses from /proc/net/tcp, finds this process's
 * descriptors for those inodes in /proc/self/fd, and stamps each (descriptor, inode) with the pass
 * it first appeared in. Stamps of vanished sockets are dropped, the rest are sorted oldest first,
 * and those beyond the total or per-peer limit are shut down. Shutdowns are summed and logged at
 * most every ten seconds.
 */
#include "telephony/engine/tls_connection_guard.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
  // Re-armed only after Check returns, so passes never overlap; the destructor's cancel is what
  // stops it.
  tmr_start(&self->timer_, kCheckMs, &OnTimer, self);
}

int TTlsConnectionGuard::Check() {
  // The pass number serves as the age stamp of a connection.
  ++pass_;
  // The connections of the port by socket inode, from the kernel's table;
  // then the descriptors of this process that are those sockets. Nothing
  // is asked of a descriptor that is not one of them: the others belong to
  // other threads, which may close them at any moment.
  std::map<uint64_t, uint32_t> peerByInode;
  {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      unsigned localAddr = 0, localPort = 0, peerAddr = 0, peerPort = 0, state = 0;
      unsigned long long inode = 0;
      // The fields are hexadecimal, so a local port printed as 13C5 reads as 5061; a line without
      // all six fields is skipped.
      if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %*u %*u %llu",
                      &localAddr, &localPort, &peerAddr, &peerPort, &state, &inode) != 6)
        continue;
      constexpr unsigned kListen = 0x0A;
      // A listening socket is not a connection, and an entry with inode 0 can match no descriptor.
      if (localPort != port_ || state == kListen || inode == 0) continue;
      // The table prints the address as the host reads the network-order word.
      peerByInode[inode] = static_cast<uint32_t>(peerAddr);
    }
  }
  std::vector<TConn> conns;
  if (!peerByInode.empty()) {
    DIR* dir = ::opendir("/proc/self/fd");
    // Without the descriptor list nothing is shut and seen_ is left as it was.
    if (!dir) return 0;
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long n = std::strtol(e->d_name, &end, 10);
      // Skips "." and "..", which are not numbers, and the descriptor of the directory being read.
      if (end == e->d_name || *end != '\0' || n == own) continue;
      char target[64] = {};
      const ssize_t len = ::readlinkat(own, e->d_name, target, sizeof target - 1);
      unsigned long long inode = 0;
      if (len <= 0 || std::sscanf(target, "socket:[%llu]", &inode) != 1) continue;
      const auto found = peerByInode.find(inode);
      if (found == peerByInode.end()) continue;
      const auto key = std::make_pair(static_cast<int>(n), static_cast<uint64_t>(inode));
      // emplace leaves an existing stamp alone, so a connection keeps the pass it was first seen
      // in.
      const uint64_t first = seen_.emplace(key, pass_).first->second;
      conns.push_back({key.first, key.second, found->second, first});
    }
    ::closedir(dir);
  }
  // Forget what is gone.
  for (auto it = seen_.begin(); it != seen_.end();) {
    const bool open = std::any_of(conns.begin(), conns.end(), [&](const TConn& c) {
      return c.fd == it->first.first && c.inode == it->first.second;
    });
    // A descriptor number that comes back with a new inode no longer matches its old entry, so the
    // old stamp goes.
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
    // With total 4 and perAddress 2, connections A, A, A, B, C, D (oldest first) keep A, A, B, C;
    // the third A fails the per-peer bound and D the total, so two are shut.
    if (kept < limits_.total && fromPeer < limits_.perAddress) {
      ++kept;
      ++fromPeer;
      continue;
    }
    // Holds the last peer refused for its own per-address bound.
    if (fromPeer >= limits_.perAddress) crowded = Ipv4Text(c.peer);
    ::shutdown(c.fd, SHUT_RDWR);
    // If the socket is still listed next pass it gets a new stamp and so sorts among the newest.
    seen_.erase(std::make_pair(c.fd, c.inode));
    ++shut;
  }
  shutSinceLog_ += shut;
  const uint64_t now = tmr_jiffies();
  // The first shutdown is logged at once; after that, counts add up and are written at most once
  // per ten seconds.
  if (shutSinceLog_ > 0 && (lastLogMs_ == 0 || now - lastLogMs_ >= kLogEveryMs)) {
    log_.Write(LOG_ERRORS,
               "TLS connections: " + std::to_string(shutSinceLog_) +
                   " closed at once, over the limit of " + std::to_string(limits_.total) +
                   (limits_.perAddress < limits_.total
                        ? " in all and " + std::to_string(limits_.perAddress) + " per address"
                        : std::string()) +
                   (crowded.empty() ? std::string() : " (the most from " + crowded + ")") +
                   "; the connections of calls in progress are kept");
    lastLogMs_ = now;
    shutSinceLog_ = 0;
  }
  return shut;
}

}  // namespace sm
