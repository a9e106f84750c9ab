#pragma once
// TDU6Zeruzo: the service object. Its handlers run on the service thread;
// ThreadTerminated runs on the main thread, one notice at a time.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "service/service_threads.h"
#include "service/service_watch.h"

namespace sm {

class TDataModule1;

constexpr int kMaxChannels = 101;

enum class TServiceControl { Stop, Shutdown, Pause, Continue };

class TDU6Zeruzo {
 public:
  // postToMain hands a thread's end notice to the main thread.
  TDU6Zeruzo(TDataModule1& data, TServiceParts parts,
             std::function<void(std::function<void()>)> postToMain);
  ~TDU6Zeruzo();

  void ServiceStart(bool& started);
  void ServiceExecute();
  void ServiceStop(bool& stopped);
  void ServiceShutdown();
  void ServicePause(bool& paused);
  void ServiceContinue(bool& continued);
  void ServiceDestroy();

  void LogMain(const std::string& text);
  void ThreadTerminated(TWorkerThread* thread);
  void StopAllThreads();

  // A control request from the host (signals); handled by the running loop.
  void PostControl(TServiceControl request);

  int RunningChannelThreads() const { return RunningChannels_.load(); }
  // True while any worker thread has not reported its end.
  bool ThreadsLeft();
  // 0 after a normal run; 1 when the start was refused or DataStart failed.
  int ExitCode() const { return ExitCode_.load(); }
  bool NeverStopped() const { return NeverStopped_.load(); }
  // Where the service stands, for the watch that reports it to systemd.
  TServiceProgress Progress();
  // Test hook: the SIP thread stops turning, as a hung one would.
  void StallSipThread();

  // The waits of the stop sequence and the running loop are counted in these
  // steps (one second in service; tests shorten them).
  std::chrono::milliseconds StopStep{1000};
  std::chrono::milliseconds ChannelCreatePause{100};

 private:
  void HandleControl(TServiceControl request);
  bool ProcessThreadGone();
  bool SipThreadGone();

  TDataModule1& Data_;
  TServiceParts Parts_;
  std::function<void(std::function<void()>)> PostToMain_;
  std::filesystem::path BasePath_;
  std::atomic<bool> NeverStopped_{false};
  std::atomic<bool> ServiceTerminated_{false};
  std::atomic<bool> Running_{false};
  std::atomic<bool> Stopping_{false};
  std::atomic<int> ExitCode_{0};
  int ChannelCount_ = 0;
  std::atomic<int> RunningChannels_{0};

  // The thread table is written by ServiceExecute and ThreadTerminated and
  // read by StopAllThreads on another thread: it sits under its own lock.
  std::mutex ThreadsLock_;
  std::array<std::unique_ptr<TChannelThreadBase>, kMaxChannels> Channels_;
  std::unique_ptr<TWorkerThread> ProcessThread_;
  std::unique_ptr<TSipThreadBase> SipThread_;

  std::mutex ControlLock_;
  std::condition_variable ControlWake_;
  std::deque<TServiceControl> Controls_;
};

}  // namespace sm
