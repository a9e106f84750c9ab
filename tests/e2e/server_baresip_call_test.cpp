// A real softphone dictates to the whole server: baresip logs in with keys
// (RFC 4733) and speaks a known recording; the job filed must hold a
// stretch of exactly what it said.
#include <gtest/gtest.h>

#include "tests/e2e/server_fixture.h"
#include "tests/support/baresip.h"
#include "tests/support/job_audio.h"
#include "tests/support/tls_files.h"

namespace sm::test {
namespace {

constexpr size_t kSecond = 8000;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class ServerBaresipTest : public ServerFixture {
 protected:
  void SetUp() override {
    if (!TBaresip::Installed()) GTEST_SKIP() << "baresip is not installed (scripts/setup)";
    ServerFixture::SetUp();
    // SIP over TLS on a port of the test's own, with a certificate made here.
    fs::create_directories(Base / "DB/tls");
    WriteSelfSigned(Base / "DB/tls", "server");
    TlsPort = FreePort(SOCK_STREAM);
    SetIni("SIP_TLS_PORT", std::to_string(TlsPort));
  }

  std::string TlsUri() const {
    return "sip:500@127.0.0.1:" + std::to_string(TlsPort) + ";transport=tls";
  }
  std::string UdpUri() const { return "sip:500@127.0.0.1:" + std::to_string(SipPort); }

  // The caller's voice: distinctive noise as mu-law, and the same as the WAV
  // baresip reads. baresip encodes the WAV again; the one mu-law code that
  // does not survive the round trip (0x7F, minus zero) comes back as 0xFF.
  std::string MakeVoice(const fs::path& dir, double seconds) {
    std::string said = SoxDictation(dir, seconds, "voice");
    const std::string command = "sox -t raw -e mu-law -r 8000 -c 1 '" +
                                (dir / "voice.ul").string() + "' -e signed-integer -b 16 '" +
                                (dir / "voice.wav").string() + "'";
    if (said.empty() || std::system(command.c_str()) != 0) return {};
    for (char& b : said)
      if (b == '\x7F') b = '\xFF';
    return said;
  }

  // Author 1234 logs in, dictates and ends the job with 9; returns the
  // audio said.
  std::string Dictate(TBaresip& phone, const std::string& uri, const fs::path& dir) {
    const std::string said = MakeVoice(dir, 16);
    if (said.empty()) return {};
    phone.Dial(uri);
    EXPECT_TRUE(WaitUntil([&] { return phone.Said("Call established"); }, 15s)) << phone.Output();
    std::this_thread::sleep_for(1500ms);
    phone.Keys("1234#2580#");
    // The record prompt, then about eight seconds of dictation.
    std::this_thread::sleep_for(10s);
    phone.Keys("9");
    EXPECT_TRUE(WaitUntil([&] { return phone.Said("terminated"); }, 20s)) << phone.Output();
    return said;
  }

  void SetIni(const std::string& key, const std::string& value) {
    std::string ini = ReadAll(Base / "DB/SM6.INI");
    ini = std::regex_replace(ini, std::regex("\n" + key + "=[^\r\n]*"), "");
    ini = std::regex_replace(ini, std::regex("\\[Main\\]\r?\n"),
                             "[Main]\n" + key + "=" + value + "\n");
    WriteAll(Base / "DB/SM6.INI", ini);
  }

  std::vector<TJobFile> FiledJobs() {
    std::vector<TJobFile> jobs;
    for (const auto& path : JobFiles(Base / "Jobs")) jobs.push_back(ReadJobFile(path));
    return jobs;
  }

  // Every engine log line that holds text.
  std::string EngineLines(const std::string& text) {
    std::string found;
    const std::string log = Log("Logs/GTSIP.log");
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      const size_t start = log.rfind('\n', at) + 1;
      found += log.substr(start, log.find('\n', at) - start) + "\n";
    }
    return found;
  }

  uint16_t TlsPort = 0;
};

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
