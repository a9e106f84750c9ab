#include "service/service.h"

#include <thread>

#include "service/data_module.h"
#include "util/case_path.h"
#include "util/file_ops.h"
#include "util/log_writer.h"

namespace sm {

namespace {
constexpr uint64_t kMainLogLimit = 1600000;
}

TDU6Zeruzo::TDU6Zeruzo(TDataModule1& data, TServiceParts parts,
                       std::function<void(std::function<void()>)> postToMain)
    : Data_(data), Parts_(std::move(parts)), PostToMain_(std::move(postToMain)) {
  BasePath_ = Data_.AppPath();
}

TDU6Zeruzo::~TDU6Zeruzo() = default;

void TDU6Zeruzo::LogMain(const std::string& text) {
  WriteLogLine(BasePath_ / "Logs" / "Main.log", text, kMainLogLimit);
}

void TDU6Zeruzo::ServiceStart(bool& started) {
  try {
    BasePath_ = Data_.AppPath();
    LogMain("ServiceStart");
    NeverStopped_ = false;
    {
      std::lock_guard guard(ThreadsLock_);
      for (auto& slot : Channels_) slot.reset();
    }
    ExitCode_ = 1;
    if (!Data_.Started()) {
      Data_.LogError("DataModule Not Started Properly, Aborting ServiceStart");
      started = false;
      return;
    }
    if (FileExists(BasePath_ / "bin" / "SolmeradStop")) {
      Data_.LogError("Found SOLMERAD_STOP_FILE!, Aborting ServiceStart");
      started = false;
      return;
    }
    ExitCode_ = 0;
    if (Parts_.NewSipThread) {
      auto sip = Parts_.NewSipThread();
      sip->SetOnTerminate(
          [this](TWorkerThread* t) { PostToMain_([this, t] { ThreadTerminated(t); }); });
      std::lock_guard guard(ThreadsLock_);
      SipThread_ = std::move(sip);
    } else {
      LogMain("SIP Thread: not part of this build");
    }
    started = true;
    RunningChannels_ = 0;
    NeverStopped_ = true;
    LogMain("Never Stopped set to TRUE");
  } catch (const std::exception& e) {
    Data_.LogError(std::string("Service Start:") + e.what());
  }
}

void TDU6Zeruzo::ServiceExecute() {
  RunningChannels_ = 0;
  LogMain("Solmerad Service: DataStart");
  if (!Data_.DataStart()) {
    LogMain("Solmerad Service: ERROR - DataStart");
    ExitCode_ = 1;
    return;
  }
  LogMain("Solmerad Service: ResetJobStatus");
  Data_.ResetJobStatus();

  LogMain("Solmerad Service: Creating VOIP Threads");
  ChannelCount_ = std::max(0, std::min(Data_.ConfiguredChannelCount(), kMaxChannels));
  if (ChannelCount_ > 0 && !Parts_.NewChannelThread) {
    LogMain("Channel Threads: not part of this build");
    ChannelCount_ = 0;
  }
  auto endNotice = [this](TWorkerThread* t) { PostToMain_([this, t] { ThreadTerminated(t); }); };
  for (int n = 0; n < ChannelCount_; ++n) {
    EraseFiles(BasePath_ / "Current" / ("C" + std::to_string(n) + ".VOX"));
    auto channel = Parts_.NewChannelThread(n);
    channel->SetOnTerminate(endNotice);
    TChannelThreadBase* raw = channel.get();
    {
      std::lock_guard guard(ThreadsLock_);
      Channels_[static_cast<size_t>(n)] = std::move(channel);
      if (SipThread_) SipThread_->SetChannel(n, raw);
    }
    RunningChannels_.fetch_add(1);
    raw->Start();
    std::this_thread::sleep_for(ChannelCreatePause);
    LogMain("Created Thread for Channel: " + std::to_string(n));
  }

  TSipThreadBase* sip = nullptr;
  {
    std::lock_guard guard(ThreadsLock_);
    sip = SipThread_.get();
  }
  if (sip) sip->TakeSipSettings([this](const std::string& line) { LogMain(line); });
  Data_.SetChannelCount(ChannelCount_);
  if (sip) sip->SetChannelCount(ChannelCount_);

  if (Parts_.NewProcessThread) {
    auto process = Parts_.NewProcessThread(ChannelCount_);
    TWorkerThread* raw = process.get();
    {
      std::lock_guard guard(ThreadsLock_);
      ProcessThread_ = std::move(process);
    }
    raw->SetOnTerminate(endNotice);
    raw->Start();
  } else {
    LogMain("Process Thread: not part of this build");
  }
  if (sip) sip->Start();
  LogMain("Solmerad Service: Running");
  Running_ = true;

  while (!ServiceTerminated_) {
    try {
      std::unique_lock lock(ControlLock_);
      ControlWake_.wait_for(lock, StopStep, [this] { return !Controls_.empty(); });
      while (!Controls_.empty()) {
        const TServiceControl request = Controls_.front();
        Controls_.pop_front();
        lock.unlock();
        HandleControl(request);
        lock.lock();
      }
    } catch (...) {
      // A failed pass must not end the service; the next pass goes on.
    }
  }

  try {
    if (NeverStopped_) {
      LogMain("The Service never received a STOP event!");
      StopAllThreads();
    } else {
      LogMain("The Service received a STOP event");
    }
  } catch (...) {
  }
  LogMain("Terminated");
}

void TDU6Zeruzo::PostControl(TServiceControl request) {
  {
    std::lock_guard guard(ControlLock_);
    Controls_.push_back(request);
  }
  ControlWake_.notify_all();
}

void TDU6Zeruzo::HandleControl(TServiceControl request) {
  switch (request) {
    case TServiceControl::Stop: {
      bool stopped = false;
      ServiceStop(stopped);
      if (stopped) ServiceTerminated_ = true;
      break;
    }
    case TServiceControl::Shutdown:
      ServiceShutdown();
      ServiceTerminated_ = true;
      break;
    case TServiceControl::Pause: {
      bool paused = false;
      ServicePause(paused);
      break;
    }
    case TServiceControl::Continue: {
      bool continued = false;
      ServiceContinue(continued);
      break;
    }
  }
}

void TDU6Zeruzo::ServiceStop(bool& stopped) {
  LogMain("ServiceStop event");
  Stopping_ = true;
  if (NeverStopped_.exchange(false)) {
    try {
      StopAllThreads();
    } catch (...) {
    }
  }
  stopped = true;
}

void TDU6Zeruzo::ServiceShutdown() {
  LogMain("ServiceShutdown event");
  Stopping_ = true;
  if (NeverStopped_.exchange(false)) {
    try {
      StopAllThreads();
    } catch (...) {
    }
  }
}

void TDU6Zeruzo::ServicePause(bool& paused) {
  paused = false;
}
void TDU6Zeruzo::ServiceContinue(bool& continued) {
  continued = true;
}
void TDU6Zeruzo::ServiceDestroy() {
  LogMain("ServiceDestroy event");
}

void TDU6Zeruzo::ThreadTerminated(TWorkerThread* thread) {
  try {
    std::unique_ptr<TWorkerThread> ended;
    std::string line = "UNKNOWN Thread Stopped";
    {
      std::lock_guard guard(ThreadsLock_);
      for (size_t n = 0; n < Channels_.size(); ++n) {
        if (Channels_[n].get() == thread) {
          ended = std::move(Channels_[n]);
          if (SipThread_) SipThread_->SetChannel(static_cast<int>(n), nullptr);
          RunningChannels_.fetch_sub(1);
          line = "Thread for Channel " + std::to_string(n) + " Stopped";
          break;
        }
      }
      if (!ended && ProcessThread_.get() == thread) {
        ended = std::move(ProcessThread_);
        line = "Process Thread Stopped";
      } else if (!ended && SipThread_.get() == thread) {
        ended = std::move(SipThread_);
        line = "SIP Thread Stopped";
      }
    }
    LogMain(line);
    // The thread has left its Execute; joining it here is immediate.
    ended.reset();
  } catch (...) {
  }
}

bool TDU6Zeruzo::ThreadsLeft() {
  std::lock_guard guard(ThreadsLock_);
  if (ProcessThread_ || (SipThread_ && SipThread_->Started())) return true;
  for (const auto& channel : Channels_)
    if (channel) return true;
  return false;
}

TServiceProgress TDU6Zeruzo::Progress() {
  TServiceProgress progress;
  progress.Running = Running_.load();
  progress.Stopping = Stopping_.load() || ServiceTerminated_.load();
  std::lock_guard guard(ThreadsLock_);
  if (SipThread_ && SipThread_->Started()) {
    progress.SipAnswering = SipThread_->Answering();
    progress.SipTurns = SipThread_->Turns();
  }
  if (ProcessThread_) progress.ProcessTurns = ProcessThread_->Turns();
  return progress;
}

void TDU6Zeruzo::StallSipThread() {
  std::lock_guard guard(ThreadsLock_);
  if (SipThread_) SipThread_->Stall();
}

bool TDU6Zeruzo::ProcessThreadGone() {
  std::lock_guard guard(ThreadsLock_);
  return !ProcessThread_;
}

bool TDU6Zeruzo::SipThreadGone() {
  std::lock_guard guard(ThreadsLock_);
  return !SipThread_;
}

void TDU6Zeruzo::StopAllThreads() {
  try {
    LogMain("Service Stopping Channels");
    {
      std::lock_guard guard(ThreadsLock_);
      for (auto& channel : Channels_) {
        if (!channel) continue;
        // Told to end before its call is reset: a channel whose call ends
        // between the two would otherwise wait for a next call that never
        // comes, and hold up the stop.
        channel->Terminate();
        channel->RequestReset();
      }
    }
    std::this_thread::sleep_for(StopStep);
    for (int i = 0;;) {
      LogMain("Waiting to stop:" + std::to_string(i));
      std::this_thread::sleep_for(StopStep);
      if (RunningChannels_.load() <= 0) break;
      if (++i > 35) {
        LogMain("ServiceStop: TIMEOUT WAITING FOR THREADS");
        break;
      }
    }

    LogMain("Service Stopping Threads");
    {
      std::lock_guard guard(ThreadsLock_);
      if (ProcessThread_) {
        ProcessThread_->Terminate();
        LogMain("Terminated Process Thread");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      std::lock_guard guard(ThreadsLock_);
      if (SipThread_) {
        // A SIP thread that was never started (a start that ended early)
        // has nothing to stop; it is dropped here.
        SipThread_->Terminate();
        LogMain("Terminated SIP Thread");
        if (!SipThread_->Started()) SipThread_.reset();
      }
    }
    for (int i = 0;;) {
      LogMain("Waiting for Process Thread and SIP Thread  to stop:" + std::to_string(i));
      std::this_thread::sleep_for(StopStep);
      if (ProcessThreadGone() && SipThreadGone()) break;
      if (++i > 30) {
        LogMain("TIMEOUT WAITING FOR Process Thread and SIP Thread to Stop");
        break;
      }
    }
    std::this_thread::sleep_for(StopStep);
    LogMain("Service Stopped");
  } catch (const std::exception& e) {
    LogMain(std::string("ERROR: ServiceStop:") + e.what());
  }
}

}  // namespace sm
