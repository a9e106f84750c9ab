// The task table of ProcessIVR: every task, connected or not, with or
// without a key already in the buffer, and the release that follows.
#include "tests/telephony/sip_thread_fixture.h"

namespace sm::test {
namespace {

// Describes one task posted on channel 2 with a given connected state and buffer. It also gives
// the engine operations, the release and the Term expected after a single step.
struct IvrRow {
  const char* name;
  uint8_t task;
  bool connected;
  bool digitWaiting;
  std::vector<std::string> operations;  // in order, "<base>" for the base path
  bool released;
  int32_t term;  // expected Term (the posted default when unchanged)
};

class ProcessIvrTable : public SipThreadTest, public ::testing::WithParamInterface<IvrRow> {};

TEST_P(ProcessIvrTable, TakesTheTaskAndReleasesAsTheTableSays) {
  const IvrRow& row = GetParam();
  ASSERT_TRUE(Start());
  // The expected operation strings kStop, kRecord, kPlay and kTone name channel 2, so this index
  // must match them.
  const int i = 2;
  TChannelTask& ch = Ch(i);
  ch.Connected.store(row.connected);
  // The file names and start positions set here must agree with kRecord and kPlay. The expected
  // PlayAudio path spells the folder Prompts, under the temporary directory that replaces <base>.
  ch.SetRecordFileName("Current/c2.mlw");
  ch.StartRecordingPosition.store(1600);
  ch.SetPlayFileName("PROMPTS/Welcome.mlw");
  ch.StartPlaybackPosition.store(800);
  ch.SetSendString("123#");
  // A key already in the buffer makes Record, Play, PlayRecord and Digits end at once with
  // DIGIT_STOP. For Record, Play and PlayRecord, only the stop operation is sent first.
  if (row.digitWaiting) ch.AddDigit('5');
  // The last argument, 4242, is the Term that rows expect whenever the task leaves it unchanged.
  Post(i, row.task, 5, 4242);
  Step();

  std::vector<std::string> expected;
  // op is taken by value so that the replacement does not alter the shared row. The 6 is the
  // length of "<base>", and only its first occurrence is replaced.
  for (std::string op : row.operations) {
    const auto at = op.find("<base>");
    if (at != std::string::npos) op.replace(at, 6, Dir.Path().string());
    expected.push_back(op);
  }
  EXPECT_EQ(Engine->Operations(), expected);
  EXPECT_EQ(Released(i), row.released);
  EXPECT_EQ(ch.Term.load(), row.term);
  // Every row, including failing and not-connected ones, must leave Task at SIPNone.
  EXPECT_EQ(ch.Task.load(), SIPNone) << "the task is taken in any case";
  EXPECT_EQ(Sip->ErrorCount(), 0);
}

const std::string kStop = "SendStopAudio(2)";
const std::string kRecord = "RecordAudio(2,<base>/Current/c2.mlw,1600)";
const std::string kPlay = "PlayAudio(2,<base>/Prompts/Welcome.mlw,800)";
// PlayRecord is expected to stop any audio, start the recording, and then play the record tone
// from position 0, in that order.
const std::string kTone = "PlayAudio(2,<base>/Prompts/RecordTone.mlw,0)";

INSTANTIATE_TEST_SUITE_P(
    Rows, ProcessIvrTable,
    ::testing::Values(
        IvrRow{"ConnectWaitsForAnOffer", SIPConnect, false, false, {}, false, 4242},
        IvrRow{"RecordStarts", SIPRecord, true, false, {kStop, kRecord}, false, 4242},
        IvrRow{"RecordCanceledByKey", SIPRecord, true, true, {kStop}, true, DIGIT_STOP},
        IvrRow{"RecordNotConnected", SIPRecord, false, false, {}, true, 4242},
        IvrRow{"PlayStarts", SIPPlay, true, false, {kStop, kPlay}, false, 4242},
        IvrRow{"PlayCanceledByKey", SIPPlay, true, true, {kStop}, true, DIGIT_STOP},
        IvrRow{"PlayNotConnected", SIPPlay, false, false, {}, true, 4242},
        IvrRow{"DisconnectDrops", SIPDisconnect, true, false, {"DropCall(2)"}, false, 4242},
        IvrRow{"DisconnectNotConnected", SIPDisconnect, false, false, {}, true, 4242},
        IvrRow{"DigitsWait", SIPDigits, true, false, {}, false, 4242},
        IvrRow{"DigitsKeyWaiting", SIPDigits, true, true, {}, true, DIGIT_STOP},
        IvrRow{"DigitsNotConnected", SIPDigits, false, false, {}, true, 4242},
        IvrRow{"Terminated", SIPTerminated, true, false, {}, true, 4242},
        IvrRow{
            "PlayRecordStarts", SIPPlayRecord, true, false, {kStop, kRecord, kTone}, false, 4242},
        IvrRow{"PlayRecordCanceledByKey", SIPPlayRecord, true, true, {kStop}, true, DIGIT_STOP},
        IvrRow{"PlayRecordNotConnected", SIPPlayRecord, false, false, {}, true, 4242},
        IvrRow{"SendString", SIPSendString, true, false, {"SendDTMF(2,123#)"}, false, 4242},
        IvrRow{"SendStringNotConnected", SIPSendString, false, false, {}, true, 4242}),
    [](const auto& info) { return std::string(info.param.name); });

// Once SIPTerminated is taken, the channel's block is out of the table. A later post on it is
// neither taken nor released, and Task keeps SIPPlay.
TEST_F(SipThreadTest, TerminatedChannelLeavesTheTable) {
  ASSERT_TRUE(Start());
  Post(1, SIPTerminated);
  Step();
  EXPECT_TRUE(Released(1));
  // A later post on the old task block is no longer seen.
  Post(1, SIPPlay);
  Step();
  EXPECT_FALSE(Released(1));
  EXPECT_EQ(Ch(1).Task.load(), SIPPlay);
}

// 42 matches no task code. It is counted as one error and logged with its number, and the channel
// is left waiting.
TEST_F(SipThreadTest, UnknownTaskIsAnErrorAndNotReleased) {
  ASSERT_TRUE(Start());
  Post(0, 42);
  Step();
  EXPECT_FALSE(Released(0));
  EXPECT_EQ(Sip->ErrorCount(), 1);
  EXPECT_NE(SipLogText("SIP0 .log").find("ProcessIVR: SIPUnknown:Unknown[42]"), std::string::npos);
}

TEST_F(SipThreadTest, SuspendCountGapIsWarned) {
  ASSERT_TRUE(Start());
  Ch(0).Connected.store(true);
  // The stored count is 6, but the warning names 7, one above it.
  Ch(0).SuspendCount.store(6);  // the SIP thread last saw 0
  Post(0, SIPDigits, 5);
  Step();
  EXPECT_NE(
      SipLogText("SIP0 .log").find("LastSuspendCount[0] does not match ChannelSuspendCount[7]"),
      std::string::npos);
}

// The first part shows the sequence for a key during a Digits wait. The event marks WaitingTask as
// SIPResume, but the release comes only from ResumeSuspendedPendingThreads.
TEST_F(SipThreadTest, ReleaseTakesEffectAtTheNextResumeStepAndNeverForAPostedTask) {
  ASSERT_TRUE(Start());
  Connect(0);
  Post(0, SIPDigits, 5);
  // ProcessIVRs takes the posted task without a full Step, so the engine event and the resume step
  // can be driven one at a time.
  Sip->ProcessIVRs();
  Engine->QueueKey(0, '7');
  Engine->ProcessGTAPIEvent();
  EXPECT_FALSE(Released(0)) << "released only by ResumeSuspendedPendingThreads";
  EXPECT_EQ(Ch(0).WaitingTask.load(), SIPResume);
  Sip->ResumeSuspendedPendingThreads();
  EXPECT_TRUE(Released(0));
  EXPECT_EQ(Ch(0).Term.load(), DIGIT_STOP);
  EXPECT_EQ(Ch(0).Digits(), "7");

  // A release of a task that is only posted is dropped; the task still runs.
  Wake(0);
  Ch(0).FlushDigits();
  Post(0, SIPPlay);
  // ResumeThread here targets a task that is only posted and not yet taken. The following resume
  // step must therefore drop it and leave the SIPPlay to run.
  Sip->ResumeThread(0);
  Sip->ResumeSuspendedPendingThreads();
  EXPECT_FALSE(Released(0));
  Step();
  EXPECT_EQ(Engine->Count("PlayAudio(0,"), 1u);
}

// A ResumeThread that arrives after the wake finds no waiting task and leaves WaitingTask at
// SIPNone. The next resume step therefore releases nothing for the newly posted SIPPlay.
TEST_F(SipThreadTest, LateReleaseAfterTheChannelWokeDoesNotReleaseItsNextTask) {
  ASSERT_TRUE(Start());
  Connect(0);
  Post(0, SIPDigits, 5);
  Step();
  Engine->QueueKey(0, '1');
  Step();
  ASSERT_TRUE(Released(0));
  Wake(0);
  // An event for the finished wait arrives after the channel has woken.
  Sip->ResumeThread(0);
  EXPECT_EQ(Ch(0).WaitingTask.load(), SIPNone);
  Ch(0).FlushDigits();
  Post(0, SIPPlay);
  Sip->ResumeSuspendedPendingThreads();
  EXPECT_FALSE(Released(0));
}

}  // namespace
}  // namespace sm::test
