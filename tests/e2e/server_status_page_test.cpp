// The status page of the whole server while calls are in progress, as a
// browser, a monitoring tool and systemd see it: /status.json, /metrics
// and the page in headless Chromium during two calls, and the messages
// systemd receives from a start to a stop.
#include <httplib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/e2e/server_fixture.h"
#include "tests/support/chromium.h"
#include "tests/support/media_peer.h"
#include "tests/support/notify_socket.h"
#include "tests/support/status_formats.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

// Helpers shared by both tests: the web port from SM6.INI, an HTTP GET that gives only a 200 body,
// a sipp caller on its own thread, a wait for a prompt in the received audio, and a substring
// count.
class ServerStatusPage : public ServerFixture {
 protected:
  // The newline before PORT= means only a key named exactly PORT at the start of a line matches,
  // so SIP_PORT= or SIP_TLS_PORT= lines are never taken for the web port.
  int WebPort() {
    std::smatch m;
    const std::string ini = ReadAll(Base / "DB/SM6.INI");
    EXPECT_TRUE(std::regex_search(ini, m, std::regex("\nPORT=(\\d+)")));
    return std::stoi(m[1]);
  }
  std::string Get(const std::string& path) {
    httplib::Client client("127.0.0.1", WebPort());
    // A new client on each call, so polling loops always reach the port the INI names right now.
    const httplib::Result result = client.Get(path.c_str());
    // Any failed request or status other than 200 gives an empty string, so checks fail on content
    // instead of throwing.
    return result && result->status == 200 ? result->body : std::string();
  }

  // A call from `from` that keys what `keys` sends while sipp holds it.
  std::thread Call(const std::string& from, TMediaPeer& peer, int holdMs, int& rc) {
    // Fills the server_keys_caller template: the call goes to 500 from `from`, sends its media to
    // the peer's port and stays up for holdMs.
    const fs::path scenario = Scenario(Base.parent_path(), "server_keys_caller",
                                       {{"FROM", from},
                                        {"TO", "500"},
                                        {"MEDIA_PORT", std::to_string(peer.Port())},
                                        {"HOLD_MS", std::to_string(holdMs)}});
    // rc is captured by reference, so the caller must keep rc alive and join the thread before
    // reading it; -m 1 makes one call, and a fresh local UDP port keeps two parallel sipp runs
    // from clashing.
    return std::thread([this, scenario, &rc] {
      rc = RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(SipPort) +
                       " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -m 1",
                   Base.parent_path(), 60);
    });
  }
  static bool HeardPrompt(TMediaPeer& peer, const std::string& name) {
    // Looks for the prompt's synthetic audio anywhere in what the peer has received so far,
    // polling for up to 20 s.
    return WaitUntil([&] { return peer.Audio(0).find(SyntheticPrompt(name)) != std::string::npos; },
                     20s);
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search restarts one character past each hit, so overlapping matches count too: "aaa"
    // holds "aa" twice.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(ServerStatusPage, TwoCallsShowInTheJsonTheMetricsAndThePage) {
  // The author's call waits at the worktype prompt, logged in.
  WithoutDefaultWorktype();
  WriteAll(Base / "PORT.FLAG", "");
  WriteAll(Base / "AUTHOR.FLAG", "");
  StartServer();
  Execute(
      "insert into SM6AUTHORS (ID, PartNo, TranAuth, WorkType, Name, FastFwd, Rewind, Silence, "
      "Priority, LI, Password, InputGain) values ('1234', 1, '1234', 0, ?, 10, 10, 5, 2, 'N', ?, "
      "1)",
      {"Dr M\xc3\xbcller", ScrambleText("5678")});
  const std::string idle = Get("/status.json");
  EXPECT_EQ(JsonProblems(idle), "") << idle;
  // Four channels, all idle before any call is placed.
  EXPECT_EQ(Count(idle, "\"state\":\"idle\""), 4u) << idle;

  TMediaPeer author, other;
  int authorRc = -1, otherRc = -1;
  // The two hold times (25 s and 20 s) keep both calls up through the JSON, metrics and browser
  // checks.
  std::thread authorCall = Call("4711", author, 25000, authorRc);
  ASSERT_TRUE(HeardPrompt(author, "AUTHOR"));
  author.SendKeys("1234#");
  ASSERT_TRUE(HeardPrompt(author, "ENTER_PASSWORD"));
  author.SendKeys("5678#");
  ASSERT_TRUE(HeardPrompt(author, "WORKTYPE"));
  // The second call is placed only after the author reaches the worktype prompt, so one channel is
  // in a known state and the other is still asking for an author.
  std::thread otherCall = Call("4712", other, 20000, otherRc);
  ASSERT_TRUE(HeardPrompt(other, "AUTHOR"));

  // The page's data is at most a moment old.
  std::string json;
  // The JSON may lag the calls briefly, so it is polled for up to 5 s until both calls and the
  // author's name show.
  EXPECT_TRUE(WaitUntil(
      [&] {
        json = Get("/status.json");
        return json.find("\"callsInProgress\":2") != std::string::npos &&
               json.find("Dr M\\u00fcller") != std::string::npos;
      },
      5s))
      << json;
  EXPECT_EQ(JsonProblems(json), "") << json;
  EXPECT_EQ(Count(json, "\"state\":\"call\""), 2u) << json;
  EXPECT_TRUE(std::regex_search(
      json, std::regex("\"state\":\"call\",\"status\":\"WorkType Prompt\",\"author\":\"Dr "
                       "M\\\\u00fcller\",\"authorId\":\"1234\".*\"caller\":\"[^\"]*4711")))
      << json;
  EXPECT_NE(json.find("4712"), std::string::npos) << json;
  // Both calls carry their duration from the moment they connected.
  const std::regex timed("\"state\":\"call\"[^}]*\"seconds\":[0-9]+");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(json.begin(), json.end(), timed), std::sregex_iterator()),
      2)
      << json;

  const std::string metrics = Get("/metrics");
  EXPECT_EQ(PrometheusProblems(metrics), "") << metrics;
  EXPECT_NE(metrics.find("solmerad_calls_in_progress 2\n"), std::string::npos) << metrics;
  // Each channel has its own state series; two of them report state call with value 1.
  EXPECT_EQ(Count(metrics, "state=\"call\"} 1\n"), 2u) << metrics;
  EXPECT_NE(metrics.find("solmerad_calls_answered_total 2\n"), std::string::npos) << metrics;

  // A missing Chromium counts as a failure, not a skip, so the page check cannot pass silently.
  if (ChromiumInstalled()) {
    const std::string url = "http://127.0.0.1:" + std::to_string(WebPort()) + "/";
    const TChromiumRun dom = ChromiumDom(url);
    EXPECT_EQ(Count(dom.Output, "data-state=\"call\""), 2u) << dom.Output << dom.Log;
    // One tile per channel: four in all, whether idle or in a call.
    EXPECT_EQ(Count(dom.Output, "class=\"tile"), 4u) << dom.Output;
    EXPECT_NE(dom.Output.find("Dr Müller"), std::string::npos) << dom.Output;
    const fs::path png = Base.parent_path() / "status-page.png";
    const TChromiumRun shot = ChromiumScreenshot(url, png, 1280, 800);
    EXPECT_EQ(PngSize(png), std::make_optional(std::pair<uint32_t, uint32_t>(1280, 800)))
        << shot.Log;
    RecordProperty("screenshot", png.string());
  } else {
    ADD_FAILURE() << "chromium is not installed (scripts/setup installs it)";
  }

  // Both threads are joined before their rc is read; only the author's call must end cleanly.
  authorCall.join();
  otherCall.join();
  EXPECT_EQ(authorRc, 0);
  EXPECT_TRUE(WaitUntil(
      [&] { return Get("/status.json").find("\"callsInProgress\":0") != std::string::npos; }, 30s));
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerStatusPage, SystemdHearsReadyOnceCallsAreAnsweredAndTheWatchdogStopsWithTheSipThread) {
  // At READY=1 the SIP port must be taken already: nobody else can bind it.
  std::atomic<int> bindAtReady{0};
  NotifySocket systemd(Base.parent_path() / "notify", [&](const std::string& message) {
    // Only the first READY=1 is probed: bindAtReady stays 0 until then, becomes 1 if the bind
    // succeeded, and otherwise holds errno.
    if (message.find("READY=1") == std::string::npos || bindAtReady != 0) return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(SipPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the server already holds the SIP port, this bind fails with EADDRINUSE; a successful bind
    // means READY came before the port was taken.
    bindAtReady = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 1 : errno;
    ::close(fd);
  });
  // With WATCHDOG_USEC of 2 s and the test hooks on, SIGUSR2 later produces the stall message
  // checked below.
  StartServer({"NOTIFY_SOCKET=" + (Base.parent_path() / "notify").string(), "WATCHDOG_USEC=2000000",
               "SOLMERAD_TEST_HOOKS=1"});
  ASSERT_TRUE(WaitUntil([&] { return bindAtReady != 0; }, 30s)) << Log("Logs/Solmerad.log");
  EXPECT_EQ(bindAtReady, EADDRINUSE) << "READY=1 before the SIP engine listened";
  // Ready means answered: a call placed right now is taken.
  TMediaPeer peer;
  int rc = -1;
  std::thread call = Call("4711", peer, 2000, rc);
  call.join();
  EXPECT_EQ(rc, 0);

  const auto beforeStall = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  // A 2 s watchdog, fed at least three times in 3 s, means about one feed a second while every
  // thread keeps turning.
  EXPECT_GE(systemd.CountSince("WATCHDOG=1", beforeStall), 3u) << "fed while the threads turn";
  // While starting the server says so; ready, it is running.
  std::vector<std::string> texts;
  for (const auto& message : systemd.Messages()) texts.push_back(message.Text);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front().rfind("STATUS=Starting: 0 of 4 channels in a call", 0), 0u)
      << texts.front();
  const auto ready = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
    return text.find("READY=1") != std::string::npos;
  });
  ASSERT_NE(ready, texts.end());
  // READY=1 and the Running status arrive in one message, and the channel count starts at 0 of 4.
  EXPECT_EQ(ready->rfind("READY=1\nSTATUS=Running: 0 of 4 channels in a call", 0), 0u) << *ready;
  // READY=1 is sent exactly once in the whole run.
  EXPECT_EQ(std::count_if(
                texts.begin(), texts.end(),
                [](const std::string& text) { return text.find("READY=1") != std::string::npos; }),
            1);
  // The window starts 10 s before the stall check, so it covers the status sent after the one
  // answered call.
  EXPECT_GE(systemd.CountSince("STATUS=Running: 0 of 4 channels in a call, 1 calls answered",
                               beforeStall - 10s),
            1u);

  Server->Signal(SIGUSR2);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Log("Logs/Solmerad.Err").find("Watchdog: the SIP thread has not turned for 1 s") !=
               std::string::npos;
      },
      10s))
      << Log("Logs/Solmerad.Err");
  // One feed may have been on its way when the stall was seen.
  std::this_thread::sleep_for(1s);
  const auto stalled = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(systemd.CountSince("WATCHDOG=1", stalled), 0u) << "fed while the SIP thread hangs";
  // systemd would now kill it; a clean stop would wait for the channels,
  // which wait for the hung SIP thread.
  Server->Signal(SIGKILL);
  // SIGKILL is used because a clean stop would wait for the channels, which wait for the hung SIP
  // thread; Wait collects the killed process.
  Server->Wait(30s);
}

}  // namespace
}  // namespace sm::test
