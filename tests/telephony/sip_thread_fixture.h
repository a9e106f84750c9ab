#pragma once
// A SIP thread driven pass by pass on the test's own thread, with the
// scripted engine and channels simulated by their task blocks alone: every
// step of the hand-off is visible and nothing depends on scheduling.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "service/data_module.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "telephony/sip_thread.h"
#include "tests/support/scripted_engine.h"

namespace sm::test {

class SipThreadTest : public ::testing::Test {
 protected:
  static constexpr int kChannels = 4;
  static constexpr int64_t kStart = 1'700'000'000'000;

  void SetUp() override { Build(kChannels); }

  void Build(int channels, TSipSettings settings = DefaultSettings()) {
    Data = std::make_unique<TDataModule1>(Dir.Path());
    Sip = std::make_unique<TSIP>(
        *Data,
        [this] {
          auto engine = std::make_unique<TScriptedSipEngine>();
          Engine = engine.get();
          return engine;
        },
        [this] { return Clock.load(); });
    Sip->SetSettings(settings);
    Sip->SetChannelCount(channels);
    Sip->SetLoopWait(std::chrono::milliseconds(0));
    Tasks.clear();
    for (int i = 0; i < channels; ++i) {
      Tasks.push_back(std::make_unique<TChannelTask>(i));
      Sip->SetChannelTask(i, Tasks.back().get());
    }
  }

  bool Start() {
    if (!Sip->SetUp()) return false;
    Engine->ClearOperations();
    return true;
  }

  static TSipSettings DefaultSettings() {
    TSipSettings s;
    s.RtpStart = 17400;
    s.RtpEnd = 17800;
    return s;
  }

  TChannelTask& Ch(int i) { return *Tasks[static_cast<size_t>(i)]; }

  // Posts a task exactly as a channel's SuspendThisThread does.
  void Post(int i, uint8_t task, int64_t timeoutMinutes = -1, int32_t term = DIGIT_STOP) {
    TChannelTask& t = Ch(i);
    t.Task.store(task);
    t.Term.store(term);
    const int64_t now = Clock.load();
    t.DeadlineMs.store(timeoutMinutes == -1 ? now - kMsPerMinute
                                            : now + timeoutMinutes * kMsPerMinute);
    t.SuspendCount.fetch_add(1);
    t.NoAudioCount.store(0);
    t.IamSuspended.store(true);
  }

  // What the channel does when it sees itself released.
  void Wake(int i) {
    TChannelTask& t = Ch(i);
    t.Task.store(SIPNone);
    t.WaitingTask.store(SIPNone);
    t.IamSuspended.store(false);
  }

  // The task and event steps of one loop pass (the watchdog is called on
  // its own where a test wants it).
  void Step() {
    Sip->ProcessIVRs();
    Engine->ProcessGTAPIEvent();
    Sip->ResumeSuspendedPendingThreads();
  }

  bool Released(int i) { return !Ch(i).IamSuspended.load(); }

  // A channel with a connected call, running (no task posted).
  void Connect(int i) {
    Post(i, SIPConnect);
    Step();
    Engine->QueueCallOffered(i);
    Engine->QueueCallConnected(i);
    Step();
    ASSERT_TRUE(Released(i));
    ASSERT_TRUE(Ch(i).Connected.load());
    Wake(i);
    Engine->ClearOperations();
  }

  std::string SipLogText(const std::string& name = "SIP.log") {
    Sip->FlushAllLogs();
    return ReadAll(Dir.Path() / "Logs" / name);
  }

  std::string Path(const std::string& relative) { return (Dir.Path() / relative).string(); }

  TempDir Dir;
  std::unique_ptr<TDataModule1> Data;
  std::atomic<int64_t> Clock{kStart};
  TScriptedSipEngine* Engine = nullptr;
  std::unique_ptr<TSIP> Sip;
  std::vector<std::unique_ptr<TChannelTask>> Tasks;
};

}  // namespace sm::test
