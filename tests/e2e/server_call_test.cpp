// The whole server against sipp: calls answered and hung up, a channel
// bounced, a stop during a call, a PBX account registering.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "callflow/low_level_channel.h"
#include "service/data_module.h"
#include "service/server_parts.h"
#include "service/service.h"
#include "support/files.h"
#include "support/process.h"
#include "tests/e2e/server_fixture.h"
#include "tests/support/sip_engine_support.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ServerCall = ServerFixture;

TEST_F(ServerCall, CallIsAnsweredAndTheChannelTakesTheNext) {
  StartServer();
  EXPECT_EQ(Call(), 0) << "200 OK, then the caller's hang-up at the author prompt";
  EXPECT_EQ(Call(), 0) << "the channel takes the next call";
  EXPECT_EQ(StopServer(), 0);
  const std::string sip0 = Log("Logs/SIP0 .log");
  EXPECT_NE(sip0.find("Answering Call: SIPConnect"), std::string::npos);
  // The caller keys no author ID and hangs up while the channel waits for it.
  EXPECT_NE(sip0.find("SIPCallIdle: SIPDigits"), std::string::npos) << sip0;
  EXPECT_NE(Log("Logs/Chan0.log").find("SetStatus:Idle"), std::string::npos);
}

TEST_F(ServerCall, HundredChannelsTakeAHundredCallsAtOnce) {
  std::string ini = ReadAll(Base / "DB/SM6.INI");
  ini = std::regex_replace(ini, std::regex("CHANNELS=\\d+"), "CHANNELS=100");
  WriteAll(Base / "DB/SM6.INI", ini);
  StartServer();
  const fs::path scenario = fs::path(SOLMERAD_SOURCE_DIR) / "tests/e2e/sipp/server_caller.xml";
  const int rc = RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(SipPort) +
                             " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) +
                             " -mi 127.0.0.1 -mp " + std::to_string(FreeUdpPort(true)) +
                             // all hundred INVITEs within a tenth of a second: every
                             // call is up while the others are
                             " -m 100 -l 100 -r 100 -rp 100",
                         Base.parent_path(), 120);
  EXPECT_EQ(rc, 0) << "every call answered and released by the server";
  EXPECT_TRUE(WaitUntil([&] { return Query("select count(*) from SM6CHAN") == "100"; }, 15s));
  EXPECT_EQ(Query("select Channels from SM6SYSTEM"), "100");
  EXPECT_EQ(StopServer(), 0);  // the SIP logs are written out as it ends
  // Each call had a channel of its own.
  for (int n = 0; n < 100; ++n)
    EXPECT_NE(Log("Logs/SIP" + std::to_string(n) + " .log").find("Answering Call"),
              std::string::npos)
        << "channel " << n;
}

TEST_F(ServerCall, BounceFileResetsItsChannel) {
  StartServer();
  WriteAll(Base / "Bounce0", "");
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(Base / "Bounce0"); }, 10s));
  EXPECT_EQ(Call(), 0) << "channel 0 takes its next call";
  EXPECT_EQ(StopServer(), 0);
  EXPECT_NE(Log("Logs/SIP.log").find("Bouncing Channel 0"), std::string::npos);
  EXPECT_NE(Log("Logs/SIP0 .log").find("CHANNEL RESET:A"), std::string::npos);
}

TEST_F(ServerCall, StopDuringACallHangsUpAfterTheShutdownPrompt) {
  StartServer();
  const fs::path trace = Base.parent_path() / "caller_messages.log";
  int rc = -1;
  std::thread caller([&] { rc = Call("-trace_msg -message_file " + trace.string()); });
  // Stop as soon as the call is connected, before the server hangs up.
  ASSERT_TRUE(
      WaitUntil([&] { return ReadAll(trace).find("SIP/2.0 200 OK") != std::string::npos; }, 30s));
  Server->Signal(SIGTERM);
  caller.join();
  EXPECT_EQ(rc, 0) << "the caller got BYE";
  EXPECT_EQ(Server->Wait(90s), 0);
  EXPECT_NE(Log("Logs/SIP0 .log").find("SYSTEM_SHUTDOWN.MLW"), std::string::npos);
  const std::string main = Log("Logs/Main.log");
  for (const char* line : {"Service Stopping Channels", "Thread for Channel 0 Stopped",
                           "Terminated SIP Thread", "SIP Thread Stopped", "Service Stopped"})
    EXPECT_NE(main.find(line), std::string::npos) << line;
}

TEST_F(ServerCall, SipPortHeldByAnotherProcessIsReportedNotRunning) {
  // Another program already listens on the SIP port.
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(SipPort);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Server = std::make_unique<ChildProcess>(
      std::vector<std::string>{SOLMERAD_BINARY, "--base", Base.string()},
      (Base.parent_path() / "server.out").string());
  EXPECT_TRUE(
      WaitUntil([&] { return SystemColumn("Status").rfind("SIP Stopped @ ", 0) == 0; }, 30s))
      << SystemColumn("Status") << Log("Logs/Main.log");
  EXPECT_TRUE(WaitUntil([&] { return std::atoi(SystemColumn("Errors").c_str()) >= 1; }, 15s))
      << "errors counted: " << SystemColumn("Errors");
  EXPECT_EQ(StopServer(), 0);
  ::close(holder);
  const std::string errors = Log("Logs/Solmerad.Err");
  EXPECT_NE(errors.find("StartServer failed: GT_ERR_SIP_PORT_IN_USE"), std::string::npos) << errors;
  EXPECT_NE(errors.find("SIP Thread Stopped"), std::string::npos) << errors;
  EXPECT_EQ(Log("Logs/SIP.log").find("SIP Channels:"), std::string::npos);
  EXPECT_NE(Log("Logs/Main.log").find("SIP Thread Stopped"), std::string::npos);
}

TEST_F(ServerCall, FloodOfCallsWhileChannelsResetLeavesAWorkingServer) {
  StartServer();
  // Channels are reset over and over while two hundred callers arrive
  // within a second; every one is answered, refused busy or refused while
  // its channel resets, and the server goes on taking calls afterwards.
  std::atomic<bool> flooding{true};
  std::thread bouncer([&] {
    for (int k = 0; flooding; ++k) {
      WriteAll(Base / ("Bounce" + std::to_string(k % 4)), "");
      std::this_thread::sleep_for(50ms);
    }
  });
  const fs::path scenario =
      fs::path(SOLMERAD_SOURCE_DIR) / "tests/e2e/sipp/server_flood_caller.xml";
  const int flood =
      RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(SipPort) +
                  " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -mi 127.0.0.1 -mp " +
                  std::to_string(FreeUdpPort(true)) + " -m 200 -l 200 -r 200",
              Base.parent_path(), 60);
  flooding = false;
  bouncer.join();
  EXPECT_EQ(flood, 0) << "every caller answered, or refused busy or during a reset";
  for (int n = 0; n < 4; ++n)
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(Base / ("Bounce" + std::to_string(n))); }, 10s));
  EXPECT_TRUE(WaitUntil([&] { return Call() == 0; }, 30s)) << "a call after the flood is answered";
  EXPECT_EQ(StopServer(), 0);
  EXPECT_NE(Log("Logs/SIP.log").find("Bouncing Channel"), std::string::npos);
  const std::string out = ReadAll(Base.parent_path() / "server.out");
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
}

// The whole server in this process, so that a test can end one channel's
// thread as its own error limit would.
class InProcessServer {
 public:
  InProcessServer(const fs::path& base, std::chrono::milliseconds callLength) : Data_(base) {
    TServiceParts parts = ServerParts(Data_);
    parts.NewChannelThread = [this, callLength](int n) {
      auto channel = std::make_unique<TLowLevelChannel>(Data_, n);
      channel->Timing.AfterCall = callLength;  // each call stays up this long
      std::lock_guard guard(Lock_);
      Channels_[n] = channel.get();
      return channel;
    };
    Service_ = std::make_unique<TDU6Zeruzo>(Data_, std::move(parts), [this](auto job) {
      std::lock_guard guard(Lock_);
      Notices_.push_back(std::move(job));
      Wake_.notify_one();
    });
    Service_->StopStep = 200ms;
    Service_->ChannelCreatePause = 0ms;
    Main_ = std::thread([this] { RunNotices(); });
    ServiceThread_ = std::thread([this] {
      bool started = false;
      Service_->ServiceStart(started);
      if (started) Service_->ServiceExecute();
    });
  }

  ~InProcessServer() {
    Service_->PostControl(TServiceControl::Stop);
    ServiceThread_.join();
    {
      std::lock_guard guard(Lock_);
      Done_ = true;
      Wake_.notify_one();
    }
    Main_.join();
  }

  // Ends a channel's thread the way its error limit does: its call loop
  // stops and it leaves the SIP thread's table.
  void EndChannel(int n) {
    std::lock_guard guard(Lock_);
    Channels_[n]->Terminate();
    Channels_[n]->RequestReset();
  }

 private:
  void RunNotices() {
    std::unique_lock lock(Lock_);
    for (;;) {
      Wake_.wait(lock, [this] { return Done_ || !Notices_.empty(); });
      if (Notices_.empty()) return;
      auto job = std::move(Notices_.front());
      Notices_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  TDataModule1 Data_;
  std::unique_ptr<TDU6Zeruzo> Service_;
  std::mutex Lock_;
  std::condition_variable Wake_;
  std::deque<std::function<void()>> Notices_;
  bool Done_ = false;
  std::map<int, TLowLevelChannel*> Channels_;  // valid while their thread runs
  std::thread Main_, ServiceThread_;
};

TEST_F(ServerCall, EndedChannelThreadLeavesTheOtherChannelsTheCalls) {
  std::vector<int> results(4, -1);
  {
    InProcessServer server(Base, 5s);
    ASSERT_TRUE(WaitUntil(
        [&] { return Log("Logs/SIP.log").find("SIP Channels: 4") != std::string::npos; }, 30s))
        << Log("Logs/Main.log") << Log("Logs/SIP.log");
    server.EndChannel(0);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Log("Logs/Main.log").find("Thread for Channel 0 Stopped") != std::string::npos;
        },
        30s));
    // Four callers, one after another, each call staying up while the next
    // comes in.
    std::vector<std::thread> callers;
    for (size_t k = 0; k < results.size(); ++k) {
      callers.emplace_back([&, k] { results[k] = Call(); });
      std::this_thread::sleep_for(400ms);
    }
    for (auto& caller : callers) caller.join();
  }
  EXPECT_EQ(std::count(results.begin(), results.end(), 0), 3)
      << "three of four calls answered; the last, with every live channel busy, refused";
  EXPECT_NE(Log("Logs/GTSIP.log").find("no channel waiting for a call, 486"), std::string::npos);
  EXPECT_EQ(Log("Logs/SIP0 .log").find("Answering Call"), std::string::npos)
      << "no call offered to the ended channel";
  for (int n = 1; n < 4; ++n)
    EXPECT_NE(Log("Logs/SIP" + std::to_string(n) + " .log").find("Answering Call: SIPConnect"),
              std::string::npos)
        << n;
}

class ServerRegister : public ServerCall, public ::testing::WithParamInterface<bool> {};

TEST_P(ServerRegister, PbxAccountRegistersWithDigest) {
  const bool goodPassword = GetParam();
  // The demo account, enabled, registering at our registrar.
  const uint16_t registrarPort = FreeUdpPort();
  std::string xml = ReadAll(Base / "DB/SM6.XML");
  const auto replace = [&](const std::string& from, const std::string& to) {
    const auto at = xml.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    xml.replace(at, from.size(), to);
  };
  replace("<ENABLED>FALSE</ENABLED>\r\n<PROXY>pbx.example.org</PROXY>",
          "<ENABLED>TRUE</ENABLED>\r\n<PROXY></PROXY>");
  replace("<DOMAIN>example.org</DOMAIN>",
          "<DOMAIN>127.0.0.1:" + std::to_string(registrarPort) + "</DOMAIN>");
  replace("<REGISTER>FALSE</REGISTER>", "<REGISTER>TRUE</REGISTER>");
  const auto open = xml.find("<PASSWORD>") + 10;
  const std::string password = ScrambleText(xml.substr(open, xml.find("</PASSWORD>") - open));
  WriteAll(Base / "DB/SM6.XML", xml);

  auto scenario =
      Scenario(Base.parent_path(), "server_registrar",
               {{"USER", "dictation"}, {"PASSWORD", goodPassword ? password : password + "-not"}});
  int rc = -1;
  std::thread registrar([&] {
    rc = RunSipp(
        "-sf " + scenario.string() + " -i 127.0.0.1 -p " + std::to_string(registrarPort) + " -m 1",
        Base.parent_path(), 40);
  });
  StartServer();
  registrar.join();  // the registrar has given its verdict
  if (goodPassword) {
    EXPECT_EQ(rc, 0);
  }
  // The verdict is published in the System row within a pass or two.
  const std::string expected = goodPassword ? "Success @ " : "Failed @ ";
  EXPECT_TRUE(WaitUntil([&] { return SystemColumn("SIP0").rfind(expected, 0) == 0; }, 15s))
      << SystemColumn("SIP0");
  EXPECT_EQ(StopServer(), 0);  // the SIP thread writes its buffered log as it ends
  const std::string verdict =
      std::string("SIPRecvRegStatus:Status[0] = ") + (goodPassword ? "1" : "0");
  EXPECT_NE(Log("Logs/SIP.log").find(verdict), std::string::npos) << Log("Logs/SIP.log");
  for (const char* file : {"Logs/SIP.log", "Logs/Main.log", "Logs/GTSIP.log"})
    EXPECT_EQ(Log(file).find(password), std::string::npos) << "password in " << file;
}

INSTANTIATE_TEST_SUITE_P(Passwords, ServerRegister, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Accepted" : "Refused"; });

}  // namespace
}  // namespace sm::test
