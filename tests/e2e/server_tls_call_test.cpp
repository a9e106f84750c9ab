// SIP over TLS on the whole server: SM6.INI names the TLS port and files
// (relative to the DB folder), a caller over TLS logs in with keys sent as
// RFC 4733 events; a key file others may read leaves TLS off with the same
// words in GTSIP.log and from --check-config, and UDP callers are served.
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "tests/e2e/server_fixture.h"
#include "tests/support/media_peer.h"
#include "tests/support/sip_tls_client.h"
#include "tests/support/tls_files.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

// Both the keys the caller sends and the author row inserted below use these values.
constexpr const char* kAuthor = "1234";
constexpr const char* kPassword = "5678";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Overlapping matches count, because the search goes on one character past each hit.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class ServerTlsCall : public ServerFixture {
 protected:
  // Each test gets a self-signed pair under DB/tls and a free TCP port written over the
  // SIP_TLS_PORT line; if the INI had no such line, the replace would leave it unchanged.
  void SetUp() override {
    ServerFixture::SetUp();
    WriteAll(Base / "PORT.FLAG", "");
    WriteAll(Base / "AUTHOR.FLAG", "");
    fs::create_directories(Base / "DB/tls");
    Pair = WriteSelfSigned(Base / "DB/tls", "server");
    TlsPort = FreePort(SOCK_STREAM);
    std::string ini = ReadAll(Base / "DB/SM6.INI");
    ini = std::regex_replace(ini, std::regex("SIP_TLS_PORT=\\d+"),
                             "SIP_TLS_PORT=" + std::to_string(TlsPort));
    WriteAll(Base / "DB/SM6.INI", ini);
  }

  void AddAuthor(const std::string& id, const std::string& password) {
    // The ID is also used as TranAuth, and the password is stored scrambled as the server expects
    // it.
    Execute(
        "insert into SM6AUTHORS (ID, PartNo, TranAuth, WorkType, Name, FastFwd, Rewind, Silence, "
        "Priority, LI, Password, InputGain) values (?, 1, ?, 0, 'Dr Tls', 10, 10, 5, 2, 'N', ?, 1)",
        {id, id, ScrambleText(password)});
  }
  std::string ChannelLogs() {
    std::string all;
    // The four channel logs are joined in one string, so a search finds an event on any channel.
    for (int n = 0; n < 4; ++n) all += Log("Logs/Chan" + std::to_string(n) + ".log");
    return all;
  }
  bool HeardPrompt(TMediaPeer& peer, const std::string& name) {
    const std::string audio = SyntheticPrompt(name);
    return WaitUntil([&] { return peer.Audio(0).find(audio) != std::string::npos; }, 20s);
  }

  TTlsPair Pair;
  uint16_t TlsPort = 0;
};

TEST_F(ServerTlsCall, TheDemoAuthorLogsInOverTls) {
  StartServer();
  // The test waits until GTSIP.log names the TLS port, so it does not connect before the listener
  // is up.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Log("Logs/GTSIP.log").find("TLS port " + std::to_string(TlsPort)) !=
               std::string::npos;
      },
      10s))
      << Log("Logs/GTSIP.log");
  AddAuthor(kAuthor, kPassword);

  TMediaPeer peer;
  TSipTlsClient caller;
  // The server's certificate verifies against itself: it is the one the
  // INI names.
  ASSERT_TRUE(caller.Connect(TlsPort, Pair.cert.string()));
  // The INVITE to 500 offers PCMU with the media peer's port, so prompts arrive at the peer and
  // keys go from it.
  auto answer = caller.Invite(PcmuOffer(peer.Port()), "500");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Code(), 200) << answer->startLine;
  ASSERT_TRUE(caller.Ack());
  ASSERT_TRUE(HeardPrompt(peer, "AUTHOR")) << ChannelLogs();
  peer.SendKeys(std::string(kAuthor) + "#");
  ASSERT_TRUE(HeardPrompt(peer, "ENTER_PASSWORD")) << ChannelLogs();
  peer.SendKeys(std::string(kPassword) + "#");
  // TakeDictation in a channel log shows the password was accepted.
  EXPECT_TRUE(
      WaitUntil([&] { return ChannelLogs().find("TakeDictation") != std::string::npos; }, 20s))
      << ChannelLogs();
  auto bye = caller.Bye();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->Code(), 200);
  // After BYE the channel logs that it is back in normal mode.
  EXPECT_TRUE(
      WaitUntil([&] { return Count(ChannelLogs(), "Normal Mode Operation: After<--") >= 1; }, 30s));
  EXPECT_NE(Log("Authors/1_1234.log").find("DICTATION SESSION START"), std::string::npos);
  // One TLS call was made, so exactly one offer over TLS is logged.
  EXPECT_EQ(Count(Log("Logs/GTSIP.log"), "offered over TLS"), 1u) << Log("Logs/GTSIP.log");
  // Nothing of the key file reaches a log; its path may.
  for (const char* file : {"Logs/GTSIP.log", "Logs/SIP.log", "Logs/Main.log"})
    EXPECT_EQ(Log(file).find("PRIVATE KEY"), std::string::npos) << file;
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerTlsCall, KeyReadableByOthersLeavesTlsOffAndUdpAnswering) {
  ::chmod(Pair.key.c_str(), 0644);
  const fs::path out = Base.parent_path() / "check.txt";
  ChildProcess check({SOLMERAD_BINARY, "--check-config", "--base", Base.string()}, out.string());
  // The readable key is reported, but --check-config still exits 0: the server runs without TLS
  // instead of refusing to start.
  EXPECT_EQ(check.Wait(20s), 0);
  const std::string checked = ReadAll(out);
  // The same text must appear in the --check-config output and, after the prefix, in GTSIP.log.
  const std::string expected = "TLS key file " + Pair.key.string() +
                               " is readable by group or others (mode 0644): chmod 600 " +
                               Pair.key.string();
  EXPECT_NE(checked.find(expected), std::string::npos) << checked;

  StartServer();
  // UDP still answers calls while TLS is off.
  EXPECT_EQ(Call(), 0) << "UDP answers";
  ASSERT_TRUE(WaitUntil(
      [&] { return Log("Logs/GTSIP.log").find("SIP over TLS off") != std::string::npos; }, 10s));
  const std::string log = Log("Logs/GTSIP.log");
  EXPECT_EQ(Count(log, "SIP over TLS off"), 1u) << log;
  EXPECT_NE(log.find("SIP over TLS off: " + expected), std::string::npos) << log;
  TSipTlsStream probe;
  // Nothing listens on the TLS port, so a plain TCP connect there fails.
  EXPECT_FALSE(probe.Connect(TlsPort)) << "nothing serves TLS";
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
