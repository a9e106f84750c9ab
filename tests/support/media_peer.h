#pragma once
// A media peer of a test's own for calls with a real SIP peer: the test
// names its port in the SDP offer, it keeps every RTP payload the server
// sends (sipp keeps none) and can send known audio back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telephony/engine/rtp_packet.h"
#include "tests/support/sip_engine_support.h"

namespace sm::test {

// A media peer of the test's own: it receives what the engine sends and
// sends known audio back from the address its SDP names.
class TMediaPeer {
 public:
  TMediaPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    for (int i = 0; i < 50; ++i) {
      port_ = FreeUdpPort(true);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    }
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { Receive(); });
  }
  ~TMediaPeer() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  // Sends bytes as PCMU frames every 20 ms to the engine's last source.
  void Send(const std::string& bytes) {
    sockaddr_in to;
    {
      std::lock_guard<std::mutex> g(lock_);
      to = from_;
    }
    uint8_t pkt[172];
    for (size_t off = 0; off < bytes.size(); off += 160) {
      WriteRtpHeader(pkt, 0, off == 0, static_cast<uint16_t>(1000 + off / 160),
                     static_cast<uint32_t>(off), 0xABCD);
      std::memcpy(pkt + 12, bytes.data() + off, 160);
      ::sendto(fd_, pkt, 172, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Sends one packet to the engine's last source, from the address and
  // port the peer's SDP names.
  void SendPacket(const std::vector<uint8_t>& pkt) {
    sockaddr_in to;
    {
      std::lock_guard<std::mutex> g(lock_);
      to = from_;
    }
    ::sendto(fd_, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Presses keys as a telephone does: RFC 4733 events on payload type pt,
  // each held 100 ms, ended three times, then 100 ms apart.
  void SendKeys(const std::string& keys, uint8_t pt = 101) {
    for (const char key : keys) {
      const uint32_t ts = eventTs_ += 8000;
      auto send = [&](uint16_t duration, bool end, bool marker) {
        std::vector<uint8_t> pkt(16);
        WriteRtpHeader(pkt.data(), pt, marker, eventSeq_++, ts, 0xABCE);
        TTelephoneEvent ev;
        ev.event = static_cast<uint8_t>(KeyToEvent(key));
        ev.end = end;
        ev.volume = 10;
        ev.duration = duration;
        WriteTelephoneEvent(pkt.data() + 12, ev);
        SendPacket(pkt);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      };
      for (uint16_t d = 160; d <= 800; d += 160) send(d, false, d == 160);
      for (int i = 0; i < 3; ++i) send(800, true, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::string Audio(uint8_t pt) {
    std::lock_guard<std::mutex> g(lock_);
    return audio_[pt];
  }
  std::vector<TTelephoneEvent> Events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  std::vector<int64_t> AudioArrivalsUs() {
    std::lock_guard<std::mutex> g(lock_);
    return arrivals_;
  }
  bool HaveSource() {
    std::lock_guard<std::mutex> g(lock_);
    return from_.sin_port != 0;
  }

 private:
  void Receive() {
    uint8_t buf[2048];
    while (!stop_.load()) {
      sockaddr_in src{};
      socklen_t len = sizeof src;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
      if (n <= 0) continue;
      TRtpHeader h;
      if (!ParseRtp(buf, static_cast<size_t>(n), h)) continue;
      auto now = std::chrono::steady_clock::now().time_since_epoch();
      std::lock_guard<std::mutex> g(lock_);
      from_ = src;
      if (h.pt == 96) {
        TTelephoneEvent ev;
        if (ParseTelephoneEvent(buf + h.payloadOffset, h.payloadLen, ev)) events_.push_back(ev);
      } else {
        audio_[h.pt].append(reinterpret_cast<char*>(buf + h.payloadOffset), h.payloadLen);
        arrivals_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
      }
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  sockaddr_in from_{};
  std::map<int, std::string> audio_;
  std::vector<TTelephoneEvent> events_;
  std::vector<int64_t> arrivals_;
  uint16_t eventSeq_ = 20000;
  uint32_t eventTs_ = 0;
};

}  // namespace sm::test
