// The status page in a real browser: headless chromium loads "/" from the
// status web server, the page's script fetches status.json and draws it.
// Authors, callers and subjects come from outside and reach the page as
// text, never as markup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>

#include "service/status_web_server.h"
#include "support/chromium.h"
#include "support/stderr_log.h"

namespace sm {
namespace {

constexpr const char* kInjectedImage = "<img src=x onerror=alert(1)>";
constexpr const char* kInjectedScript = "<script>alert(2)</script>";

TChannelStatus Channel(int channel, TChannelState state, const std::string& status) {
  TChannelStatus c;
  c.Channel = channel;
  c.State = state;
  c.Board.StatusText = status;
  c.Board.Port = channel;
  return c;
}

TChannelStatus InCall(int channel, const std::string& status, const std::string& author,
                      const std::string& subject, const std::string& caller, int64_t seconds) {
  TChannelStatus c = Channel(channel, TChannelState::InCall, status);
  c.Board.AuthorName = author;
  c.Board.AuthorID = "1234";
  c.Board.SubjectID = subject;
  c.Board.Caller = caller;
  c.Board.PartNo = 1;
  c.Board.JobID = 1100 + channel;
  c.Board.BeginTM = "8:09:01 AM";
  c.CallSeconds = seconds;
  return c;
}

// Four channels, two in a call; one author's name is not ASCII, one
// caller and one subject hold markup. The queues are not counted yet.
TStatusSnapshot FourChannels() {
  TStatusSnapshot s;
  s.Server = "voice1";
  s.Status = "Running";
  s.Started = "2026-12-14 08:00:01";
  s.TakenAt = "2026-12-14 08:10:00";
  s.Channels = 4;
  s.CallsInProgress = 2;
  s.CallsAnswered = 12;
  s.Errors = 1;
  s.LastError = std::string("Cannot read ") + kInjectedImage;
  s.LastErrorAt = "08:05:00";
  s.Registrations = {{0, "Success @ 12/14/2026 8:00:03 AM"}};
  s.Board = {InCall(0, "Recording", "Dr. M\xc3\xbcller", "55", "\"Dr\" <sip:200@10.0.0.5>", 65),
             Channel(1, TChannelState::Idle, "Idle"),
             InCall(2, "Playback", "Dr. Who", kInjectedScript, kInjectedImage, 3661),
             Channel(3, TChannelState::Disabled, "Disabled")};
  s.Queues.Partitions = {{1, "Radiology", 3, 1, 7}};
  s.Queues.Folders = {{"import", 0, "Recorder A", "/srv/in", true, 2}};
  s.Queues.JobStoreFreeBytes = 5ull << 30;
  return s;
}

struct TTile {
  std::string State;
  std::string Html;  // from the tile's tag to the next tile's
};

// The channel tiles of the board as the browser built it, by channel.
std::map<int, TTile> Tiles(const std::string& dom) {
  static const std::regex tag(R"re(<[a-z]+ [^>]*class="tile"[^>]*>)re");
  static const std::regex channel(R"re( data-channel="(\d+)")re");
  static const std::regex state(R"re( data-state="([a-z]*)")re");
  std::map<int, TTile> tiles;
  const size_t boardEnd = dom.find("</section>", dom.find("id=\"board\""));
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), tag); it != std::sregex_iterator();
       ++it) {
    const std::string opening = it->str();
    std::smatch c, s;
    if (!std::regex_search(opening, c, channel) || !std::regex_search(opening, s, state)) {
      ADD_FAILURE() << "a tile without its channel or state: " << opening;
      continue;
    }
    const size_t begin = static_cast<size_t>(it->position());
    size_t end = dom.find("class=\"tile\"", begin + opening.size());
    end = std::min(end == std::string::npos ? boardEnd : dom.rfind('<', end), boardEnd);
    tiles[std::stoi(c[1])] = {s[1], dom.substr(begin, end - begin)};
  }
  return tiles;
}

std::map<int, std::string> States(const std::map<int, TTile>& tiles) {
  std::map<int, std::string> states;
  for (const auto& [channel, tile] : tiles) states[channel] = tile.State;
  return states;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The page as drawn, without its script (whose source holds the page's
// own words, such as "counting...").
std::string Drawn(const std::string& dom) {
  return dom.substr(0, dom.find("<script"));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The real status web server on a free port, serving a snapshot the test
// changes between page loads.
class StatusPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::ChromiumInstalled()) GTEST_SKIP() << test::kChromium << " is not installed";
    ASSERT_TRUE(Server.Start());
    Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
  }

  template <typename F>
  void Change(F change) {
    std::lock_guard guard(Lock);
    change(Snapshot);
  }

  // The DOM after the script ran; fails the test on a script error or a
  // refusal by the security policy the server sends.
  std::string Dom() {
    const test::TChromiumRun run = test::ChromiumDom(Url);
    // A dialog (an alert() run from the data) stops the page until the kill.
    EXPECT_NE(run.ExitCode, -1) << "chromium was killed at the timeout";
    EXPECT_EQ(run.ExitCode, 0) << run.Log;
    for (const std::string& line : run.Console) {
      EXPECT_FALSE(Has(line, "Content Security Policy")) << line;
      EXPECT_FALSE(Has(line, "Uncaught")) << line;
    }
    return run.Output;
  }

  static TStatusWebSettings Settings() {
    TStatusWebSettings settings;
    settings.Port = 0;
    // Every fetch sees the snapshot as the test left it.
    settings.SnapshotReuse = std::chrono::milliseconds(0);
    return settings;
  }

  std::mutex Lock;                            // the server calls the source on its own threads
  TStatusSnapshot Snapshot = FourChannels();  // Lock
  // From its second call on the source fails, and status.json with it.
  bool FailAfterFirst = false;  // Lock
  int Served = 0;               // Lock
  test::TStderrLog Log;
  TStatusWebServer Server{Settings(),
                          [this] {
                            std::lock_guard guard(Lock);
                            if (FailAfterFirst && ++Served > 1)
                              throw std::runtime_error("the data module is gone");
                            return Snapshot;
                          },
                          Log};
  std::string Url;
};

TEST_F(StatusPage, DrawsOneTilePerChannelWithOutsideTextsAsText) {
  const std::string dom = Dom();
  const std::map<int, TTile> tiles = Tiles(dom);
  EXPECT_EQ(States(tiles),
            (std::map<int, std::string>{{0, "call"}, {1, "idle"}, {2, "call"}, {3, "disabled"}}))
      << dom;
  ASSERT_EQ(tiles.size(), 4u);
  // Each tile carries its own channel's call: the author in UTF-8, the
  // call's length as m:ss or h:mm:ss, the markup as escaped text.
  for (const auto& [channel, part] : std::multimap<int, std::string>{
           {0, "Dr. M\xc3\xbcller"},
           {0, ">1:05<"},
           {0, "&lt;sip:200@10.0.0.5&gt;"},
           {2, "Dr. Who"},
           {2, ">1:01:01<"},
           {2, "&lt;img src=x onerror=alert(1)&gt;"},
           {2, "&lt;script&gt;alert(2)&lt;/script&gt;"},
       })
    EXPECT_TRUE(Has(tiles.at(channel).Html, part)) << part << " in\n" << tiles.at(channel).Html;
  EXPECT_FALSE(Has(tiles.at(1).Html, "Dr. ")) << tiles.at(1).Html;
  // No element came from the data: the page's own script is the only one.
  EXPECT_FALSE(Has(dom, "<img")) << dom;
  EXPECT_EQ(Count(dom, "<script"), 1u) << dom;
  EXPECT_TRUE(Has(dom, "Cannot read &lt;img src=x onerror=alert(1)&gt;")) << dom;
  EXPECT_TRUE(Has(dom, ">voice1<")) << dom;
  EXPECT_TRUE(Has(dom, ">Running<")) << dom;
}

TEST_F(StatusPage, ScreenshotsArePngsOfTheWindowSize) {
  // Kept after the test (in the system's temporary folder), for a person
  // to look at; each run overwrites them.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "solmerad-status-page";
  std::filesystem::create_directories(folder);
  Change([](TStatusSnapshot& s) { s.Queues.Counted = true; });
  for (const auto& [width, height] : {std::pair(390, 844), std::pair(1280, 800)}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::filesystem::path png = folder / ("status-page-" + size + ".png");
    std::filesystem::remove(png);
    const test::TChromiumRun run = test::ChromiumScreenshot(Url, png, width, height);
    EXPECT_EQ(run.ExitCode, 0) << run.Log;
    EXPECT_EQ(test::PngSize(png),
              std::pair(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
        << png;
    RecordProperty("screenshot_" + size, png.string());
    std::cout << "status page screenshot: " << png.string() << "\n";
  }
}

TEST_F(StatusPage, AReloadShowsTheChangedSnapshot) {
  const std::string before = Drawn(Dom());
  EXPECT_EQ(Count(before, "counting..."), 2u) << before;  // partitions and folders
  EXPECT_FALSE(Has(before, "Radiology")) << before;

  Change([](TStatusSnapshot& s) {
    s.Board[1] = InCall(1, "Dictating", "Dr. Zhang", "77", "sip:300@10.0.0.7", 5);
    s.CallsInProgress = 3;
    s.Queues.Counted = true;
    s.Queues.CountedAt = "2026-12-14 08:09:58";
  });
  const std::string after = Drawn(Dom());
  const std::map<int, TTile> tiles = Tiles(after);
  EXPECT_EQ(States(tiles),
            (std::map<int, std::string>{{0, "call"}, {1, "call"}, {2, "call"}, {3, "disabled"}}))
      << after;
  if (tiles.count(1)) {
    EXPECT_TRUE(Has(tiles.at(1).Html, "Dr. Zhang")) << tiles.at(1).Html;
  }
  EXPECT_TRUE(Has(after, ">3 / 4<")) << after;
  EXPECT_FALSE(Has(after, "counting...")) << after;
  for (const char* part : {"Radiology", "Recorder A", "/srv/in"})
    EXPECT_TRUE(Has(after, part)) << part << " in\n" << after;
}

TEST_F(StatusPage, KeepsTheLastFiguresUnderABannerWhenTheServerStopsAnswering) {
  {
    std::lock_guard guard(Lock);
    FailAfterFirst = true;
  }
  const std::string dom = Dom();
  EXPECT_TRUE(std::regex_search(dom, std::regex(R"(Server not answering since \d\d:\d\d:\d\d)")))
      << dom;
  EXPECT_TRUE(std::regex_search(dom, std::regex(R"(<body class="stale")"))) << dom;
  EXPECT_EQ(Tiles(dom).size(), 4u) << dom;
  EXPECT_TRUE(Has(dom, "Dr. M\xc3\xbcller")) << dom;
}

}  // namespace
}  // namespace sm
