#pragma once
// TWorkerThread: a thread created suspended, started once, asked to end by
// Terminate, and reporting its end to an end handler (the service's
// ThreadTerminated), as the worker threads of the service expect.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sm {

class TWorkerThread {
 public:
  using EndHandler = std::function<void(TWorkerThread*)>;

  explicit TWorkerThread(std::string name);
  virtual ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  const std::string& Name() const { return Name_; }
  // Runs Execute on a new thread; a second call does nothing.
  void Start();
  // Asks Execute to end; it tests Terminated() between its steps.
  void Terminate();
  bool Terminated() const { return Terminated_.load(); }
  bool Started() const { return Started_.load(); }
  bool Finished() const { return Finished_.load(); }
  // Called on the worker thread after Execute returns, as its last act.
  void SetOnTerminate(EndHandler handler);
  // Waits until the thread has ended (joins it).
  void WaitFor();
  // The passes its loop has made: the service's watchdog checks that the
  // number grows.
  uint64_t Turns() const { return Turns_.load(std::memory_order_relaxed); }
  // Test hook: the loop stops turning (as a hung thread would) until the
  // thread is terminated, so that the watchdog can be seen to notice.
  void Stall() { Stalled_.store(true); }

 protected:
  virtual void Execute() = 0;
  // Sleeps, waking early when Terminate is called; false when terminated.
  bool SleepUnlessTerminated(std::chrono::milliseconds period);
  // Marks one pass of the loop; a stalled thread stays here until it is
  // terminated.
  void Turned();

 private:
  void Run();

  std::string Name_;
  std::mutex ThreadLock_;  // Thread_: started on one thread, joined on another
  std::thread Thread_;
  std::atomic<bool> Started_{false};
  std::atomic<bool> Terminated_{false};
  std::atomic<bool> Finished_{false};
  std::atomic<uint64_t> Turns_{0};
  std::atomic<bool> Stalled_{false};
  std::mutex Mutex_;
  std::condition_variable Wake_;
  EndHandler OnTerminate_;  // Mutex_
};

}  // namespace sm
