// Which channels the engine may offer a new call to: only those whose
// thread waits for one. The SIP thread tells the engine on every path that
// starts or ends such a wait.
#include "tests/telephony/sip_thread_fixture.h"

namespace sm::test {
namespace {

TEST_F(SipThreadTest, NoChannelTakesACallBeforeItsThreadWaitsForOne) {
  ASSERT_TRUE(Start());
  for (int i = 0; i < kChannels; ++i) {
    EXPECT_GE(Engine->Marks(i), 1u) << "every channel is marked before the engine starts";
    EXPECT_FALSE(Engine->Waiting(i)) << i;
  }
  EXPECT_EQ(Engine->QueueIncomingCall(), -1) << "busy: nobody waits";
}

TEST_F(SipThreadTest, ChannelsWaitingAtStartTakeTheFirstCalls) {
  // The channel threads run before the SIP thread: their SIPConnect is
  // posted, and a call may come in the moment the engine listens.
  Post(1, SIPConnect);
  Post(2, SIPConnect);
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Engine->Waiting(1));
  EXPECT_TRUE(Engine->Waiting(2));
  EXPECT_FALSE(Engine->Waiting(0));
  ASSERT_EQ(Engine->QueueIncomingCall(), 1);
  Step();
  EXPECT_EQ(Engine->Count("AnswerCall(1)"), 1u);
  EXPECT_EQ(Sip->PendingCall(1), 0) << "answered as the call it waits for";
}

class WaitingTable;

// One path into or out of a channel's wait for a call, on channel 1.
struct WaitRow {
  const char* name;
  std::function<void(WaitingTable&)> path;
  bool waiting;  // what the engine is told afterwards
};

class WaitingTable : public SipThreadTest, public ::testing::WithParamInterface<WaitRow> {
 public:
  // The fixture's steps, for the rows.
  void PostTask(int i, uint8_t task) { Post(i, task); }
  void StepPass() { Step(); }
  void WakeChannel(int i) { Wake(i); }
  TChannelTask& Task(int i) { return Ch(i); }
  TSIP& Thread() { return *Sip; }
  TScriptedSipEngine& Eng() { return *Engine; }
};

TEST_P(WaitingTable, EngineIsToldWhetherTheChannelWaits) {
  ASSERT_TRUE(Start());
  Post(1, SIPConnect);
  Step();
  ASSERT_TRUE(Engine->Waiting(1)) << "the SIPConnect task taken";
  GetParam().path(*this);
  EXPECT_EQ(Engine->Waiting(1), GetParam().waiting);
  for (int i : {0, 2, 3}) EXPECT_FALSE(Engine->Waiting(i)) << "only channel 1 waits";
}

INSTANTIATE_TEST_SUITE_P(Rows, WaitingTable,
                         ::testing::Values(WaitRow{"StillWaiting", [](WaitingTable&) {}, true},
                                           WaitRow{"CallOffered",
                                                   [](WaitingTable& t) {
                                                     auto& e = t.Eng();
                                                     e.QueueCallOffered(1);
                                                     t.StepPass();
                                                   },
                                                   false},
                                           WaitRow{"CallOfferedThenGone",
                                                   [](WaitingTable& t) {
                                                     auto& e = t.Eng();
                                                     // The caller gives up before the answer
                                                     // connects: the channel is released and must
                                                     // post SIPConnect again.
                                                     e.QueueCallOffered(1);
                                                     e.QueueCallIdle(1);
                                                     t.StepPass();
                                                   },
                                                   false},
                                           WaitRow{"NextCallAfterTheLast",
                                                   [](WaitingTable& t) {
                                                     auto& e = t.Eng();
                                                     e.QueueCallOffered(1);
                                                     e.QueueCallConnected(1);
                                                     t.StepPass();
                                                     t.WakeChannel(1);
                                                     t.Task(1).Connected.store(
                                                         false);  // the channel's next call begins
                                                     t.PostTask(1, SIPConnect);
                                                     t.StepPass();
                                                   },
                                                   true},
                                           WaitRow{"Reset",
                                                   [](WaitingTable& t) {
                                                     auto& sip = t.Thread();
                                                     t.Task(1).ResetFlag.store(RESET_REQUESTED);
                                                     sip.CheckChannel(1);
                                                     t.StepPass();
                                                   },
                                                   false},
                                           WaitRow{"ResetRequestedNotYetCarriedOut",
                                                   [](WaitingTable& t) {
                                                     t.Task(1).ResetFlag.store(RESET_REQUESTED);
                                                     t.StepPass();
                                                   },
                                                   false},
                                           WaitRow{"ThreadEnded",
                                                   [](WaitingTable& t) {
                                                     auto& w = t;
                                                     // Reset out of the wait, then the channel ends
                                                     // its thread.
                                                     w.Task(1).ResetFlag.store(RESET_REQUESTED);
                                                     w.StepPass();
                                                     w.WakeChannel(1);
                                                     w.PostTask(1, SIPTerminated);
                                                     w.StepPass();
                                                   },
                                                   false},
                                           WaitRow{"EntryClearedByTheService",
                                                   [](WaitingTable& t) {
                                                     auto& sip = t.Thread();
                                                     sip.SetChannelTask(1, nullptr);
                                                     t.StepPass();
                                                   },
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SipThreadTest, ChannelWithACallPendingDoesNotWaitForAnother) {
  ASSERT_TRUE(Start());
  Connect(0);
  Engine->QueueCallIdle(0);  // the caller hangs up; the channel is finishing the call
  Step();
  // A call offered while the channel is between calls is answered at once;
  // the channel's next SIPConnect waits for that call, not for a new one.
  Engine->QueueCallOffered(0);
  Step();
  ASSERT_EQ(Sip->PendingCall(0), 2);
  Post(0, SIPConnect);
  Step();
  EXPECT_FALSE(Engine->Waiting(0));
}

TEST_F(SipThreadTest, CallsGoRoundRobinToWaitingChannelsAndPastAnEndedOne) {
  ASSERT_TRUE(Start());
  for (int i = 1; i < kChannels; ++i) Post(i, SIPConnect);
  Step();  // channel 0's thread has ended: it never posts SIPConnect
  std::vector<int> offered;
  for (int call = 0; call < kChannels; ++call) offered.push_back(Engine->QueueIncomingCall());
  EXPECT_EQ(offered, (std::vector<int>{1, 2, 3, -1})) << "the fourth caller hears busy";
  Step();
  for (int i = 1; i < kChannels; ++i) {
    EXPECT_EQ(Engine->Count("AnswerCall(" + std::to_string(i) + ")"), 1u) << i;
    EXPECT_FALSE(Engine->Waiting(i)) << "offered channels wait no more";
  }
  EXPECT_EQ(Engine->Count("DropCall"), 0u) << "no call refused by the SIP thread";
}

}  // namespace
}  // namespace sm::test
