// A real softphone dictates to the whole server: baresip logs in with keys
// (RFC 4733) and speaks a known recording; the job filed must hold a
// stretch of exactly what it said.
#include <gtest/gtest.h>

#include "tests/e2e/server_fixture.h"
#include "tests/support/baresip.h"
#include "tests/support/job_audio.h"

namespace sm::test {
namespace {

constexpr size_t kSecond = 8000;

class ServerBaresipTest : public ServerFixture {
 protected:
  void SetUp() override {
    if (!TBaresip::Installed()) GTEST_SKIP() << "baresip is not installed (scripts/setup)";
    ServerFixture::SetUp();
  }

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
    ini = std::regex_replace(ini, std::regex("\\[Main\\]\r?\n"), "[Main]\n" + key + "=" + value + "\n");
    WriteAll(Base / "DB/SM6.INI", ini);
  }

  std::vector<TJobFile> FiledJobs() {
    std::vector<TJobFile> jobs;
    for (const auto& path : JobFiles(Base / "Jobs")) jobs.push_back(ReadJobFile(path));
    return jobs;
  }
};

TEST_F(ServerBaresipTest, PlainCallDictatesTheJob) {
  StartServer();
  ImportDemoAuthors();
  const fs::path dir = Base.parent_path() / "phone";
  TBaresip phone(dir, "", dir / "voice.wav");
  const std::string said = Dictate(phone, "sip:500@127.0.0.1:" + std::to_string(SipPort), dir);
  ASSERT_FALSE(said.empty()) << "sox";
  ASSERT_TRUE(WaitUntil([&] { return !FiledJobs().empty(); }, 20s)) << phone.Output();
  const auto jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Job.AuthorID, "1234");
  EXPECT_GT(jobs[0].Data.size(), 4 * kSecond);
  EXPECT_NE(said.find(jobs[0].Data), std::string::npos) << "the job is what the caller said";
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test

namespace sm::test {
namespace {

// Calls over UDP when media must be encrypted: keys in a clear-text offer
// are never taken, and a plain offer is refused, each with its reason.
TEST_F(ServerBaresipTest, MandatoryEncryptionRefusesCallsOverUdp) {
  SetIni("SIP_SRTP", "mandatory");
  StartServer();
  const fs::path dir = Base.parent_path();
  const std::string voice = MakeVoice(dir, 3).empty() ? "" : (dir / "voice.wav").string();
  ASSERT_FALSE(voice.empty()) << "sox";
  struct Case {
    const char* name;
    const char* params;
    const char* logged;
  };
  const Case cases[] = {
      {"plain", "", "plain RTP offered and media encryption (SIP_SRTP) is mandatory, 488"},
      {"srtp-mand", ";mediaenc=srtp-mand", "SRTP keys offered over unencrypted signalling (UDP)"},
      {"srtp", ";mediaenc=srtp", "SRTP keys offered over unencrypted signalling (UDP)"},
  };
  for (const Case& c : cases) {
    TBaresip phone(dir / c.name, c.params, voice);
    phone.Dial("sip:500@127.0.0.1:" + std::to_string(SipPort));
    EXPECT_TRUE(WaitUntil([&] { return phone.Said("488 Not Acceptable Here"); }, 15s))
        << c.name << "\n"
        << phone.Output();
    EXPECT_TRUE(WaitUntil(
        [&] { return Log("Logs/GTSIP.log").find(c.logged) != std::string::npos; }, 5s))
        << c.name << "\n"
        << Log("Logs/GTSIP.log");
  }
  EXPECT_EQ(Log("Logs/GTSIP.log").find("inline:"), std::string::npos) << "a key in the log";
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
