// The SIP thread's life: set-up, the main loop, the terminating steps.
#include "telephony/sip_thread.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "service/data_module.h"
#include "util/case_path.h"
#include "util/date_time.h"

namespace sm {

TSIP::TSIP(TDataModule1& data, TEngineFactory factory, TNowFn now)
    : TSipThreadBase("SIP"), Data_(data), Factory_(std::move(factory)), Now_(std::move(now)) {
  Base_ = Data_.AppPath();
  for (auto& slot : Slots_) slot.store(nullptr);
  for (auto& t : LastRtpMs_) t.store(0);
  for (auto& g : Gain_) g.store(0);
}

TSIP::~TSIP() {
  Terminate();
  WaitFor();
}

void TSIP::SetChannel(int channel, TChannelThreadBase* thread) {
  TChannelTask* task = nullptr;
  if (auto* owner = dynamic_cast<TSipTaskOwner*>(thread)) task = &owner->SipTask();
  SetChannelTask(channel, task);
}

void TSIP::SetChannelTask(int channel, TChannelTask* task) {
  if (channel < 0 || channel >= kSipChannels) return;
  // The caller frees the channel once its entry is cleared: wait until the
  // SIP thread is out of any step that may still hold it.
  std::lock_guard use(SlotUse_);
  Slots_[static_cast<size_t>(channel)].store(task);
}

void TSIP::SetChannelCount(int count) {
  ChannelCount_.store(std::max(0, std::min(count, kSipChannels)));
}

void TSIP::TakeSipSettings(const std::function<void(const std::string&)>& logMain) {
  if (!SettingsSource_) {
    if (logMain) logMain("Using New SIP INI File");
    return;
  }
  const TSipSettings loaded = SettingsSource_();
  Settings_.Pbx = loaded.Pbx;
  if (logMain) logMain("Using New SIP INI File");
  Settings_ = loaded;
}

int TSIP::PendingCall(int channel) const {
  if (channel < 0 || channel >= kSipChannels) return 0;
  return PendingCall_[static_cast<size_t>(channel)];
}

void TSIP::SetPendingCall(int channel, int state) {
  if (channel < 0 || channel >= kSipChannels) return;
  PendingCall_[static_cast<size_t>(channel)] = static_cast<uint8_t>(state);
}

TChannelTask* TSIP::Slot(int i) const {
  if (i < 0 || i >= kSipChannels) return nullptr;
  return Slots_[static_cast<size_t>(i)].load();
}

void TSIP::Execute() {
  if (SetUp()) {
    while (LoopGoesOn()) LoopPass();
    if (!Terminated())
      ReportStopped("SIP Thread Stopped: " + std::to_string(RecentErrorCount()) +
                    " errors within 24 hours, no more calls are answered");
    Answering_.store(false);
    TearDown();
  } else {
    ReportStopped("SIP Thread Stopped: the SIP engine did not start, no calls are answered");
    FlushAllLogs();
  }
  // Nobody releases a channel after this: a channel still in the table must
  // not wait for this thread any more (it would hang the service's stop).
  for (int i = 0; i < kSipChannels; ++i) {
    TChannelTask* task = Slots_[static_cast<size_t>(i)].exchange(nullptr);
    if (task) {
      task->SipGone.store(true);
      task->Wake();
    }
  }
}

void TSIP::ReportStopped(const std::string& why) {
  // Written to the error log directly: the thread's own count no longer
  // matters once it ends. Monitoring tools see the status instead of
  // "Running", which the process thread would otherwise go on writing.
  Data_.LogError(why);
  SipSystemLog(why);
  Data_.SetSystemStatus(kSipStoppedStatus);
}

int TSIP::RecentErrorCount() {
  const int64_t since = Now() - kSipErrorWindowMs;
  while (!ErrorTimes_.empty() && ErrorTimes_.front() <= since) ErrorTimes_.pop_front();
  return static_cast<int>(ErrorTimes_.size());
}

bool TSIP::SetUp() {
  try {
    ErrorCount_ = 0;
    ErrorTimes_.clear();
    Index_ = 0;
    FlushThreshold_ = 0;
    SipLog(kSystemBuffer, "Begin Executing");
    FlushSipLog(kSystemBuffer, 0);
    const int64_t far = Now() + 1000 * kMsPerDay;
    for (int i = 0; i < kSipChannels; ++i) {
      PendingCall_[static_cast<size_t>(i)] = 0;
      LastRtpMs_[static_cast<size_t>(i)].store(far);
      LastSuspendCount_[static_cast<size_t>(i)] = 0;
      Offered_[static_cast<size_t>(i)] = false;
      MarkedWaiting_[static_cast<size_t>(i)] = false;
    }
    std::error_code ec;
    StartupDir_ = std::filesystem::current_path(ec).string();
    StartTick_ = TickCount();
    SipSystemLog("StartupDir: " + StartupDir_);
  } catch (const std::exception& e) {
    SipError(std::string("SIP Begin Execute:") + e.what());
    return false;
  }

  // The engine is linked in: nothing to register with the host. Its name and
  // version stand where the registration was logged.
  try {
    Engine_ = Factory_ ? Factory_() : nullptr;
    if (!Engine_) throw std::runtime_error("no engine");
    SipSystemLog("<<<<< Created TGTSIPAPI >>>>>");
    SipSystemLog("<<<<< Engine " + Engine_->EngineVersion() + " >>>>>");
  } catch (const std::exception& e) {
    const std::string text = std::string("SIP - Could Not Create TGTSIPAPI:") + e.what();
    SipError(text);
    SipSystemLog(text);
    return false;
  }

  if (Settings_.RtpStart <= 0) {
    const std::string text =
        "Can not start server - RTPStart = " + std::to_string(Settings_.RtpStart);
    SipError(text);
    SipSystemLog(text);
    return false;
  }
  if (Settings_.RtpEnd <= 0) {
    const std::string text = "Can not start server - RTPEnd = " + std::to_string(Settings_.RtpEnd);
    SipError(text);
    SipSystemLog(text);
    return false;
  }

  try {
    SIPConfig();
    SipLogAll("<<<<< SIP Thread Starting >>>>>");
  } catch (const std::exception& e) {
    SipError(std::string("SIPConfig:") + e.what());
    FlushSipLog(kSystemBuffer, 0);
    return false;
  }
  return true;
}

void TSIP::LoopPass() {
  try {
    std::lock_guard use(SlotUse_);
    ProcessIVRs();
  } catch (const std::exception& e) {
    SipError(std::string("SIP ProcessIVRs:") + e.what());
  }
  SleepUnlessTerminated(LoopWait_);

  try {
    std::lock_guard use(SlotUse_);
    Engine_->ProcessGTAPIEvent();
  } catch (const std::exception& e) {
    SipError(std::string("SIP ProcessGTAPIEvent:") + e.what());
  }
  SleepUnlessTerminated(LoopWait_);

  std::unique_lock use(SlotUse_);
  const int n = ChannelCount_.load();
  try {
    if (++Index_ >= n) {
      Index_ = 0;
      FlushSipLog(kSystemBuffer, FlushThreshold_);
      FlushThreshold_ = kSipFlushThreshold;
    }
    if (n > 0) {
      FlushSipLog(Index_, FlushThreshold_);
      CheckBounceFile(Index_);
      CheckChannel(Index_);
    }
  } catch (const std::exception& e) {
    SipChannelError(Index_, std::string("ChannelCount:") + e.what());
  }

  try {
    ResumeSuspendedPendingThreads();
  } catch (const std::exception& e) {
    SipError(std::string("ResumeSuspendedPendingThreads:") + e.what());
  }
  use.unlock();
  Answering_.store(true);
  Turned();
  SleepUnlessTerminated(LoopWait_);
}

void TSIP::TearDown() {
  try {
    const std::string line = "<<<<< SIP Thread Terminating >>>>>";
    SipLogAll(line);
    SipLog(kSystemBuffer, line);
    FlushAllLogs();
    if (Engine_) {
      Engine_->StopServer();
      Engine_->ReleaseServer();
    }
  } catch (const std::exception& e) {
    SipError(std::string("SIP Terminate:") + e.what());
    FlushAllLogs();
  }
}

void TSIP::FlushAllLogs() {
  const int n = ChannelCount_.load();
  for (int i = 0; i < n; ++i) FlushSipLog(i, 0);
  FlushSipLog(kSystemBuffer, 0);
}

void TSIP::CheckBounceFile(int i) {
  const std::filesystem::path bounce = Base_ / ("Bounce" + std::to_string(i));
  if (!FileExists(bounce)) return;
  SipLog(kSystemBuffer, "Bouncing Channel " + std::to_string(i));
  std::error_code ec;
  const bool deleted = std::filesystem::remove(ResolvePath(bounce), ec) && !ec;
  if (!deleted) return;
  if (TChannelTask* task = Slot(i)) task->ResetFlag.store(RESET_REQUESTED);
}

}  // namespace sm
