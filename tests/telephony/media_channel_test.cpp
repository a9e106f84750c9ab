// One call's media without a network peer of its own: the channel fed
// through its packet entry and ticked by hand, a UDP socket of the test
// hearing what it sends, and the real file thread behind its plays and
// recordings.
#include "telephony/engine/media_channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "telephony/engine/audio_file.h"
#include "telephony/engine/codec.h"
#include "telephony/engine/engine_log.h"
#include "telephony/engine/event_queue.h"
#include "telephony/engine/rtp_packet.h"
#include "tests/support/sip_engine_support.h"
#include "tests/telephony/record_ending.h"
#include "util/date_time.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Packet(uint8_t pt, uint16_t seq, uint32_t ts, const std::string& payload) {
  std::vector<uint8_t> p(kRtpHeaderBytes + payload.size());
  WriteRtpHeader(p.data(), pt, false, seq, ts, 0x5150);
  std::memcpy(p.data() + kRtpHeaderBytes, payload.data(), payload.size());
  return p;
}

// Counts the packets the channel reports as received from the caller.
class TActivity : public TRtpPacketHook {
 public:
  void OnRTPPacket(int, int inPacket, int, uint16_t, uint32_t, uint8_t*, size_t) override {
    if (inPacket == 1) received.fetch_add(1);
  }
  std::atomic<int> received{0};
};

class MediaChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir(std::string("media_") +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The caller's end: a socket that hears what the channel sends.
    peerFd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(::bind(peerFd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof peer_;
    ::getsockname(peerFd_, reinterpret_cast<sockaddr*>(&peer_), &len);
    timeval tv{1, 0};
    setsockopt(peerFd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void TearDown() override {
    if (channel_) ::close(channel_->Detach());
    channel_.reset();
    ::close(peerFd_);
    if (!HasFailure()) fs::remove_all(dir_);
  }
  TMediaChannel& Call(TMediaConfig cfg = {}) {
    channel_ = std::make_unique<TMediaChannel>(0, cfg, events_, log_, &files_);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    channel_->Attach(fd, 0);
    channel_->Start(peer_, PT_PCMU, 101);
    return *channel_;
  }
  // The next packet the caller hears.
  bool Heard(TRtpHeader& h) {
    uint8_t buf[2048];
    ssize_t n = ::recv(peerFd_, buf, sizeof buf, 0);
    return n > 0 && ParseRtp(buf, static_cast<size_t>(n), h);
  }
  void Inject(TMediaChannel& ch, const std::vector<uint8_t>& p, uint32_t at,
              const sockaddr_in* from = nullptr) {
    ch.Inject(p.data(), p.size(), from ? *from : peer_, at);
  }

  // Frames of audio the caller says, numbered from first, injected as
  // sent every 20 ms from t0; returns their bytes.
  std::string Say(TMediaChannel& ch, uint16_t first, int frames, uint32_t t0) {
    std::string said;
    for (uint16_t n = first; n < first + frames; ++n) {
      std::string frame(160, static_cast<char>(0x10 + n % 100));
      said += frame;
      Inject(ch, Packet(PT_PCMU, static_cast<uint16_t>(100 + n), n * 160u, frame), t0 + n * 20u);
    }
    return said;
  }

  fs::path dir_;
  int peerFd_ = -1;
  sockaddr_in peer_{};
  TEventQueue events_;
  TEngineLog log_;
  TFileThread files_;
  std::unique_ptr<TMediaChannel> channel_;
};

// Delivers the channel's events to a recorder on a thread of its own, as
// the SIP thread pumps the engine, until it goes out of scope.
class TEventPump {
 public:
  TEventPump(TEventQueue& events, TRecorder& rec)
      : Thread_([this, &events, &rec] {
          while (!Stop_.load()) events.Deliver(&rec);
          events.Deliver(&rec);
        }) {}
  ~TEventPump() {
    Stop_.store(true);
    Thread_.join();
  }

 private:
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

// The end of a recording is reported only when its file holds every byte:
// whoever acts on the report (the SIP thread, then the channel that plays
// the recording back) reads a whole file, whether the recording is
// stopped or the call ends. Events are pumped meanwhile, as the SIP thread
// does.
TEST_F(MediaChannelTest, RecordingIsCompleteWhenItsEndIsReported) {
  struct Case {
    const char* name;
    std::function<void(TMediaChannel&)> end;
  } cases[] = {{"stopped", [](TMediaChannel& ch) { ch.StopAudio(); }},
               {"call ended", [](TMediaChannel& ch) { ::close(ch.Detach()); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMediaChannel& ch = Call();
    const fs::path path = dir_ / "rec.raw";
    fs::remove(path);
    TRecorder rec;
    std::string onDisk;
    int64_t reported = -1;
    rec.SetOnEvent([&](const TEv& e) {
      if (e.kind == "audio" && e.a == RES_RECORD && e.b == AUDIO_IDLE) {
        reported = e.value;
        onDisk = ReadBytes(path);
      }
    });
    std::string sent;
    {
      TEventPump pump(events_, rec);
      ASSERT_EQ(ch.Record(path.string(), 0), 0);
      sent = Say(ch, 0, 150, TickCount());  // three seconds
      c.end(ch);
    }
    EXPECT_EQ(reported, static_cast<int64_t>(sent.size()));
    EXPECT_TRUE(onDisk == sent) << "file held " << onDisk.size() << " of " << sent.size();
    EXPECT_TRUE(rec.OfKind("error").empty());
  }
}

// A write of the recording that fails (a full disk) stops it at once,
// while the caller still talks: the error, then the idle status with the
// bytes the file holds, which are exactly the audio before the failure.
// The channel's own stop afterwards reports nothing more.
TEST_F(MediaChannelTest, FailedWriteStopsTheRecordingAtOnce) {
  TMediaChannel& ch = Call();
  const fs::path path = dir_ / "rec.raw";
  std::atomic<int> writes{0};
  TRecordWriteFaultScope fault(
      [&](const std::string& file) { return file == path.string() && ++writes == 3 ? ENOSPC : 0; });
  TRecorder rec;
  std::string onDisk;
  rec.SetOnEvent([&](const TEv& e) {
    if (e.kind == "audio" && e.a == RES_RECORD) onDisk = ReadBytes(path);
  });
  std::string sent;
  {
    TEventPump pump(events_, rec);
    ASSERT_EQ(ch.Record(path.string(), 0), 0);
    const uint32_t t0 = TickCount();
    // Half a second at a time, each given to the file before the next.
    for (uint16_t part = 0; part < 6; ++part) {
      sent += Say(ch, part * 25, 25, t0);
      if (part == 2) {
        ASSERT_TRUE(rec.WaitKind("error")) << "the third write failed";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ch.StopAudio();
    ::close(ch.Detach());
  }
  const TRecordEnding ending = RecordEnding(rec.Events());
  EXPECT_EQ(ending.Order,
            (std::vector<std::string>{"error " + std::to_string(GT_ERR_RECORD_AUDIO_FAILED),
                                      "record idle"}));
  const int64_t reported = ending.Bytes;
  EXPECT_GT(reported, 0);
  EXPECT_LT(reported, static_cast<int64_t>(sent.size()) / 2);
  EXPECT_EQ(static_cast<int64_t>(onDisk.size()), reported);
  EXPECT_TRUE(onDisk == sent.substr(0, onDisk.size())) << "the audio before the failure";
  EXPECT_TRUE(ReadBytes(path) == onDisk) << "nothing written after the failure";
}

// On hold nothing is sent, but time runs on: the first packet after the
// hold follows the last one before it in sequence, and its timestamp
// counts the held time.
TEST_F(MediaChannelTest, HoldAdvancesTheTimestampButNotTheSequence) {
  TMediaChannel& ch = Call();
  const uint32_t t0 = TickCount();
  std::vector<TRtpHeader> heard;
  auto tick = [&](int frames, bool expectSent) {
    for (int i = 0; i < frames; ++i) {
      ch.Tick(t0 + static_cast<uint32_t>(heard.size()) * 20, 1);
      TRtpHeader h;
      if (expectSent) {
        ASSERT_TRUE(Heard(h));
        heard.push_back(h);
      }
    }
  };
  tick(3, true);
  sockaddr_in held{};
  held.sin_family = AF_INET;
  ch.Start(held, PT_PCMU, 101);  // the caller puts the call on hold
  tick(5, false);
  ch.Start(peer_, PT_PCMU, 101);  // and takes it back
  tick(2, true);
  ASSERT_EQ(heard.size(), 5u);
  for (size_t i = 1; i < heard.size(); ++i)
    EXPECT_EQ(static_cast<uint16_t>(heard[i].seq - heard[i - 1].seq), 1) << "packet " << i;
  EXPECT_EQ(heard[3].ts - heard[2].ts, 6u * 160u);
  EXPECT_EQ(heard[4].ts - heard[3].ts, 160u);
}

// Whoever watches the line for silence of the network (the SIP thread's
// inactivity rule) hears of every packet of the caller's agreed streams,
// key presses included; not of packets it cannot use.
TEST_F(MediaChannelTest, KeyPressesAloneKeepTheLineActive) {
  TActivity activity;
  TMediaConfig cfg;
  cfg.hook = &activity;
  TMediaChannel& ch = Call(cfg);
  const sockaddr_in stranger = Loopback(9);
  const uint32_t t0 = TickCount();
  struct Step {
    const char* what;
    uint8_t pt;
    bool fromCaller;
    int counted;
  } steps[] = {
      {"key press start", 101, true, 1},       {"key press continues", 101, true, 2},
      {"key press end", 101, true, 3},         {"key press from a stranger", 101, false, 3},
      {"payload type not agreed", 8, true, 3}, {"audio", 0, true, 4},
  };
  uint16_t seq = 1;
  for (const Step& s : steps) {
    std::string payload(160, '\x55');
    if (s.pt == 101) payload = std::string("\x05\x0a\x01\x40", 4);  // key 5
    Inject(ch, Packet(s.pt, seq, 8000, payload), t0 + seq * 20u,
           s.fromCaller ? nullptr : &stranger);
    ++seq;
    EXPECT_EQ(activity.received.load(), s.counted) << s.what;
  }
}

// A packet from the caller's own address whose payload type the call did
// not agree on is no audio of the call: its place in the recording is
// silence, its bytes are not heard.
TEST_F(MediaChannelTest, UnagreedPayloadTypeFromTheCallerIsNotRecorded) {
  for (uint8_t pt : {uint8_t{8}, uint8_t{3}, uint8_t{18}, uint8_t{96}}) {
    SCOPED_TRACE("payload type " + std::to_string(pt));
    TMediaChannel& ch = Call();
    const fs::path path = dir_ / ("rec" + std::to_string(pt) + ".raw");
    ASSERT_EQ(ch.Record(path.string(), 0), 0);
    const uint32_t t0 = TickCount();
    const std::string a(160, 'a'), b(160, 'b'), loud(160, '\0'), d(160, 'd');
    Inject(ch, Packet(PT_PCMU, 1, 0, a), t0);
    Inject(ch, Packet(PT_PCMU, 2, 160, b), t0 + 20);
    Inject(ch, Packet(pt, 3, 320, loud), t0 + 40);
    Inject(ch, Packet(PT_PCMU, 4, 480, d), t0 + 60);
    ch.StopAudio();
    EXPECT_TRUE(ReadBytes(path) == a + b + std::string(160, '\xFF') + d);
    EXPECT_EQ(ch.Counters().rxUnknownPt, 1u);
    ::close(ch.Detach());
  }
}

}  // namespace
}  // namespace sm::test

namespace sm::test {
namespace {

// Behind NAT the media follows the caller's first real source. A packet
// claiming port 0 is not one: followed, the call would send nowhere and
// every play would stand still.
TEST_F(MediaChannelTest, NatFollowsTheFirstRealSourceOnly) {
  TMediaConfig cfg;
  cfg.useNatAddress = true;
  TMediaChannel& ch = Call(cfg);
  const uint32_t t0 = TickCount();
  const sockaddr_in portZero = Loopback(0);
  Inject(ch, Packet(PT_PCMU, 1, 160, std::string(160, '\x55')), t0, &portZero);
  EXPECT_EQ(ch.Counters().rxForeign, 1u);
  ch.Tick(t0 + 20, 1);
  TRtpHeader h;
  EXPECT_TRUE(Heard(h)) << "the caller of the SDP still hears the call";

  // The caller's packets from another real port are followed.
  int other = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&a), &len);
  timeval tv{1, 0};
  setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Inject(ch, Packet(PT_PCMU, 2, 320, std::string(160, '\x55')), t0 + 40, &a);
  EXPECT_EQ(ch.Counters().rxForeign, 1u);
  ch.Tick(t0 + 60, 1);
  uint8_t buf[2048];
  EXPECT_GT(::recv(other, buf, sizeof buf, 0), 0) << "the media follows the caller";
  ::close(other);
}

}  // namespace
}  // namespace sm::test
