// The task table: taking up the tasks channels post, and releasing them.
#include "service/data_module.h"
#include "telephony/sip_thread.h"
#include "util/case_path.h"

namespace sm {

void TSIP::SetTerm(TChannelTask& task, int32_t term) {
  task.Term.store(term);
  Trace("Channel[" + std::to_string(task.Channel) + "] Terminated: " + std::to_string(term));
}

void TSIP::SetDigits(int i, char key) {
  TChannelTask* task = ValidChannel(i, "SetDigits");
  if (!task) return;
  if (!task->Connected.load())
    SipLog(i, "SetDigits: NOT CONNECTED]");
  else if (!task->AddDigit(key))
    SipLog(i, "SetDigits: BUFFER FULL, Key [" + ShownKey(i, key) + "] dropped");
}

std::string TSIP::ShownKey(int i, char key) const {
  const TChannelTask* task = Slot(i);
  return task != nullptr && task->HideKeys.load() ? std::string("PASSWORD") : std::string(1, key);
}

uint8_t TSIP::GetWaitingTask(int i) {
  TChannelTask* task = ValidChannel(i, "GetWaitingTask");
  if (!task) return SIPNone;
  Trace("TSIP.GetWaitingTask[" + std::to_string(i) + "]");
  return task->WaitingTask.load();
}

bool TSIP::WaitsForCall(int i) const {
  const TChannelTask* task = Slot(i);
  if (!task || !task->IamSuspended.load() || task->Connected.load() ||
      task->ResetFlag.load() != RESET_NONE)
    return false;
  const size_t slot = static_cast<size_t>(i);
  // Taken, or posted: a posted SIPConnect is taken in the same pass before
  // the engine's events are delivered, so its offer finds it waiting.
  const uint8_t taken = task->WaitingTask.load();
  const uint8_t posted = task->Task.load();
  const bool waits =
      (taken == SIPConnect && posted == SIPNone) || (taken == SIPNone && posted == SIPConnect);
  return waits && PendingCall_[slot] == 0 && !Offered_[slot];
}

void TSIP::PublishWaitingChannels() {
  if (!Engine_) return;
  const int n = ChannelCount_.load();
  for (int i = 0; i < kSipChannels; ++i) {
    const bool waiting = i < n && WaitsForCall(i);
    bool& marked = MarkedWaiting_[static_cast<size_t>(i)];
    if (waiting == marked) continue;
    marked = waiting;
    Engine_->SetChannelWaiting(i, waiting);
  }
}

void TSIP::ResumeThread(int i) {
  TChannelTask* task = ValidChannel(i, "ResumeThread");
  if (!task) return;
  const std::string count = std::to_string(static_cast<uint32_t>(task->SuspendCount.load()));
  if (!task->IamSuspended.load()) SipLog(i, "IVR Thread not Suspended:" + count);
  // Compare-and-swap: a channel that has just woken clears WaitingTask to 0
  // itself; a release must never turn that 0 into a stale SIPResume, which
  // would release the channel's next task before it is carried out.
  uint8_t waiting = task->WaitingTask.load();
  while (waiting != SIPNone && !task->WaitingTask.compare_exchange_weak(waiting, SIPResume)) {
  }
  if (waiting != SIPNone) {
    SipLog(i, "Resuming IVR Thread Pending:" + count);
  } else {
    // Still only posted: ProcessIVR starts or releases it on its own.
    SipLog(i, " Wait Resume IVR Thread:" + count);
  }
}

void TSIP::ResumeSuspendedPendingThreads() {
  const int n = ChannelCount_.load();
  for (int i = 0; i < n; ++i) {
    TChannelTask* task = Slot(i);
    if (!task || !task->IamSuspended.load() || task->WaitingTask.load() != SIPResume) continue;
    task->Release();
    SipLog(i, "Setting IamSuspended to False");
  }
  PublishWaitingChannels();
}

void TSIP::NotStarted(int i, const std::string& operation, int error) {
  // The engine refused the operation outright, so no status event will come
  // for it: release the channel now rather than leave it waiting for ever.
  SipChannelWarning(i, "ProcessIVR: " + operation + " refused [" + std::to_string(error) + "]");
  ResumeThread(i);
}

void TSIP::ProcessIVRs() {
  const int n = ChannelCount_.load();
  for (int i = 0; i < n; ++i) {
    TChannelTask* task = Slot(i);
    if (!task || !task->IamSuspended.load() || task->Task.load() == SIPNone) continue;
    try {
      SipLog(i, "ProcessIVR: Task: " + TaskName(task->Task.load()) + ":" +
                    std::to_string(static_cast<uint32_t>(task->SuspendCount.load())));
      ProcessIVR(i);
    } catch (const std::exception& e) {
      SipChannelError(i, std::string("ProcessIVRs:") + e.what());
    }
  }
  PublishWaitingChannels();
}

void TSIP::ProcessIVR(int i) {
  TChannelTask* task = Slot(i);
  if (!task) return;
  TChannelTask& ch = *task;
  Trace("TSIP.ProcessIVR[" + std::to_string(i) + "]");
  const uint8_t t = ch.Task.load();
  ch.WaitingTask.store(t);
  ch.Task.store(SIPNone);

  const size_t slot = static_cast<size_t>(i);
  const int64_t count = ch.SuspendCount.load();
  if (count != LastSuspendCount_[slot] + 1) {
    SipChannelWarning(i, "LastSuspendCount[" +
                             std::to_string(static_cast<uint32_t>(LastSuspendCount_[slot])) +
                             "] does not match ChannelSuspendCount[" +
                             std::to_string(static_cast<uint32_t>(count)) + "]");
  }
  LastSuspendCount_[slot] = count;

  const bool connected = ch.Connected.load();
  auto release = [&] { ResumeThread(i); };
  auto canceled = [&](const std::string& what) {
    SetTerm(ch, DIGIT_STOP);
    SipLog(i, what);
    release();
  };

  switch (t) {
    case SIPConnect:
      SipLog(i, "ProcessIVR: SIPConnect");
      // A call answered while the channel was busy is this wait's call.
      Offered_[slot] = PendingCall_[slot] == 2;
      if (PendingCall_[slot] == 1) {
        SipLog(i, "ProcessIVR: SIPConnect: PENDING_CALL_CONNECTED");
        PendingCall_[slot] = 0;
        ch.Connected.store(true);
        release();
      } else if (PendingCall_[slot] == 2) {
        PendingCall_[slot] = 0;  // the connected event releases it
      }
      break;

    case SIPRecord: {
      if (!connected) {
        SipLog(i, "ProcessIVR: Chan not connected");
        release();
        break;
      }
      const std::string file = ch.RecordFileName();
      const int64_t pos = ch.StartRecordingPosition.load();
      const std::string at = file + " @" + std::to_string(pos);
      Engine_->SendStopAudio(i);
      if (ch.DigitPresent()) {
        canceled("ProcessIVR: SIPRecord - Canceled DigitPresent:" + at);
      } else {
        const int error = Engine_->RecordAudio(i, PathOf(file), pos);
        SipLog(i, "ProcessIVR: SIPRecord:" + at);
        if (error != 0) NotStarted(i, "RecordAudio", error);
      }
      break;
    }

    case SIPPlay: {
      if (!connected) {
        SipLog(i, "ProcessIVR: SIPPlay: Chan not connected");
        release();
        break;
      }
      const std::string file = ch.PlayFileName();
      // The caller's own recordings are played with the channel's gain.
      const bool own = UpperCase(file).find("CURRENT/R") != std::string::npos;
      Gain_[slot].store(own ? ch.GainFactor.load() : 0);
      Engine_->SendStopAudio(i);
      const int64_t pos = ch.StartPlaybackPosition.load();
      const std::string at = file + " @" + std::to_string(pos);
      if (ch.DigitPresent()) {
        canceled("ProcessIVR: SIPPlay - Canceled DigitPresent:" + at);
      } else {
        const int error = Engine_->PlayAudio(i, PathOf(file), pos);
        SipLog(i, "ProcessIVR: SIPPlay:" + at);
        if (error != 0) NotStarted(i, "PlayAudio", error);
      }
      break;
    }

    case SIPDisconnect:
      if (connected) {
        Engine_->DropCall(i);
        SipLog(i, "ProcessIVR: SIPDisconnect");
      } else {
        SipLog(i, "ProcessIVR: SIPDisconnect: Chan not connected");
        release();
      }
      break;

    case SIPDigits:
      if (!connected) {
        SipLog(i, "ProcessIVR: SIPDigits: Chan not connected");
        release();
      } else if (ch.DigitPresent()) {
        canceled("ProcessIVR: SIPDigits - Canceled DigitPresent");
      } else {
        SipLog(i, "ProcessIVR: SIPDigits");
      }
      break;

    case SIPTerminated:
      SipLog(i, "ProcessIVR: SIPTerminated");
      // The slot goes first: once released, the channel object may go away.
      Slots_[slot].store(nullptr);
      ch.Release();
      break;

    case SIPPlayRecord: {
      if (!connected) {
        SipLog(i, "ProcessIVR: SIPPlayRecord: Chan not connected");
        release();
        break;
      }
      Gain_[slot].store(0);
      const std::string file = ch.RecordFileName();
      const int64_t pos = ch.StartRecordingPosition.load();
      const std::string at = file + " @" + std::to_string(pos);
      Engine_->SendStopAudio(i);
      if (ch.DigitPresent()) {
        canceled("ProcessIVR: SIPPlayRecord - Canceled DigitPresent:" + at);
      } else {
        const int error = Engine_->RecordAudio(i, PathOf(file), pos);
        SipLog(i, "ProcessIVR: SIPPlayRecord:" + at);
        if (error != 0) {
          // No tone either: its end would come when the channel has moved on
          // and release its next play.
          NotStarted(i, "RecordAudio", error);
        } else if (Engine_->PlayAudio(i, PathOf("Prompts/RecordTone.mlw"), 0) != 0) {
          uint8_t expected = SIPPlayRecord;  // no tone to wait for
          ch.WaitingTask.compare_exchange_strong(expected, SIPRecord);
        }
      }
      break;
    }

    case SIPSendString:
      if (connected) {
        const std::string digits = ch.SendString();
        Engine_->SendDTMF(i, digits);
        SipLog(i, "ProcessIVR: SendString[" + digits + "]");
      } else {
        SipLog(i, "ProcessIVR: SIPSendString: Chan not connected");
        release();
      }
      break;

    default:
      SipChannelError(i, "ProcessIVR: SIPUnknown:" + TaskName(t));
      break;
  }
}

}  // namespace sm
