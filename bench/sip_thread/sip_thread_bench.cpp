// 101 channel threads and the SIP thread at service pace (10 ms loop waits,
// 25 ms channel polls) on the scripted engine. Prints:
//   - task posted to task taken (the engine's PlayAudio call): median, p99
//   - key queued at the engine to the channel holding it: median, p99
//   - CPU of the idle server (every channel waiting for a call), % of a core
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "callflow/low_level_channel.h"
#include "service/data_module.h"
#include "telephony/sip_thread.h"
#include "tests/support/scripted_engine.h"

namespace sm {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Also sizes every per-channel stamp array, indexed by channel numbers 0 to 100.
constexpr int kChannels = 101;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Stamps the moment the SIP thread takes each play task.
class TStampingEngine : public TScriptedSipEngine {
 public:
  using TScriptedSipEngine::TScriptedSipEngine;
  // Stores steady-clock ticks into the calling channel's atomic slot when the SIP thread takes the
  // play, so that channel's thread can read the stamp. It then plays as the scripted engine would.
  int PlayAudio(int chan, const std::string& path, int64_t offset) override {
    Taken[static_cast<size_t>(chan)].store(Clock::now().time_since_epoch().count());
    return TScriptedSipEngine::PlayAudio(chan, path, offset);
  }
  std::array<std::atomic<int64_t>, kChannels> Taken{};
};

struct TShared {
  std::atomic<int> Mode{0};  // 0 idle, 1 plays, 2 keys
  // Lock guards only the two vectors; the counters and stamps are atomics.
  std::mutex Lock;
  std::vector<double> PlayMs, KeyMs;
  // Per channel: when the channel got a key, with 0 meaning none yet. The main thread clears the
  // slot before queueing each key and polls until it turns nonzero.
  std::array<std::atomic<int64_t>, kChannels> KeySeen{};
  std::atomic<int> Plays{0};
};

class TBenchChannel : public TLowLevelChannel {
 public:
  TBenchChannel(TDataModule1& data, int n, TStampingEngine& engine, TShared& shared)
      : TLowLevelChannel(data, n), Engine_(engine), Shared_(shared) {}

 protected:
  // Answers the offered call, then loops while connected, acting on Mode. In play mode, `taken` is
  // read after PlayFile returns. The figure therefore holds only if the engine took this play
  // before the return; otherwise the stamp is from an earlier play.
  int NormalModeOperation() override {
    IncomingCall();
    while (!Terminated() && Task_.Connected.load()) {
      if (Shared_.Mode.load() == 1) {
        const auto posted = Clock::now();
        PlayFile("PROMPTS/Welcome.mlw", 0);
        const auto taken =
            Clock::time_point(Clock::duration(Engine_.Taken[static_cast<size_t>(Channel_)].load()));
        std::lock_guard guard(Shared_.Lock);
        Shared_.PlayMs.push_back(Ms(taken - posted));
        ++Shared_.Plays;
      } else if (Shared_.Mode.load() == 2) {
        int key = 0;
        // NO_DIGIT and LINE_OFF are not keys, so they leave the stamp at zero and the main thread
        // keeps waiting.
        GetDigit(key, true);
        if (key != NO_DIGIT && key != LINE_OFF)
          Shared_.KeySeen[static_cast<size_t>(Channel_)].store(
              Clock::now().time_since_epoch().count());
      } else {
        // Idle mode sleeps, so channels waiting on no work do not spin a core.
        std::this_thread::sleep_for(5ms);
      }
    }
    return 0;
  }

 private:
  TStampingEngine& Engine_;
  TShared& Shared_;
};

// Takes a copy so the caller's order is kept. The index is floor(p * n) capped at n - 1: with 101
// values, p 0.99 gives index 99 and p 1.0 gives 100, the maximum. An empty set gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Run(int rounds) {
  const auto base = std::filesystem::temp_directory_path() / "sip_thread_bench";
  std::filesystem::remove_all(base);
  TDataModule1 data(base);
  // Calls connect once answered and go idle when dropped. Plays end at once, so no play holds up a
  // channel's next one.
  TScriptedSipEngine::TBehaviour behaviour;
  behaviour.ConnectOnAnswer = true;
  behaviour.IdleOnDrop = true;
  behaviour.PlayEndsAtOnce = true;
  // The factory hands ownership of the engine to the SIP thread. `engine` keeps a reference for
  // the stamps and queued events.
  auto made = std::make_unique<TStampingEngine>(behaviour);
  TStampingEngine& engine = *made;
  TSIP sip(data, [&]() -> std::unique_ptr<TGTSIPAPI> { return std::move(made); });
  TSipSettings settings;
  settings.RtpStart = 17400;
  settings.RtpEnd = 17800;
  sip.SetSettings(settings);
  TShared shared;
  std::vector<std::unique_ptr<TBenchChannel>> channels;
  for (int n = 0; n < kChannels; ++n) {
    channels.push_back(std::make_unique<TBenchChannel>(data, n, engine, shared));
    channels.back()->Timing.AfterCall = 0ms;
    sip.SetChannel(n, channels.back().get());
    channels.back()->Start();
  }
  sip.SetChannelCount(kChannels);
  sip.Start();
  std::this_thread::sleep_for(1s);

  // Idle: every channel waits for a call.
  const double cpu0 = CpuSeconds();
  // CPU over 5 s of wall time: for example, 0.25 s of CPU gives 5% of one core.
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(5s);
  const double idle =
      100.0 * (CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - wall0).count();

  // One call per channel, with 1 s for all of them to be answered before plays begin.
  for (int n = 0; n < kChannels; ++n) engine.QueueCallOffered(n);
  std::this_thread::sleep_for(1s);

  // Waits for rounds × 101 plays in total: 2020 with the default of 20 rounds.
  shared.Mode = 1;
  while (shared.Plays.load() < rounds * kChannels) std::this_thread::sleep_for(10ms);
  // The pause lets every channel loop see key mode before the first key is queued.
  shared.Mode = 2;
  std::this_thread::sleep_for(500ms);
  std::vector<double> keyMs;
  // Keys go one at a time. Each waits until its channel stamps it, so no two key delays overlap.
  for (int round = 0; round < rounds; ++round) {
    for (int n = 0; n < kChannels; ++n) {
      auto& seen = shared.KeySeen[static_cast<size_t>(n)];
      seen.store(0);
      const auto queued = Clock::now();
      engine.QueueKey(n, '5');
      while (seen.load() == 0) std::this_thread::sleep_for(200us);
      keyMs.push_back(Ms(Clock::time_point(Clock::duration(seen.load())) - queued));
    }
  }
  shared.Mode = 0;

  std::vector<double> playMs;
  {
    std::lock_guard guard(shared.Lock);
    playMs = shared.PlayMs;
  }
  std::printf("channels                          %d\n", kChannels);
  std::printf("task posted -> taken (ms)         median %.1f  p99 %.1f  (%zu tasks)\n",
              Percentile(playMs, 0.5), Percentile(playMs, 0.99), playMs.size());
  std::printf("key at engine -> channel (ms)     median %.1f  p99 %.1f  (%zu keys)\n",
              Percentile(keyMs, 0.5), Percentile(keyMs, 0.99), keyMs.size());
  std::printf("idle server CPU                   %.2f %% of one core\n", idle);

  // Every channel is asked to stop before any is waited for. The SIP thread stops after the
  // channels, which are destroyed last.
  for (auto& c : channels) {
    c->RequestReset();
    c->Terminate();
  }
  for (auto& c : channels) c->WaitFor();
  sip.Terminate();
  sip.WaitFor();
  channels.clear();
  std::filesystem::remove_all(base);
  return 0;
}

}  // namespace
}  // namespace sm

int main(int argc, char** argv) {
  // The first argument is the number of rounds, default 20.
  return sm::Run(argc > 1 ? std::atoi(argv[1]) : 20);
}
