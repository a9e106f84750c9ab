// What the status page, the metrics and systemd's status line make of a
// snapshot, and when the watchdog stops being fed.
#include <gtest/gtest.h>

#include <regex>

#include "service/service_watch.h"
#include "service/status_json.h"
#include "service/status_metrics.h"
#include "support/status_formats.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

// Two channels in a call, one of them an author typed in UTF-8 and a
// caller whose display name tries to break out of every format.
TStatusSnapshot BusySnapshot() {
  TStatusSnapshot s;
  s.Server = "voice1";
  s.Status = "Running";
  s.Started = "2026-12-14 08:00:00";
  s.Channels = 3;
  s.CallsInProgress = 2;
  s.CallsAnswered = 7;
  s.Jobs.DictJobs = 5;
  s.Jobs.DToday = 2;
  s.Errors = 1;
  s.LastError = "Export failed:\x1b[2J \"quoted\" \\ back";
  s.LastErrorAt = "08:05:00";
  s.Registrations = {{0, "Success @ 12/14/2026 8:00:01 AM"}, {3, "Failed @ 12/14/2026 8:00:02 AM"}};
  for (int n = 0; n < 3; ++n) {
    TChannelStatus tile;
    tile.Channel = n;
    tile.Board.Port = n + 1;
    tile.Board.StatusText = n == 2 ? "Idle" : "Recording";
    if (n < 2) {
      tile.State = TChannelState::InCall;
      tile.CallSeconds = 61 * (n + 1);
    }
    s.Board.push_back(tile);
  }
  s.Board[0].Board.AuthorName = "Dr M\xc3\xbcller";  // UTF-8
  s.Board[0].Board.JobID = 1101;
  s.Board[1].Board.AuthorName = "Dr M\xfcller";  // the same name in Latin-1
  s.Board[1].Board.Caller = "\"</script><b>x\" <sip:4711@10.0.0.5>\n";
  s.Queues.Counted = true;
  s.Queues.Partitions = {{1, "General \"Hospital\"", 3, 1, 7}};
  s.Queues.Folders = {{"import", 0, "Recorders", "/srv/in", true, 2},
                      {"export", 4, "Transcription", "/srv/out", false, 0}};
  s.Queues.JobStoreFreeBytes = 123456789;
  return s;
}

TEST(StatusJson, IsValidAsciiJsonWithEveryTextEscaped) {
  const std::string json = StatusJson(BusySnapshot());
  EXPECT_EQ(test::JsonProblems(json), "") << json;
  for (char c : json) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << json;
  // Both spellings of the name come out as the same character.
  EXPECT_NE(json.find("\"author\":\"Dr M\\u00fcller\",\"authorId\":\"\",\"subject\":\"\","
                      "\"partition\":null,\"job\":1101"),
            std::string::npos)
      << json;
  EXPECT_NE(json.rfind("\"Dr M\\u00fcller\""), json.find("\"Dr M\\u00fcller\""));
  EXPECT_NE(json.find("\\u001b[2J \\\"quoted\\\" \\\\ back"), std::string::npos) << json;
  EXPECT_NE(json.find("\"caller\":\"\\\"</script><b>x\\\" <sip:4711@10.0.0.5>\\u000a\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"state\":\"call\",\"status\":\"Recording\""), std::string::npos);
  EXPECT_NE(json.find("\"seconds\":122"), std::string::npos);
  EXPECT_NE(json.find("{\"account\":3,\"registration\":\"Failed @ 12/14/2026 8:00:02 AM\","
                      "\"registered\":false}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"waiting\":3,\"inProgress\":1,\"doneToday\":7"), std::string::npos);
  EXPECT_NE(json.find("\"jobStoreFreeBytes\":123456789"), std::string::npos);
}

TEST(StatusJson, AnEmptySnapshotIsStillValid) {
  const std::string json = StatusJson(TStatusSnapshot{});
  EXPECT_EQ(test::JsonProblems(json), "") << json;
  EXPECT_NE(json.find("\"jobStoreFreeBytes\":null"), std::string::npos);
  EXPECT_NE(json.find("\"board\":[]"), std::string::npos);
}

TEST(StatusMetrics, FollowTheFormatAndCarryTheSnapshot) {
  const std::string metrics = StatusMetrics(BusySnapshot());
  EXPECT_EQ(test::PrometheusProblems(metrics), "") << metrics;
  for (const char* line :
       {"solmerad_up 1\n", "solmerad_calls_in_progress 2\n", "solmerad_calls_answered_total 7\n",
        "solmerad_jobs_dictated_total 5\n", "solmerad_errors_total 1\n",
        "solmerad_sip_registration_up{account=\"0\"} 1\n",
        "solmerad_sip_registration_up{account=\"3\"} 0\n",
        "solmerad_channel_state{channel=\"1\",state=\"call\"} 1\n",
        "solmerad_channel_state{channel=\"1\",state=\"idle\"} 0\n",
        "solmerad_channel_state{channel=\"2\",state=\"idle\"} 1\n",
        "solmerad_jobs_waiting{partition=\"1\"} 3\n",
        "solmerad_folder_files{kind=\"import\",slot=\"0\"} 2\n",
        "solmerad_job_store_free_bytes 123456789\n"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line << " in\n" << metrics;
  // Four states per channel, exactly one of them set.
  const std::regex set("channel=\"0\",state=\"\\w+\"\\} 1");
  EXPECT_EQ(std::distance(std::sregex_iterator(metrics.begin(), metrics.end(), set),
                          std::sregex_iterator()),
            1);
}

TEST(StatusMetrics, BeforeTheFirstCountTheQueuesAreLeftOut) {
  TStatusSnapshot s = BusySnapshot();
  s.Queues = TQueueStatus{};
  s.Status = "SIP Stopped";
  const std::string metrics = StatusMetrics(s);
  EXPECT_EQ(test::PrometheusProblems(metrics), "") << metrics;
  EXPECT_EQ(metrics.find("solmerad_jobs_waiting"), std::string::npos);
  EXPECT_EQ(metrics.find("solmerad_job_store_free_bytes"), std::string::npos);
  EXPECT_NE(metrics.find("solmerad_up 0\n"), std::string::npos);
}

TEST(ServiceStatusLine, SaysStateCallsAndTheLastError) {
  TStatusSnapshot s = BusySnapshot();
  s.LastError = "Export failed";
  EXPECT_EQ(ServiceStatusLine(s),
            "Running: 2 of 3 channels in a call, 7 calls answered; 1 errors, the last at "
            "08:05:00: Export failed");
  s.Errors = 0;
  EXPECT_EQ(ServiceStatusLine(s), "Running: 2 of 3 channels in a call, 7 calls answered");
}

TEST(TurnWatch, FeedsOnlyWhileTheCountGrowsWithinTheWindow) {
  const TTurnWatch::Clock::time_point t0{};
  TTurnWatch watch(10s);
  struct Step {
    std::chrono::seconds at;
    std::optional<uint64_t> turns;
    bool turning;
  } steps[] = {
      {0s, 5, true},               // the first look starts the window
      {9s, 5, true},               // still within it
      {11s, 5, false},             // stuck past the window
      {12s, 6, true},              // turning again
      {21s, 6, true},              //
      {23s, std::nullopt, false},  // the thread has gone
      {24s, 6, true},              // a new thread (after the gone one) starts afresh
  };
  for (const Step& step : steps)
    EXPECT_EQ(watch.Turning(step.turns, t0 + step.at), step.turning) << step.at.count() << " s";
}

}  // namespace
}  // namespace sm
