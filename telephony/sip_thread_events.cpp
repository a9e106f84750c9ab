// The engine's events. Each runs inside ProcessGTAPIEvent on the SIP thread,
// except OnRTPPacket, which the engine calls on its media path.
#include <cstring>

#include "audio/mulaw_gain.h"
#include "service/data_module.h"
#include "telephony/sip_thread.h"
#include "util/date_time.h"

namespace sm {

namespace {

std::string AudioStatusName(int code) {
  switch (code) {
    case AUDIO_IDLE:
      return "IDLE";
    case AUDIO_PLAY:
      return "PLAY";
    case AUDIO_RECORD:
      return "RECORD";
    case AUDIO_STOPPING:
      return "STOPPING";
    case AUDIO_UNKNOWN:
      return "UNKNOWN";
    default:
      return "Unknown";
  }
}

std::string ResourceName(int res) {
  switch (res) {
    case RES_PLAY:
      return "RES_PLAY";
    case RES_RECORD:
      return "RES_RECORD";
    default:
      return "Unknown Res(" + std::to_string(res) + ")";
  }
}

// "hh:mm:ss mm/dd/yy", 24-hour clock.
std::string RegistrationStamp() {
  const std::tm t = LocalTime(SystemClock::now());
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%02d", t.tm_hour, t.tm_min, t.tm_sec,
                t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
  return text;
}

}  // namespace

void TSIP::Guarded(int i, const char* name, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    SipChannelError(i, std::string(name) + e.what());
  }
}

bool TSIP::KnownChannel(int i, const char* name) {
  return ValidChannel(i, name) != nullptr;
}

void TSIP::OnCallOffered(int chan, const std::string& caller, const std::string& callee,
                         const std::string& destAddr, const std::string& viaAddr,
                         const std::string& ipAddr, int ipPort) {
  if (!KnownChannel(chan, "SIPCallOffered")) {
    // No channel thread will ever take it: refuse it rather than leave the
    // caller ringing.
    if (Engine_) Engine_->DropCall(chan);
    return;
  }
  Guarded(chan, "SIPCallOffered:", [&] {
    SIPCallOffered(chan, TCallTexts{caller, callee, destAddr, viaAddr, ipAddr}, ipPort);
  });
}

void TSIP::OnCallConnected(int chan) {
  if (!KnownChannel(chan, "SIPCallConnected")) return;
  Guarded(chan, "SIPCallConnected:", [&] { SIPCallConnected(chan); });
}

void TSIP::OnCallIdle(int chan) {
  if (!KnownChannel(chan, "SIPCallIdle")) return;
  Guarded(chan, "SIPCallIdle:", [&] { SIPCallIdle(chan); });
}

void TSIP::OnDTMFKeyDown(int chan, uint16_t key, uint32_t ticks) {
  if (!KnownChannel(chan, "DoKeyDown")) return;
  Guarded(chan, "DoKeyDown:", [&] { DoKeyDown(chan, key, ticks); });
}

void TSIP::OnDTMFKeyUp(int chan, uint16_t key, uint32_t ticks) {
  if (!KnownChannel(chan, "SIPDTMFKeyUp")) return;
  Guarded(chan, "SIPDTMFKeyUp:", [&] { SIPDTMFKeyUp(chan, key, ticks); });
}

void TSIP::OnAudioStatusEx(int chan, int resType, int statusCode, int64_t byteOffset) {
  if (!KnownChannel(chan, "SIPAudioStatusEx")) return;
  Guarded(chan,
          "SIPAudioStatusEx:", [&] { SIPAudioStatusEx(chan, resType, statusCode, byteOffset); });
}

void TSIP::OnRecvNoAudio(int chan, int reserved) {
  if (chan < 0 || chan >= ChannelCount_.load()) return;
  try {
    SIPRecvNoAudio(chan);
  } catch (...) {
  }
}

void TSIP::OnRecvError(int chan, int errCode) {
  Guarded(chan, "SIPRecvError:", [&] { SIPRecvError(chan, errCode); });
}

void TSIP::OnRecvRegStatus(int accountId, int status, int64_t regUnixTime) {
  Guarded(kSystemBuffer,
          "SIPRecvRegStatus:", [&] { SIPRecvRegStatus(accountId, status, regUnixTime); });
}

void TSIP::OnRTPPacket(int chan, int inPacket, int audioFmt, uint16_t sequenceNum,
                       uint32_t timeStamp, uint8_t* buf, size_t bufLen) {
  // Media path: per-channel atomics only, no logs, no locks.
  if (chan < 0 || chan >= ChannelCount_.load()) return;
  const size_t slot = static_cast<size_t>(chan);
  try {
    if (inPacket == 1) {
      LastRtpMs_[slot].store(Now());
      return;
    }
    const int gain = Gain_[slot].load();
    if (gain < 2 || gain > 4 || buf == nullptr) return;
    if (audioFmt == RTP_FMT_COMPANDED) {
      ApplyMulawGain(buf, bufLen, gain);
    } else if (audioFmt == RTP_FMT_LINEAR16) {
      ApplyLinearGain(buf, bufLen, gain);
    }
  } catch (...) {
  }
}

void TSIP::LogCallerLines(int i, const TCallTexts& offer, int ipPort) {
  SipLog(i, "Caller  : " + offer.Caller);
  SipLog(i, "Callee  : " + offer.Callee);
  SipLog(i, "DestAddr: " + offer.DestAddr);
  SipLog(i, "ViaAddr: " + offer.ViaAddr);
  SipLog(i, "IPAddr: " + offer.FromIP + ":" + std::to_string(ipPort));
}

void TSIP::SIPCallOffered(int i, const TCallTexts& offer, int ipPort) {
  TChannelTask& ch = *Slot(i);
  const size_t slot = static_cast<size_t>(i);
  const uint8_t waiting = GetWaitingTask(i);
  // The RTP-inactivity clock of a new call starts unwound: the last packet
  // of the channel's previous call says nothing about this one.
  auto newCall = [&] { LastRtpMs_[slot].store(Now() + 1000 * kMsPerDay); };
  if (waiting == SIPConnect) {
    Offered_[slot] = true;
    newCall();
    SipLog(i, "Answering Call: SIPConnect");
    LogCallerLines(i, offer, ipPort);
    Engine_->AnswerCall(i);
    ch.SetOffer(offer);
  } else if (ch.Connected.load() || PendingCall_[slot] != 0) {
    SipLog(i, "SIPCallOffered: " + TaskName(waiting));
    SipLog(i, "ERROR - REFUSING to Answer Call: Another call already in progress");
    Engine_->DropCall(i);
    ch.Connected.store(false);
    ResumeThread(i);
  } else {
    newCall();
    SipLog(i, "Answering Call: PENDING_CALL_ANSWERED");
    LogCallerLines(i, offer, ipPort);
    Engine_->AnswerCall(i);
    ch.SetOffer(offer);
    Engine_->AnswerCall(i);
    PendingCall_[slot] = 2;
  }
}

void TSIP::SIPCallConnected(int i) {
  TChannelTask& ch = *Slot(i);
  const size_t slot = static_cast<size_t>(i);
  const uint8_t waiting = GetWaitingTask(i);
  if (waiting == SIPConnect) {
    SipLog(i, "SIPCallConnected: " + TaskName(waiting));
    PendingCall_[slot] = 0;
    Engine_->ArmConnectedChannel(i);
    ch.Connected.store(true);
    ResumeThread(i);
  } else if (PendingCall_[slot] == 2) {
    SipLog(i, "SIPCallConnected while CallPending: " + TaskName(waiting));
    Engine_->ArmConnectedChannel(i);
    PendingCall_[slot] = 1;
  } else {
    SipError("ERROR! SIPCallConnected during: " + TaskName(waiting));
    ch.Connected.store(false);
    ResumeThread(i);
  }
}

void TSIP::SIPCallIdle(int i) {
  TChannelTask& ch = *Slot(i);
  Trace("TSIP.SIPCallIdle[" + std::to_string(i) + "]");
  SipLog(i, "SIPCallIdle: " + TaskName(GetWaitingTask(i)));
  SipLog(i, "---------IDLE---------");
  ch.Connected.store(false);
  PendingCall_[static_cast<size_t>(i)] = 0;
  SetTerm(ch, LINE_OFF);
  ResumeThread(i);
}

void TSIP::SIPAudioStatusEx(int i, int resType, int statusCode, int64_t byteOffset) {
  TChannelTask& ch = *Slot(i);
  const uint8_t waiting = GetWaitingTask(i);
  SipLog(i,
         "SIPAudioStatusEx: " + TaskName(waiting) + " ByteOffset: " + std::to_string(byteOffset) +
             " StatusCode: " + AudioStatusName(statusCode) + " ResType: " + ResourceName(resType));
  if (statusCode != AUDIO_IDLE) return;
  switch (waiting) {
    case SIPPlay:
      if (resType == RES_PLAY) {
        ch.PlayPosition.store(byteOffset);
        ResumeThread(i);
      } else {
        SipChannelWarning(
            i, "SIPAudioStatusEx: WaitingTask = SIPPLay but ResType = " + ResourceName(resType));
      }
      break;
    case SIPPlayRecord:
      if (resType == RES_PLAY) {
        uint8_t expected = SIPPlayRecord;  // the tone ended; the recording goes on
        ch.WaitingTask.compare_exchange_strong(expected, SIPRecord);
      } else if (resType == RES_RECORD) {
        ch.RecordPosition.store(byteOffset);
        uint8_t expected = SIPPlayRecord;  // wait for the tone's end
        ch.WaitingTask.compare_exchange_strong(expected, SIPPlay);
        SipLog(i, "Record finished before \"bong\"");
      }
      break;
    case SIPRecord:
      if (resType == RES_RECORD) {
        ch.RecordPosition.store(byteOffset);
        ResumeThread(i);
      } else {
        SipChannelWarning(
            i, "SIPAudioStatusEx: WaitingTask = SIPRecord but ResType = " + ResourceName(resType));
      }
      break;
    default:
      break;
  }
}

void TSIP::DoKeyDown(int i, uint16_t keyValue, uint32_t ticks) {
  const char key = static_cast<char>(keyValue & 0xFF);
  const std::string shown = ShownKey(i, key);
  const size_t slot = static_cast<size_t>(i);
  LastKeyDownTicks_[slot] = ticks;
  KeyDownTicks_[slot * 256 + (keyValue & 0xFF)] = ticks;
  if (Settings_.DtmfMethod != 0) {
    SipLog(i, "KeyDown [" + shown + "] ACCEPTED Ticks: " + std::to_string(ticks));
    SIPDTMFKey(i, key);
  } else {
    SipLog(i, "KeyDown: Key[" + shown + "] Ticks: " + std::to_string(ticks));
  }
}

void TSIP::SIPDTMFKeyUp(int i, uint16_t keyValue, uint32_t ticks) {
  const char key = static_cast<char>(keyValue & 0xFF);
  const size_t slot = static_cast<size_t>(i);
  // Unsigned difference: correct across the 32-bit wrap of the tick count.
  const uint32_t held = ticks - KeyDownTicks_[slot * 256 + (keyValue & 0xFF)];
  const std::string tail = "] in " + std::to_string(held) + " ticks " + std::to_string(ticks);
  const std::string shown = ShownKey(i, key);
  if (Settings_.DtmfMethod != 0) {
    SipLog(i, "KeyUP [" + shown + tail);
  } else if (held < static_cast<uint32_t>(std::max(0, Settings_.MinDtmfMs))) {
    SipLog(i, "DISCARDED KeyUP [" + shown + tail);
  } else {
    SipLog(i, "ACCEPTED  KeyUP [" + shown + tail);
    SIPDTMFKey(i, key);
  }
}

void TSIP::SIPDTMFKey(int i, char key) {
  TChannelTask& ch = *Slot(i);
  const uint8_t waiting = GetWaitingTask(i) & 0x7F;
  SipLog(i, "SIPDTMFKey: " + TaskName(waiting) + " Key [" + ShownKey(i, key) + "]");
  switch (waiting) {
    case SIPNone:
    case SIPResume:
      SetDigits(i, key);
      break;
    case SIPRecord:
    case SIPPlay:
    case SIPPlayRecord:
      if (ch.DigitMask().find(key) != std::string::npos) {
        SetDigits(i, key);
        SetTerm(ch, DIGIT_STOP);
        Engine_->SendStopAudio(i);  // its IDLE status releases the channel
      } else {
        ch.AddDiscarded(key);
        SipLog(i, "DoKey: Discarded Key [" + ShownKey(i, key) + "]");
      }
      break;
    case SIPDigits:
      SetDigits(i, key);
      SetTerm(ch, DIGIT_STOP);
      ResumeThread(i);
      break;
    default:
      break;
  }
}

void TSIP::SIPRecvError(int i, int errCode) {
  if (errCode == GT_ERR_RECORD_AUDIO_FAILED) {
    // The engine stopped the recording because its file could not be
    // written; the idle status that follows releases the channel, which
    // must then know that the dictation was cut short.
    if (TChannelTask* task = Slot(i)) task->RecordFailed.store(true);
  }
  if (errCode == GT_ERR_CHANNEL_NOT_IN_CONNECTED) {
    SipLog(i, "SIPRecvError: Got ErrCode: CHANNEL_NOT_IN_CONNECTED");
    return;
  }
  SipChannelError(i, std::string("SIPRecvError: ") + EngineErrorName(errCode) + "[" +
                         std::to_string(errCode) + "]");
}

void TSIP::SIPRecvRegStatus(int account, int status, int64_t regUnixTime) {
  SipLog(kSystemBuffer, "SIPRecvRegStatus:Status[" + std::to_string(account) + "] = " +
                            std::to_string(status) + " @UnixTime " + std::to_string(regUnixTime));
  Data_.SetSipRegistration(account,
                           (status == 1 ? "Success @ " : "Failed @ ") + RegistrationStamp());
}

void TSIP::SIPRecvNoAudio(int i) {
  TChannelTask* task = ValidChannel(i, "SIPRecvNoAudio");
  if (!task) return;
  const int32_t count = task->NoAudioCount.fetch_add(1) + 1;
  SipLog(i, "RecvNoAudio[" + std::to_string(count) +
                "] LastRTPPacketTime: " + ClockText(LastRtpMs_[static_cast<size_t>(i)].load()));
  const int silence = Data_.SilenceTimeout("") * 60;
  Trace("No Audio Count[" + std::to_string(i) + "] = " + std::to_string(count) + " seconds");
  Trace("Silence Timeout[" + std::to_string(i) + "] =  " + std::to_string(silence) + " seconds");
  Trace("RTP[" + std::to_string(i) +
        "] Inactivity Timeout = " + std::to_string(Settings_.RtpInactivity) + " seconds");
  if (count == silence && task->WaitingTask.load() == SIPRecord) {
    SetTerm(*task, TIMEOUT_STOP);
    Engine_->SendStopAudio(i);
  }
}

}  // namespace sm
