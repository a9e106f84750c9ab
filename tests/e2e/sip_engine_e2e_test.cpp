// The libre SIP engine against sipp on loopback: calls, media, DTMF,
// refusals and registration, each with a real SIP peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <cstring>

#include "telephony/engine/rtp_packet.h"
#include "tests/support/media_peer.h"
#include "tests/support/sip_engine_support.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

std::string RandomAudio(size_t n, unsigned seed, bool avoidSilence) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() % (avoidSilence ? 0xFF : 0x100));
  return s;
}

std::string SdpBody(uint16_t port, const std::string& codecs, int telPt) {
  return "      Content-Type: application/sdp\n"
         "      Content-Length: [len]\n\n"
         "      v=0\n"
         "      o=user1 53655765 2353687637 IN IP4 127.0.0.1\n"
         "      s=-\n"
         "      c=IN IP4 127.0.0.1\n"
         "      t=0 0\n"
         "      m=audio " +
         std::to_string(port) + " RTP/AVP " + codecs + " " + std::to_string(telPt) +
         "\n"
         "      a=rtpmap:" +
         std::to_string(telPt) + " telephone-event/8000\n";
}

// Joins a caller's sipp thread when a test ends early: the engine's stop
// hangs up the call, so that sipp ends.
struct TJoinCaller {
  std::thread& Caller;
  TLibreSipEngine& Engine;
  ~TJoinCaller() {
    if (Caller.joinable()) {
      Engine.StopServer();
      Caller.join();
    }
  }
};

class SipEngineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    engine_.StopServer();
    pump_.reset();
    engine_.ReleaseServer();
    if (!HasFailure()) fs::remove_all(dir_);
  }
  void Start(int channels = 4, const std::map<std::string, std::string>& extra = {}) {
    ConfigureLoopback(engine_, channels);
    engine_.CFGSetValue("gtsrv.log.level", "4");
    engine_.CFGSetValue("gtsrv.log.filename", (dir_ / "GTSIP.log").string());
    for (const auto& [k, v] : extra) engine_.CFGSetValue(k, v);
    engine_.SetEventHandler(&rec_);
    ASSERT_EQ(engine_.StartServer(), 0);
    ASSERT_NE(engine_.SipPort(), 0);
    pump_ = std::make_unique<TPump>(engine_);
  }
  std::string Target() const { return "127.0.0.1:" + std::to_string(engine_.SipPort()); }
  std::string SippArgs(const fs::path& scenario, uint16_t mediaPort = 0) {
    if (!mediaPort) mediaPort = FreeUdpPort(true);
    return "-sf " + scenario.string() + " " + Target() + " -i 127.0.0.1 -p " +
           std::to_string(FreeUdpPort()) + " -mi 127.0.0.1 -mp " + std::to_string(mediaPort) +
           " -m 1";
  }
  void AutoAnswer(std::function<void(int chan)> onConnected = {}) {
    rec_.SetOnEvent([this, onConnected](const TEv& e) {
      if (e.kind == "offered") engine_.AnswerCall(e.chan);
      if (e.kind == "connected") {
        engine_.ArmConnectedChannel(e.chan);
        if (onConnected) onConnected(e.chan);
      }
    });
  }

  fs::path dir_;
  TLibreSipEngine engine_;
  TRecorder rec_;
  std::unique_ptr<TPump> pump_;
};

// Sends RTP from addresses that were never negotiated, and garbage, to
// every port of the engine's range while a call runs.
void SprayForeignPackets(int rtpStart, std::atomic<bool>& stop) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  uint8_t pkt[2000] = {};
  uint16_t seq = 0;
  while (!stop.load()) {
    for (int port = rtpStart; port < rtpStart + 100; port += 2) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<uint16_t>(port));
      WriteRtpHeader(pkt, 0, false, seq, seq * 160u, 0x1234);
      ++seq;
      std::memset(pkt + 12, 0x00, 160);  // loudest sample: would be heard
      ::sendto(fd, pkt, 172, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      ::sendto(fd, pkt, 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);     // truncated
      ::sendto(fd, pkt, 1900, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);  // oversized
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
}

struct TRecordCase {
  int pt;
  const char* name;
};

class SipEngineRecord : public SipEngineE2E, public ::testing::WithParamInterface<TRecordCase> {};

// The caller streams a known file; the recording holds exactly that audio
// (in mu-law), however much foreign and broken RTP arrives meanwhile.
TEST_P(SipEngineRecord, RecordingIsTheCallersAudio) {
  const int pt = GetParam().pt;
  Start();
  const std::string sent = RandomAudio(16000, 7, false);  // 2 s
  WriteBytes(dir_ / "stream.raw", sent);
  const fs::path recording = dir_ / "rec.raw";
  AutoAnswer([&](int chan) { engine_.RecordAudio(chan, recording.string(), 0); });

  std::atomic<bool> stop{false};
  const int rtpStart = std::stoi(engine_.GetConfigValue("gtsrv.sip.rtpstartrange"));
  std::thread spray(SprayForeignPackets, rtpStart, std::ref(stop));
  // The caller starts talking a moment after the answer, as callers do
  // (the server starts recording when the call is connected).
  const std::string media = "  <pause milliseconds=\"300\"/>\n  <nop><action><exec rtp_stream=\"" +
                            (dir_ / "stream.raw").string() + ",1," + std::to_string(pt) +
                            "\"/></action></nop>\n  <pause milliseconds=\"2700\"/>\n";
  const uint16_t sippPort = FreeUdpPort();
  auto sc = Scenario(dir_, "sip_engine_caller",
                     {{"CODEC", std::to_string(pt)},
                      {"TELPT", "101"},
                      {"MPORT", "[media_port]"},
                      {"MEDIA", media}});
  int rc = RunSipp("-sf " + sc.string() + " " + Target() + " -i 127.0.0.1 -p " +
                       std::to_string(sippPort) + " -mi 127.0.0.1 -mp " +
                       std::to_string(FreeUdpPort(true)) + " -m 1",
                   dir_);
  stop.store(true);
  spray.join();
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(rec_.WaitKind("idle"));

  auto offered = rec_.OfKind("offered");
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].caller, "4711");
  EXPECT_EQ(offered[0].callee, "1001");
  EXPECT_EQ(offered[0].dest, "sip:1001@" + Target());
  EXPECT_EQ(offered[0].via, "127.0.0.1:" + std::to_string(sippPort));
  EXPECT_EQ(offered[0].ip, "127.0.0.1");
  EXPECT_EQ(offered[0].a, sippPort);

  std::string expected = sent;
  if (pt == 8)
    for (auto& c : expected) c = static_cast<char>(alaw_to_ulaw(static_cast<uint8_t>(c)));
  const std::string got = ReadBytes(recording);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "recording differs from the streamed audio";

  // The record ends with the call: its idle status comes before the call's.
  auto ev = rec_.Events();
  int recordIdle = -1, callIdle = -1;
  for (int i = 0; i < static_cast<int>(ev.size()); ++i) {
    if (ev[i].kind == "audio" && ev[i].a == RES_RECORD && ev[i].b == AUDIO_IDLE) {
      recordIdle = i;
      EXPECT_EQ(ev[i].value, static_cast<int64_t>(expected.size()));
    }
    if (ev[i].kind == "idle") callIdle = i;
  }
  EXPECT_GE(recordIdle, 0);
  EXPECT_LT(recordIdle, callIdle);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SipEngineRecord,
                         ::testing::Values(TRecordCase{0, "PCMU"}, TRecordCase{8, "PCMA"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One call through play from an offset, a recording into the middle of an
// existing file while the play runs, missing audio, stop, digits sent to
// the caller and the server's hang-up.
TEST_F(SipEngineE2E, PlayRecordStopDigitsAndHangUp) {
  Start(4, {{"gtsrv.sip.no.audio.duration", "300"}});
  TMediaPeer peer;
  const std::string prompt = RandomAudio(8000, 11, true);
  WriteBytes(dir_ / "prompt.raw", prompt);
  WriteBytes(dir_ / "rec.raw", std::string(400, '\x11'));
  std::atomic<int> chan{-1};
  AutoAnswer([&](int c) {
    chan.store(c);
    engine_.PlayAudio(c, (dir_ / "prompt.raw").string(), 1600);
    engine_.RecordAudio(c, (dir_ / "rec.raw").string(), 100);
  });
  auto sc = Scenario(
      dir_, "sip_engine_caller_hung_up",
      {{"INVITE_BODY", SdpBody(peer.Port(), "0", 96)}, {"ACK_BODY", "      Content-Length: 0"}});
  int rc = -1;
  std::thread sipp([&] { rc = RunSipp(SippArgs(sc), dir_); });
  TJoinCaller joinSipp{sipp, engine_};

  ASSERT_TRUE(rec_.WaitKind("connected"));
  ASSERT_TRUE(rec_.WaitFor([&](auto&) { return peer.HaveSource(); }, 3000));
  // The recording starts from the connected event's handler: give it a
  // moment before the caller talks.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string spoken = RandomAudio(8000, 12, false);
  peer.Send(spoken);
  // The play ends by itself with the bytes played from the offset.
  ASSERT_TRUE(rec_.WaitFor([](const std::vector<TEv>& ev) {
    for (auto& e : ev)
      if (e.kind == "audio" && e.a == RES_PLAY) return true;
    return false;
  }));
  ASSERT_TRUE(rec_.WaitKind("noaudio", 1, 3000));
  engine_.SendStopAudio(chan.load());
  ASSERT_TRUE(rec_.WaitFor([](const std::vector<TEv>& ev) {
    for (auto& e : ev)
      if (e.kind == "audio" && e.a == RES_RECORD) return true;
    return false;
  }));
  engine_.SendDTMF(chan.load(), "1#");
  ASSERT_TRUE(rec_.WaitKind("done"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  engine_.DropCall(chan.load());
  sipp.join();
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(rec_.WaitKind("idle"));

  for (auto& e : rec_.OfKind("audio")) {
    EXPECT_EQ(e.b, AUDIO_IDLE);
    EXPECT_EQ(e.value, e.a == RES_PLAY ? 6400 : 8000) << "resource " << e.a;
  }
  const std::string heard = peer.Audio(0);
  EXPECT_NE(heard.find(prompt.substr(1600)), std::string::npos)
      << "caller did not hear the prompt from 1600 on";
  EXPECT_EQ(ReadBytes(dir_ / "rec.raw"), std::string(100, '\x11') + spoken);

  std::string keys;
  for (auto& ev : peer.Events())
    if (keys.empty() || keys.back() != EventToKey(ev.event)) keys += EventToKey(ev.event);
  EXPECT_EQ(keys, "1#");

  // Pacing: the audio arrived every 20 ms.
  auto t = peer.AudioArrivalsUs();
  ASSERT_GT(t.size(), 50u);
  std::vector<int64_t> d;
  for (size_t i = 1; i < t.size(); ++i) d.push_back(t[i] - t[i - 1]);
  std::sort(d.begin(), d.end());
  EXPECT_NEAR(d[d.size() / 2], 20000, 3000);
}

// A caller that sends nothing while it is silent: its timestamps jump over
// the pause, which is recorded as silence of its length (here longer than
// the missing-audio report time the server configures). Packets of payload
// types the call did not agree on, sent from the caller's own address and
// in its own stream, are not audio of the call.
TEST_F(SipEngineE2E, PauseInTheTimestampsIsRecordedAndUnagreedPayloadIsNot) {
  Start(4, {{"gtsrv.sip.no.audio.duration", "2000"}});
  TMediaPeer peer;
  const fs::path recording = dir_ / "rec.raw";
  std::atomic<int> chan{-1};
  AutoAnswer([&](int c) {
    chan.store(c);
    engine_.RecordAudio(c, recording.string(), 0);
  });
  auto sc = Scenario(
      dir_, "sip_engine_caller_hung_up",
      {{"INVITE_BODY", SdpBody(peer.Port(), "0", 96)}, {"ACK_BODY", "      Content-Length: 0"}});
  int rc = -1;
  std::thread sipp([&] { rc = RunSipp(SippArgs(sc), dir_); });
  TJoinCaller joinSipp{sipp, engine_};
  ASSERT_TRUE(rec_.WaitKind("connected"));
  ASSERT_TRUE(rec_.WaitFor([&](auto&) { return peer.HaveSource(); }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::string before = RandomAudio(8000, 21, true), after = RandomAudio(8000, 22, true);
  constexpr uint32_t kPause = 3 * 8000;
  uint16_t seq = 4000;
  uint32_t ts = 90000;
  auto talk = [&](const std::string& audio) {
    for (size_t off = 0; off < audio.size(); off += 160) {
      std::vector<uint8_t> pkt(172);
      WriteRtpHeader(pkt.data(), 0, off == 0, seq++, ts, 0xABCD);
      std::memcpy(pkt.data() + 12, audio.data() + off, 160);
      peer.SendPacket(pkt);
      if (off % 1600 == 800) {
        // A payload the answer did not offer: loud, in the caller's stream.
        WriteRtpHeader(pkt.data(), off % 3200 == 800 ? 8 : 18, false, seq++, ts + 160, 0xABCD);
        std::memset(pkt.data() + 12, 0x80, 160);
        peer.SendPacket(pkt);
      }
      ts += 160;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  talk(before);
  std::this_thread::sleep_for(std::chrono::milliseconds(kPause / 8));
  ts += kPause;
  talk(after);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  engine_.DropCall(chan.load());
  sipp.join();
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(rec_.WaitKind("idle"));

  const std::string got = ReadBytes(recording);
  ASSERT_EQ(got.size(), before.size() + kPause + after.size());
  EXPECT_TRUE(got.substr(0, before.size()) == before) << "audio before the pause differs";
  EXPECT_EQ(got.find_first_not_of('\xFF', before.size()), before.size() + kPause)
      << "the pause is not three seconds of silence";
  EXPECT_TRUE(got.substr(before.size() + kPause) == after) << "audio after the pause differs";
}

TEST_F(SipEngineE2E, LateOfferAnsweredInAckThenServerHangsUp) {
  Start();
  AutoAnswer([&](int c) { engine_.DropCall(c); });
  TMediaPeer peer;
  std::string ackBody = SdpBody(peer.Port(), "8", 101);
  auto sc = Scenario(dir_, "sip_engine_caller_hung_up",
                     {{"INVITE_BODY", "      Content-Length: 0"}, {"ACK_BODY", ackBody}});
  EXPECT_EQ(RunSipp(SippArgs(sc), dir_), 0);
  ASSERT_TRUE(rec_.WaitKind("idle"));
  auto ev = rec_.Events();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0].kind, "offered");
  EXPECT_EQ(ev[1].kind, "connected");
  EXPECT_EQ(ev.back().kind, "idle");
}

struct TDtmfCase {
  const char* name;
  int method;
  std::string keys;
  bool needsRoot;
};

class SipEngineDtmf : public SipEngineE2E, public ::testing::WithParamInterface<TDtmfCase> {};

std::string InfoBlocks(const std::string& keys) {
  std::string out;
  int cseq = 2;
  for (char k : keys) {
    out +=
        "  <send retrans=\"500\"><![CDATA[\n"
        "      INFO sip:1001@[remote_ip]:[remote_port] SIP/2.0\n"
        "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        "      From: \"Dr Who\" "
        "<sip:4711@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
        "      To: <sip:1001@[remote_ip]:[remote_port]>[peer_tag_param]\n"
        "      Call-ID: [call_id]\n"
        "      CSeq: " +
        std::to_string(cseq++) +
        " INFO\n"
        "      Max-Forwards: 70\n"
        "      Content-Type: application/dtmf-relay\n"
        "      Content-Length: [len]\n\n"
        "      Signal=" +
        std::string(1, k) +
        "\n"
        "      Duration=160\n"
        "  ]]></send>\n  <recv response=\"200\"/>\n  <pause milliseconds=\"150\"/>\n";
  }
  return out + "  <pause milliseconds=\"300\"/>\n";
}

// Tones as a caller's telephone would send them in its audio.
std::string ToneAudio(const std::string& keys) {
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_timing(tx, 120, 150);
  dtmf_tx_put(tx, keys.c_str(), -1);
  std::string out(1600, '\xFF');
  int16_t pcm[160];
  for (int n; (n = dtmf_tx(tx, pcm, 160)) > 0;)
    for (int i = 0; i < n; ++i) out += static_cast<char>(linear_to_ulaw(pcm[i]));
  dtmf_tx_free(tx);
  out.append(2400, '\xFF');
  out.resize(out.size() / 160 * 160, '\xFF');
  return out;
}

TEST_P(SipEngineDtmf, EachPressReportedOnceInOrder) {
  const TDtmfCase& tc = GetParam();
  if (tc.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "sipp plays pcaps only as root";
  Start(4, {{"gtsrv.sip.dtmf.method", std::to_string(tc.method)}});
  AutoAnswer();
  std::string media;
  int telPt = 101;
  if (tc.method == 1) {
    media = InfoBlocks(tc.keys);
  } else if (tc.method == 0) {
    WriteBytes(dir_ / "tones.raw", ToneAudio(tc.keys));
    size_t ms = ReadBytes(dir_ / "tones.raw").size() / 8;
    media = "  <nop><action><exec rtp_stream=\"" + (dir_ / "tones.raw").string() +
            ",1,0\"/></action></nop>\n  <pause milliseconds=\"" + std::to_string(ms + 400) +
            "\"/>\n";
  } else if (tc.needsRoot) {
    for (char k : tc.keys) {
      std::string name = k == '#' ? "pound" : k == '*' ? "star" : std::string(1, k);
      media += "  <nop><action><exec play_pcap_audio=\"/usr/share/sip-tester/dtmf_2833_" + name +
               ".pcap\"/></action></nop>\n  <pause milliseconds=\"250\"/>\n";
    }
    media += "  <pause milliseconds=\"300\"/>\n";
  } else {
    telPt = 96;
    media = "  <pause milliseconds=\"200\"/>\n  <nop><action><exec play_dtmf=\"" + tc.keys +
            ",100\"/></action></nop>\n  <pause milliseconds=\"" +
            std::to_string(tc.keys.size() * 250 + 600) + "\"/>\n";
  }
  auto sc = Scenario(dir_, "sip_engine_caller",
                     {{"CODEC", "0"},
                      {"TELPT", std::to_string(telPt)},
                      {"MPORT", "[media_port]"},
                      {"MEDIA", media}});
  ASSERT_EQ(RunSipp(SippArgs(sc), dir_), 0);
  ASSERT_TRUE(rec_.WaitKind("idle"));
  std::string downs, ups;
  std::map<char, uint32_t> downAt;
  for (auto& e : rec_.Events()) {
    if (e.kind == "down") {
      downs += e.key;
      downAt[e.key] = e.ticks;
    }
    if (e.kind == "up") {
      ups += e.key;
      EXPECT_GE(e.ticks, downAt[e.key]) << "key " << e.key;
    }
  }
  EXPECT_EQ(downs, tc.keys);
  EXPECT_EQ(ups, tc.keys);
}

INSTANTIATE_TEST_SUITE_P(Methods, SipEngineDtmf,
                         ::testing::Values(TDtmfCase{"TelephoneEvents", 2, "1123#", false},
                                           TDtmfCase{"SipInfo", 1, "55*#", false},
                                           TDtmfCase{"InBand", 0, "7708", false},
                                           TDtmfCase{"DebianPcaps", 2, "11#", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls the engine cannot take are refused as a SIP server should.
TEST_F(SipEngineE2E, RefusesBusyAndUnsupportedCodecs) {
  Start(1);
  std::atomic<int> chan{-1};
  rec_.SetOnEvent([&](const TEv& e) {
    if (e.kind == "offered") {
      chan.store(e.chan);
      engine_.AnswerCall(e.chan);
    }
  });
  TMediaPeer peer;
  auto held = Scenario(
      dir_, "sip_engine_caller_hung_up",
      {{"INVITE_BODY", SdpBody(peer.Port(), "0", 101)}, {"ACK_BODY", "      Content-Length: 0"}});
  int heldRc = -1;
  std::thread first([&] { heldRc = RunSipp(SippArgs(held), dir_); });
  TJoinCaller joinFirst{first, engine_};
  ASSERT_TRUE(rec_.WaitKind("connected"));
  EXPECT_EQ(
      RunSipp(SippArgs(Scenario(dir_, "sip_engine_refused", {{"CODEC", "0"}, {"STATUS", "486"}})),
              dir_),
      0);
  engine_.DropCall(chan.load());
  first.join();
  EXPECT_EQ(heldRc, 0);
  ASSERT_TRUE(rec_.WaitKind("idle"));
  // Only G.729 offered: nothing in common.
  EXPECT_EQ(
      RunSipp(SippArgs(Scenario(dir_, "sip_engine_refused", {{"CODEC", "18"}, {"STATUS", "488"}})),
              dir_),
      0);
  EXPECT_EQ(rec_.OfKind("offered").size(), 1u);
}

struct TRegCase {
  const char* name;
  std::string password;
  int status;
};

class SipEngineRegister : public SipEngineE2E, public ::testing::WithParamInterface<TRegCase> {};

TEST_P(SipEngineRegister, ReportsTheRegistrarsVerdict) {
  const TRegCase& tc = GetParam();
  const uint16_t registrarPort = FreeUdpPort();
  auto sc = Scenario(dir_, "sip_engine_registrar", {{"USER", "1001"}, {"PASSWORD", "s3cret-pw"}});
  int rc = -1;
  std::thread registrar([&] {
    rc = RunSipp(
        "-sf " + sc.string() + " -i 127.0.0.1 -p " + std::to_string(registrarPort) + " -m 1", dir_,
        30);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Start(4, {{"gtsrv.sip.reg.client.num", "1"},
            {"gtsrv.sip.reg3.displayname", "Dictation"},
            {"gtsrv.sip.reg3.username", "1001"},
            {"gtsrv.sip.reg3.domain", "127.0.0.1:" + std::to_string(registrarPort)},
            {"gtsrv.sip.reg3.proxy", ""},
            {"gtsrv.sip.reg3.authorization", "1001"},
            {"gtsrv.sip.reg3.password", tc.password},
            {"gtsrv.sip.reg3.expire", "600"},
            {"gtsrv.sip.reg3.register", "1"}});
  const bool reported = rec_.WaitKind("reg");
  registrar.join();
  ASSERT_TRUE(reported);
  if (tc.status == 1) {
    EXPECT_EQ(rc, 0);  // the registrar saw the whole exchange
  }
  auto reg = rec_.OfKind("reg");
  EXPECT_EQ(reg[0].chan, 2);  // account of the keys "reg3"
  EXPECT_EQ(reg[0].b, tc.status);
  EXPECT_GT(reg[0].value, 1700000000);
  EXPECT_EQ(engine_.GetConfigValue("gtsrv.sip.reg3.username"), "1001");
  EXPECT_NE(engine_.GetConfigValue("gtsrv.sip.reg3.password"), tc.password);
  engine_.StopServer();
  const std::string log = ReadBytes(dir_ / "GTSIP.log");
  EXPECT_NE(log.find("Registration 3"), std::string::npos);
  EXPECT_EQ(log.find(tc.password), std::string::npos) << "password in the engine log";
}

INSTANTIATE_TEST_SUITE_P(Passwords, SipEngineRegister,
                         ::testing::Values(TRegCase{"Accepted", "s3cret-pw", 1},
                                           TRegCase{"WrongPassword", "wrong-pw-77", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sm::test

namespace sm::test {
namespace {

// A STUN server of the test's own: answers every binding request with a
// fixed public address.
class TStunServer {
 public:
  explicit TStunServer(uint32_t publicIp) : ip_(publicIp) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] {
      uint8_t b[548];
      while (!stop_.load()) {
        sockaddr_in src{};
        socklen_t sl = sizeof src;
        ssize_t n = ::recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&src), &sl);
        if (n < 20 || b[0] != 0x00 || b[1] != 0x01) continue;
        uint8_t r[32] = {0x01, 0x01, 0x00, 12};
        std::memcpy(r + 4, b + 4, 16);  // magic cookie and transaction id
        r[20] = 0x00, r[21] = 0x20, r[22] = 0x00, r[23] = 8;
        r[24] = 0x00, r[25] = 0x01;
        const uint16_t xport = static_cast<uint16_t>(40000 ^ 0x2112);
        r[26] = static_cast<uint8_t>(xport >> 8), r[27] = static_cast<uint8_t>(xport);
        const uint32_t xip = ip_ ^ 0x2112A442u;
        for (int i = 0; i < 4; ++i) r[28 + i] = static_cast<uint8_t>(xip >> (24 - 8 * i));
        ::sendto(fd_, r, sizeof r, 0, reinterpret_cast<sockaddr*>(&src), sl);
      }
    });
  }
  ~TStunServer() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }

 private:
  uint32_t ip_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The address callers are told to send audio to: the configured public
// address, or the one a STUN server reports.
TEST_F(SipEngineE2E, AnnouncesPublicOrStunAddressInSdp) {
  struct Case {
    const char* name;
    bool useStun;
    std::string expected;
  } cases[] = {{"public address", false, "198.51.100.23"}, {"stun", true, "203.0.113.7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStunServer stun(0xCB007107u);  // 203.0.113.7
    TLibreSipEngine engine;
    TRecorder rec;
    ConfigureLoopback(engine);
    if (c.useStun) {
      engine.CFGSetValue("gtsrv.sip.stun.server", "127.0.0.1:" + std::to_string(stun.Port()));
    } else {
      engine.CFGSetValue("gtsrv.sip.public.ip.in.rtp", c.expected);
    }
    engine.SetEventHandler(&rec);
    rec.SetOnEvent([&](const TEv& e) {
      if (e.kind == "offered") engine.AnswerCall(e.chan);
    });
    ASSERT_EQ(engine.StartServer(), 0);
    TPump pump(engine);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the STUN answer
    auto sc = Scenario(dir_, "sip_engine_sdp_address", {{"ADDR", c.expected}});
    EXPECT_EQ(RunSipp("-sf " + sc.string() + " 127.0.0.1:" + std::to_string(engine.SipPort()) +
                          " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -m 1",
                      dir_),
              0);
    EXPECT_TRUE(rec.WaitKind("idle"));
    engine.StopServer();
  }
}

}  // namespace
}  // namespace sm::test
