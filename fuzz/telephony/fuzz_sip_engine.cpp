// Fuzzes what the SIP engine receives from the network, all on the
// fuzzer's own thread, so that the coverage of an input is its own.
//
// The first byte chooses the path and its options.
//
// Even: the rest is one RTP packet into a call's media (from the
// negotiated address, with each DTMF method and codec in turn).
//
// Odd: the rest is the caller's side of a SIP dialogue, its messages
// separated by a line "=next=". A fresh signalling stack is started for
// the input and its libre loop is run here, one turn per datagram: each
// message goes from a loopback socket (the caller) to the stack, the
// stack's replies come back to that socket, and its events are handled
// at once as the SIP thread would. Requests the stack sends (BYE, INFO)
// are answered 200 so that nothing waits on a timer. Within a message,
// "[peer_tag_param]" becomes ";tag=" and the tag of the stack's last To
// header, "[local_port]" and "[remote_port]" the caller's and the stack's
// ports, and "[len]" the body length: seeds taken from the sipp scenarios
// stay in their dialog.
//   bits 1-2  DTMF method (0 in-band, 1 SIP INFO, 2 and 3 RFC 4733)
//   bit 3     leave offered calls ringing (else answer them)
//   bit 4     once connected, send keys by SIP INFO
//   bit 5     hang up: refuse a ringing call, or end a connected one
//   bit 6     no public media address (else one is configured)
//   bit 7     codecs in the order PCMA, GSM, PCMU
#include <arpa/inet.h>
#include <re.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "telephony/engine/engine_log.h"
#include "telephony/engine/engine_settings.h"
#include "telephony/engine/event_queue.h"
#include "telephony/engine/media_channel.h"
#include "telephony/engine/media_engine.h"
#include "telephony/engine/sip_signalling.h"

// Nothing an input makes the stack send may leave this host: replies go to
// the input's Via, requests to its Contact, DNS queries ask for its host
// names. Datagrams to other hosts (and to DNS) are swallowed as if sent.
extern "C" ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                          socklen_t tolen) {
  if (to && to->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(to);
    if ((ntohl(in->sin_addr.s_addr) >> 24) != 127 || ntohs(in->sin_port) == 53)
      return static_cast<ssize_t>(len);
  } else if (to && to->sa_family != AF_UNSPEC) {
    return static_cast<ssize_t>(len);
  }
  return syscall(SYS_sendto, fd, buf, len, flags, to, tolen);
}

// Lingering call state makes libFuzzer look for leaks after many inputs;
// each look scans the heap, and ASan's default quarantine (256 MB) makes
// that scan slow. A small one keeps the target near 2000 inputs a second.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

// libre's timers run on gettimeofday. The stack's time is moved on past
// every timer once an input is done, so that sessions still waiting for an
// ACK or a reply end with the input instead of lingering (with their
// sockets) for half a minute.
namespace {
std::atomic<int64_t> gClockOffsetUs{0};
}

extern "C" int gettimeofday(struct timeval* tv, void*) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t us = ts.tv_sec * 1000000LL + ts.tv_nsec / 1000 + gClockOffsetUs.load();
  tv->tv_sec = us / 1000000;
  tv->tv_usec = us % 1000000;
  return 0;
}

namespace {

using namespace sm;

constexpr int kChannels = 2;  // a third INVITE finds every channel busy
constexpr std::string_view kSeparator = "\n=next=\n";

// ---- RTP path -------------------------------------------------------------

struct TMediaRig {
  TEventQueue events;
  TEngineLog log;
  std::unique_ptr<TMediaChannel> chans[6];
  sockaddr_in peer{};
  std::string recording = (std::filesystem::temp_directory_path() / "fuzz_sip_engine.raw").string();
  TMediaRig() {
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(9);  // discard: whatever the channel sends goes nowhere
    const int pts[3] = {0, 8, 3};
    for (int i = 0; i < 6; ++i) {
      TMediaConfig cfg;
      cfg.dtmfMethod = i % 3;
      chans[i] = std::make_unique<TMediaChannel>(i, cfg, events, log);
      chans[i]->Start(peer, pts[i % 3], i < 3 ? 101 : 96);
    }
  }
};

void FuzzRtp(uint8_t sel, const uint8_t* data, size_t size) {
  static TMediaRig media;
  static uint32_t now = 0;
  TMediaChannel& c = *media.chans[(sel >> 1) % 6];
  if (sel & 0x80) c.Record(media.recording, 0);
  c.Inject(data, size, media.peer, now += 7);
  c.Tick(now, 1);
  if (sel & 0x40) c.StopAudio();
  media.events.Deliver(nullptr);
}

// ---- SIP path -------------------------------------------------------------

// One turn of libre's loop: what is readable is read and handled, timers
// due are run, then the loop returns. A wake-up descriptor is made
// readable first, so that the turn never waits for the poll's timeout.
void Turn() {
  static int wake = [] {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    fd_listen(
        fd, FD_READ,
        [](int, void* arg) {
          uint64_t n;
          while (::read(*static_cast<int*>(arg), &n, sizeof n) > 0) {
          }
        },
        &wake);
    return fd;
  }();
  uint64_t one = 1;
  (void)!::write(wake, &one, sizeof one);
  struct tmr t;
  tmr_init(&t);
  tmr_start(
      &t, 0, [](void*) { re_cancel(); }, nullptr);
  re_main(nullptr);
  tmr_cancel(&t);
}

// The value of the first header line named name (or its compact form).
std::string_view Header(std::string_view msg, std::string_view name, std::string_view compact) {
  size_t pos = 0;
  while ((pos = msg.find('\n', pos)) != std::string_view::npos) {
    ++pos;
    for (std::string_view n : {name, compact}) {
      if (msg.size() - pos > n.size() && msg.compare(pos, n.size(), n) == 0 &&
          msg[pos + n.size()] == ':') {
        size_t end = msg.find_first_of("\r\n", pos);
        return msg.substr(pos, (end == std::string_view::npos ? msg.size() : end) - pos);
      }
    }
  }
  return {};
}

// The caller: a loopback socket the stack answers to.
struct TCaller {
  int fd = -1;
  uint16_t port = 0;
  TCaller() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  void Send(const std::string& text, uint16_t to) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
};

// The SIP thread's part, done at once on the stack's own thread.
class TCallDriver : public TGTSIPEvents {
 public:
  TCallDriver(TSipSignalling& sig, uint8_t opts) : sig_(sig), opts_(opts) {}
  void OnCallOffered(int chan, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&, int) override {
    if (opts_ & 0x20)
      sig_.Drop(chan);
    else if (!(opts_ & 0x08))
      sig_.Answer(chan);
  }
  void OnCallConnected(int chan) override {
    sig_.Arm(chan);
    if (opts_ & 0x10) sig_.SendInfoDigits(chan, "1#");
    if (opts_ & 0x20) sig_.Drop(chan);
  }
  void OnCallIdle(int chan) override { sig_.Arm(chan); }
  void OnDTMFKeyDown(int, uint16_t, uint32_t) override {}
  void OnDTMFKeyUp(int, uint16_t, uint32_t) override {}
  void OnAudioStatusEx(int, int, int, int64_t) override {}
  void OnRecvNoAudio(int, int) override {}
  void OnRecvError(int, int) override {}
  void OnRecvRegStatus(int, int, int64_t) override {}

 private:
  TSipSignalling& sig_;
  uint8_t opts_;
};

struct TSipRig {
  TEventQueue events;
  TEngineLog log;
  std::unique_ptr<TMediaEngine> media;  // never started: no audio is sent
  TCaller caller;
  std::string peerTag;
  TSipRig() {
    libre_init();
    re_thread_init();
    media = std::make_unique<TMediaEngine>(kChannels, TMediaConfig{}, events, log);
    // To see what an input does: SOLMERAD_FUZZ_LOG=file writes the engine's log.
    if (const char* path = std::getenv("SOLMERAD_FUZZ_LOG")) log.Configure(LOG_DEBUG, path);
  }

  // Handles the stack's events and what it sent to the caller until
  // nothing more happens.
  void Settle(TSipSignalling& sig, TCallDriver& driver) {
    for (int round = 0; round < 8; ++round) {
      events.Deliver(&driver);
      bool sent = false;
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(caller.fd, buf, sizeof buf, 0)) > 0) {
        std::string_view msg(buf, static_cast<size_t>(n));
        if (msg.substr(0, 8) == "SIP/2.0 ") {
          std::string_view to = Header(msg, "To", "t");
          size_t tag = to.find(";tag=");
          if (tag != std::string_view::npos) {
            std::string_view v = to.substr(tag + 5);
            peerTag = std::string(v.substr(0, v.find_first_of(";> \t")));
          }
        } else if (msg.substr(0, 4) != "ACK ") {
          std::string reply = "SIP/2.0 200 OK\r\n";
          for (auto [name, compact] : {std::pair{"Via", "v"},
                                       {"From", "f"},
                                       {"To", "t"},
                                       {"Call-ID", "i"},
                                       {"CSeq", "CSeq"}}) {
            reply += Header(msg, name, compact);
            reply += "\r\n";
          }
          reply += "Content-Length: 0\r\n\r\n";
          caller.Send(reply, sig.LocalPort());
          sent = true;
        }
      }
      if (!sent && events.Size() == 0) return;
      if (sent) Turn();
    }
  }
};

std::string Expand(std::string_view msg, const std::string& peerTag, uint16_t local,
                   uint16_t remote) {
  std::string out;
  std::vector<size_t> lengths;  // where "[len]" stood
  for (size_t i = 0; i < msg.size();) {
    auto take = [&](std::string_view token, const std::string& value) {
      if (msg.compare(i, token.size(), token) != 0) return false;
      out += value;
      i += token.size();
      return true;
    };
    if (msg[i] == '[') {
      if (msg.compare(i, 5, "[len]") == 0) {
        lengths.push_back(out.size());
        i += 5;
        continue;
      }
      if (take("[peer_tag_param]", peerTag.empty() ? "" : ";tag=" + peerTag) ||
          take("[local_port]", std::to_string(local)) ||
          take("[remote_port]", std::to_string(remote)))
        continue;
    }
    out += msg[i++];
  }
  // The body is what follows the first blank line.
  const size_t body = out.find("\r\n\r\n");
  const std::string len = std::to_string(body == std::string::npos ? 0 : out.size() - body - 4);
  for (auto p = lengths.rbegin(); p != lengths.rend(); ++p) out.insert(*p, len);
  return out;
}

void FuzzSip(uint8_t opts, const uint8_t* data, size_t size) {
  static TSipRig rig;
  TEngineSettings s;
  s.sipAddress = "127.0.0.1";
  s.sipPort = 0;
  s.rtpStart = 41000;
  s.rtpEnd = 41999;
  s.channels = kChannels;
  s.dtmfMethod = std::min((opts >> 1) & 3, 2);
  if (!(opts & 0x40)) s.publicAddress = "198.51.100.7";
  if (opts & 0x80) s.codecs = {8, 3, 0};
  auto sig = std::make_unique<TSipSignalling>(s, *rig.media, rig.events, rig.log);
  TCallDriver driver(*sig, opts);
  rig.peerTag.clear();
  if (sig->Start() == 0) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
      const size_t cut = rest.find(kSeparator);
      std::string_view msg = rest.substr(0, cut);
      rest =
          cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + kSeparator.size());
      if (msg.empty()) continue;
      rig.caller.Send(Expand(msg, rig.peerTag, rig.caller.port, sig->LocalPort()),
                      sig->LocalPort());
      Turn();
      rig.Settle(*sig, driver);
    }
  }
  // The engine's own stop: calls ended, the stack closed once its last
  // transactions are over, then torn down.
  sig->Shutdown();
  for (int i = 0; i < 4 && !sig->ShutdownDone(); ++i) {
    gClockOffsetUs += 40'000'000;
    Turn();
    rig.Settle(*sig, driver);
  }
  sig.reset();
  rig.events.Deliver(nullptr);
  char buf[4096];
  while (::recv(rig.caller.fd, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t sel = data[0];
  if (sel & 1)
    FuzzSip(sel, data + 1, size - 1);
  else
    FuzzRtp(sel, data + 1, size - 1);
  return 0;
}
