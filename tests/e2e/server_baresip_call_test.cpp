// A real softphone dictates to the whole server: baresip logs in with keys
// (RFC 4733) and speaks a known recording; the job filed must hold a
// stretch of exactly what it said.
#include <gtest/gtest.h>

#include "tests/e2e/baresip_call_fixture.h"

namespace sm::test {
namespace {

using ServerBaresipTest = BaresipCallFixture;

// The same dictation in plain RTP over UDP and in SRTP over TLS: each job
// holds exactly what was said, so encryption changes no byte of it.
TEST_F(ServerBaresipTest, PlainAndEncryptedCallsDictateTheSameAudio) {
  SetIni("SIP_SRTP", "optional");
  StartServer();
  ImportDemoAuthors();
  struct Case {
    const char* name;
    const char* params;
    bool tls;
  };
  const Case cases[] = {{"plain", "", false}, {"srtp", ";mediaenc=srtp-mand", true}};
  for (const Case& c : cases) {
    const fs::path dir = Base.parent_path() / c.name;
    const size_t jobsBefore = FiledJobs().size();
    TBaresip phone(dir, c.params, dir / "voice.wav");
    const std::string said = Dictate(phone, c.tls ? TlsUri() : UdpUri(), dir);
    ASSERT_FALSE(said.empty()) << "sox";
    ASSERT_TRUE(WaitUntil([&] { return FiledJobs().size() > jobsBefore; }, 20s))
        << c.name << "\n"
        << phone.Output() << Log("Logs/GTSIP.log");
    const TJobFile job = FiledJobs().back();
    EXPECT_EQ(job.Job.AuthorID, "1234") << c.name;
    EXPECT_GT(job.Data.size(), 4 * kSecond) << c.name;
    EXPECT_NE(said.find(job.Data), std::string::npos)
        << c.name << ": the job is what the caller said";
  }
  const std::string offered = EngineLines("] offered over ");
  EXPECT_NE(offered.find("offered over UDP"), std::string::npos) << offered;
  EXPECT_NE(offered.find("offered over TLS"), std::string::npos) << offered;
  const std::string media = EngineLines("media to ");
  EXPECT_EQ(Count(media, "SRTP AES_CM_128_HMAC_SHA1_80"), 1u) << media;
  EXPECT_EQ(Log("Logs/GTSIP.log").find("inline:"), std::string::npos) << "a key in the log";
  EXPECT_EQ(StopServer(), 0);
}

// Calls when media must be encrypted: keys in a clear-text offer are never
// taken, and a plain offer is refused over UDP and TLS alike, each with
// its reason.
TEST_F(ServerBaresipTest, MandatoryEncryptionRefusesOtherCalls) {
  SetIni("SIP_SRTP", "mandatory");
  StartServer();
  const fs::path dir = Base.parent_path();
  const std::string voice = MakeVoice(dir, 3).empty() ? "" : (dir / "voice.wav").string();
  ASSERT_FALSE(voice.empty()) << "sox";
  struct Case {
    const char* name;
    const char* params;
    bool tls;
    const char* logged;
  };
  const Case cases[] = {
      {"plain", "", false, "plain RTP offered and media encryption (SIP_SRTP) is mandatory, 488"},
      {"srtp-mand", ";mediaenc=srtp-mand", false,
       "SRTP keys offered over unencrypted signalling (UDP)"},
      {"srtp", ";mediaenc=srtp", false, "SRTP keys offered over unencrypted signalling (UDP)"},
      {"tls-plain", "", true, "plain RTP offered"},
  };
  for (const Case& c : cases) {
    const size_t before = Count(Log("Logs/GTSIP.log"), c.logged);
    TBaresip phone(dir / c.name, c.params, voice);
    phone.Dial(c.tls ? TlsUri() : UdpUri());
    EXPECT_TRUE(WaitUntil([&] { return phone.Said("488 Not Acceptable Here"); }, 15s))
        << c.name << "\n"
        << phone.Output();
    EXPECT_TRUE(WaitUntil([&] { return Count(Log("Logs/GTSIP.log"), c.logged) > before; }, 5s))
        << c.name << "\n"
        << Log("Logs/GTSIP.log");
  }
  EXPECT_EQ(Log("Logs/GTSIP.log").find("inline:"), std::string::npos) << "a key in the log";
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
