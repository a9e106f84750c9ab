#pragma once
// Learns the server's public address from a STUN server (binding request,
// RFC 5389), so that callers outside a NAT are told where to send audio.
// Lives on the engine's libre thread.
#include <re.h>

#include <functional>
#include <string>

#include "telephony/engine/libre_ref.h"

namespace sm {

class TStunProbe {
 public:
  using Done = std::function<void(const struct sa* mapped, int err)>;
  // server: "host" or "host:port" (port 3478 when absent); local: the
  // address to send from. done runs once, on libre's thread.
  int Start(const std::string& server, const struct sa& local, Done done);

 private:
  static void Recv(const struct sa* src, struct mbuf* mb, void* arg);
  static void Response(int err, uint16_t scode, const char* reason, const struct stun_msg* msg,
                       void* arg);

  TReRef<udp_sock> sock_;
  TReRef<stun> stun_;
  TReRef<stun_ctrans> ct_;
  Done done_;
};

// "host[:port]" to an IPv4 address (resolved once, at start).
int ResolveHostPort(const std::string& text, uint16_t defaultPort, struct sa& out);

}  // namespace sm
