/*
 * Turns "host[:port]" into an IPv4 address and asks a STUN server, once, for the address it sees
 * us from. Start resolves the server, opens a UDP socket on the local address with a port the
 * system picks, and sends one binding request. Recv hands every datagram of that socket to the
 * STUN instance, which matches it to the request and calls Response. Response takes the mapped
 * address from the answer and passes it, or an error, to the done callback.
 */
#include "telephony/engine/stun.h"

#include <netdb.h>
#include <sys/socket.h>

namespace sm {

int ResolveHostPort(const std::string& text, uint16_t defaultPort, struct sa& out) {
  std::string host = text;
  uint16_t port = defaultPort;
  // The last colon splits host from port: "stun.example.org:3479" gives port 3479, while "host:"
  // or "host:abc" makes atoi return 0 and so EINVAL.
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    int p = std::atoi(text.c_str() + colon + 1);
    if (p <= 0 || p > 65535) return EINVAL;
    port = static_cast<uint16_t>(p);
  }
  // A numeric address is taken as it is; any other name is looked up as IPv4 only, and only its
  // first result is used.
  if (sa_set_str(&out, host.c_str(), port) == 0) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return EADDRNOTAVAIL;
  const auto* in = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  sa_set_in(&out, ntohl(in->sin_addr.s_addr), port);
  freeaddrinfo(res);
  return 0;
}

int TStunProbe::Start(const std::string& server, const struct sa& local, Done done) {
  done_ = std::move(done);
  struct sa srv;
  int err = ResolveHostPort(server, 3478, srv);
  struct sa laddr = local;
  // Only the interface is kept; port 0 lets the system choose a free one.
  sa_set_port(&laddr, 0);
  if (!err) err = udp_listen(sock_.out(), &laddr, &TStunProbe::Recv, this);
  if (!err) err = stun_alloc(stun_.out(), nullptr, nullptr, nullptr);
  if (!err)
    err = stun_request(ct_.out(), stun_.get(), IPPROTO_UDP, sock_.get(), &srv, 0,
                       STUN_METHOD_BINDING, nullptr, 0, false, &TStunProbe::Response, this, 0);
  return err;
}

void TStunProbe::Recv(const struct sa*, struct mbuf* mb, void* arg) {
  auto* p = static_cast<TStunProbe*>(arg);
  if (p->stun_) stun_recv(p->stun_.get(), mb);
}

void TStunProbe::Response(int err, uint16_t scode, const char*, const struct stun_msg* msg,
                          void* arg) {
  auto* p = static_cast<TStunProbe*>(arg);
  (void)p->ct_.release();  // the transaction ends with this response
  const struct sa* mapped = nullptr;
  if (!err && scode == 0 && msg) {
    const stun_attr* a = stun_msg_attr(msg, STUN_ATTR_XOR_MAPPED_ADDR);
    if (a) {
      mapped = &a->v.xor_mapped_addr;
    } else if ((a = stun_msg_attr(msg, STUN_ATTR_MAPPED_ADDR))) {
      mapped = &a->v.mapped_addr;
    }
  }
  // The mapped address is null whenever err is non-zero; a success answer with neither attribute
  // is reported as EPROTO.
  if (p->done_) p->done_(mapped, err ? err : (mapped ? 0 : EPROTO));
}

}  // namespace sm
