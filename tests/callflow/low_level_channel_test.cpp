// Channel threads against a running SIP thread: whole calls, the digit
// operations, play and record primitives, resets, the stop and errors.
#include <filesystem>

#include "tests/callflow/channel_fixture.h"
#include "util/case_path.h"

namespace sm::test {
namespace {

using namespace std::chrono_literals;

// Two calls in turn on one channel running the default script. Passing call to WaitOp makes the
// second pass wait for a second AnswerCall and DropCall, so matching the first call's operations
// again cannot satisfy it.
TEST_F(ChannelTest, CallIsAnsweredThenHungUpAndTheNextCallIsTaken) {
  AddChannel();
  Run();
  for (size_t call = 1; call <= 2; ++call) {
    Engine->QueueCallOffered(0);
    ASSERT_TRUE(WaitOp("AnswerCall(0)", call));
    ASSERT_TRUE(WaitOp("DropCall(0)", call)) << "no dialogue yet: the server hangs up";
  }
  EXPECT_TRUE(WaitUntil([&] { return BoardStatus(0) == 824; })) << "back to Idle";
  // Each answered call arms the connected channel once, so two calls give exactly two.
  EXPECT_EQ(Engine->Count("ArmConnectedChannel(0)"), 2u);
}

// Each case gets its own channel and call. StopAll then SetUp at the end of the loop give the next
// case a fresh fixture.
TEST_F(ChannelTest, GetDigitsEndsOnCountOrOnANonDigitKey) {
  struct Case {
    const char* keys;
    int count;
    bool pound;
    const char* digits;
    int last;
  };
  // Worked cases: "12#" with count 4 and no pound required ends early on '#', giving "12" with '#'
  // last. "1234#" with pound required collects four digits and then still takes the '#'. "98765"
  // with count 3 stops after '7', and "65" is never read.
  const Case cases[] = {{"12#", 4, false, "12", '#'},
                        {"1234#", 4, true, "1234", '#'},
                        {"98765", 3, false, "987", '7'}};
  for (const Case& c : cases) {
    // The script runs on the channel thread, so its result comes back through a promise; the get()
    // below blocks the test until the script sets it.
    std::promise<std::pair<std::string, int>> result;
    AddChannel([&](TScriptChannel& ch) {
      ch.IncomingCall();
      ch.SetRequirePound(c.pound);
      std::string digits;
      ch.GetDigits(c.count, digits, 20);
      result.set_value({digits, ch.LastDigit()});
      return 0;
    });
    Run();
    Engine->QueueCallOffered(0);
    // Keys are queued only after the call is connected, so none reach the engine before the
    // channel is armed for them.
    ASSERT_TRUE(WaitOp("ArmConnectedChannel(0)"));
    for (const char* k = c.keys; *k; ++k) Engine->QueueKey(0, *k);
    auto got = result.get_future().get();
    EXPECT_EQ(got.first, c.digits) << c.keys;
    EXPECT_EQ(got.second, c.last) << c.keys;
    StopAll();
    SetUp();
  }
}

TEST_F(ChannelTest, DigitWaitTimesOutUnlessDirectConnect) {
  // Runs once as a plain call and once as a direct call. Each pass reads two keys, so the second
  // read shows what the call does after the first read ended.
  for (bool direct : {false, true}) {
    std::promise<std::pair<int, int>> result;
    AddChannel([&](TScriptChannel& ch) {
      ch.IncomingCall();
      ch.SetDirectConnect(direct);
      int first = 0, second = 0;
      ch.GetDigit(first, false);
      ch.GetDigit(second, false);
      result.set_value({first, second});
      return 0;
    });
    Run();
    Engine->QueueCallOffered(0);
    ASSERT_TRUE(WaitOp("ArmConnectedChannel(0)"));
    // The clock jumps only once the channel is actually waiting for digits, so the time-out is
    // measured inside the wait and not passed before it begins.
    ASSERT_TRUE(WaitUntil([&] { return Channels[0]->SipTask().WaitingTask.load() == SIPDigits; }));
    // Clock is the fake time source each channel reads through the lambda given at attach. Moving
    // it forward passes the limit without sleeping.
    Clock += 6 * kMsPerMinute;  // past the 5-minute silence time-out
    auto future = result.get_future();
    if (direct) {
      // For a direct call the future must still be pending 200 ms after the jump, which shows the
      // time-out did not end the wait. The two queued keys then satisfy both reads.
      EXPECT_EQ(future.wait_for(200ms), std::future_status::timeout) << "a direct call waits on";
      Engine->QueueKey(0, '5');
      Engine->QueueKey(0, '6');
      EXPECT_EQ(future.get(), (std::pair<int, int>{'5', '6'}));
    } else {
      // The time-out gives no key, and every later read of the call LINE_OFF.
      EXPECT_EQ(future.get(), (std::pair<int, int>{NO_DIGIT, LINE_OFF}));
    }
    StopAll();
    SetUp();
  }
}

// The first GetDigit consumes the caller's '1'. The script then puts '9' straight into the SIP
// task's digit buffer, so PlayFile finds a key waiting and returns DIGIT_STOP without the engine
// being asked to play.
TEST_F(ChannelTest, KeyAlreadyInTheBufferSkipsThePlay) {
  std::promise<int> result;
  AddChannel([&](TScriptChannel& ch) {
    ch.IncomingCall();
    int key = 0;
    ch.GetDigit(key, true);  // waits for the first key
    ch.SipTask().AddDigit('9');
    result.set_value(ch.PlayFile("PROMPTS/Welcome.mlw", 0));
    return 0;
  });
  Run();
  Engine->QueueCallOffered(0);
  ASSERT_TRUE(WaitOp("ArmConnectedChannel(0)"));
  Engine->QueueKey(0, '1');
  EXPECT_EQ(result.get_future().get(), DIGIT_STOP);
  EXPECT_EQ(Engine->Count("PlayAudio"), 0u);
}

TEST_F(ChannelTest, NameTooLongForTheTaskIsAnErrorAndNothingRunsUnderTheOldName) {
  // 8 + 300 + 4 = 312 characters, over the 255 that each of the three operations checks.
  const std::string tooLong = "Current/" + std::string(300, 'x') + ".mlw";
  std::promise<std::pair<int, int>> result;
  AddChannel([&](TScriptChannel& ch) {
    ch.IncomingCall();
    // A first play and recording leave their names in the task block.
    ch.SipTask().SetPlayFileName("PROMPTS/Welcome.mlw");
    // These names stay in the task block. The test proves that a rejected name does not fall back
    // to them: there is no PlayAudio or RecordAudio, and no SendDTMF for the long string.
    ch.SipTask().SetRecordFileName("Current/R1.mlw");
    const int played = ch.PlayFile(tooLong, 0);
    int recorded = 0;
    ch.RecordVoiceFile(std::string(300, 'y'), 0xFFFF, false, 0, recorded);
    ch.SendString(std::string(300, '1'));
    result.set_value({played, recorded});
    return 0;
  });
  Run();
  Engine->QueueCallOffered(0);
  EXPECT_EQ(result.get_future().get(), (std::pair<int, int>{END_OF_FILE, DIGIT_STOP}));
  EXPECT_EQ(Engine->Count("PlayAudio"), 0u) << "no play of the previous prompt";
  EXPECT_EQ(Engine->Count("RecordAudio"), 0u) << "no recording into the previous file";
  EXPECT_EQ(Engine->Count("SendDTMF"), 0u);
  const std::string errors = ReadAll(Dir.Path() / "Logs/Solmerad.Err");
  // Each of the three operations must log its own error, not only the first one.
  for (const char* step :
       {"Chan[0]:ChannelPlayFileName:longer than 255",
        "Chan[0]:ChannelRecordFileName:longer than 255", "Chan[0]:SendString:longer than 255"})
    EXPECT_NE(errors.find(step), std::string::npos) << step << "\n" << errors;
}

TEST_F(ChannelTest, PlayVoiceFileReportsWhereThePlayEnded) {
  std::promise<std::pair<int, int64_t>> atEnd, stopped;
  AddChannel([&](TScriptChannel& ch) {
    ch.IncomingCall();
    int term = 0;
    int64_t end = 0;
    ch.PlayVoiceFile("Current/R1.mlw", term, end, -1);
    atEnd.set_value({term, end});
    ch.PlayVoiceFile("Current/R1.mlw", term, end, 8000);
    stopped.set_value({term, end});
    return 0;
  });
  Run();
  Engine->QueueCallOffered(0);
  // This result is read before any play end is queued, so the play given -1 must return by itself
  // with END_OF_FILE and position -1.
  EXPECT_EQ(atEnd.get_future().get(), (std::pair<int, int64_t>{END_OF_FILE, -1}));
  ASSERT_TRUE(WaitOp("PlayAudio(0,"));
  Engine->QueueKey(0, '2');  // every key stops a voice play
  EXPECT_EQ(stopped.get_future().get(), (std::pair<int, int64_t>{DIGIT_STOP, 8400}));
}

TEST_F(ChannelTest, RecordingAppendsOrCreatesTheFile) {
  // An existing 800-byte file. A record given -1 appends to it, so the engine's RecordAudio must
  // carry 800 as the offset.
  test::WriteAll(Dir.Path() / "Current" / "c0.mlw", std::string(800, '\xFF'));
  std::promise<int> appended, created;
  AddChannel([&](TScriptChannel& ch) {
    ch.IncomingCall();
    int term = 0;
    ch.RecordVoiceFile("c0.mlw", 0xFFFF, false, -1, term);
    appended.set_value(term);
    ch.RecordVoiceFile("new.mlw", 0xFFFF, false, 0, term);
    created.set_value(term);
    return 0;
  });
  Run();
  Engine->QueueCallOffered(0);
  const std::string base = Dir.Path().string();
  ASSERT_TRUE(WaitOp("RecordAudio(0,", 1));
  EXPECT_EQ(Engine->OperationsStartingWith("RecordAudio(0,").back(),
            "RecordAudio(0," + base + "/Current/c0.mlw,800)")
      << "appends at the file's size";
  // Ends the appending recording; the script sees DIGIT_STOP.
  Engine->QueueRecordEnd(0, 160);
  EXPECT_EQ(appended.get_future().get(), DIGIT_STOP);

  ASSERT_TRUE(WaitOp("RecordAudio(0,", 2));
  // The caller hangs up before any audio. The record still returns LINE_OFF and the new file must
  // exist, so creating the file does not depend on audio arriving.
  Engine->QueueCallIdle(0);  // the caller hangs up before any audio
  EXPECT_EQ(created.get_future().get(), LINE_OFF);
  EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "Current" / "new.mlw"));
}

// A channel that shows whether its last recording could be written.
class TRecordingChannel : public TScriptChannel {
 public:
  using TScriptChannel::TScriptChannel;
  // Exposes the inherited RecordFailed_ flag so the script can read it right after each recording.
  bool RecordFailed() const { return RecordFailed_; }
};

// The engine stops a recording whose file cannot be written and says so
// before its idle status: the channel comes back knowing it, the error
// names the file, and the mark belongs to that recording only.
TEST_F(ChannelTest, RecordingThatCouldNotBeWrittenIsMarkedForThatRecordingOnly) {
  // What the engine wrote before the disk was full.
  test::WriteAll(Dir.Path() / "Current" / "c0.mlw", std::string(3200, '\x55'));
  // failed carries the flag and position after the overwrite. next carries the flag after a
  // following plain recording, which must be false.
  std::promise<std::pair<bool, int64_t>> failed;
  std::promise<bool> next;
  Attach(std::make_unique<TRecordingChannel>(
      *Data, 0, [this] { return Clock.load(); },
      [&](TScriptChannel& script) {
        auto& ch = static_cast<TRecordingChannel&>(script);
        ch.IncomingCall();
        int term = 0;
        int64_t position = 0;
        ch.OverwriteVoiceFile("c0.mlw", 0xFFFF, 0, false, position, term);
        failed.set_value({ch.RecordFailed(), position});
        ch.RecordVoiceFile("c0.mlw", 0xFFFF, false, -1, term);
        next.set_value(ch.RecordFailed());
        return 0;
      }));
  Run();
  Engine->QueueCallOffered(0);
  ASSERT_TRUE(WaitOp("RecordAudio(0,", 1));
  // The error comes before the record end. The channel has to keep it until the end status
  // arrives, and the 3200 bytes reported become the position.
  Engine->QueueRecvError(0, GT_ERR_RECORD_AUDIO_FAILED);
  Engine->QueueRecordEnd(0, 3200);
  EXPECT_EQ(failed.get_future().get(), (std::pair<bool, int64_t>{true, 3200}))
      << "what was written is where the dictation goes on";
  ASSERT_TRUE(WaitOp("RecordAudio(0,", 2));
  Engine->QueueRecordEnd(0, 800);
  EXPECT_FALSE(next.get_future().get());
  const std::string errors = ReadAll(Dir.Path() / "Logs/Solmerad.Err");
  const std::string logged = "Chan[0]:RecordFileX: Recording could not be written:Current/c0.mlw";
  EXPECT_NE(errors.find(logged), std::string::npos) << errors;
  // find equals rfind only when the message occurs exactly once.
  EXPECT_EQ(errors.find(logged), errors.rfind(logged)) << "logged once";
}

TEST_F(ChannelTest, NoAudioWarnsThenHaltsTheDictation) {
  std::promise<int> warned, halted;
  AddChannel([&](TScriptChannel& ch) {
    ch.IncomingCall();
    // Limits 10 and 15. The first recording gets 12 no-audio events: past 10 it warns, but 12 < 15
    // does not halt. The second gets 15, which reaches the halt. Together these give one warning
    // and one fatal error today.
    ch.SetNoAudioLimits(10, 15);
    int term = 0;
    ch.RecordVoiceFile("c0.mlw", 0xFFFF, false, 0, term);
    warned.set_value(ch.Halted() ? 1 : 0);
    ch.RecordVoiceFile("c0.mlw", 0xFFFF, false, 0, term);
    halted.set_value(ch.Halted() ? 1 : 0);
    return 0;
  });
  Run();
  Engine->QueueCallOffered(0);
  size_t records = 0;
  // records counts RecordAudio operations, so each pass waits for its own recording before queuing
  // events.
  for (auto [n, promise] : {std::pair{12, &warned}, std::pair{15, &halted}}) {
    ASSERT_TRUE(WaitOp("RecordAudio(0,", ++records));
    for (int k = 0; k < n; ++k) Engine->QueueNoAudio(0);
    Engine->QueueRecordEnd(0, 0);
    EXPECT_EQ(promise->get_future().get(), n >= 15 ? 1 : 0);
  }
  EXPECT_EQ(Data->ErrorSnapshot().Warnings, 1);
  EXPECT_EQ(Data->FatalErrorsToday(), 1);
}

TEST_F(ChannelTest, BounceFileEndsTheCallAndTheChannelTakesTheNext) {
  AddChannel([](TScriptChannel& ch) {
    ch.IncomingCall();
    int key = 0;
    // The loop never returns, so the only way out of the call is the reset.
    for (;;) ch.GetDigit(key, true);  // only a reset ends this call
    return 0;
  });
  Run();
  Engine->QueueCallOffered(0);
  ASSERT_TRUE(WaitUntil([&] { return Channels[0]->SipTask().WaitingTask.load() == SIPDigits; }));
  // Writing Bounce0 resets the channel. The call is dropped and the file removed, the next call is
  // answered, and no error is counted.
  test::WriteAll(Dir.Path() / "Bounce0", "");
  ASSERT_TRUE(WaitOp("DropCall(0)"));
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "Bounce0"));
  Engine->QueueCallOffered(0);
  ASSERT_TRUE(WaitOp("AnswerCall(0)", 2)) << "the channel took its next call";
  EXPECT_EQ(Data->ErrorSnapshot().Errors, 0) << "a reset is not an error";
}

// A stop whose reset the channel used up between two calls leaves it told
// to end while it waits for the next call: it ends without one.
TEST_F(ChannelTest, AChannelToldToEndWaitsForNoCall) {
  AddChannel([](TScriptChannel& ch) {
    ch.IncomingCall();
    return 0;
  });
  Run();
  // The channel is waiting for a call with none queued. Terminate alone must let it finish.
  ASSERT_TRUE(WaitUntil([&] { return Channels[0]->SipTask().WaitingTask.load() == SIPConnect; }));
  Channels[0]->Terminate();
  EXPECT_TRUE(WaitUntil([&] { return Channels[0]->Finished(); }));
}

TEST_F(ChannelTest, StopDuringACallPlaysTheShutdownPromptThenHangsUp) {
  AddChannel([](TScriptChannel& ch) {
    ch.IncomingCall();
    int key = 0;
    for (;;) ch.GetDigit(key, true);
    return 0;
  });
  Run();
  Engine->QueueCallOffered(0);
  ASSERT_TRUE(WaitUntil([&] { return Channels[0]->SipTask().WaitingTask.load() == SIPDigits; }));
  Channels[0]->Terminate();
  // A stop plus a reset during a digit wait. The shutdown prompt is played, and only after its
  // play end is queued does the call drop and the thread end.
  Channels[0]->RequestReset();
  ASSERT_TRUE(WaitOp("PlayAudio(0,"));
  EXPECT_NE(Engine->OperationsStartingWith("PlayAudio(0,").front().find("SYSTEM_SHUTDOWN.MLW"),
            std::string::npos);
  Engine->QueuePlayEnd(0, 16000);
  ASSERT_TRUE(WaitOp("DropCall(0)"));
  // Blocks until the channel thread has ended.
  Channels[0]->WaitFor();  // ends after its final task is accepted
  EXPECT_TRUE(Channels[0]->Finished());
}

TEST_F(ChannelTest, FailingCallsAreCountedAndTheChannelGoesOn) {
  AddChannel([](TScriptChannel& ch) -> int {
    ch.IncomingCall();
    // Each call fails after it is connected. The channel hangs up, counts one error per call,
    // writes its per-channel error log and takes the next call.
    throw std::runtime_error("dialogue broke");
  });
  Run();
  for (size_t call = 1; call <= 2; ++call) {
    Engine->QueueCallOffered(0);
    ASSERT_TRUE(WaitOp("DropCall(0)", call)) << "hung up after the failure";
  }
  EXPECT_TRUE(WaitUntil([&] { return Data->ErrorSnapshot().Errors == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return FileExists(Dir.Path() / "Logs" / "chan0Err.log"); }));
}

TEST_F(ChannelTest, ChannelsStopEvenWhenTheSipThreadIsGone) {
  AddChannel();
  AddChannel();
  Run();
  // Waits for channel 1 to be waiting for a call. The SIP thread is then stopped and joined before
  // the channels are told to end.
  ASSERT_TRUE(WaitUntil([&] { return Channels[1]->SipTask().WaitingTask.load() == SIPConnect; }));
  Sip->Terminate();
  Sip->WaitFor();
  for (auto& c : Channels) c->Terminate();
  for (auto& c : Channels) c->WaitFor();  // would hang if they waited for the SIP thread
  for (auto& c : Channels) EXPECT_TRUE(c->Finished());
}

TEST_F(ChannelTest, ManyChannelsTakeCallsAtOnce) {
  constexpr int kCount = 24;
  for (int n = 0; n < kCount; ++n) AddChannel();
  Run();
  for (int n = 0; n < kCount; ++n) Engine->QueueCallOffered(n);
  // All 24 DropCalls must arrive, and each channel must drop exactly once, so no call is served
  // twice or lost.
  ASSERT_TRUE(WaitOp("DropCall(", kCount));
  for (int n = 0; n < kCount; ++n)
    EXPECT_EQ(Engine->Count("DropCall(" + std::to_string(n) + ")"), 1u);
}

}  // namespace
}  // namespace sm::test
