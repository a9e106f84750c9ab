// Engine set-up: the keys in their order, the span rule, PBX accounts with
// their passwords kept out of the logs, and the set-up failures.
#include <cstring>

#include "tests/telephony/sip_thread_fixture.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

std::vector<std::string> Keys(TScriptedSipEngine& engine) {
  std::vector<std::string> keys;
  for (const auto& op : engine.OperationsStartingWith("CFGSetValue(")) {
    const auto comma = op.find(',');
    keys.push_back(op.substr(12, comma - 12));
  }
  return keys;
}

TEST_F(SipThreadTest, ConfiguresEveryKeyInOrder) {
  TSipSettings s = DefaultSettings();
  s.SipAddress = "10.1.1.1";
  s.UseStun = true;
  s.StunAddress = "stun.example.org";
  s.WanAddress = "203.0.113.7";
  s.MaxJitterBuffers = true;
  s.DtmfMethod = 1;
  s.AudioCodec1 = 8;
  s.AudioCodec2 = 0;
  s.AudioCodec3 = 3;
  s.Pbx[2] = TPbxAccount{true,        true,       "Dict",    "500",
                         "pbx.local", "10.1.1.2", "auth500", ScrambleText("s3cret-pw"),
                         3600,        true};
  s.Pbx[5] = TPbxAccount{true, false, "Off", "501", "pbx.local", "", "", "", 60, true};
  Build(6, s);
  ASSERT_TRUE(Sip->SetUp());
  const std::vector<std::string> expected = {"gtsrv.sip.server.model",
                                             "gtsrv.sip.use.nat.addr",
                                             "gtsrv.sip.stun.server",
                                             "gtsrv.sip.public.ip.in.rtp",
                                             "gtsrv.sip.ip.port",
                                             "gtsrv.sip.srtp.mode",
                                             "gtsrv.sip.ip.address",
                                             "gtsrv.sip.rtpstartrange",
                                             "gtsrv.sip.rtpendrange",
                                             "gtsrv.log.level",
                                             "gtsrv.log.filename",
                                             "gtsrv.sip.boardnum.per.server",
                                             "gtsrv.sip.spannum.per.board",
                                             "gtsrv.sip.channum.per.span",
                                             "gtsrv.net.port",
                                             "gtsrv.sip.on.rtp.packet",
                                             "gtsrv.sip.prefered.codec",
                                             "gtsrv.sip.dtmf.method",
                                             "gtsrv.sip.outbound.via.type",
                                             "gtsrv.sip.outbound.via.proxy",
                                             "gtsrv.sip.reg.client.num",
                                             "gtsrv.sip.reg3.displayname",
                                             "gtsrv.sip.reg3.username",
                                             "gtsrv.sip.reg3.domain",
                                             "gtsrv.sip.reg3.proxy",
                                             "gtsrv.sip.reg3.authorization",
                                             "gtsrv.sip.reg3.password",
                                             "gtsrv.sip.reg3.expire",
                                             "gtsrv.sip.reg3.register",
                                             "gtsrv.sip.jb.min.delay",
                                             "gtsrv.sip.jb.max.delay",
                                             "gtsrv.sip.no.audio.duration"};
  EXPECT_EQ(Keys(*Engine), expected);
  EXPECT_EQ(Engine->ConfigValue("gtsrv.sip.spannum.per.board"), "1") << "6 channels: one span";
  EXPECT_EQ(Engine->ConfigValue("gtsrv.sip.prefered.codec"), "8,0,3");
  EXPECT_EQ(Engine->ConfigValue("gtsrv.sip.reg.client.num"), "1");
  EXPECT_EQ(Engine->ConfigValue("gtsrv.sip.reg3.password"), "s3cret-pw") << "unscrambled";
  EXPECT_EQ(Engine->ConfigValue("gtsrv.log.filename"), Path("Logs/GTSIP.log"));
  EXPECT_EQ(Engine->Count("StartServer()"), 1u);
  EXPECT_EQ(Engine->Operations().front(), "PrepareServer()");

  const std::string log = SipLogText();
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << "no password in plain text";
  EXPECT_EQ(log.find(ScrambleText("s3cret-pw")), std::string::npos);
  for (const char* line :
       {"Spans per Board 1", "DTMFMethod = DTMF IN SIP INFO", "PBXCount = 1", "SIP Channels: 4",
        "RTPReceiveTimeout Time: 00:05:00", "Minimum DTMF KeyDown duration(ms): 80",
        "gtsrv.sip.dtmf.method: 1", "<<<<< Created TGTSIPAPI >>>>>"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_NE(SipLogText("SIP0 .log").find("<<<<< SIP Thread Starting >>>>>"), std::string::npos);
}

TEST_F(SipThreadTest, OptionalKeysAreLeftOutWhenUnset) {
  TSipSettings s = DefaultSettings();
  s.StunAddress = "stun.example.org";  // USE_STUN off
  s.SipAddress = "  ";
  s.GtLogLevel = 0;
  Build(3, s);
  ASSERT_TRUE(Sip->SetUp());
  const auto keys = Keys(*Engine);
  for (const char* absent :
       {"gtsrv.sip.stun.server", "gtsrv.sip.public.ip.in.rtp", "gtsrv.sip.ip.address",
        "gtsrv.log.level", "gtsrv.log.filename", "gtsrv.sip.reg.client.num",
        "gtsrv.sip.jb.min.delay", "gtsrv.sip.tls.port", "gtsrv.sip.tls.cert", "gtsrv.sip.tls.key",
        "gtsrv.sip.max.unacked.per.source", "gtsrv.sip.invite.rate.per.source"})
    EXPECT_EQ(std::count(keys.begin(), keys.end(), absent), 0) << absent;
  EXPECT_EQ(Engine->ConfigValue("gtsrv.sip.spannum.per.board"), "0") << "below 4: no span";
  EXPECT_NE(SipLogText().find("Jitter Buffers Normal"), std::string::npos);
}

// SIP over TLS: the port and the files' paths go to the engine (the CA
// only when named); the key's path is logged like any setting.
TEST_F(SipThreadTest, TlsPortAndFilesGoToTheEngine) {
  TSipSettings s = DefaultSettings();
  s.SipTlsPort = 5071;
  s.SipTlsCert = "/srv/sm/DB/tls/server.crt";
  s.SipTlsKey = "/srv/sm/DB/tls/server.key";
  Build(4, s);
  ASSERT_TRUE(Sip->SetUp());
  EXPECT_EQ(Engine->ConfigValue("gtsrv.sip.tls.port"), "5071");
  EXPECT_EQ(Engine->ConfigValue("gtsrv.sip.tls.cert"), s.SipTlsCert);
  EXPECT_EQ(Engine->ConfigValue("gtsrv.sip.tls.key"), s.SipTlsKey);
  const auto keys = Keys(*Engine);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "gtsrv.sip.tls.ca"), 0);
  EXPECT_NE(SipLogText().find("SIP.CFGSetValue(gtsrv.sip.tls.key," + s.SipTlsKey + ")"),
            std::string::npos);
}

// The limits per caller's address from SM6.INI reach the engine when set.
TEST_F(SipThreadTest, PerAddressLimitsGoToTheEngineWhenSet) {
  TSipSettings s = DefaultSettings();
  s.SipMaxUnackedPerAddress = 0;
  s.SipInviteRatePerAddress = 20;
  Build(4, s);
  ASSERT_TRUE(Sip->SetUp());
  EXPECT_EQ(Engine->ConfigValue("gtsrv.sip.max.unacked.per.source"), "0");
  EXPECT_EQ(Engine->ConfigValue("gtsrv.sip.invite.rate.per.source"), "20");
}

TEST_F(SipThreadTest, SetUpFailsWithoutRtpPortsOrEngine) {
  for (auto [start, end, text] : {std::tuple{0, 17800, "Can not start server - RTPStart = 0"},
                                  std::tuple{17400, -1, "Can not start server - RTPEnd = -1"}}) {
    TSipSettings s = DefaultSettings();
    s.RtpStart = start;
    s.RtpEnd = end;
    Build(kChannels, s);
    EXPECT_FALSE(Sip->SetUp());
    EXPECT_EQ(Engine->Count("StartServer"), 0u);
    EXPECT_NE(SipLogText().find(text), std::string::npos);
  }
  TSIP noEngine(*Data, [] { return std::unique_ptr<TGTSIPAPI>(); });
  EXPECT_FALSE(noEngine.SetUp());
  EXPECT_NE(SipLogText().find("SIP - Could Not Create TGTSIPAPI:"), std::string::npos);
}

TEST_F(SipThreadTest, RtpHookAppliesGainOnlyToTheCallersOwnRecordings) {
  ASSERT_TRUE(Start());
  Connect(0);
  Ch(0).GainFactor.store(2);
  const std::vector<uint8_t> original = {0x40, 0xC8, 0xFE, 0x00};
  for (auto [file, gained] :
       {std::pair{"Current/R1000.mlw", true}, std::pair{"PROMPTS/Welcome.mlw", false}}) {
    Ch(0).SetPlayFileName(file);
    Post(0, SIPPlay);
    Step();
    std::vector<uint8_t> out = original;
    Engine->DeliverRtp(0, 0, RTP_FMT_COMPANDED, out);
    std::vector<uint8_t> in = original;
    Engine->DeliverRtp(0, 1, RTP_FMT_COMPANDED, in);
    EXPECT_EQ(in, original) << "received audio is never changed";
    if (gained)
      EXPECT_EQ(out, (std::vector<uint8_t>{49, 185, 253, 0})) << file;
    else
      EXPECT_EQ(out, original) << file;
    Engine->QueuePlayEnd(0, 4);
    Step();
    Wake(0);
  }
}

TEST_F(SipThreadTest, LinearSamplesAreMultipliedAndClipped) {
  ASSERT_TRUE(Start());
  Connect(0);
  Ch(0).GainFactor.store(3);
  Ch(0).SetPlayFileName("Current/R7.mlw");
  Post(0, SIPPlay);
  Step();
  const std::vector<int16_t> samples = {100, -200, 20000, -20000};
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  Engine->DeliverRtp(0, 0, RTP_FMT_LINEAR16, bytes);
  std::vector<int16_t> out(samples.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  EXPECT_EQ(out, (std::vector<int16_t>{300, -600, 32767, -32767}));
}

}  // namespace
}  // namespace sm::test
