#include "service/worker_thread.h"

namespace sm {

TWorkerThread::TWorkerThread(std::string name) : Name_(std::move(name)) {}

TWorkerThread::~TWorkerThread() {
  // A derived class must have stopped its thread before its own members
  // go; this is only the last guard for threads that ended already.
  Terminate();
  WaitFor();
}

void TWorkerThread::Start() {
  std::lock_guard guard(ThreadLock_);
  if (Started_.exchange(true)) return;
  Thread_ = std::thread([this] { Run(); });
}

void TWorkerThread::Terminate() {
  {
    std::lock_guard guard(Mutex_);
    Terminated_.store(true);
  }
  Wake_.notify_all();
}

void TWorkerThread::SetOnTerminate(EndHandler handler) {
  std::lock_guard guard(Mutex_);
  OnTerminate_ = std::move(handler);
}

void TWorkerThread::WaitFor() {
  // Held while joining: a start or a second wait on another thread waits
  // for this one. The thread itself never takes this lock.
  std::lock_guard guard(ThreadLock_);
  if (Thread_.joinable() && Thread_.get_id() != std::this_thread::get_id()) Thread_.join();
}

bool TWorkerThread::SleepUnlessTerminated(std::chrono::milliseconds period) {
  std::unique_lock lock(Mutex_);
  Wake_.wait_for(lock, period, [this] { return Terminated_.load(); });
  return !Terminated_.load();
}

void TWorkerThread::Turned() {
  Turns_.fetch_add(1, std::memory_order_relaxed);
  if (!Stalled_.load()) return;
  std::unique_lock lock(Mutex_);
  Wake_.wait(lock, [this] { return Terminated_.load(); });
}

void TWorkerThread::Run() {
  try {
    Execute();
  } catch (...) {
    // Execute reports its own failures; nothing may escape a thread.
  }
  Finished_.store(true);
  EndHandler handler;
  {
    std::lock_guard guard(Mutex_);
    handler = OnTerminate_;
  }
  if (handler) handler(this);
}

}  // namespace sm
