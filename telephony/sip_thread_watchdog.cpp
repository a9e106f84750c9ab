// The watchdog: one channel per loop pass, resets first, then the deadline,
// RTP-inactivity and not-connected rules of the waiting task.
#include "telephony/sip_thread.h"

namespace sm {

void TSIP::CheckChannel(int i) {
  TChannelTask* task = Slot(i);
  if (!task) return;
  TChannelTask& ch = *task;
  const size_t slot = static_cast<size_t>(i);

  if (ch.ResetFlag.load() == RESET_REQUESTED) {
    // A task posted but not yet taken is left to ProcessIVR, which starts
    // or releases it; the reset follows at the next visit. Released here,
    // the channel would go on without it: a hang-up never sent, or a
    // SIPTerminated whose channel ends while this table still holds it.
    if (ch.Task.load() != SIPNone && ch.WaitingTask.load() == SIPNone) {
      SipLog(i, "CHANNEL RESET: task " + TaskName(ch.Task.load()) + " not yet taken");
      return;
    }
    SipLog(i, "CHANNEL RESET:A");
    ch.ResetFlag.store(RESET_DONE);
    uint8_t waiting = ch.WaitingTask.load();
    if (waiting == SIPPlayRecord) {
      ch.WaitingTask.store(SIPRecord);
      waiting = SIPRecord;
    }
    if (waiting == SIPRecord || waiting == SIPPlay) {
      Engine_->SendStopAudio(i);  // the stop's IDLE status releases the channel
      SipLog(i, "CHANNEL RESET:SendStopAudio");
    } else {
      ch.Release();
      SipLog(i, "CHANNEL RESET:Resume");
    }
    return;
  }

  const int64_t now = Now();
  const int64_t deadline = ch.DeadlineMs.load();
  const bool connected = ch.Connected.load();
  auto release = [&] {
    ResumeThread(i);
    SipLog(i, "Resume");
  };

  switch (ch.WaitingTask.load()) {
    case SIPDigits:
      if (now > deadline) {
        SetTerm(ch, TIMEOUT_STOP);
        SipLog(i, "CheckChannel SIPDigits - TIMEOUT_STOP");
        release();
      } else if (!connected) {
        SetTerm(ch, LINE_OFF);
        SipLog(i, "CheckChannel SIPDigits - LINE_OFF");
        release();
      }
      break;

    case SIPRecord: {
      const int64_t rtpLimit = LastRtpMs_[slot].load() + RtpReceiveTimeoutMs_;
      if (now > deadline) {
        SetTerm(ch, TIMEOUT_STOP);
        SipLog(i, "CheckChannel SIPRecord - TIMEOUT_STOP");
        Engine_->SendStopAudio(i);
        SipLog(i, "SendStopAudio");
        // Repeated each minute until the engine confirms the stop.
        ch.DeadlineMs.store(deadline + kMsPerMinute);
        break;
      }
      Trace("Channel[" + std::to_string(i) + "]RecordTimeout: " + ClockText(rtpLimit));
      if (now > rtpLimit) {
        SetTerm(ch, LINE_OFF);
        SipLog(i, "ChannelRecordTimeout");
        Engine_->SendStopAudio(i);
        SipLog(i, "SendStopAudio");
        LastRtpMs_[slot].store(now);
        ch.DeadlineMs.store(deadline + kMsPerMinute);
      } else if (!connected) {
        SetTerm(ch, LINE_OFF);
        SipLog(i, "CheckChannel SIPRecord - LINE_OFF");
        Engine_->SendStopAudio(i);
        SipLog(i, "SendStopAudio");
      }
      break;
    }

    case SIPDisconnect:
      if (now > deadline) {
        SetTerm(ch, TIMEOUT_STOP);
        SipLog(i, "CheckChannel SIPDisconnect - TIMEOUT_STOP");
        Engine_->DropCall(i);
        release();
      } else if (!connected) {
        SetTerm(ch, LINE_OFF);
        SipLog(i, "CheckChannel SIPDisconnect - LINE_OFF");
        Engine_->DropCall(i);
        release();
      }
      break;

    case SIPNone:
      if (!connected && ch.IamSuspended.load() && ch.Task.load() == SIPNone) {
        SetTerm(ch, LINE_OFF);
        // A caller who hung up during the channel's short digit pause: part
        // of normal operation, so a warning, not one of the errors that
        // stop the thread.
        SipChannelWarning(i, "ChannelTasks = SIPNone BUT Channel Not Connected");
        ResumeThread(i);
      }
      break;

    default:
      break;
  }
}

}  // namespace sm
