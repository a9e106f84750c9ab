// The libre SIP engine's parts that need no network: configuration, RTP
// and telephone-event parsing, the jitter buffer, DTMF detection, codecs
// and the play and record files.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "telephony/engine/audio_file.h"
#include "telephony/engine/codec.h"
#include "telephony/engine/dtmf.h"
#include "telephony/engine/engine_log.h"
#include "telephony/engine/engine_settings.h"
#include "telephony/engine/event_queue.h"
#include "telephony/engine/jitter_buffer.h"
#include "telephony/engine/media_channel.h"
#include "telephony/engine/rtp_packet.h"
#include "tests/support/sip_engine_support.h"
#include "util/date_time.h"

namespace sm::test {
namespace {

TEST(SipEngineConfig, ChannelsAreSpansTimesChannelsPerSpanUpTo101) {
  struct Case {
    const char* spans;
    const char* perSpan;
    int channels;
  } cases[] = {{"1", "4", 4}, {"25", "4", 100}, {"26", "4", 101}, {"0", "4", 0},
               {"2", "3", 6}, {"x", "4", 4},    {"-3", "4", 0}};
  for (const Case& c : cases) {
    TSipConfigStore s;
    s.Set("gtsrv.sip.boardnum.per.server", "1");
    s.Set("gtsrv.sip.spannum.per.board", c.spans);
    s.Set("gtsrv.sip.channum.per.span", c.perSpan);
    EXPECT_EQ(s.Resolve().channels, c.channels) << c.spans << " x " << c.perSpan;
  }
}

TEST(SipEngineConfig, KeysReadBackAndSecretsStayMasked) {
  TSipConfigStore s;
  s.Set("gtsrv.sip.prefered.codec", "8, 0,3,99,0");
  s.Set("gtsrv.sip.reg.client.num", "1");
  s.Set("gtsrv.sip.reg2.username", "1001");
  s.Set("gtsrv.sip.reg2.domain", "pbx.example");
  s.Set("gtsrv.sip.reg2.password", "hunter2");
  s.Set("gtsrv.sip.reg2.register", "1");
  s.Set("gtsrv.sip.jb.min.delay", "5");
  s.Set("gtsrv.sip.jb.max.delay", "25");
  s.Set("gtsrv.sip.dtmf.method", "7");
  EXPECT_EQ(s.Get("GTSRV.SIP.PREFERED.CODEC"), "8, 0,3,99,0");
  EXPECT_EQ(s.Get("gtsrv.sip.reg2.password"), "********");
  EXPECT_EQ(LoggableSetting("gtsrv.sip.reg2.password", "hunter2").find("hunter2"),
            std::string::npos);
  TEngineSettings r = s.Resolve();
  EXPECT_EQ(r.codecs, (std::vector<int>{8, 0, 3}));
  EXPECT_EQ(r.dtmfMethod, DTMF_RFC4733);  // unknown method: the default
  EXPECT_EQ(r.jbMinFrames, 5);
  EXPECT_EQ(r.jbMaxFrames, 25);
  ASSERT_EQ(r.accounts.size(), 1u);
  EXPECT_EQ(r.accounts[0].number, 2);
  EXPECT_EQ(r.accounts[0].password, "hunter2");
  EXPECT_TRUE(r.accounts[0].doRegister);

  // A media encryption mode mistyped: every call is still taken, and one
  // that offers keys is encrypted.
  EXPECT_EQ(r.srtpMode, TSrtpMode::Off);
  s.Set("gtsrv.sip.srtp.mode", "mandtory");
  r = s.Resolve();
  EXPECT_EQ(r.srtpMode, TSrtpMode::Optional);
  EXPECT_TRUE(r.srtpModeUnknown);
}

std::vector<uint8_t> Rtp(uint8_t pt, uint16_t seq, uint32_t ts, size_t payload) {
  std::vector<uint8_t> p(12 + payload, 0x55);
  WriteRtpHeader(p.data(), pt, false, seq, ts, 42);
  return p;
}

TEST(SipEngineRtp, MalformedPacketsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    bool ok;
    size_t payload;
  } cases[] = {
      {"plain", [](auto&) {}, true, 160},
      {"short", [](auto& p) { p.resize(11); }, false, 0},
      {"version 1", [](auto& p) { p[0] = 0x40; }, false, 0},
      {"csrc past end",
       [](auto& p) {
         p[0] |= 0x0f;
         p.resize(40);
       },
       false, 0},
      {"two csrc", [](auto& p) { p[0] |= 0x02; }, true, 152},
      {"extension past end",
       [](auto& p) {
         p[0] |= 0x10;
         p[14] = 0xff;
       },
       false, 0},
      {"padding",
       [](auto& p) {
         p[0] |= 0x20;
         p.back() = 10;
       },
       true, 150},
      {"padding past end",
       [](auto& p) {
         p[0] |= 0x20;
         p.back() = 200;
       },
       false, 0},
      {"zero padding",
       [](auto& p) {
         p[0] |= 0x20;
         p.back() = 0;
       },
       false, 0},
      {"rtcp", [](auto& p) { p[1] = 72; }, false, 0},
  };
  for (auto& c : cases) {
    auto p = Rtp(0, 7, 1600, 160);
    c.spoil(p);
    TRtpHeader h;
    EXPECT_EQ(ParseRtp(p.data(), p.size(), h), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(h.payloadLen, c.payload) << c.name;
    }
  }
}

struct TSink {
  std::string out;
  TJitterBuffer::Sink Fn() {
    return [this](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); };
  }
};

std::vector<uint8_t> Frame(char c) {
  return std::vector<uint8_t>(160, static_cast<uint8_t>(c));
}

TEST(SipEngineJitter, ReordersDropsDuplicatesAndFillsLostFramesWithSilence) {
  TJitterBuffer jb(2, 10);
  TSink s;
  auto sink = s.Fn();
  EXPECT_TRUE(jb.Put(10, 0, 1, Frame('a'), 0, sink));
  EXPECT_TRUE(jb.Put(12, 320, 1, Frame('c'), 5, sink));  // waits for 11
  EXPECT_EQ(s.out.size(), 160u);
  EXPECT_TRUE(jb.Put(11, 160, 1, Frame('b'), 8, sink));
  EXPECT_FALSE(jb.Put(11, 160, 1, Frame('b'), 9, sink));  // duplicate
  EXPECT_EQ(s.out, std::string(160, 'a') + std::string(160, 'b') + std::string(160, 'c'));
  // 13 lost: 14 waits the minimum delay (2 frames), then goes out after
  // one frame of silence.
  EXPECT_TRUE(jb.Put(14, 640, 1, Frame('e'), 100, sink));
  jb.Drain(120, false, sink);
  EXPECT_EQ(s.out.size(), 480u);
  jb.Drain(141, false, sink);
  EXPECT_EQ(s.out.substr(480), std::string(160, '\xFF') + std::string(160, 'e'));
  EXPECT_FALSE(jb.Put(13, 480, 1, Frame('d'), 150, sink));  // too late
  // A telephone event takes its place in the sequence; the key press is
  // recorded as silence of its length.
  EXPECT_TRUE(jb.Put(15, 800, 1, {}, 160, sink));
  EXPECT_TRUE(jb.Put(16, 960, 1, Frame('g'), 170, sink));
  EXPECT_EQ(s.out.substr(800), std::string(160, '\xFF') + std::string(160, 'g'));
  // A new source starts its own sequence.
  EXPECT_TRUE(jb.Put(500, 9, 2, Frame('h'), 180, sink));
  EXPECT_EQ(s.out.substr(1120), std::string(160, 'h'));
}

// Sequence numbers compare across their 16-bit wrap: 0 arriving before
// 65535 is the frame after it, not one from long ago.
TEST(SipEngineJitter, SequenceOrderHoldsAcrossTheWrap) {
  TJitterBuffer jb(2, 10);
  TSink s;
  auto sink = s.Fn();
  EXPECT_TRUE(jb.Put(65534, 0, 1, Frame('a'), 0, sink));
  EXPECT_TRUE(jb.Put(0, 320, 1, Frame('c'), 20, sink));
  EXPECT_TRUE(jb.Put(65535, 160, 1, Frame('b'), 25, sink));
  EXPECT_TRUE(jb.Put(1, 480, 1, Frame('d'), 40, sink));
  jb.Drain(100, true, sink);
  EXPECT_EQ(s.out, std::string(160, 'a') + std::string(160, 'b') + std::string(160, 'c') +
                       std::string(160, 'd'));
  EXPECT_EQ(jb.Dropped(), 0u);
}

// A caller that sends nothing while silent leaves a gap in its timestamps
// (the sequence numbers run on): the pause is recorded as silence of its
// length, but never longer than the time that really passed (plus a
// second of jitter) nor than the longest pause a recording can hold.
TEST(SipEngineJitter, TimestampGapsBecomeSilenceOfTheirLengthWithinLimits) {
  constexpr uint32_t kHour = 3600u * 8000u;
  struct Case {
    const char* name;
    uint32_t firstTs;
    uint32_t tsStep;  // from the first frame's start to the second's
    uint32_t arrivalMs;
    size_t silence;
  } cases[] = {
      {"no gap", 1000, 160, 20, 0},
      {"three second pause", 1000, 160 + 24000, 3020, 24000},
      {"pause across the timestamp wrap", 0xFFFFFF00u, 160 + 8000, 1020, 8000},
      {"timestamp jumps an hour, packet 20 ms later", 1000, 160 + kHour, 20, 160 + 8000},
      {"timestamp jumps back an hour", 2 * kHour, 0u - kHour, 20, 0},
      {"pause longer than a recording can hold", 1000, 160 + 2 * kHour, 7200020,
       TJitterBuffer::kDefaultMaxGapSamples},
  };
  for (const Case& c : cases) {
    TJitterBuffer jb(2, 10);
    TSink s;
    auto sink = s.Fn();
    ASSERT_TRUE(jb.Put(7, c.firstTs, 1, Frame('a'), 100, sink)) << c.name;
    ASSERT_TRUE(jb.Put(8, c.firstTs + c.tsStep, 1, Frame('b'), 100 + c.arrivalMs, sink)) << c.name;
    ASSERT_EQ(s.out.size(), 320 + c.silence) << c.name;
    EXPECT_EQ(s.out.substr(0, 160), std::string(160, 'a')) << c.name;
    EXPECT_EQ(s.out.find_first_not_of('\xFF', 160), 160 + c.silence) << c.name;
    EXPECT_EQ(s.out.substr(160 + c.silence), std::string(160, 'b')) << c.name;
  }
}

TTelephoneEvent Ev(int event, bool end, int duration) {
  TTelephoneEvent e;
  e.event = static_cast<uint8_t>(event);
  e.end = end;
  e.duration = static_cast<uint16_t>(duration);
  return e;
}

std::string Keys(const std::vector<TKeyReport>& r) {
  std::string s;
  for (auto& k : r) s += std::string(k.down ? "v" : "^") + k.key;
  return s;
}

TEST(SipEngineTelev, OneReportPerPressIncludingExactRepeats) {
  TTelevReceiver rx;
  std::vector<TKeyReport> out;
  auto press = [&](int event, uint32_t ts, uint32_t t0) {
    rx.Feed(Ev(event, false, 160), ts, t0, out);
    rx.Feed(Ev(event, false, 480), ts, t0 + 20, out);
    for (int i = 0; i < 3; ++i) rx.Feed(Ev(event, true, 800), ts, t0 + 40 + i * 5, out);
  };
  press(1, 1000, 0);
  EXPECT_EQ(Keys(out), "v1^1");
  EXPECT_EQ(out[1].ticks - out[0].ticks, 100u);  // held 800 samples
  press(1, 1000, 200);  // the same packets again, as a replayed capture sends them
  EXPECT_EQ(Keys(out), "v1^1v1^1");
  rx.Feed(Ev(1, true, 800), 1000, 250, out);  // late end retransmission
  EXPECT_EQ(Keys(out), "v1^1v1^1");
  // 5 starts, its end never comes; 11 (#) starts: 5 ends there.
  rx.Feed(Ev(5, false, 160), 5000, 400, out);
  rx.Feed(Ev(11, false, 160), 6000, 500, out);
  EXPECT_EQ(Keys(out), "v1^1v1^1v5^5v#");
  // # goes silent: it ends after the silence time.
  rx.Feed(Ev(11, false, 320), 6000, 520, out);
  rx.Expire(600, 250, out);
  EXPECT_EQ(Keys(out), "v1^1v1^1v5^5v#");
  rx.Expire(800, 250, out);
  EXPECT_EQ(Keys(out), "v1^1v1^1v5^5v#^#");
  // Codes that are not keys (flash, tones) are ignored.
  rx.Feed(Ev(16, false, 160), 7000, 900, out);
  EXPECT_EQ(Keys(out), "v1^1v1^1v5^5v#^#");
}

TEST(SipEngineTelev, SenderSendsEachKeyAsRisingDurationsAndThreeEnds) {
  TTelevSender tx;
  tx.Queue('1');
  tx.Queue('x');  // not a key
  tx.Queue('#');
  std::string seen;
  int ends = 0, starts = 0;
  for (int slot = 0; slot < 40 && tx.Busy(); ++slot) {
    TTelephoneEvent ev;
    bool first = false;
    if (!tx.Next(ev, first)) continue;
    starts += first;
    ends += ev.end;
    if (first) seen += EventToKey(ev.event);
  }
  EXPECT_EQ(seen, "1#");
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(ends, 6);
  EXPECT_FALSE(tx.Busy());
}

std::string Tones(const std::string& keys, int onMs, int offMs) {
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_timing(tx, onMs, offMs);
  dtmf_tx_put(tx, keys.c_str(), -1);
  std::string out(800, '\xFF');
  int16_t pcm[160];
  for (int n; (n = dtmf_tx(tx, pcm, 160)) > 0;)
    for (int i = 0; i < n; ++i) out += static_cast<char>(linear_to_ulaw(pcm[i]));
  dtmf_tx_free(tx);
  return out + std::string(1600, '\xFF');
}

TEST(SipEngineInband, TonesBecomePressesWithTheirLength) {
  TInbandDetector det;
  std::vector<TKeyReport> out;
  const std::string audio = Tones("112", 100, 100);
  for (size_t off = 0; off < audio.size(); off += 160)
    det.Feed(reinterpret_cast<const uint8_t*>(audio.data()) + off,
             std::min<size_t>(160, audio.size() - off), static_cast<uint32_t>(off / 8), out);
  EXPECT_EQ(Keys(out), "v1^1v1^1v2^2");
  for (size_t i = 0; i + 1 < out.size(); i += 2)
    EXPECT_NEAR(out[i + 1].ticks - out[i].ticks, 100, 30);
}

TEST(SipEngineCodec, ConvertsBothWaysAndRefusesWrongSizes) {
  uint8_t ulaw[160], enc[160];
  for (int i = 0; i < 160; ++i)
    ulaw[i] = linear_to_ulaw(static_cast<int>(8000 * std::sin(i * 2 * M_PI * 440 / 8000)));
  for (int pt : {PT_PCMU, PT_PCMA, PT_GSM}) {
    TAudioCodec c(pt);
    size_t n = c.Encode(ulaw, enc);
    EXPECT_EQ(n, pt == PT_GSM ? kGsmFrameBytes : 160u) << pt;
    std::vector<uint8_t> back;
    ASSERT_TRUE(c.Decode(enc, n, back)) << pt;
    ASSERT_EQ(back.size(), 160u);
    if (pt != PT_GSM) {
      for (int i = 0; i < 160; ++i)
        EXPECT_NEAR(ulaw_to_linear(back[i]), ulaw_to_linear(ulaw[i]), 300) << pt << " sample " << i;
    }
    EXPECT_FALSE(c.Decode(enc, 0, back));
  }
  std::vector<uint8_t> out;
  uint8_t big[kMaxPayload + 1] = {};
  EXPECT_FALSE(TAudioCodec(PT_PCMU).Decode(big, sizeof big, out));
  EXPECT_FALSE(TAudioCodec(PT_GSM).Decode(big, 32, out));
  EXPECT_TRUE(TAudioCodec(PT_GSM).Decode(big, 66, out));
}

TEST(SipEngineAudioFile, RecordOverwritesFromTheOffsetAndNeverLeavesAHole) {
  auto dir = TempDir("audiofile");
  auto path = (dir / "r.raw").string();
  struct Case {
    int64_t offset;
    std::string expected;
  } cases[] = {
      {100, std::string(100, 'o') + std::string(50, 'n') + std::string(250, 'o')},
      {-1, std::string(400, 'o') + std::string(50, 'n')},
      {1000, std::string(400, 'o') + std::string(50, 'n')},
      {0, std::string(50, 'n') + std::string(350, 'o')},
  };
  for (const Case& c : cases) {
    WriteBytes(path, std::string(400, 'o'));
    TRecordStream rs;
    ASSERT_TRUE(rs.Open(path, c.offset));
    std::string n(50, 'n');
    rs.Append(reinterpret_cast<const uint8_t*>(n.data()), n.size());
    EXPECT_EQ(rs.Recorded(), 50);
    EXPECT_TRUE(rs.Finish());
    EXPECT_EQ(ReadBytes(path), c.expected) << "offset " << c.offset;
  }
  WriteBytes(path, "0123456789");
  uint8_t buf[16];
  {
    TPlayStream ps;
    ASSERT_TRUE(ps.Open(path, 4));
    EXPECT_EQ(ps.Take(buf, 16), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "456789");
    EXPECT_EQ(ps.Played(), 6);
    EXPECT_TRUE(ps.Finished());
  }
  for (int64_t offset : {int64_t{50}, int64_t{-1}}) {
    TPlayStream ps;
    ASSERT_TRUE(ps.Open(path, offset));
    EXPECT_EQ(ps.Take(buf, 16), 0u);
    EXPECT_TRUE(ps.Finished()) << offset;
  }
  EXPECT_FALSE(TPlayStream().Open((dir / "missing.raw").string(), 0));
  EXPECT_FALSE(TPlayStream().Open(dir.string(), 0));  // a folder is no audio
  EXPECT_FALSE(TRecordStream().Open((dir / "no/such/dir.raw").string(), 0));
  std::filesystem::remove_all(dir);
}

// Missing audio: first after the configured time, then once a second until
// audio comes again; a packet from another address is not audio.
TEST(SipEngineMedia, MissingAudioReportedAfterTheDurationThenEverySecond) {
  TEventQueue events;
  TEngineLog log;
  TMediaConfig cfg;
  cfg.noAudioMs = 300;
  TMediaChannel ch(0, cfg, events, log);
  ch.Attach(::socket(AF_INET, SOCK_DGRAM, 0), 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = htons(9);
  sockaddr_in stranger = peer;
  stranger.sin_port = htons(11);
  ch.Start(peer, PT_PCMU, 101);
  const uint32_t t0 = TickCount() + 5;
  TRecorder rec;
  struct Step {
    uint32_t at;
    int injectFrom;  // 0 none, 1 the caller, 2 a stranger
    size_t reports;
  } steps[] = {{290, 0, 0},  {310, 0, 1},  {1290, 0, 1}, {1320, 0, 2}, {1400, 2, 2},
               {2330, 0, 3}, {2400, 1, 3}, {2690, 0, 3}, {2710, 0, 4}};
  uint16_t seq = 1;
  for (const Step& s : steps) {
    if (s.injectFrom) {
      auto p = Rtp(0, seq, seq * 160u, 160);
      ++seq;
      ch.Inject(p.data(), p.size(), s.injectFrom == 1 ? peer : stranger, t0 + s.at);
    }
    ch.Tick(t0 + s.at, 1);
    events.Deliver(&rec);
    EXPECT_EQ(rec.OfKind("noaudio").size(), s.reports) << "at " << s.at;
  }
  EXPECT_EQ(ch.Counters().rxForeign, 1u);
  ::close(ch.Detach());
}

}  // namespace
}  // namespace sm::test
