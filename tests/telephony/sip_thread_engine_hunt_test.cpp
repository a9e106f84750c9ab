// The real engine's hunt for the channel of a new call, as the SIP thread
// marks the channels: only waiting channels, round-robin, busy when none.
#include <gtest/gtest.h>

#include "telephony/engine/libre_sip_engine.h"
#include "tests/support/sip_engine_support.h"

namespace sm::test {
namespace {

class EngineHunt : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ConfigureLoopback(Engine, 4);
    Engine.SetEventHandler(&Events);
    Events.SetOnEvent([this](const TEv& e) {
      if (e.kind == "offered") Engine.AnswerCall(e.chan);
    });
    ASSERT_EQ(Engine.StartServer(), 0);
  }

  // One call that hangs up by itself; sipp's exit status (0: answered).
  int Call() {
    auto scenario = Scenario(Dir, "sip_engine_caller",
                             {{"CODEC", "0"},
                              {"TELPT", "101"},
                              {"MPORT", "[media_port]"},
                              {"MEDIA", "  <pause milliseconds=\"200\"/>\n"}});
    return RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(Engine.SipPort()) +
                       " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -mi 127.0.0.1 -mp " +
                       std::to_string(FreeUdpPort(true)) + " -m 1",
                   Dir, 30);
  }

  // The channel of the last call offered.
  int LastOffered() {
    auto offered = Events.OfKind("offered");
    return offered.empty() ? -1 : offered.back().chan;
  }

  std::filesystem::path Dir;
  TLibreSipEngine Engine;
  TRecorder Events;
};

TEST_F(EngineHunt, OnlyWaitingChannelsRoundRobinAndBusyWhenNone) {
  TPump pump(Engine);
  Engine.SetChannelWaiting(0, false);  // its thread has ended
  for (int chan = 1; chan < 4; ++chan) Engine.SetChannelWaiting(chan, true);

  ASSERT_EQ(Call(), 0);
  EXPECT_EQ(LastOffered(), 1) << "the lowest waiting channel, not the ended one";
  ASSERT_TRUE(Events.WaitKind("idle", 1));

  // Channel 1 waits again at once, yet the next call goes on round the
  // channels.
  Engine.SetChannelWaiting(1, true);
  ASSERT_EQ(Call(), 0);
  EXPECT_EQ(LastOffered(), 2);
  ASSERT_TRUE(Events.WaitKind("idle", 2));
  EXPECT_EQ(LastOffered(), 2);

  // Only channel 1 still waits: the hunt wraps round to it.
  Engine.SetChannelWaiting(3, false);
  ASSERT_EQ(Call(), 0);
  EXPECT_EQ(LastOffered(), 1);
  ASSERT_TRUE(Events.WaitKind("idle", 3));

  // An offered channel waits no more until it is marked again: busy.
  EXPECT_NE(Call(), 0) << "no channel waits: the caller hears busy";
  EXPECT_EQ(Events.OfKind("offered").size(), 3u);
}

}  // namespace
}  // namespace sm::test
