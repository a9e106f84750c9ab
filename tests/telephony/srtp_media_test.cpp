// SRTP calls of the media channel over real UDP sockets: the caller's end
// protects and checks its packets with libre's SRTP and the keys the SDP
// would carry, the channel is driven by hand (its socket read, its clock
// ticked) with the real file thread behind its plays and recordings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <re.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "telephony/engine/audio_file.h"
#include "telephony/engine/codec.h"
#include "telephony/engine/engine_log.h"
#include "telephony/engine/event_queue.h"
#include "telephony/engine/media_channel.h"
#include "telephony/engine/media_engine.h"
#include "telephony/engine/rtp_packet.h"
#include "telephony/engine/srtp_sdes.h"
#include "tests/support/sip_engine_support.h"
#include "util/date_time.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// A loopback UDP socket on a port of its own.
int BoundSocket(sockaddr_in& addr, int flags = 0) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | flags, 0);
  addr = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return fd;
}

TBytes Rtp(uint8_t pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc,
           const TBytes& payload) {
  TBytes p(kRtpHeaderBytes + payload.size());
  WriteRtpHeader(p.data(), pt, marker, seq, ts, ssrc);
  std::memcpy(p.data() + kRtpHeaderBytes, payload.data(), payload.size());
  return p;
}

TBytes KeyEvent(char key, uint16_t duration, bool end) {
  TTelephoneEvent ev;
  ev.event = static_cast<uint8_t>(KeyToEvent(key));
  ev.end = end;
  ev.volume = 10;
  ev.duration = duration;
  TBytes p(4);
  WriteTelephoneEvent(p.data(), ev);
  return p;
}

TSdesKey NewKey() {
  TSdesKey k;
  EXPECT_TRUE(GenerateSdesKey(k));
  return k;
}

srtp_suite LibreSuite(TSrtpSuite s) {
  return s == TSrtpSuite::AesCm128HmacSha1_32 ? SRTP_AES_CM_128_HMAC_SHA1_32
                                              : SRTP_AES_CM_128_HMAC_SHA1_80;
}

// The caller's end: its socket, its SRTP context for what it sends (its own
// key) and one for what it hears (the channel's key). Without keys it
// speaks plain RTP.
class TCaller {
 public:
  TCaller() { fd_ = BoundSocket(addr_); }
  ~TCaller() {
    mem_deref(tx_);
    mem_deref(rx_);
    ::close(fd_);
  }
  void UseSrtp(TSrtpSuite suite, const TSdesKey& own, const TSdesKey& channels) {
    ASSERT_EQ(srtp_alloc(&tx_, LibreSuite(suite), own.bytes.data(), own.bytes.size(), 0), 0);
    ASSERT_EQ(srtp_alloc(&rx_, LibreSuite(suite), channels.bytes.data(), channels.bytes.size(), 0),
              0);
  }
  const sockaddr_in& Address() const { return addr_; }

  // The packet as the caller puts it on the wire.
  TBytes Protect(const TBytes& rtp) {
    if (!tx_) return rtp;
    mbuf* mb = mbuf_alloc(rtp.size() + 64);
    mbuf_write_mem(mb, rtp.data(), rtp.size());
    mb->pos = 0;
    EXPECT_EQ(srtp_encrypt(tx_, mb), 0);
    TBytes out(mb->buf, mb->buf + mb->end);
    mem_deref(mb);
    return out;
  }
  void SendTo(const sockaddr_in& to, const TBytes& wire) {
    ::sendto(fd_, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The next packet the channel sends, as it came (wire) and checked with
  // the channel's key (nullopt if it fails).
  std::optional<TBytes> Hear(TBytes* wire = nullptr, int waitMs = 1000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return std::nullopt;
    uint8_t buf[2048];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    if (wire) wire->assign(buf, buf + n);
    if (!rx_) return TBytes(buf, buf + n);
    mbuf* mb = mbuf_alloc(static_cast<size_t>(n) + 64);
    mbuf_write_mem(mb, buf, static_cast<size_t>(n));
    mb->pos = 0;
    std::optional<TBytes> plain;
    if (srtp_decrypt(rx_, mb) == 0) plain = TBytes(mb->buf, mb->buf + mb->end);
    mem_deref(mb);
    return plain;
  }

 private:
  int fd_ = -1;
  sockaddr_in addr_{};
  srtp* tx_ = nullptr;
  srtp* rx_ = nullptr;
};

// Counts the packets the channel hands to whoever watches the line.
class TActivity : public TRtpPacketHook {
 public:
  void OnRTPPacket(int, int inPacket, int, uint16_t, uint32_t, uint8_t*, size_t) override {
    if (inPacket == 1) received.fetch_add(1);
  }
  std::atomic<int> received{0};
};

enum class TMode { Plain, Srtp80, Srtp32 };

const char* ModeName(TMode m) {
  return m == TMode::Plain ? "plain" : m == TMode::Srtp80 ? "SRTP 80" : "SRTP 32";
}

class SrtpMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir(std::string("srtp_") +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    if (channel_) ::close(channel_->Detach());
    channel_.reset();
    if (!HasFailure()) fs::remove_all(dir_);
  }
  TMediaChannel& Channel(TMediaConfig cfg = {}) {
    cfg.hook = &activity_;
    channel_ = std::make_unique<TMediaChannel>(0, cfg, events_, log_, &files_);
    return *channel_;
  }
  // A new call on the channel with its own socket: the caller's end keyed
  // for mode, the channel keyed to match.
  void NewCall(TCaller& caller, TMode mode) {
    if (channelFd_ >= 0) ::close(channel_->Detach());
    channelFd_ = BoundSocket(channelAddr_, SOCK_NONBLOCK);
    channel_->Attach(channelFd_, ntohs(channelAddr_.sin_port));
    if (mode != TMode::Plain) {
      keys_.suite =
          mode == TMode::Srtp32 ? TSrtpSuite::AesCm128HmacSha1_32 : TSrtpSuite::AesCm128HmacSha1_80;
      keys_.rx = NewKey();  // the caller's, from its offer
      keys_.tx = NewKey();  // the channel's, in the answer
      caller.UseSrtp(keys_.suite, keys_.rx, keys_.tx);
      ASSERT_TRUE(channel_->SetSrtp(keys_));
    }
    channel_->Start(caller.Address(), PT_PCMU, 101);
  }
  // The caller sends one packet; the channel reads its socket.
  void Deliver(TCaller& caller, const TBytes& wire, uint32_t nowMs,
               const sockaddr_in* to = nullptr) {
    caller.SendTo(to ? *to : channelAddr_, wire);
    pollfd p{channel_->Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    channel_->Receive(nowMs);
  }

  fs::path dir_;
  TEventQueue events_;
  TEngineLog log_;
  TFileThread files_;
  TActivity activity_;
  std::unique_ptr<TMediaChannel> channel_;
  int channelFd_ = -1;
  sockaddr_in channelAddr_{};
  TSrtpKeys keys_;
};

// The recording holds exactly the audio the caller said, byte for byte
// the same whether the call was plain or protected with either tag. The
// calls follow one another on the same channel: a plain call after an
// SRTP call has no keys left over.
TEST_F(SrtpMediaTest, RecordsExactlyTheAudioSent) {
  Channel();
  std::string said;
  for (int n = 0; n < 25; ++n) said += std::string(160, static_cast<char>(0x20 + n * 3));
  std::string firstRecording;
  for (TMode mode : {TMode::Srtp80, TMode::Plain, TMode::Srtp32}) {
    SCOPED_TRACE(ModeName(mode));
    TCaller caller;
    NewCall(caller, mode);
    const fs::path path = dir_ / (std::string("rec") + std::to_string(int(mode)) + ".raw");
    ASSERT_EQ(channel_->Record(path.string(), 0), 0);
    const uint32_t t0 = TickCount();
    for (uint16_t n = 0; n < 25; ++n) {
      const TBytes frame(said.begin() + n * 160, said.begin() + (n + 1) * 160);
      const TBytes wire = caller.Protect(Rtp(PT_PCMU, n == 0, 40000 + n, n * 160u, 0x77, frame));
      if (mode != TMode::Plain) {
        EXPECT_EQ(wire.size(), kRtpHeaderBytes + 160 + SrtpTagBytes(keys_.suite));
      }
      Deliver(caller, wire, t0 + n * 20u);
    }
    channel_->StopAudio();
    const std::string recorded = ReadBytes(path);
    EXPECT_TRUE(recorded == said) << "recorded " << recorded.size() << " of " << said.size();
    if (firstRecording.empty()) firstRecording = recorded;
    EXPECT_TRUE(recorded == firstRecording);
    const TMediaCounters c = channel_->Counters();
    EXPECT_EQ(c.rxAudio, 25u);
    EXPECT_EQ(c.rxSrtpRejected, 0u);
    EXPECT_EQ(c.rxMalformed, 0u);
  }
}

// The caller's protected key presses are heard as keys.
TEST_F(SrtpMediaTest, ProtectedKeyPressesAreDetected) {
  Channel();
  TCaller caller;
  NewCall(caller, TMode::Srtp80);
  const uint32_t t0 = TickCount();
  uint16_t seq = 500;
  uint32_t at = t0;
  for (uint16_t d = 160; d <= 800; d += 160, at += 20)
    Deliver(caller, caller.Protect(Rtp(101, d == 160, seq++, 8000, 0x77, KeyEvent('5', d, false))),
            at);
  for (int i = 0; i < 3; ++i, at += 20)
    Deliver(caller, caller.Protect(Rtp(101, false, seq++, 8000, 0x77, KeyEvent('5', 800, true))),
            at);
  TRecorder rec;
  events_.Deliver(&rec);
  const std::vector<TEv> downs = rec.OfKind("down"), ups = rec.OfKind("up");
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].key, '5');
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].key, '5');
  EXPECT_EQ(channel_->Counters().rxEvents, 8u);
}

// What the channel sends is protected with its own key: on the wire the
// played audio is not readable, checked with the channel's key it is
// exactly the played audio; its key presses arrive the same way.
TEST_F(SrtpMediaTest, ChannelPacketsAreProtectedWithItsKey) {
  for (TMode mode : {TMode::Srtp80, TMode::Srtp32}) {
    SCOPED_TRACE(ModeName(mode));
    Channel();
    TCaller caller;
    NewCall(caller, mode);
    std::string prompt;
    for (int n = 0; n < 10; ++n) prompt += std::string(160, static_cast<char>(0x40 + n));
    const fs::path path = dir_ / "prompt.raw";
    WriteBytes(path, prompt);
    ASSERT_EQ(channel_->Play(path.string(), 0), 0);
    const uint32_t t0 = TickCount();
    std::string heard, onWire;
    for (int n = 0; n < 10; ++n) {
      channel_->Tick(t0 + n * 20u, 1);
      TBytes wire;
      const std::optional<TBytes> plain = caller.Hear(&wire);
      ASSERT_TRUE(plain) << "packet " << n << " passes the caller's check";
      EXPECT_EQ(wire.size(), kRtpHeaderBytes + 160 + SrtpTagBytes(keys_.suite));
      TRtpHeader h;
      ASSERT_TRUE(ParseRtp(plain->data(), plain->size(), h));
      EXPECT_EQ(h.pt, PT_PCMU);
      heard.append(plain->begin() + h.payloadOffset, plain->end());
      onWire.append(wire.begin() + kRtpHeaderBytes, wire.begin() + kRtpHeaderBytes + 160);
    }
    EXPECT_TRUE(heard == prompt);
    EXPECT_EQ(onWire.find(std::string(160, 0x40)), std::string::npos) << "sent in the clear";

    ASSERT_EQ(channel_->SendDigits("7"), 0);
    std::vector<TTelephoneEvent> events;
    for (int n = 10; n < 40; ++n) {
      channel_->Tick(t0 + n * 20u, 1);
      const std::optional<TBytes> plain = caller.Hear();
      ASSERT_TRUE(plain) << "packet " << n;
      TRtpHeader h;
      ASSERT_TRUE(ParseRtp(plain->data(), plain->size(), h));
      TTelephoneEvent ev;
      if (h.pt == 101 && ParseTelephoneEvent(plain->data() + h.payloadOffset, h.payloadLen, ev))
        events.push_back(ev);
    }
    ASSERT_FALSE(events.empty());
    for (const TTelephoneEvent& ev : events) EXPECT_EQ(ev.event, KeyToEvent('7'));
    EXPECT_TRUE(events.back().end);
    EXPECT_EQ(channel_->Counters().txErrors, 0u);
    ::close(channel_->Detach());
    channelFd_ = -1;
  }
}

// A packet that fails authentication (one byte changed anywhere), one
// heard before, or one sent in the clear is dropped and counted: it is not
// in the recording, not a key press, not reported to whoever watches the
// line.
TEST_F(SrtpMediaTest, ForgedAndReplayedPacketsAreDropped) {
  for (TMode mode : {TMode::Srtp80, TMode::Srtp32}) {
    SCOPED_TRACE(ModeName(mode));
    Channel();
    activity_.received.store(0);
    TCaller caller;
    NewCall(caller, mode);
    const fs::path path = dir_ / (std::string("rec") + ModeName(mode) + ".raw");
    ASSERT_EQ(channel_->Record(path.string(), 0), 0);
    const uint32_t t0 = TickCount();
    auto frame = [](char c) { return TBytes(160, static_cast<uint8_t>(c)); };
    auto flip = [](TBytes p, size_t at) {
      p[at] ^= 0x01;
      return p;
    };
    const TBytes a = caller.Protect(Rtp(PT_PCMU, true, 10, 0, 0x77, frame('a')));
    const TBytes b = caller.Protect(Rtp(PT_PCMU, false, 11, 160, 0x77, frame('b')));
    const TBytes c = caller.Protect(Rtp(PT_PCMU, false, 12, 320, 0x77, frame('c')));
    const TBytes key = caller.Protect(Rtp(101, true, 13, 480, 0x77, KeyEvent('9', 160, false)));
    const TBytes d = caller.Protect(Rtp(PT_PCMU, false, 14, 480, 0x77, frame('d')));
    struct Step {
      const char* what;
      TBytes wire;
      uint64_t rejected;  // so far
    } steps[] = {
        {"first frame", a, 0},
        {"second frame", b, 0},
        {"third frame, payload changed", flip(c, kRtpHeaderBytes + 80), 1},
        {"third frame, timestamp changed", flip(c, 7), 2},
        {"third frame, tag changed", flip(c, c.size() - 1), 3},
        {"third frame, cut short", TBytes(c.begin(), c.end() - 2), 4},
        {"third frame in the clear", Rtp(PT_PCMU, false, 12, 320, 0x77, frame('C')), 5},
        {"second frame again", b, 6},
        {"key press, changed", flip(key, kRtpHeaderBytes + 1), 7},
        {"fourth frame", d, 7},
        {"first frame again", a, 8},
    };
    uint32_t at = t0;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      Deliver(caller, s.wire, at += 20);
      EXPECT_EQ(channel_->Counters().rxSrtpRejected, s.rejected);
    }
    channel_->StopAudio();
    EXPECT_TRUE(ReadBytes(path) == std::string(160, 'a') + std::string(160, 'b') +
                                       std::string(160, '\xFF') + std::string(160, 'd'))
        << "the lost third frame is silence; nothing forged or replayed is heard";
    EXPECT_EQ(channel_->Counters().rxAudio, 3u);
    EXPECT_EQ(activity_.received.load(), 3);
    channel_->Tick(at + 1000, 1);
    TRecorder rec;
    events_.Deliver(&rec);
    EXPECT_TRUE(rec.OfKind("down").empty()) << "a forged key press is no key";
    ::close(channel_->Detach());
    channelFd_ = -1;
  }
}

// Forged packets cannot disturb what follows them: not one far behind the
// caller's sequence (which would move the rollover counter and fail every
// later packet), not a crowd of invented SSRCs (which would leave no room
// for the caller's next one); and the caller's own sequence wrapping
// round is heard without a gap.
TEST_F(SrtpMediaTest, ForgedPacketsDoNotDisturbTheCallersStream) {
  struct Send {
    uint16_t seq;
    bool forged;
    uint32_t ssrc = 0x77;
  };
  struct Case {
    const char* what;
    std::vector<Send> sends;
    size_t recordedFrames;
    uint64_t rejected;
  } cases[] = {
      {"forged far behind",
       {{40000, false}, {40001, false}, {1000, true}, {40002, false}, {40003, false}},
       4,
       1},
      {"sequence wraps round",
       {{65534, false}, {65535, false}, {30000, true}, {0, false}, {1, false}},
       4,
       1},
      {"invented SSRCs", {{1, false}, {2, false}}, 3, 20},
  };
  for (int n = 0; n < 20; ++n) cases[2].sends.push_back({5, true, 0x1000u + n});
  cases[2].sends.push_back({3, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Channel();
    TCaller caller;
    NewCall(caller, TMode::Srtp80);
    const fs::path path = dir_ / (std::string(c.what) + ".raw");
    ASSERT_EQ(channel_->Record(path.string(), 0), 0);
    std::string said;
    uint32_t at = TickCount(), ts = 0;
    for (const Send& s : c.sends) {
      const TBytes frame(160, static_cast<uint8_t>(0x30 + said.size() / 160));
      // A forger has no key: its packet carries a tag of its own making.
      TBytes wire = Rtp(PT_PCMU, false, s.seq, ts, s.ssrc, frame);
      if (s.forged) {
        wire.insert(wire.end(), SrtpTagBytes(keys_.suite), 0x5A);
      } else {
        wire = caller.Protect(wire);
        said.append(frame.begin(), frame.end());
        ts += 160;
      }
      Deliver(caller, wire, s.forged ? at : at += 20);  // forgeries take no time of the call
    }
    EXPECT_EQ(channel_->Counters().rxSrtpRejected, c.rejected);
    EXPECT_EQ(channel_->Counters().rxAudio, c.recordedFrames);
    channel_->StopAudio();
    EXPECT_TRUE(ReadBytes(path) == said) << "recorded " << ReadBytes(path).size();
    // The caller's stream goes on; so does a new stream of the caller's.
    for (uint32_t ssrc : {0x77u, 0x78u}) {
      const uint16_t next = static_cast<uint16_t>(c.sends.back().seq + 1);
      Deliver(caller, caller.Protect(Rtp(PT_PCMU, false, next, ts, ssrc, TBytes(160, 1))),
              at += 20);
    }
    EXPECT_EQ(channel_->Counters().rxAudio, c.recordedFrames + 2);
    EXPECT_EQ(channel_->Counters().rxSrtpRejected, c.rejected);
    ::close(channel_->Detach());
    channelFd_ = -1;
  }
}

// Behind NAT the media follows the caller's new address only for a packet
// that passes authentication: a stranger's forged packet from elsewhere
// does not take the call's audio away.
TEST_F(SrtpMediaTest, NatFollowsOnlyAnAuthenticPacket) {
  TMediaConfig cfg;
  cfg.useNatAddress = true;
  Channel(cfg);
  TCaller sdpAddress;  // where the SDP said the caller is; never speaks
  TCaller caller;      // where its packets really come from
  NewCall(sdpAddress, TMode::Srtp80);
  TCaller stranger;
  stranger.UseSrtp(keys_.suite, NewKey(), keys_.tx);
  caller.UseSrtp(keys_.suite, keys_.rx, keys_.tx);
  const uint32_t t0 = TickCount();
  Deliver(stranger, stranger.Protect(Rtp(PT_PCMU, true, 1, 0, 0x77, TBytes(160, 1))), t0);
  EXPECT_EQ(channel_->Counters().rxSrtpRejected, 1u);
  channel_->Tick(t0 + 20, 1);
  EXPECT_FALSE(stranger.Hear()) << "the stranger's forged packet was followed";
  EXPECT_TRUE(sdpAddress.Hear()) << "the SDP's address still hears the call";

  Deliver(caller, caller.Protect(Rtp(PT_PCMU, true, 1, 0, 0x77, TBytes(160, 1))), t0 + 40);
  EXPECT_EQ(channel_->Counters().rxAudio, 1u);
  channel_->Tick(t0 + 60, 1);
  EXPECT_TRUE(caller.Hear()) << "the media follows the caller";
  // Once followed, the stranger is foreign: not even checked against the keys.
  Deliver(stranger, stranger.Protect(Rtp(PT_PCMU, false, 2, 160, 0x77, TBytes(160, 1))), t0 + 80);
  EXPECT_EQ(channel_->Counters().rxForeign, 1u);
  EXPECT_EQ(channel_->Counters().rxSrtpRejected, 1u);
}

}  // namespace
}  // namespace sm::test

namespace sm::test {
namespace {

// An SRTP call on the media thread, as the engine runs it: keys given
// while the thread runs, the caller's protected audio recorded and the
// channel's protected prompt heard in real time, the call ended while the
// thread goes on.
TEST(SrtpMediaEngineTest, CallOnTheMediaThread) {
  const fs::path dir = TempDir("srtp_engine");
  TEventQueue events;
  TEngineLog log;
  TMediaEngine engine(1, TMediaConfig{}, events, log);
  ASSERT_EQ(engine.Start(), 0);
  const uint16_t port = FreeUdpPort(true);
  ASSERT_EQ(engine.OpenChannel(0, htonl(INADDR_LOOPBACK), port, port + 1), port);
  TMediaChannel& ch = engine.Channel(0);
  TCaller caller;
  TSrtpKeys keys;
  keys.rx = NewKey();
  keys.tx = NewKey();
  caller.UseSrtp(keys.suite, keys.rx, keys.tx);
  ASSERT_TRUE(ch.SetSrtp(keys));
  ch.Start(caller.Address(), PT_PCMU, 101);

  std::string prompt, said;
  for (int n = 0; n < 50; ++n) prompt += std::string(160, static_cast<char>(0x60 + n % 20));
  WriteBytes(dir / "prompt.raw", prompt);
  ASSERT_EQ(ch.Play((dir / "prompt.raw").string(), 0), 0);
  ASSERT_EQ(ch.Record((dir / "rec.raw").string(), 0), 0);
  const sockaddr_in to = Loopback(port);
  std::string heard;
  int refusedAtCaller = 0;
  for (uint16_t n = 0; n < 40; ++n) {
    const TBytes frame(160, static_cast<uint8_t>(0x10 + n));
    said.append(frame.begin(), frame.end());
    caller.SendTo(to, caller.Protect(Rtp(PT_PCMU, n == 0, 9000 + n, n * 160u, 0x77, frame)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) {
      TBytes wire;
      const std::optional<TBytes> plain = caller.Hear(&wire, 5);
      if (wire.empty()) continue;
      TRtpHeader h;
      if (!plain || !ParseRtp(plain->data(), plain->size(), h)) {
        ++refusedAtCaller;
        continue;
      }
      heard.append(plain->begin() + h.payloadOffset, plain->end());
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last packets arrive
  ch.StopAudio();
  const TMediaCounters c = ch.Counters();
  engine.CloseChannel(0);
  engine.Stop();
  EXPECT_EQ(refusedAtCaller, 0);
  EXPECT_EQ(c.rxAudio, 40u);
  EXPECT_EQ(c.rxSrtpRejected, 0u);
  EXPECT_GE(heard.size(), 20u * 160u);
  EXPECT_TRUE(heard == prompt.substr(0, heard.size())) << "the prompt, in order";
  EXPECT_TRUE(ReadBytes(dir / "rec.raw").find(said) != std::string::npos)
      << "the caller's audio, whole and in order";
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace sm::test
