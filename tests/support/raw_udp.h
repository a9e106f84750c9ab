#pragma once
// UDP on the loopback as an onlooker sees it and as a forger sends it: a
// packet socket on "lo" that hands over each datagram once, with its
// addresses, and a raw IPv4 socket that sends a datagram from any address
// and port. Both need CAP_NET_RAW.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace sm::test {

struct TUdpDatagram {
  sockaddr_in from{};
  sockaddr_in to{};
  std::vector<uint8_t> payload;
};

// Owns a socket descriptor.
class TRawFd {
 public:
  explicit TRawFd(int fd = -1) : Fd_(fd) {}
  ~TRawFd() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TRawFd(const TRawFd&) = delete;
  TRawFd& operator=(const TRawFd&) = delete;
  int Get() const { return Fd_; }

 private:
  int Fd_;
};

// Every UDP datagram crossing the loopback, seen once (as it arrives).
class TLoopbackUdpCapture {
 public:
  TLoopbackUdpCapture() : Fd_(::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP))) {
    if (Fd_.Get() < 0) {
      Error_ = std::string("packet socket: ") + std::strerror(errno);
      return;
    }
    // Loopback is busy with other tests' traffic: room for a few seconds of it.
    const int size = 4 << 20;
    ::setsockopt(Fd_.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (at.sll_ifindex == 0 || ::bind(Fd_.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
      Error_ = std::string("bind to lo: ") + std::strerror(errno);
  }

  // Empty when the capture is open; otherwise why not (EPERM without
  // CAP_NET_RAW).
  const std::string& Error() const { return Error_; }

  // The next UDP datagram, or nothing within timeout.
  std::optional<TUdpDatagram> Next(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    uint8_t buf[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{Fd_.Get(), POLLIN, 0};
      if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      sockaddr_ll from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n =
          ::recvfrom(Fd_.Get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      // The loopback shows each packet twice, leaving and arriving.
      if (n < static_cast<ssize_t>(sizeof(iphdr)) || from.sll_pkttype == PACKET_OUTGOING) continue;
      iphdr ip;
      std::memcpy(&ip, buf, sizeof ip);
      const size_t ipLen = ip.ihl * 4u;
      if (ip.version != 4 || ip.protocol != IPPROTO_UDP || (ntohs(ip.frag_off) & 0x3FFF) != 0 ||
          static_cast<size_t>(n) < ipLen + sizeof(udphdr))
        continue;
      udphdr udp;
      std::memcpy(&udp, buf + ipLen, sizeof udp);
      const size_t udpLen = ntohs(udp.len);
      if (udpLen < sizeof udp || ipLen + udpLen > static_cast<size_t>(n)) continue;
      TUdpDatagram d;
      d.from.sin_family = d.to.sin_family = AF_INET;
      d.from.sin_addr.s_addr = ip.saddr;
      d.to.sin_addr.s_addr = ip.daddr;
      d.from.sin_port = udp.source;
      d.to.sin_port = udp.dest;
      d.payload.assign(buf + ipLen + sizeof udp, buf + ipLen + udpLen);
      return d;
    }
  }

 private:
  TRawFd Fd_;
  std::string Error_;
};

// Sends UDP datagrams with the source address and port they carry.
class TRawUdpSender {
 public:
  TRawUdpSender() : Fd_(::socket(AF_INET, SOCK_RAW, IPPROTO_RAW)) {
    if (Fd_.Get() < 0) Error_ = std::string("raw socket: ") + std::strerror(errno);
  }

  const std::string& Error() const { return Error_; }

  bool Send(const TUdpDatagram& d) {
    std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + d.payload.size());
    iphdr ip{};
    ip.version = 4;
    ip.ihl = 5;
    ip.ttl = 64;
    ip.protocol = IPPROTO_UDP;
    ip.tot_len = htons(static_cast<uint16_t>(packet.size()));
    ip.saddr = d.from.sin_addr.s_addr;
    ip.daddr = d.to.sin_addr.s_addr;
    udphdr udp{};
    udp.source = d.from.sin_port;
    udp.dest = d.to.sin_port;
    udp.len = htons(static_cast<uint16_t>(sizeof udp + d.payload.size()));
    udp.check = 0;  // none: allowed for UDP over IPv4
    std::memcpy(packet.data(), &ip, sizeof ip);
    std::memcpy(packet.data() + sizeof ip, &udp, sizeof udp);
    std::memcpy(packet.data() + sizeof ip + sizeof udp, d.payload.data(), d.payload.size());
    // The kernel fills in the IP checksum and identification.
    return ::sendto(Fd_.Get(), packet.data(), packet.size(), 0,
                    reinterpret_cast<const sockaddr*>(&d.to),
                    sizeof d.to) == static_cast<ssize_t>(packet.size());
  }

 private:
  TRawFd Fd_;
  std::string Error_;
};

}  // namespace sm::test
