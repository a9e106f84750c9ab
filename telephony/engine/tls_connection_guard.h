#pragma once
// A bound on the connections of the SIP-over-TLS port. libre accepts every
// connection offered and keeps it until its peer closes or half a minute
// passes without a SIP message, so a flood of connections could take the
// descriptors that the calls in progress need for their recordings and
// prompts. A few times a second, on libre's thread, the guard counts the
// process's connected sockets on the TLS port, in all and per peer
// address; beyond a limit the newest are shut down (libre then closes them
// as if the peer had). A call's connection is older than a flood, so the
// calls in progress keep theirs.
#include <re.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace sm {

class TEngineLog;

struct TTlsConnectionLimits {
  int total = 256;  // connections of the TLS port at once
  // From one peer address. As many as in all by default: a border
  // controller or a NAT may bring every phone, and every call, from one
  // address.
  int perAddress = 256;
};

class TTlsConnectionGuard {
 public:
  TTlsConnectionGuard(uint16_t port, const TTlsConnectionLimits& limits, TEngineLog& log);
  ~TTlsConnectionGuard();
  TTlsConnectionGuard(const TTlsConnectionGuard&) = delete;
  TTlsConnectionGuard& operator=(const TTlsConnectionGuard&) = delete;

  // Checks every 250 ms from now on (libre's thread).
  void Start();
  // One check; returns the number of connections shut down.
  int Check();

 private:
  static void OnTimer(void* arg);

  const uint16_t port_;
  const TTlsConnectionLimits limits_;
  TEngineLog& log_;
  struct tmr timer_ {};
  uint64_t pass_ = 0;
  // (descriptor, inode) -> the pass it was first seen in: the inode tells a
  // new connection apart from an old one whose descriptor number came back.
  std::map<std::pair<int, uint64_t>, uint64_t> seen_;
  uint64_t lastLogMs_ = 0;
  int shutSinceLog_ = 0;
};

}  // namespace sm
