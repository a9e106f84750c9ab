#pragma once
// Channel threads and a running SIP thread on the scripted engine, with
// short waits, a test clock and a call flow given as a script.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "callflow/low_level_channel.h"
#include "service/data_module.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "telephony/sip_thread.h"
#include "tests/support/scripted_engine.h"

namespace sm::test {

// A channel whose NormalModeOperation is the test's script; the primitives
// are opened up for the scripts.
class TScriptChannel : public TLowLevelChannel {
 public:
  using Script = std::function<int(TScriptChannel&)>;
  TScriptChannel(TDataModule1& data, int channel, TNowFn now, Script script)
      : TLowLevelChannel(data, channel, std::move(now)), Script_(std::move(script)) {}

  using TLowLevelChannel::GetDigit;
  using TLowLevelChannel::GetDigits;
  using TLowLevelChannel::IncomingCall;
  using TLowLevelChannel::OverwriteVoiceFile;
  using TLowLevelChannel::PlayFile;
  using TLowLevelChannel::PlayVoiceFile;
  using TLowLevelChannel::RecordVoiceFile;
  using TLowLevelChannel::SendString;
  bool Connected() { return Task_.Connected.load(); }
  bool TimedOut() const { return TimedOut_; }
  bool Halted() const { return DictationHalted_; }
  int LastDigit() const { return LastDigit_; }
  void SetRequirePound(bool on) { RequirePound_ = on; }
  void SetDirectConnect(bool on) { DirectConnect_ = on; }
  void SetNoAudioLimits(int warning, int halt) {
    NoAudioWarningLimit_ = warning;
    NoAudioHaltLimit_ = halt;
  }
  int Calls() const { return Calls_.load(); }

 protected:
  int NormalModeOperation() override {
    ++Calls_;
    return Script_ ? Script_(*this) : TLowLevelChannel::NormalModeOperation();
  }

 private:
  Script Script_;
  std::atomic<int> Calls_{0};
};

class ChannelTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1'700'000'000'000;

  void SetUp() override {
    Data = std::make_unique<TDataModule1>(Dir.Path());
    TScriptedSipEngine::TBehaviour behaviour;
    behaviour.ConnectOnAnswer = true;
    behaviour.IdleOnDrop = true;
    // Made here, taken by the SIP thread when it starts.
    Made = std::make_unique<TScriptedSipEngine>(behaviour);
    Engine = Made.get();
    Sip = std::make_unique<TSIP>(
        *Data, [this]() -> std::unique_ptr<TGTSIPAPI> { return std::move(Made); },
        [this] { return Clock.load(); });
    TSipSettings settings;
    settings.RtpStart = 17400;
    settings.RtpEnd = 17800;
    Sip->SetSettings(settings);
    Sip->SetLoopWait(std::chrono::milliseconds(1));
  }

  void TearDown() override { StopAll(); }

  TScriptChannel& AddChannel(TScriptChannel::Script script = {}) {
    const int n = static_cast<int>(Channels.size());
    return Attach(std::make_unique<TScriptChannel>(
        *Data, n, [this] { return Clock.load(); }, std::move(script)));
  }

  // Any channel built on the next channel number, with the short waits.
  template <typename T>
  T& Attach(std::unique_ptr<T> channel) {
    const int n = static_cast<int>(Channels.size());
    channel->Timing.ConnectPoll = std::chrono::milliseconds(2);
    channel->Timing.TaskPoll = std::chrono::milliseconds(1);
    channel->Timing.AfterCall = std::chrono::milliseconds(1);
    channel->Timing.BeforeHangUp = std::chrono::milliseconds(1);
    channel->Timing.PauseStep = std::chrono::milliseconds(2);
    channel->Timing.FileWaitStep = std::chrono::milliseconds(2);
    Sip->SetChannel(n, channel.get());
    T& added = *channel;
    Channels.push_back(std::move(channel));
    return added;
  }

  // Channels first, then the SIP thread, as the service stops them.
  void Run() {
    for (auto& c : Channels) c->Start();
    Sip->SetChannelCount(static_cast<int>(Channels.size()));
    Sip->Start();
    ASSERT_TRUE(WaitUntil([&] { return Engine->Started(); }));
  }

  void StopAll() {
    for (auto& c : Channels) {
      // As the service stops them: told to end, then reset.
      c->Terminate();
      c->RequestReset();
    }
    // A connected caller hears the shutdown prompt first: let it end.
    WaitUntil(
        [&] {
          bool all = true;
          for (auto& c : Channels) {
            if (c->Finished()) continue;
            all = false;
            if (c->SipTask().WaitingTask.load() == SIPPlay) Engine->QueuePlayEnd(c->Channel(), 0);
          }
          return all;
        },
        10000);
    for (auto& c : Channels) c->WaitFor();
    Sip->Terminate();
    Sip->WaitFor();
    Channels.clear();
  }

  static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 2) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  bool WaitOp(const std::string& prefix, size_t count = 1) {
    return Engine->WaitForOperation(prefix, count, 5000);
  }

  int BoardStatus(int channel) {
    std::lock_guard guard(Data->Locks.ChannelLock);
    return Data->Shared.Board[static_cast<size_t>(channel)].StatusCode;
  }

  TempDir Dir;
  std::unique_ptr<TDataModule1> Data;
  std::atomic<int64_t> Clock{kStart};
  std::unique_ptr<TScriptedSipEngine> Made;
  TScriptedSipEngine* Engine = nullptr;
  std::unique_ptr<TSIP> Sip;
  std::vector<std::unique_ptr<TLowLevelChannel>> Channels;
};

}  // namespace sm::test
