// The whole server's call driver against sipp: what a caller hears first,
// which port entry takes a call, the marker files that change how calls
// are taken, and command tables changed while the server runs.
#include <atomic>
#include <regex>
#include <thread>

#include "tests/e2e/server_fixture.h"
#include "tests/support/command_output.h"
#include "tests/support/media_peer.h"

namespace sm::test {
namespace {

class ServerDialogue : public ServerFixture {
 protected:
  // One call from user `from` to user `to`; the audio goes to `peer` when
  // one is given. The caller hangs up after holdMs unless the server did.
  int Dial(const std::string& from, const std::string& to, TMediaPeer* peer = nullptr,
           int holdMs = 6000) {
    const uint16_t media = peer ? peer->Port() : FreeUdpPort(true);
    const fs::path scenario = Scenario(Base.parent_path(), "server_dialogue_caller",
                                       {{"FROM", from},
                                        {"TO", to},
                                        {"MEDIA_PORT", std::to_string(media)},
                                        {"HOLD_MS", std::to_string(holdMs)}});
    return RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(SipPort) +
                       " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -m 1",
                   Base.parent_path(), 40);
  }

  // The channel logs of every channel, joined.
  std::string ChannelLogs() {
    std::string all;
    for (int n = 0; n < 4; ++n) all += Log("Logs/Chan" + std::to_string(n) + ".log");
    return all;
  }
  std::string SipLogs() {
    std::string all;
    for (int n = 0; n < 4; ++n) all += Log("Logs/SIP" + std::to_string(n) + " .log");
    return all;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  // Port entry `n` of SM6.XML gets this MATCH rule, DESC and ENABLED.
  void SetPort(int n, const std::string& match, const std::string& desc, bool enabled = true) {
    std::string xml = ReadAll(Base / "DB/SM6.XML");
    const std::string open = "<PORT>\r\n<NO>" + std::to_string(n) + "</NO>";
    size_t at = xml.find(open);
    if (at == std::string::npos) at = xml.find("<PORT>\n<NO>" + std::to_string(n) + "</NO>");
    ASSERT_NE(at, std::string::npos) << "port " << n;
    const size_t end = xml.find("</PORT>", at);
    std::string entry = xml.substr(at, end - at);
    entry = std::regex_replace(entry, std::regex("<MATCH>[^<]*</MATCH>"),
                               "<MATCH>" + match + "</MATCH>");
    entry =
        std::regex_replace(entry, std::regex("<DESC>[^<]*</DESC>"), "<DESC>" + desc + "</DESC>");
    entry =
        std::regex_replace(entry, std::regex("<ENABLED>[^<]*</ENABLED>"),
                           std::string("<ENABLED>") + (enabled ? "TRUE" : "FALSE") + "</ENABLED>");
    xml.replace(at, end - at, entry);
    WriteAll(Base / "DB/SM6.XML", xml);
  }

  // Writes FuncXref.xml with a new modification time and waits until the
  // server has looked at it.
  void PublishCommandTables(const std::string& text) {
    const size_t seen = Count(Log("Logs/Solmerad.log"), "ReLoading:");
    WriteAll(Base / "DB/FuncXref.xml", text);
    static int step = 0;
    fs::last_write_time(Base / "DB/FuncXref.xml",
                        fs::file_time_type::clock::now() + std::chrono::seconds(10 * ++step));
    ASSERT_TRUE(
        WaitUntil([&] { return Count(Log("Logs/Solmerad.log"), "ReLoading:") > seen; }, 20s))
        << Log("Logs/Main.log");
  }
};

bool IsSilence(char byte) {
  return static_cast<uint8_t>(byte) == 0xFF || static_cast<uint8_t>(byte) == 0x7F;
}

TEST_F(ServerDialogue, CallerHearsTheWelcomeFirstWhileTheBoardShowsIt) {
  // Four seconds of welcome: long enough to see on the status board.
  const std::string welcome = SyntheticPrompt("WELCOME", 32000);
  WriteAll(Base / "Prompts/WELCOME.mlw", welcome);
  StartServer();
  TMediaPeer peer;
  int rc = -1;
  std::thread caller([&] { rc = Dial("4711", "500", &peer); });
  std::string during, status;
  WaitUntil(
      [&] {
        during =
            Query("select Chan||'|'||Text||'|'||Caller||'|'||Callee from SM6CHAN where status=830");
        if (during.empty()) return false;
        // The administrator's view of the same moment.
        status = CommandOutput(std::string(SOLMERAD_BINARY) + " --status --base " +
                               ShellQuote(Base.string()));
        return true;
      },
      20s);
  caller.join();
  ASSERT_EQ(rc, 0);
  EXPECT_NE(during.find("|Welcome|"), std::string::npos) << during;
  EXPECT_NE(during.find("4711"), std::string::npos) << "the caller on the board: " << during;
  EXPECT_NE(during.find("500"), std::string::npos) << "the callee on the board: " << during;

  const std::string heard = peer.Audio(0);
  const size_t at = heard.find(welcome);
  ASSERT_NE(at, std::string::npos)
      << "the whole welcome, unbroken, in " << heard.size() << " bytes";
  for (size_t i = 0; i < at; ++i) ASSERT_TRUE(IsSilence(heard[i])) << "nothing before the welcome";
  const std::string chan = during.substr(0, during.find('|'));
  EXPECT_NE(status.find(": Running @ "), std::string::npos) << status;
  EXPECT_TRUE(std::regex_search(status, std::regex("\n" + chan + " +[0-9]+ +Welcome .*4711")))
      << status;
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Query("select status||'|'||Text from SM6CHAN where Chan=" + chan) == "824|Idle";
      },
      10s));
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerDialogue, EachCallLandsOnThePortItsTextsMatch) {
  SetPort(0, "Match Callee", "700");
  SetPort(1, "Match Caller", "4711");
  SetPort(2, "Accept All Calls", "");
  WriteAll(Base / "PORT.FLAG", "");
  StartServer();
  struct Case {
    const char* from;
    const char* to;
    const char* line;
  };
  const Case cases[] = {{"999", "1700", " Callee MATCH with Port 0"},
                        {"4711", "800", " Caller MATCH with Port 1"},
                        {"999", "800", " Automatic MATCH with Port 2"},
                        {"4711", "700", " Callee MATCH with Port 0"}};
  for (const Case& c : cases) {
    const std::string before = ChannelLogs();
    ASSERT_EQ(Dial(c.from, c.to), 0);
    std::string after;
    ASSERT_TRUE(WaitUntil(
        [&] {
          after = ChannelLogs();
          return Count(after, "Exit NormalModeOperation<--") >
                 Count(before, "Exit NormalModeOperation<--");
        },
        10s));
    for (const char* line :
         {" Callee MATCH with Port 0", " Caller MATCH with Port 1", " Automatic MATCH with Port 2"})
      EXPECT_EQ(Count(after, line) - Count(before, line), std::string(line) == c.line ? 1u : 0u)
          << c.from << " to " << c.to << ": " << line;
  }
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerDialogue, UnmatchedCallHearsExitNoMatchUnlessPortZeroIsDisabled) {
  for (bool portZeroEnabled : {true, false}) {
    SetUp();
    // Every port entry of the demo matches only its own number.
    for (int n = 0; n < 5; ++n)
      SetPort(n, "Match Callee", "70" + std::to_string(n), n != 0 || portZeroEnabled);
    WriteAll(Base / "PORT.FLAG", "");
    StartServer();
    ASSERT_EQ(Dial("4711", "800"), 0);
    EXPECT_EQ(StopServer(), 0);
    const std::string chan = ChannelLogs();
    const std::string sip = SipLogs();
    if (portZeroEnabled) {
      EXPECT_NE(chan.find("SetStatus:No Matching Virtual Port"), std::string::npos);
      EXPECT_NE(sip.find("SIPPlay:PROMPTS/Exit_No_Match.mlw"), std::string::npos) << sip;
    } else {
      EXPECT_NE(chan.find("SetStatus:Disabled"), std::string::npos);
      EXPECT_EQ(sip.find("SIPPlay:"), std::string::npos) << "no prompt on a disabled port";
    }
  }
}

TEST_F(ServerDialogue, MarkerFilesSwitchBusyAnswersTracesAndTheCallLog) {
  WriteAll(Base / "DisableNewCalls", "");
  WriteAll(Base / "TRACE", "");
  WriteAll(Base / "PORT.FLAG", "");
  StartServer();
  ASSERT_EQ(Dial("4711", "500"), 0);
  fs::remove(Base / "DisableNewCalls");
  fs::remove(Base / "TRACE");
  ASSERT_EQ(Dial("4711", "500"), 0);
  // Without PORT.FLAG a call's log ends once its port is known.
  fs::remove(Base / "PORT.FLAG");
  ASSERT_EQ(Dial("4711", "500"), 0);
  EXPECT_EQ(StopServer(), 0);
  const std::string chan = ChannelLogs();
  EXPECT_NE(chan.find("SetStatus:Answering Busy"), std::string::npos);
  EXPECT_EQ(Count(chan, "----------- PORT LOGGING ENABLED -----------"), 2u);
  EXPECT_EQ(Count(chan, "----------- PORT LOGGING DISABLED -----------"), 1u);
  EXPECT_EQ(Count(chan, "SetStatus:Welcome"), 1u) << "the third call's welcome is not logged";
  EXPECT_EQ(Count(SipLogs(), "SIPPlay:PROMPTS/WELCOME.mlw"), 2u);
  EXPECT_NE(chan.find("----------- TRACING ENABLED -----------"), std::string::npos);
  EXPECT_NE(chan.find("----------- TRACING OFF -----------"), std::string::npos);
  EXPECT_EQ(Count(SipLogs(), "SIPPlay:PROMPTS/BUSY.mlw"), 1u) << "later calls are taken";
}

TEST_F(ServerDialogue, CommandTablesChangedWhileRunningReachTheNextCall) {
  WriteAll(Base / "PORT.FLAG", "");
  StartServer();
  const std::string demo = ReadAll(fs::path(SOLMERAD_SOURCE_DIR) / "demo/DB/FuncXref.xml");
  auto loads = [&] { return Count(ChannelLogs(), "Loading FuncXref.XML"); };
  auto calls = [&] { return Count(ChannelLogs(), "Normal Mode Operation: After<--"); };
  // Each call starts with all four channels waiting for it, so that the
  // server hands the calls round them in turn.
  auto callAndWait = [&] {
    const size_t before = calls();
    ASSERT_TRUE(WaitUntil(
        [&] { return Count(ChannelLogs(), "Enter Incoming Call<--") >= before + 4; }, 10s));
    std::this_thread::sleep_for(200ms);
    // The tables are loaded as the call starts: a short call will do.
    ASSERT_EQ(Dial("4711", "500", nullptr, 1500), 0);
    ASSERT_TRUE(WaitUntil([&] { return calls() > before; }, 10s));
  };
  // Calls are handed round the four channels, and each channel builds its
  // own tables: four calls reach every channel.
  auto callEveryChannel = [&] {
    for (int n = 0; n < 4; ++n) callAndWait();
  };
  callEveryChannel();
  ASSERT_EQ(loads(), 4u);

  // A new table set is taken by the next call.
  const std::string extra =
      "<MATRIX><TYPE>DICTATE</TYPE><NAME>Second</NAME>"
      "<COMMAND><DIGIT>1</DIGIT><FUNCTION>D_PLAY</FUNCTION></COMMAND></MATRIX>";
  std::string second = demo;
  second.insert(second.rfind("</COMMANDS>"), extra);
  size_t loaded = loads();
  PublishCommandTables(second);
  callEveryChannel();
  EXPECT_EQ(loads(), loaded + 4);
  EXPECT_NE(ChannelLogs().find("=Second"), std::string::npos);

  // A text that does not parse is refused where it is published: the
  // channels keep their tables and calls go on.
  loaded = loads();
  PublishCommandTables("<COMMANDS><MATRIX><TYPE>DICTATE</TYPE>");
  // The error line follows the reload line that PublishCommandTables waits for.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Log("Logs/Solmerad.Err").find("Unable to Load FuncXref:") != std::string::npos;
      },
      10s));
  callEveryChannel();
  EXPECT_EQ(loads(), loaded) << "nothing new to load";
  EXPECT_EQ(ChannelLogs().find("SetStatus:Invalid FuncXref.XML"), std::string::npos);

  // One that parses but holds something other than tables: status 909, and
  // every later call tries again until a good text comes.
  PublishCommandTables(
      "<COMMANDS><MATRIX><TYPE>DICTATE</TYPE><NAME>Standard</NAME></MATRIX>"
      "<BOGUS>1</BOGUS></COMMANDS>");
  loaded = loads();
  callAndWait();
  callAndWait();
  EXPECT_EQ(loads(), loaded + 2);
  EXPECT_EQ(Count(ChannelLogs(), "SetStatus:Invalid FuncXref.XML"), 2u);
  EXPECT_NE(Log("Logs/Solmerad.Err").find("Unable to load Command Table"), std::string::npos);
  PublishCommandTables(demo);
  callEveryChannel();
  EXPECT_EQ(Count(ChannelLogs(), "SetStatus:Invalid FuncXref.XML"), 2u) << "good again";
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
