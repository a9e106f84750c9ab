// The service's start, stop sequence and thread supervision, with small
// worker threads standing in for the real channel, SIP and process threads.
#include "service/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <sstream>
#include <thread>

#include "service/data_module.h"
#include "support/files.h"
#include "support/installation.h"
#include "support/notify_socket.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

// Runs until asked to terminate, unless told to ignore the request.
class TestChannel : public TChannelThreadBase {
 public:
  TestChannel(bool stubborn, std::atomic<int>& resets)
      : TChannelThreadBase("channel"), Stubborn(stubborn), Resets(resets) {}
  ~TestChannel() override {
    Release = true;
    WaitFor();
  }
  void RequestReset() override { ++Resets; }
  std::atomic<bool> Release{false};
  bool Stubborn;
  std::atomic<int>& Resets;

 protected:
  void Execute() override {
    while (!(Terminated() && !Stubborn) && !Release) std::this_thread::sleep_for(1ms);
  }
};

// The channels entered in the SIP thread's table, kept by the test: the
// thread object itself goes when it ends.
struct EnteredChannels {
  std::mutex Lock;
  std::vector<int> Channels;
};

class TestSip : public TSipThreadBase {
 public:
  explicit TestSip(EnteredChannels& entered) : TSipThreadBase("sip"), Entered(entered) {}
  ~TestSip() override { WaitFor(); }
  void SetChannel(int channel, TChannelThreadBase* thread) override {
    std::lock_guard guard(Entered.Lock);
    if (thread) Entered.Channels.push_back(channel);
  }
  void SetChannelCount(int count) override {}
  void TakeSipSettings(const std::function<void(const std::string&)>& logMain) override {
    logMain("Using New SIP INI File");
  }
  bool Answering() const override { return Started(); }
  EnteredChannels& Entered;

 protected:
  void Execute() override {
    while (!Terminated()) {
      Turned();
      std::this_thread::sleep_for(1ms);
    }
  }
};

class TestProcess : public TWorkerThread {
 public:
  TestProcess() : TWorkerThread("process") {}
  ~TestProcess() override { WaitFor(); }

 protected:
  void Execute() override {
    while (!Terminated()) {
      Turned();
      std::this_thread::sleep_for(1ms);
    }
  }
};

// The main thread's notice queue, run by the test itself.
struct NoticeQueue {
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<std::function<void()>> Jobs;
  std::atomic<bool> Done{false};
  void Post(std::function<void()> job) {
    {
      std::lock_guard guard(Lock);
      Jobs.push_back(std::move(job));
    }
    Wake.notify_one();
  }
  void RunUntilDone() {
    while (!Done) {
      std::function<void()> job;
      {
        std::unique_lock lock(Lock);
        Wake.wait_for(lock, 5ms, [this] { return !Jobs.empty(); });
        if (Jobs.empty()) continue;
        job = std::move(Jobs.front());
        Jobs.pop_front();
      }
      job();
    }
  }
};

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() { test::CopyDemoConfiguration(Dir.Path()); }
  test::TempDir Dir;
  TDataModule1 Data{Dir.Path()};
  NoticeQueue Notices;
  EnteredChannels Entered;
  std::atomic<int> ResetRequests{0};
  std::vector<TestChannel*> ChannelThreads;  // valid only while they run
  bool StubbornChannels = false;
  bool WithParts = true;

  std::unique_ptr<TDU6Zeruzo> MakeService() {
    TServiceParts parts;
    if (WithParts) {
      parts.NewChannelThread = [this](int) {
        auto channel = std::make_unique<TestChannel>(StubbornChannels, ResetRequests);
        ChannelThreads.push_back(channel.get());
        return channel;
      };
      parts.NewSipThread = [this] { return std::make_unique<TestSip>(Entered); };
      parts.NewProcessThread = [](int) { return std::make_unique<TestProcess>(); };
    }
    auto service = std::make_unique<TDU6Zeruzo>(
        Data, std::move(parts),
        [this](std::function<void()> job) { Notices.Post(std::move(job)); });
    service->StopStep = 5ms;
    service->ChannelCreatePause = 0ms;
    return service;
  }

  // Starts the service on its own thread and runs the notices here until it
  // has ended; `whileRunning` runs on a third thread once it is running.
  bool RunService(TDU6Zeruzo& service, const std::function<void()>& whileRunning) {
    bool started = false;
    std::thread serviceThread([&] {
      service.ServiceStart(started);
      if (started) {
        std::thread driver([&] {
          if (test::WaitUntil(
                  [&] { return MainLog().find("Solmerad Service: Running") != std::string::npos; },
                  30s))
            whileRunning();
          else
            service.PostControl(TServiceControl::Stop);  // fail, but never hang
        });
        service.ServiceExecute();
        driver.join();
      }
      Notices.Done = true;
    });
    Notices.RunUntilDone();
    serviceThread.join();
    return started;
  }

  std::string MainLog() { return test::ReadAll(Dir / "Logs/Main.log"); }

  // The messages of Main.log, without their stamps.
  std::vector<std::string> MainLines() {
    std::vector<std::string> lines;
    std::istringstream in(MainLog());
    for (std::string line; std::getline(in, line);) {
      const auto colon = line.find(" M:") != std::string::npos ? line.find(" M:") : line.find("M:");
      lines.push_back(line.substr(colon + 2, line.size() - colon - 3));
    }
    return lines;
  }

  static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
};

TEST_F(ServiceTest, RunsAndStopsInOrder) {
  auto service = MakeService();
  ASSERT_TRUE(RunService(*service, [&] { service->PostControl(TServiceControl::Stop); }));
  const std::vector<std::string> expected = {
      "ServiceStart",
      "Never Stopped set to TRUE",
      "Solmerad Service: DataStart",
      "Solmerad Service: ResetJobStatus",
      "Solmerad Service: Creating VOIP Threads",
      "Created Thread for Channel: 0",
      "Created Thread for Channel: 1",
      "Created Thread for Channel: 2",
      "Created Thread for Channel: 3",
      "Using New SIP INI File",
      "Solmerad Service: Running",
      "ServiceStop event",
      "Service Stopping Channels",
  };
  auto lines = MainLines();
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  EXPECT_TRUE(Contains(lines, "Waiting to stop:0"));
  EXPECT_TRUE(Contains(lines, "Terminated Process Thread"));
  // The channels (four in the demo configuration) end before the others
  // are asked to.
  const auto stoppingThreads = std::find(lines.begin(), lines.end(), "Service Stopping Threads");
  for (int n = 0; n < 4; ++n)
    EXPECT_NE(std::find(lines.begin(), stoppingThreads,
                        "Thread for Channel " + std::to_string(n) + " Stopped"),
              stoppingThreads);
  EXPECT_EQ(ResetRequests, 4);
  {
    std::lock_guard guard(Entered.Lock);
    EXPECT_EQ(Entered.Channels, (std::vector<int>{0, 1, 2, 3}));
  }
  EXPECT_TRUE(Contains(lines, "Terminated SIP Thread"));
  EXPECT_TRUE(Contains(lines, "Waiting for Process Thread and SIP Thread  to stop:0"));
  EXPECT_TRUE(Contains(lines, "Process Thread Stopped"));
  EXPECT_TRUE(Contains(lines, "SIP Thread Stopped"));
  EXPECT_EQ(lines[lines.size() - 3], "Service Stopped");
  EXPECT_EQ(lines[lines.size() - 2], "The Service received a STOP event");
  EXPECT_EQ(lines.back(), "Terminated");
  EXPECT_FALSE(service->ThreadsLeft());
  EXPECT_EQ(service->ExitCode(), 0);
}

TEST_F(ServiceTest, ChannelsThatDoNotEndAreLeftAfterTheWait) {
  StubbornChannels = true;
  auto service = MakeService();
  RunService(*service, [&] { service->PostControl(TServiceControl::Stop); });
  const auto lines = MainLines();
  EXPECT_TRUE(Contains(lines, "Waiting to stop:35"));
  EXPECT_FALSE(Contains(lines, "Waiting to stop:36"));
  EXPECT_TRUE(Contains(lines, "ServiceStop: TIMEOUT WAITING FOR THREADS"));
  EXPECT_TRUE(Contains(lines, "Service Stopped"));
  EXPECT_TRUE(service->ThreadsLeft());
  EXPECT_EQ(service->RunningChannelThreads(), 4);
  for (auto* channel : ChannelThreads) channel->Release = true;
  // Their late end notices are still taken one at a time.
  Notices.Done = false;
  std::thread runner([&] { Notices.RunUntilDone(); });
  test::WaitUntil([&] { return service->RunningChannelThreads() == 0; }, 10s);
  Notices.Done = true;
  runner.join();
  EXPECT_EQ(service->RunningChannelThreads(), 0);
}

TEST_F(ServiceTest, StopFileRefusesTheStart) {
  test::WriteAll(Dir / "bin/SolmeradStop", "");
  auto service = MakeService();
  EXPECT_FALSE(RunService(*service, [] {}));
  EXPECT_NE(test::ReadAll(Dir / "Logs/Solmerad.Err")
                .find("Found SOLMERAD_STOP_FILE!, Aborting ServiceStart"),
            std::string::npos);
  EXPECT_FALSE(Contains(MainLines(), "Never Stopped set to TRUE"));
  EXPECT_EQ(service->ExitCode(), 1);
}

TEST_F(ServiceTest, StopThenShutdownRunsTheSequenceOnce) {
  auto service = MakeService();
  RunService(*service, [&] {
    service->PostControl(TServiceControl::Pause);
    service->PostControl(TServiceControl::Continue);
    service->PostControl(TServiceControl::Stop);
    service->PostControl(TServiceControl::Shutdown);
  });
  const auto lines = MainLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Service Stopping Channels"), 1);
  EXPECT_TRUE(Contains(lines, "ServiceStop event"));
  bool paused = true, continued = false;
  service->ServicePause(paused);
  service->ServiceContinue(continued);
  EXPECT_FALSE(paused);
  EXPECT_TRUE(continued);
}

TEST_F(ServiceTest, ShutdownEventStopsEverything) {
  auto service = MakeService();
  RunService(*service, [&] { service->PostControl(TServiceControl::Shutdown); });
  const auto lines = MainLines();
  EXPECT_TRUE(Contains(lines, "ServiceShutdown event"));
  EXPECT_TRUE(Contains(lines, "Service Stopped"));
  EXPECT_TRUE(Contains(lines, "The Service received a STOP event"));
}

TEST_F(ServiceTest, AbsentPartsAreNamedInMainLog) {
  WithParts = false;
  auto service = MakeService();
  RunService(*service, [&] { service->PostControl(TServiceControl::Stop); });
  const auto lines = MainLines();
  EXPECT_TRUE(Contains(lines, "SIP Thread: not part of this build"));
  EXPECT_TRUE(Contains(lines, "Process Thread: not part of this build"));
  EXPECT_TRUE(Contains(lines, "Service Stopped"));
}

TEST_F(ServiceTest, FatalLimitStopsTheServiceThroughTheNormalSequence) {
  auto service = MakeService();
  Data.SetServiceStopRequest([&] { service->PostControl(TServiceControl::Stop); });
  RunService(*service, [&] {
    for (int i = 0; i < 6; ++i) Data.LogFatal("ChannelNoAudio= 120");
  });
  const auto lines = MainLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ServiceStop event"), 1);
  EXPECT_TRUE(Contains(lines, "Service Stopped"));
}

// The watch that tells systemd how the service stands, against the
// service's own threads: ready once the SIP thread answers, fed while the
// threads turn, no longer fed once the SIP thread hangs, stopping at the
// stop.
TEST_F(ServiceTest, TheWatchFeedsSystemdOnlyWhileTheThreadsTurn) {
  const auto socketPath = Dir / "notify";
  test::NotifySocket systemd(socketPath);
  // Read by the watch at its construction and each message; set while no
  // other thread of this test runs.
  setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
  setenv("WATCHDOG_USEC", "400000", 1);
  auto service = MakeService();
  TServiceWatch watch(Data, [&] { return service->Progress(); });
  watch.Start();
  // Each check waits for the messages it counts, or counts after a mark
  // sent into the socket, never after a sleep alone: on a loaded machine
  // the reader thread takes a message up late.
  const std::string stalledMark = "TEST=stalled";
  ASSERT_TRUE(RunService(*service, [&] {
    EXPECT_TRUE(test::WaitUntil([&] { return systemd.CountSince("READY=1", {}) == 1; }, 10s));
    const auto fed = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::WaitUntil([&] { return systemd.CountSince("WATCHDOG=1", fed) >= 4u; }, 10s));
    service->StallSipThread();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          return test::ReadAll(Dir / "Logs/Solmerad.Err")
                     .find("Watchdog: the SIP thread has not turned for 200 ms") !=
                 std::string::npos;
        },
        10s));
    // The watch fed its last before it logged the stall: every feed it
    // sent lies before the mark in the socket.
    systemd.SendMark(stalledMark);
    EXPECT_TRUE(test::WaitUntil([&] { return systemd.CountSince(stalledMark, {}) == 1; }, 10s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(systemd.CountAfterMark("WATCHDOG=1", stalledMark), 0u);
    service->PostControl(TServiceControl::Stop);
  }));
  watch.Stop();
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  EXPECT_TRUE(
      test::WaitUntil([&] { return systemd.CountAfterMark("STOPPING=1", stalledMark) >= 1; }, 10s));
  EXPECT_EQ(systemd.CountAfterMark("STOPPING=1", stalledMark), 1u);
  EXPECT_EQ(systemd.CountSince("READY=1", {}), 1u);
}

}  // namespace
}  // namespace sm
