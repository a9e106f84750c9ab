// The engine's events: calls offered, connected and gone, the pending-call
// states, audio status, registration, and events for unknown channels.
#include "tests/telephony/sip_thread_fixture.h"

namespace sm::test {
namespace {

TEST_F(SipThreadTest, OfferToAWaitingChannelIsAnsweredAndReleasedWhenConnected) {
  ASSERT_TRUE(Start());
  Post(1, SIPConnect);
  Step();
  Engine->QueueCallOffered(1, "sip:1001@pbx", "sip:500@srv", "10.0.0.5", "10.0.0.9:5060",
                           "10.0.0.9", 5062);
  Step();
  EXPECT_EQ(Engine->Operations(), std::vector<std::string>{"AnswerCall(1)"});
  EXPECT_FALSE(Released(1)) << "released only when the call connects";
  Engine->QueueCallConnected(1);
  Step();
  EXPECT_TRUE(Released(1));
  EXPECT_TRUE(Ch(1).Connected.load());
  EXPECT_EQ(Engine->Count("ArmConnectedChannel(1)"), 1u);
  const TCallTexts offer = Ch(1).TakeOffer();
  EXPECT_EQ(offer.Caller, "sip:1001@pbx");
  EXPECT_EQ(offer.Callee, "sip:500@srv");
  EXPECT_EQ(offer.DestAddr, "10.0.0.5");
  EXPECT_EQ(offer.ViaAddr, "10.0.0.9:5060");
  EXPECT_EQ(offer.FromIP, "10.0.0.9");
  EXPECT_NE(SipLogText("SIP1 .log").find("IPAddr: 10.0.0.9:5062"), std::string::npos);
}

TEST_F(SipThreadTest, OfferToABusyChannelIsRefusedWithoutAnswer) {
  ASSERT_TRUE(Start());
  Connect(0);
  Post(0, SIPDigits, 5);
  Step();
  Engine->QueueCallOffered(0);
  Step();
  EXPECT_EQ(Engine->Count("AnswerCall"), 0u);
  EXPECT_EQ(Engine->Count("DropCall(0)"), 1u) << "the offered call gets a final answer";
  EXPECT_TRUE(Released(0));
  EXPECT_FALSE(Ch(0).Connected.load());
  EXPECT_NE(SipLogText("SIP0 .log")
                .find("ERROR - REFUSING to Answer Call: Another call already in progress"),
            std::string::npos);
}

// Pending-call states: an offer while the channel is between calls.
TEST_F(SipThreadTest, PendingCallConnectedBeforeTheChannelAsksIsReleasedAtOnce) {
  ASSERT_TRUE(Start());
  // Channel 3 is running (finishing its last call), not waiting for a call.
  Engine->QueueCallOffered(3);
  Step();
  EXPECT_EQ(Engine->Count("AnswerCall(3)"), 2u) << "answered at once, twice";
  EXPECT_EQ(Sip->PendingCall(3), 2);
  Engine->QueueCallConnected(3);
  Step();
  EXPECT_EQ(Sip->PendingCall(3), 1);
  EXPECT_EQ(Engine->Count("ArmConnectedChannel(3)"), 1u);
  EXPECT_FALSE(Ch(3).Connected.load());

  Post(3, SIPConnect);
  Step();
  EXPECT_TRUE(Released(3));
  EXPECT_TRUE(Ch(3).Connected.load());
  EXPECT_EQ(Sip->PendingCall(3), 0);
}

TEST_F(SipThreadTest, PendingCallConnectedAfterTheChannelAsksReleasesOnTheConnectedEvent) {
  ASSERT_TRUE(Start());
  Engine->QueueCallOffered(3);
  Step();
  ASSERT_EQ(Sip->PendingCall(3), 2);
  Post(3, SIPConnect);
  Step();
  EXPECT_EQ(Sip->PendingCall(3), 0);
  EXPECT_FALSE(Released(3));
  Engine->QueueCallConnected(3);
  Step();
  EXPECT_TRUE(Released(3));
  EXPECT_TRUE(Ch(3).Connected.load());
}

TEST_F(SipThreadTest, PendingCallThatGoesIdleIsForgotten) {
  ASSERT_TRUE(Start());
  Engine->QueueCallOffered(3);
  Engine->QueueCallConnected(3);
  Step();
  ASSERT_EQ(Sip->PendingCall(3), 1);
  Engine->QueueCallIdle(3);
  Step();
  EXPECT_EQ(Sip->PendingCall(3), 0);
  Post(3, SIPConnect);
  Step();
  EXPECT_FALSE(Released(3)) << "waits for a new call";
}

TEST_F(SipThreadTest, ConnectedEventOutsideAConnectIsAnError) {
  ASSERT_TRUE(Start());
  Connect(0);
  Post(0, SIPDigits, 5);
  Step();
  Engine->QueueCallConnected(0);
  Step();
  EXPECT_EQ(Sip->ErrorCount(), 1);
  EXPECT_TRUE(Released(0));
  EXPECT_FALSE(Ch(0).Connected.load());
}

TEST_F(SipThreadTest, IdleDuringADigitWaitReleasesWithLineOff) {
  ASSERT_TRUE(Start());
  Connect(0);
  Post(0, SIPDigits, 5);
  Step();
  Engine->QueueCallIdle(0);
  Step();
  EXPECT_TRUE(Released(0));
  EXPECT_EQ(Ch(0).Term.load(), LINE_OFF);
  EXPECT_FALSE(Ch(0).Connected.load());
}

TEST_F(SipThreadTest, SendStringWaitsUntilTheCallerHangsUp) {
  ASSERT_TRUE(Start());
  Connect(0);
  Ch(0).SetSendString("99");
  Post(0, SIPSendString);
  Step();
  Engine->QueueKey(0, '1');
  Step();
  EXPECT_FALSE(Released(0)) << "keys do not end it";
  Engine->QueueCallIdle(0);
  Step();
  EXPECT_TRUE(Released(0));
}

struct AudioRow {
  const char* name;
  uint8_t waiting;
  int resType;
  int status;
  bool released;
  uint8_t waitingAfter;  // when not released
};

class AudioStatusTable : public SipThreadTest, public ::testing::WithParamInterface<AudioRow> {};

TEST_P(AudioStatusTable, IdleStatusEndsTheRightWait) {
  const AudioRow& row = GetParam();
  ASSERT_TRUE(Start());
  Connect(1);
  Ch(1).SetRecordFileName("Current/c1.mlw");
  Post(1, row.waiting);
  Step();
  Engine->QueueAudioStatus(1, row.resType, row.status, 4000);
  Step();
  EXPECT_EQ(Released(1), row.released);
  if (!row.released) {
    EXPECT_EQ(Ch(1).WaitingTask.load(), row.waitingAfter);
  }
  if (row.released && row.waiting == SIPPlay) {
    EXPECT_EQ(Ch(1).PlayPosition.load(), 4000);
  }
  if (row.resType == RES_RECORD && row.status == AUDIO_IDLE && row.waiting != SIPPlay) {
    EXPECT_EQ(Ch(1).RecordPosition.load(), 4000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AudioStatusTable,
    ::testing::Values(
        AudioRow{"PlayEnds", SIPPlay, RES_PLAY, AUDIO_IDLE, true, 0},
        AudioRow{"PlayWrongResource", SIPPlay, RES_RECORD, AUDIO_IDLE, false, SIPPlay},
        AudioRow{"PlayStillPlaying", SIPPlay, RES_PLAY, AUDIO_PLAY, false, SIPPlay},
        AudioRow{"RecordEnds", SIPRecord, RES_RECORD, AUDIO_IDLE, true, 0},
        AudioRow{"RecordWrongResource", SIPRecord, RES_PLAY, AUDIO_IDLE, false, SIPRecord},
        AudioRow{"ToneEndsRecordingGoesOn", SIPPlayRecord, RES_PLAY, AUDIO_IDLE, false, SIPRecord},
        AudioRow{"RecordEndsBeforeTone", SIPPlayRecord, RES_RECORD, AUDIO_IDLE, false, SIPPlay}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SipThreadTest, RecordEndingBeforeTheToneWaitsForTheTone) {
  ASSERT_TRUE(Start());
  Connect(1);
  Post(1, SIPPlayRecord, 90);
  Step();
  Engine->QueueRecordEnd(1, 320);
  Step();
  EXPECT_FALSE(Released(1));
  Engine->QueuePlayEnd(1, 2000);
  Step();
  EXPECT_TRUE(Released(1));
  EXPECT_EQ(Ch(1).RecordPosition.load(), 320);
  EXPECT_NE(SipLogText("SIP1 .log").find("Record finished before \"bong\""), std::string::npos);
}

TEST_F(SipThreadTest, RefusedRecordingStartsNoToneToEndTheNextPlay) {
  ASSERT_TRUE(Start());
  Connect(1);
  TScriptedSipEngine::TBehaviour refuse;
  refuse.RecordResult = GT_ERR_RECORD_AUDIO_FAILED;
  Engine->SetBehaviour(refuse);
  Post(1, SIPPlayRecord, 90);
  Step();
  ASSERT_TRUE(Released(1)) << "a refused recording releases the channel at once";
  EXPECT_EQ(Engine->Count("PlayAudio(1,"), 0u) << "no record tone without a recording";
  // The channel goes on to play a prompt: only that play's end releases it.
  Wake(1);
  Engine->SetBehaviour({});
  Post(1, SIPPlay);
  Step();
  Step();
  EXPECT_FALSE(Released(1));
}

TEST_F(SipThreadTest, EventHandlersTraceTheirReadOfTheWaitingTask) {
  WriteAll(Dir.Path() / "Debug.log", "");  // switches the trace on
  ASSERT_TRUE(Start());
  Post(2, SIPConnect);
  Step();
  Engine->QueueCallOffered(2);
  Step();
  EXPECT_NE(ReadAll(Dir.Path() / "Debug.log").find("TSIP.GetWaitingTask[2]"), std::string::npos);
}

TEST_F(SipThreadTest, RegistrationResultIsPublished) {
  ASSERT_TRUE(Start());
  Engine->QueueRegStatus(0, 1, 1700000000);
  Engine->QueueRegStatus(4, 0, 1700000000);
  Engine->QueueRegStatus(12, 1, 1700000000);  // no such account: ignored
  Step();
  std::lock_guard guard(Data->Locks.ChannelLock);
  EXPECT_EQ(Data->Shared.SipRegistration[0].rfind("Success @ ", 0), 0u);
  EXPECT_EQ(Data->Shared.SipRegistration[4].rfind("Failed @ ", 0), 0u);
  // "hh:mm:ss mm/dd/yy"
  EXPECT_EQ(Data->Shared.SipRegistration[0].size(),
            std::string("Success @ 12:00:00 01/02/26").size());
}

TEST_F(SipThreadTest, EventsForChannelsWithoutAThreadAreLoggedAndIgnored) {
  ASSERT_TRUE(Start());
  for (int chan : {-1, 4, 100, 5000}) {
    Engine->QueueCallOffered(chan);
    Engine->QueueCallConnected(chan);
    Engine->QueueKey(chan, '1');
    Engine->QueueAudioStatus(chan, RES_PLAY, AUDIO_IDLE, 0);
    Engine->QueueNoAudio(chan);
    Engine->QueueCallIdle(chan);
    std::vector<uint8_t> packet(160, 0x55);
    Engine->DeliverRtp(chan, 1, RTP_FMT_COMPANDED, packet);
  }
  Step();
  EXPECT_EQ(Engine->Count("AnswerCall"), 0u);
  EXPECT_EQ(Engine->Count("DropCall"), 4u) << "each offer refused";
  EXPECT_EQ(Sip->ErrorCount(), 0);
  EXPECT_NE(SipLogText().find("ChanID[5000] > Channels[4]"), std::string::npos);
}

TEST_F(SipThreadTest, EngineErrorsAreLoggedByName) {
  ASSERT_TRUE(Start());
  Engine->QueueRecvError(2, 100012);
  Engine->QueueRecvError(2, 100037);
  Engine->QueueRecvError(2, 123);
  Step();
  EXPECT_EQ(Sip->ErrorCount(), 2) << "CHANNEL_NOT_IN_CONNECTED is only noted";
  const std::string log = SipLogText("SIP2 .log");
  EXPECT_NE(log.find("SIPRecvError: Got ErrCode: CHANNEL_NOT_IN_CONNECTED"), std::string::npos);
  EXPECT_NE(log.find("SIPRecvError: GT_ERR_PLAY_AUDIO_FAILED[100037]"), std::string::npos);
  EXPECT_NE(log.find("SIPRecvError: Unknown GT Error[123]"), std::string::npos);
}

}  // namespace
}  // namespace sm::test
