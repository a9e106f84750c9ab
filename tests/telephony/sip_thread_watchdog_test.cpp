// The watchdog: deadline, RTP-inactivity and not-connected rules, channel
// resets in each waiting task, no-audio counting and bounce files.
#include <filesystem>

#include "tests/telephony/sip_thread_fixture.h"

namespace sm::test {
namespace {

// Describes one watchdog check on channel 1 after a task has been taken. It gives the clock
// advance and audio state, and then the operations, Term and immediate release that the first
// matching rule should produce.
struct WatchRow {
  const char* name;
  uint8_t task;
  bool connected;
  int64_t advanceMs;  // clock moved after the post (deadline is 5 minutes)
  bool rtpSilent;     // no RTP since the start
  std::vector<std::string> operations;
  int32_t term;      // Term after the check (posted default 4242)
  bool releasedNow;  // released at the next resume step, before any event
};

class WatchdogTable : public SipThreadTest, public ::testing::WithParamInterface<WatchRow> {};

// The test connects, posts, takes the task, delivers one RTP packet, and clears the recorded
// operations. It then moves the clock and runs one CheckChannel followed by one resume step.
TEST_P(WatchdogTable, AppliesTheFirstMatchingRule) {
  const WatchRow& row = GetParam();
  TSipSettings settings = DefaultSettings();
  // RtpInactivity is 60 here. The rows RecordRtpSilent (61'000 ms, stopped) and
  // RecordRtpWithinLimit (59'000 ms, not stopped) show that it counts seconds.
  settings.RtpInactivity = 60;
  settings.DtmfMethod = 2;
  Build(kChannels, settings);
  ASSERT_TRUE(Start());
  Connect(1);
  Post(1, row.task, 5, 4242);
  // ProcessIVRs takes the task without processing engine events, so nothing but the watchdog acts
  // on it afterwards.
  Sip->ProcessIVRs();
  // Not connected any more, without an idle event (which releases anyway).
  if (!row.connected) Ch(1).Connected.store(false);
  std::vector<uint8_t> packet(160, 0xFF);
  // The packet is delivered after the task is taken, so the inactivity time starts from here
  // rather than from the connect.
  Engine->DeliverRtp(1, 1, RTP_FMT_COMPANDED, packet);  // heard now
  // Clearing the operations leaves only those sent by CheckChannel for comparison with the row.
  Engine->ClearOperations();
  // The deadline is read before the clock moves, so a recording that is stopped can be shown to
  // get a deadline exactly one minute later.
  const int64_t deadline = Ch(1).DeadlineMs.load();
  Clock += row.advanceMs;
  // For silent rows, the only packet is the one delivered before the advance. In that case, the
  // whole advanceMs counts as inactivity.
  if (!row.rtpSilent && row.advanceMs > 0) {
    // Audio kept arriving all along.
    Engine->DeliverRtp(1, 1, RTP_FMT_COMPANDED, packet);
  }
  Sip->CheckChannel(1);
  // The resume step runs before any engine event. releasedNow therefore tells apart the rules that
  // release at once from those that only send a stop and wait for its idle status.
  Sip->ResumeSuspendedPendingThreads();
  EXPECT_EQ(Engine->Operations(), row.operations);
  EXPECT_EQ(Ch(1).Term.load(), row.term);
  EXPECT_EQ(Released(1), row.releasedNow);
  // Only a recording that is still connected and has been stopped moves its deadline. The
  // not-connected case is covered by the separate test that follows.
  if (row.task == SIPRecord && !row.operations.empty() && row.connected) {
    EXPECT_EQ(Ch(1).DeadlineMs.load(), deadline + kMsPerMinute) << "stop repeated each minute";
  }
}

// One millisecond past the five-minute deadline.
const int64_t kPast = 5 * kMsPerMinute + 1;
const std::string kStop1 = "SendStopAudio(1)";

INSTANTIATE_TEST_SUITE_P(
    Rows, WatchdogTable,
    ::testing::Values(
        WatchRow{"DigitsInTime", SIPDigits, true, 1000, false, {}, 4242, false},
        WatchRow{"DigitsTimeout", SIPDigits, true, kPast, false, {}, TIMEOUT_STOP, true},
        WatchRow{"DigitsLineOff", SIPDigits, false, 0, false, {}, LINE_OFF, true},
        WatchRow{"RecordInTime", SIPRecord, true, 1000, false, {}, 4242, false},
        WatchRow{"RecordTimeout", SIPRecord, true, kPast, false, {kStop1}, TIMEOUT_STOP, false},
        WatchRow{"RecordRtpSilent", SIPRecord, true, 61'000, true, {kStop1}, LINE_OFF, false},
        WatchRow{"RecordRtpWithinLimit", SIPRecord, true, 59'000, true, {}, 4242, false},
        WatchRow{"DisconnectTimeout",
                 SIPDisconnect,
                 true,
                 kPast,
                 false,
                 {"DropCall(1)"},
                 TIMEOUT_STOP,
                 true},
        WatchRow{
            "DisconnectLineOff", SIPDisconnect, false, 0, false, {"DropCall(1)"}, LINE_OFF, true},
        WatchRow{"PlayIsNotWatched", SIPPlay, true, kPast, false, {}, 4242, false},
        WatchRow{"SendStringIsNotWatched", SIPSendString, true, kPast, false, {}, 4242, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Losing the connection during a recording first sends a stop and sets LINE_OFF. The channel is
// released only after the stop's idle status has been processed and a resume step has run.
TEST_F(SipThreadTest, RecordNotConnectedIsStoppedWithLineOff) {
  ASSERT_TRUE(Start());
  Connect(1);
  Post(1, SIPRecord, 5);
  Sip->ProcessIVRs();
  std::vector<uint8_t> packet(160, 0xFF);
  Engine->DeliverRtp(1, 1, RTP_FMT_COMPANDED, packet);
  Ch(1).Connected.store(false);  // not by the idle event, which releases by itself
  Engine->ClearOperations();
  Sip->CheckChannel(1);
  EXPECT_EQ(Engine->Operations(), std::vector<std::string>{"SendStopAudio(1)"});
  EXPECT_EQ(Ch(1).Term.load(), LINE_OFF);
  Engine->ProcessGTAPIEvent();  // the stop's idle status
  Sip->ResumeSuspendedPendingThreads();
  EXPECT_TRUE(Released(1));
}

// A suspended channel with no task that is found not connected gets LINE_OFF. This is logged both
// in the channel log and in Warning.log, and the error count stays at 0.
TEST_F(SipThreadTest, CallerGoneDuringTheDigitPauseIsAWarningNotAnError) {
  ASSERT_TRUE(Start());
  Ch(2).IamSuspended.store(true);  // the two-second digit pause
  Sip->CheckChannel(2);
  EXPECT_EQ(Ch(2).Term.load(), LINE_OFF);
  EXPECT_EQ(Sip->ErrorCount(), 0) << "normal operation must not wear down the error limit";
  EXPECT_NE(SipLogText("SIP2 .log").find("ChannelTasks = SIPNone BUT Channel Not Connected"),
            std::string::npos);
  EXPECT_NE(ReadAll(Dir.Path() / "Logs/Warning.log").find("ChannelTasks = SIPNone"),
            std::string::npos);
}

// Describes one task that is reset while its wait is in progress. immediate is false for the audio
// tasks, which first send a stop.
struct ResetRow {
  const char* name;
  uint8_t task;
  bool immediate;  // released without waiting for an engine event
};

class ResetTable : public SipThreadTest, public ::testing::WithParamInterface<ResetRow> {};

TEST_P(ResetTable, ResetEndsTheWait) {
  const ResetRow& row = GetParam();
  ASSERT_TRUE(Start());
  Connect(0);
  Ch(0).SetRecordFileName("Current/c0.mlw");
  Ch(0).SetPlayFileName("PROMPTS/x.mlw");
  Post(0, row.task, 5);
  Sip->ProcessIVRs();
  Engine->ClearOperations();
  Ch(0).ResetFlag.store(RESET_REQUESTED);
  Sip->CheckChannel(0);
  // The reset is marked done within the same CheckChannel, whether or not the release waits for an
  // engine event.
  EXPECT_EQ(Ch(0).ResetFlag.load(), RESET_DONE);
  EXPECT_EQ(Released(0), row.immediate);
  if (!row.immediate) {
    EXPECT_EQ(Engine->Operations(), std::vector<std::string>{"SendStopAudio(0)"});
    Step();  // the stop's idle status
    // PlayRecord needs one more step than Play or Record before the release shows.
    if (row.task == SIPPlayRecord) Step();
    EXPECT_TRUE(Released(0));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ResetTable,
                         ::testing::Values(ResetRow{"Connect", SIPConnect, true},
                                           ResetRow{"Digits", SIPDigits, true},
                                           ResetRow{"Disconnect", SIPDisconnect, true},
                                           ResetRow{"SendString", SIPSendString, true},
                                           ResetRow{"Play", SIPPlay, false},
                                           ResetRow{"Record", SIPRecord, false},
                                           ResetRow{"PlayRecord", SIPPlayRecord, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reset that finds a task posted but not yet taken leaves it to
// ProcessIVR and carries the reset out at the next visit.
struct PostedRow {
  const char* name;
  uint8_t task;
  const char* operation;  // the engine operation ProcessIVR starts ("" none)
};

class ResetOfPostedTask : public SipThreadTest, public ::testing::WithParamInterface<PostedRow> {};

// The reset is requested while the task is only posted. CheckChannel must leave both the flag and
// the task alone until the next Step takes the task.
TEST_P(ResetOfPostedTask, WaitsUntilTheTaskIsTaken) {
  const PostedRow& row = GetParam();
  ASSERT_TRUE(Start());
  Connect(0);
  Ch(0).SetPlayFileName("PROMPTS/x.mlw");
  Post(0, row.task, 5);
  Ch(0).ResetFlag.store(RESET_REQUESTED);
  Sip->CheckChannel(0);
  EXPECT_FALSE(Released(0)) << "a posted task is never released before it is taken";
  EXPECT_EQ(Ch(0).ResetFlag.load(), RESET_REQUESTED);
  EXPECT_EQ(Ch(0).Task.load(), row.task);
  Step();
  if (*row.operation) {
    EXPECT_EQ(Engine->Count(row.operation), 1u);
  }
  // A taken SIPTerminated removes the channel from the table. A later CheckChannel on its old
  // block therefore leaves the reset flag at RESET_REQUESTED.
  if (row.task == SIPTerminated) {
    EXPECT_TRUE(Released(0));
    EXPECT_FALSE(Engine->Waiting(0));
    Ch(0).Task.store(SIPPlay);  // the channel's block is no longer in the table
    Sip->CheckChannel(0);
    EXPECT_EQ(Ch(0).ResetFlag.load(), RESET_REQUESTED);
    return;
  }
  // Now that the task is taken, the next visit carries out the reset. Two further steps are then
  // enough for the release.
  Sip->CheckChannel(0);
  EXPECT_EQ(Ch(0).ResetFlag.load(), RESET_DONE);
  Step();
  Step();
  EXPECT_TRUE(Released(0));
}

INSTANTIATE_TEST_SUITE_P(Rows, ResetOfPostedTask,
                         ::testing::Values(PostedRow{"Terminated", SIPTerminated, ""},
                                           PostedRow{"Disconnect", SIPDisconnect, "DropCall(0)"},
                                           PostedRow{"Play", SIPPlay, "PlayAudio(0,"},
                                           PostedRow{"Digits", SIPDigits, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first call's packet is two hours old when the second call starts a recording. The inactivity
// time must be measured from the new call, so CheckChannel sends no stop.
TEST_F(SipThreadTest, RtpInactivityClockStartsAgainWithEachCall) {
  ASSERT_TRUE(Start());
  Connect(1);
  std::vector<uint8_t> packet(160, 0xFF);
  Engine->DeliverRtp(1, 1, RTP_FMT_COMPANDED, packet);  // the first call's audio
  Engine->QueueCallIdle(1);
  Step();
  Wake(1);
  Clock += 2 * 3600 * 1000;  // the next call comes two hours later
  Ch(1).Connected.store(false);
  Connect(1);
  Post(1, SIPRecord, 90);
  Step();
  Sip->CheckChannel(1);
  EXPECT_EQ(Engine->Count("SendStopAudio(1)"), 1u) << "only the stop before the recording";
  EXPECT_FALSE(Released(1)) << "the new call has not been silent for RTP_INACTIVITY";
  EXPECT_EQ(SipLogText("SIP1 .log").find("ChannelRecordTimeout"), std::string::npos);
}

// The recording is stopped by the number of no-audio events, not by the clock. The limit is the
// data module's silence timeout times 60. One event short keeps the recording, and the last event
// sets TIMEOUT_STOP.
TEST_F(SipThreadTest, NoAudioForTheSilenceTimeoutStopsARecording) {
  ASSERT_TRUE(Start());
  Connect(0);
  Post(0, SIPRecord, 90);
  Step();
  const int limit = Data->SilenceTimeout("") * 60;
  for (int k = 0; k < limit - 1; ++k) Engine->QueueNoAudio(0);
  Step();
  EXPECT_EQ(Ch(0).NoAudioCount.load(), limit - 1);
  EXPECT_FALSE(Released(0));
  Engine->QueueNoAudio(0);
  Step();
  EXPECT_EQ(Ch(0).Term.load(), TIMEOUT_STOP);
  Step();  // the stop's idle status
  EXPECT_TRUE(Released(0));
}

// A file named Bounce followed by the channel number, in the data folder, resets that channel.
// After as many loop passes as there are channels, the file is removed, the Digits wait is
// released, the reset is done, and the bounce is logged.
TEST_F(SipThreadTest, BounceFileResetsItsChannel) {
  ASSERT_TRUE(Start());
  Connect(3);
  Post(3, SIPDigits, 5);
  Step();
  WriteAll(Dir.Path() / "Bounce3", "");
  for (int pass = 0; pass < kChannels; ++pass) Sip->LoopPass();
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "Bounce3"));
  EXPECT_TRUE(Released(3));
  EXPECT_EQ(Ch(3).ResetFlag.load(), RESET_DONE);
  EXPECT_NE(SipLogText().find("Bouncing Channel 3"), std::string::npos);
}

}  // namespace
}  // namespace sm::test
