// Keys: when each DTMF method accepts a key, and what a key does to each
// kind of wait.
#include "tests/telephony/sip_thread_fixture.h"

namespace sm::test {
namespace {

struct DtmfRow {
  const char* name;
  int method;
  int minMs;
  uint32_t heldMs;
  bool afterDown;  // key in the buffer after the key-down
  bool afterUp;    // key in the buffer after the key-up
};

class DtmfMethodTable : public SipThreadTest, public ::testing::WithParamInterface<DtmfRow> {};

TEST_P(DtmfMethodTable, KeyIsAcceptedAtTheRightEdge) {
  const DtmfRow& row = GetParam();
  TSipSettings settings = DefaultSettings();
  settings.DtmfMethod = row.method;
  settings.MinDtmfMs = row.minMs;
  Build(kChannels, settings);
  ASSERT_TRUE(Start());
  Connect(0);
  // Near the 32-bit wrap of the engine's tick count.
  const uint32_t down = 0xFFFFFFF0u;
  Engine->QueueKeyDown(0, '4', down);
  Step();
  EXPECT_EQ(Ch(0).Digits(), row.afterDown ? "4" : "");
  Engine->QueueKeyUp(0, '4', down + row.heldMs);
  Step();
  EXPECT_EQ(Ch(0).Digits(), row.afterUp ? "4" : "");
}

INSTANTIATE_TEST_SUITE_P(Rows, DtmfMethodTable,
                         ::testing::Values(DtmfRow{"InAudioTooShort", 0, 80, 79, false, false},
                                           DtmfRow{"InAudioLongEnough", 0, 80, 80, false, true},
                                           DtmfRow{"InAudioAcrossTickWrap", 0, 80, 200, false,
                                                   true},
                                           DtmfRow{"SipInfoAtKeyDown", 1, 80, 5, true, true},
                                           DtmfRow{"RtpAtKeyDown", 2, 80, 5, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SipThreadTest, RepeatedKeysAreEachKept) {
  ASSERT_TRUE(Start());
  Connect(0);
  for (char key : std::string("1122#")) Engine->QueueKey(0, key);
  Step();
  EXPECT_EQ(Ch(0).Digits(), "1122#");
}

TEST_F(SipThreadTest, KeyWhileNotConnectedIsNotKept) {
  ASSERT_TRUE(Start());
  Engine->QueueKey(0, '1');
  Step();
  EXPECT_EQ(Ch(0).Digits(), "");
  EXPECT_NE(SipLogText("SIP0 .log").find("SetDigits: NOT CONNECTED]"), std::string::npos);
}

TEST_F(SipThreadTest, KeyInTheMaskStopsAPlay) {
  ASSERT_TRUE(Start());
  Connect(0);
  Ch(0).SetDigitMask("#*");
  Post(0, SIPPlay, -1, END_OF_FILE);
  Step();
  Engine->QueueKey(0, '#');
  Step();
  EXPECT_EQ(Engine->Count("SendStopAudio(0)"), 2u) << "one before the play, one for the key";
  EXPECT_EQ(Ch(0).Term.load(), DIGIT_STOP);
  EXPECT_EQ(Ch(0).Digits(), "#");
  // Released by the stop's idle status, at the next pass.
  Step();
  EXPECT_TRUE(Released(0));
}

TEST_F(SipThreadTest, KeysOutsideTheMaskAreDiscardedUpTo80) {
  ASSERT_TRUE(Start());
  Connect(0);
  Ch(0).SetDigitMask("#");
  Post(0, SIPRecord, 90);
  Step();
  for (int k = 0; k < 85; ++k) Engine->QueueKey(0, '3');
  Step();
  EXPECT_FALSE(Released(0)) << "the recording goes on";
  EXPECT_EQ(Ch(0).Discarded(), std::string(80, '3'));
  EXPECT_EQ(Ch(0).Digits(), "");
  EXPECT_EQ(Ch(0).Term.load(), DIGIT_STOP) << "the posted default";
  const std::string log = SipLogText("SIP0 .log");
  size_t lines = 0;
  for (size_t at = log.find("DoKey: Discarded Key [3]"); at != std::string::npos;
       at = log.find("DoKey: Discarded Key [3]", at + 1))
    ++lines;
  EXPECT_EQ(lines, 85u) << "every key is still logged";
}

TEST_F(SipThreadTest, KeyAfterReleaseGoesToTheBuffer) {
  ASSERT_TRUE(Start());
  Connect(0);
  Post(0, SIPDigits, 5);
  Step();
  Engine->QueueKey(0, '1');
  Engine->QueueKey(0, '2');  // arrives while WaitingTask is SIPResume
  Step();
  EXPECT_TRUE(Released(0));
  EXPECT_EQ(Ch(0).Digits(), "12");
}

TEST_F(SipThreadTest, DigitBufferHoldsAtMost255KeysNobodyTakes) {
  ASSERT_TRUE(Start());
  Connect(0);  // running: keys go into the buffer until the channel reads them
  for (int k = 0; k < 300; ++k) Engine->QueueKey(0, static_cast<char>('0' + k % 10));
  Step();
  EXPECT_EQ(Ch(0).Digits().size(), kMaxDigits);
  EXPECT_EQ(Ch(0).Digits().substr(0, 12), "012345678901") << "the first keys are kept";
  EXPECT_NE(SipLogText("SIP0 .log").find("SetDigits: BUFFER FULL"), std::string::npos);
  Ch(0).TakeDigit();
  Engine->QueueKey(0, '#');
  Step();
  EXPECT_EQ(Ch(0).Digits().back(), '#') << "room again once a key is taken";
}

}  // namespace
}  // namespace sm::test
