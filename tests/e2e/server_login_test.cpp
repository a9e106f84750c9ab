// An author's login against the whole server: sipp places the call, the
// test's own media peer hears the prompts and presses the keys as each
// prompt is heard, and the logs and the channel table show how far the
// caller got and how the call ended.
#include <thread>

#include "tests/e2e/server_fixture.h"
#include "tests/support/media_peer.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

constexpr const char* kAuthor = "1234";
constexpr const char* kPassword = "5678";

class ServerLogin : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    WriteAll(Base / "PORT.FLAG", "");
    WriteAll(Base / "AUTHOR.FLAG", "");
  }

  // The demo author, in the table as the server created it.
  void AddAuthor(const std::string& id, const std::string& name, const std::string& password) {
    Execute(
        "insert into SM6AUTHORS (ID, PartNo, TranAuth, WorkType, Name, FastFwd, Rewind, Silence, "
        "Priority, LI, Password, InputGain) values (?, 1, ?, 0, ?, 10, 10, 5, 2, 'N', ?, 1)",
        {id, id, name, password.empty() ? std::string() : ScrambleText(password)});
  }

  // One call; `keys` runs on the test's thread while sipp holds the call
  // for at most holdMs before hanging up itself.
  void CallAndKey(int holdMs, const std::function<void(TMediaPeer&)>& keys) {
    TMediaPeer peer;
    const fs::path scenario = Scenario(Base.parent_path(), "server_keys_caller",
                                       {{"FROM", "4711"},
                                        {"TO", "500"},
                                        {"MEDIA_PORT", std::to_string(peer.Port())},
                                        {"HOLD_MS", std::to_string(holdMs)}});
    const size_t before = CallsEnded();
    const auto resultsBefore = Results();
    int rc = -1;
    std::thread caller([&] {
      rc = RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(SipPort) +
                       " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -m 1",
                   Base.parent_path(), 60);
    });
    keys(peer);
    caller.join();
    EXPECT_EQ(rc, 0) << "sipp";
    ASSERT_TRUE(WaitUntil([&] { return CallsEnded() > before; }, 30s)) << ChannelLogs();
    Heard = peer.Audio(0);
    const auto resultsAfter = Results();
    LastResult_ = "none";
    for (size_t n = 0; n < resultsAfter.size(); ++n)
      if (resultsAfter[n].size() > resultsBefore[n].size()) LastResult_ = resultsAfter[n].back();
  }

  // Waits until the caller has heard prompt `name` n times, whole.
  static bool HeardPrompt(TMediaPeer& peer, const std::string& name, size_t n = 1) {
    const std::string audio = SyntheticPrompt(name);
    return WaitUntil([&] { return Count(peer.Audio(0), audio) >= n; }, 20s);
  }
  size_t TimesHeard(const std::string& name) const { return Count(Heard, SyntheticPrompt(name)); }

  std::string ChannelLogs() {
    std::string all;
    for (int n = 0; n < 4; ++n) all += Log("Logs/Chan" + std::to_string(n) + ".log");
    return all;
  }
  size_t CallsEnded() { return Count(ChannelLogs(), "Normal Mode Operation: After<--"); }
  // How each channel's calls ended so far, as its log gives it.
  std::vector<std::vector<std::string>> Results() {
    std::vector<std::vector<std::string>> all;
    for (int n = 0; n < 4; ++n) {
      const std::string log = Log("Logs/Chan" + std::to_string(n) + ".log");
      std::vector<std::string> results;
      for (size_t at = log.find("Call Result: "); at != std::string::npos;
           at = log.find("Call Result: ", at + 1))
        results.push_back(log.substr(at + 13, log.find_first_of("\r\n<", at) - at - 13));
      all.push_back(results);
    }
    return all;
  }
  // The result of the call on the channel whose log gained one.
  std::string LastResult() const { return LastResult_; }
  bool BackToIdle() {
    return WaitUntil([&] { return Query("select count(*) from SM6CHAN where status<>824") == "0"; },
                     20s);
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  std::string Heard;
  std::string LastResult_;
};

TEST_F(ServerLogin, TheDemoAuthorLogsInAndReachesTheJobLoop) {
  StartServer();
  AddAuthor(kAuthor, "Dr Demo", kPassword);
  CallAndKey(30000, [&](TMediaPeer& peer) {
    ASSERT_TRUE(HeardPrompt(peer, "AUTHOR"));
    peer.SendKeys(std::string(kAuthor) + "#");
    ASSERT_TRUE(HeardPrompt(peer, "ENTER_PASSWORD"));
    peer.SendKeys(std::string(kPassword) + "#");
  });
  const std::string logs = ChannelLogs();
  // The demo partition's default worktype is valid: no worktype prompt.
  EXPECT_EQ(TimesHeard("WORKTYPE"), 0u);
  EXPECT_EQ(TimesHeard("INV_PASSWORD"), 0u);
  EXPECT_NE(logs.find("TakeDictation"), std::string::npos) << "the job loop: " << logs;
  EXPECT_EQ(LastResult(), "0");
  const std::string authorLog = Log("Authors/1_1234.log");
  EXPECT_NE(authorLog.find("DICTATION SESSION START"), std::string::npos) << authorLog;
  EXPECT_NE(authorLog.find("---End Of Session---"), std::string::npos);
  // The keys of a password are never written down.
  for (const char* file : {"Logs/Chan0.log", "Logs/Chan1.log", "Logs/Chan2.log", "Logs/Chan3.log",
                           "Authors/1_1234.log", "Logs/Solmerad.log"})
    EXPECT_EQ(Log(file).find("Got Digit:" + std::string(1, kPassword[0])), std::string::npos)
        << file;
  EXPECT_TRUE(BackToIdle());
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerLogin, WithoutADefaultWorktypeTheCallerIsAskedAndTheBoardShowsTheAuthor) {
  WithoutDefaultWorktype();
  StartServer();
  AddAuthor(kAuthor, "Dr Demo", kPassword);
  std::string board;
  CallAndKey(30000, [&](TMediaPeer& peer) {
    ASSERT_TRUE(HeardPrompt(peer, "AUTHOR"));
    peer.SendKeys(std::string(kAuthor) + "#");
    ASSERT_TRUE(HeardPrompt(peer, "ENTER_PASSWORD"));
    peer.SendKeys(std::string(kPassword) + "#");
    ASSERT_TRUE(HeardPrompt(peer, "WORKTYPE"));
    WaitUntil(
        [&] {
          board = Query("select AuthorID||'|'||Author||'|'||Text from SM6CHAN where status=817");
          return !board.empty();
        },
        20s);
    // Worktype 9 does not exist: five times, and the caller is given up.
    for (size_t round = 1; round <= 5; ++round) {
      ASSERT_TRUE(HeardPrompt(peer, "WORKTYPE", round));
      peer.SendKeys("9#");
      ASSERT_TRUE(HeardPrompt(peer, "INV_WORK", round));
    }
  });
  EXPECT_EQ(board, "1234|Dr Demo|WorkType Prompt");
  EXPECT_EQ(TimesHeard("MAX_RETRIES"), 1u);
  EXPECT_EQ(LastResult(), "903");
  EXPECT_TRUE(BackToIdle());
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerLogin, WrongEntriesAreRefusedFiveTimesThenTheCallerIsGivenUp) {
  struct Case {
    const char* name;
    std::vector<std::string> authors;    // keyed at AUTHOR, then after each INV_AUTH
    std::vector<std::string> passwords;  // keyed at ENTER_PASSWORD, then after each INV_PASSWORD
    const char* result;
    size_t invAuth, invPassword, maxRetries;
  };
  const Case cases[] = {
      {"wrong password five times",
       {"1234"},
       {"1111", "1111", "1111", "1111", "1111"},
       "911",
       0,
       5,
       1},
      {"a wrong password, then the right one", {"1234"}, {"1111", kPassword}, "0", 0, 1, 0},
      {"unknown author five times", {"99", "99", "99", "99", "99"}, {}, "902", 5, 0, 1},
      {"unknown author, then the right one", {"99", "1234"}, {kPassword}, "0", 1, 0, 0},
  };
  StartServer();
  AddAuthor(kAuthor, "Dr Demo", kPassword);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallAndKey(40000, [&](TMediaPeer& peer) {
      for (size_t i = 0; i < c.authors.size(); ++i) {
        ASSERT_TRUE(HeardPrompt(peer, "AUTHOR", i + 1));
        peer.SendKeys(c.authors[i] + "#");
        if (c.authors[i] != kAuthor) {
          ASSERT_TRUE(HeardPrompt(peer, "INV_AUTH", i + 1));
        }
      }
      for (size_t i = 0; i < c.passwords.size(); ++i) {
        ASSERT_TRUE(HeardPrompt(peer, "ENTER_PASSWORD", i + 1));
        peer.SendKeys(c.passwords[i] + "#");
        if (c.passwords[i] != kPassword) {
          ASSERT_TRUE(HeardPrompt(peer, "INV_PASSWORD", i + 1));
        }
      }
    });
    EXPECT_EQ(LastResult(), c.result);
    EXPECT_EQ(TimesHeard("INV_AUTH"), c.invAuth);
    EXPECT_EQ(TimesHeard("INV_PASSWORD"), c.invPassword);
    EXPECT_EQ(TimesHeard("MAX_RETRIES"), c.maxRetries);
    EXPECT_TRUE(BackToIdle());
  }
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerLogin, HangingUpAtAnyLoginPromptEndsTheCallCleanly) {
  WithoutDefaultWorktype();
  struct Case {
    const char* prompt;             // where the caller hangs up
    std::vector<std::string> keys;  // the entries that bring him there
  };
  const Case cases[] = {
      {"AUTHOR", {}},
      {"ENTER_PASSWORD", {"1234"}},
      {"WORKTYPE", {"1234", kPassword}},
  };
  StartServer();
  AddAuthor(kAuthor, "Dr Demo", kPassword);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    const std::vector<const char*> order = {"AUTHOR", "ENTER_PASSWORD", "WORKTYPE"};
    // sipp hangs up by itself once the caller has waited at the prompt.
    CallAndKey(8000, [&](TMediaPeer& peer) {
      for (size_t i = 0; i < c.keys.size(); ++i) {
        ASSERT_TRUE(HeardPrompt(peer, order[i]));
        peer.SendKeys(c.keys[i] + "#");
      }
      ASSERT_TRUE(HeardPrompt(peer, c.prompt));
    });
    EXPECT_EQ(LastResult(), "238 (LINE_OFF)");
    EXPECT_TRUE(BackToIdle());
  }
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerLogin, TheDemoCallLogsInTheImportedDemoAuthor) {
  // As the demo comes up: its author file moved in, a password given.
  StartServer();
  ImportDemoAuthors();

  const size_t before = CallsEnded();
  const fs::path scenario = fs::path(SOLMERAD_SOURCE_DIR) / "demo/login_call.xml";
  ASSERT_EQ(RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(SipPort) +
                        " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -mp " +
                        std::to_string(FreeUdpPort(true)) + " -m 1",
                    Base.parent_path(), 60),
            0);
  ASSERT_TRUE(WaitUntil([&] { return CallsEnded() > before; }, 30s));
  const std::string logs = ChannelLogs();
  EXPECT_NE(logs.find("Get Author: 1234"), std::string::npos) << logs;
  EXPECT_NE(logs.find("TakeDictation"), std::string::npos) << "the job loop: " << logs;
  EXPECT_NE(logs.find("Call Result: 0"), std::string::npos);
  EXPECT_NE(Log("Authors/1_1234.log").find("DICTATION SESSION START"), std::string::npos);
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
