// The channel thread's call loop and its side of the task hand-off.
#include "callflow/low_level_channel.h"

#include <thread>

#include "service/data_module.h"
#include "util/case_path.h"

namespace sm {

TLowLevelChannel::TLowLevelChannel(TDataModule1& data, int channel, TNowFn now)
    : TChannelThreadBase("Channel " + std::to_string(channel)),
      Data_(data),
      Channel_(channel),
      Base_(data.AppPath()),
      Now_(std::move(now)),
      Task_(channel) {
  TraceOn_ = FileExists(Base_ / "TRACE");
  NoAudioHaltLimit_ = Data_.SilenceTimeout("") * 60;
}

TLowLevelChannel::~TLowLevelChannel() {
  Terminate();
  // Whoever destroys a channel whose thread still runs has no SIP thread to
  // release it any more.
  Task_.SipGone.store(true);
  Task_.Wake();
  WaitFor();
}

void TLowLevelChannel::RequestReset() {
  Task_.ResetFlag.store(RESET_REQUESTED);
}

int TLowLevelChannel::NormalModeOperation() {
  SetStatus(824, "Idle");
  IncomingCall();
  return 0;
}

void TLowLevelChannel::Execute() {
  ChannelLog(LOG_NORMAL, "Enter Execute");
  int errors = 0;
  while (!Terminated() && errors < kMaxCallErrors) CallLoopPass(errors);

  try {
    SuspendThisThread(SIPTerminated, DIGIT_STOP, -1);
  } catch (const std::exception& e) {
    ChannelLog(LOG_FLUSH, std::string("EXECUTE-TERMINATE:") + e.what());
  }
  SetStatus(0, "Terminated-LowLevel-A");
  ChannelLog(LOG_FLUSH, "Terminated-LowLevel-B");
  PortLogging_ = true;
  if (errors == 0)
    ChannelLog(LOG_FLUSH, "Terminated: NO ERRORS");
  else
    ChannelLog(LOG_FLUSH, "Terminated: ERRORS = " + std::to_string(errors));
}

void TLowLevelChannel::CallLoopPass(int& errors) {
  Task_.Connected.store(false);
  TimedOut_ = false;
  DictationHalted_ = false;
  Task_.Task.store(SIPNone);
  Task_.WaitingTask.store(SIPNone);
  // The reset of the last call is done with; a request that came in since
  // (a stop, a bounce file) is kept, or the stop would find this channel
  // waiting for a call that never comes.
  int32_t flag = Task_.ResetFlag.load();
  while (flag != RESET_REQUESTED && !Task_.ResetFlag.compare_exchange_weak(flag, RESET_NONE)) {
  }

  auto failed = [&](const std::string& what) {
    if (Terminated() || Task_.ResetFlag.load() != RESET_NONE) {
      ChannelLog(LOG_FLUSH, "EXECUTE-NORMAL_MODE EXCEPTION:" + what);
    } else {
      LogChannelError("EXECUTE-NORMAL_MODE EXCEPTION:" + what);
      SaveChannelLog();
      ++errors;
    }
  };
  try {
    ChannelLog(LOG_FLUSH, "Normal Mode Operation: Before");
    NormalModeOperation();
    ChannelLog(LOG_FLUSH, "Normal Mode Operation: After");
  } catch (const std::exception& e) {
    failed(e.what());
  } catch (...) {
    failed("unknown exception");
  }

  if (Terminated() && Task_.Connected.load()) {
    try {
      SetStatus(0, "Shutting Down");
      PlayFile("PROMPTS/SYSTEM_SHUTDOWN.MLW", 0);
    } catch (...) {
    }
  }

  if (Task_.Connected.load()) {
    try {
      SetStatus(0, "Disconnecting");
      std::this_thread::sleep_for(Timing.BeforeHangUp);
      Disconnect();
    } catch (const ETrout& e) {
      ChannelLog(LOG_FLUSH, std::string("EXECUTE:DoDisconnect:") + e.what());
    } catch (const std::exception& e) {
      if (!Terminated()) LogChannelError(std::string("EXECUTE:DoDisconnect:") + e.what());
      ++errors;
    }
  }
}

void TLowLevelChannel::SuspendThisThread(uint8_t task, int32_t defaultTerm,
                                         int64_t timeoutMinutes) {
  TChannelTask& t = Task_;
  ChannelLog(LOG_NORMAL, "Enter SuspendThisThread:" + TaskName(task) + ":" +
                             std::to_string(t.SuspendCount.load()));
  t.Task.store(task);
  t.Term.store(defaultTerm);
  const int64_t now = Now();
  ChannelLog(LOG_NORMAL, "CurrentTime = :" + ClockText(now));
  // -1: a deadline in the past; such tasks are not watched.
  const int64_t deadline =
      timeoutMinutes == -1 ? now - kMsPerMinute : now + timeoutMinutes * kMsPerMinute;
  t.DeadlineMs.store(deadline);
  ChannelLog(LOG_NORMAL, "ChannelStopTime = :" + ClockText(deadline));
  t.SuspendCount.fetch_add(1);
  t.NoAudioCount.store(0);
  if (task == SIPRecord || task == SIPDigits || task == SIPPlayRecord)
    ChannelLog(LOG_NORMAL, "ChannelStopTime:" + ClockText(deadline));

  t.IamSuspended.store(true);
  const auto poll = task == SIPConnect ? Timing.ConnectPoll : Timing.TaskPoll;
  while (t.IamSuspended.load()) {
    // Without a SIP thread nobody releases the channel: a call-flow task
    // ends as if the caller hung up; the wait for a call lasts until stop.
    if (t.SipGone.load()) {
      if (task != SIPConnect || Terminated()) {
        t.Connected.store(false);
        t.Term.store(LINE_OFF);
        break;
      }
      std::this_thread::sleep_for(poll);
      continue;
    }
    // A channel told to end takes no new call. The reset of a stop that
    // came while it was between two calls is used up by then, and nothing
    // else would ever release this wait.
    if (task == SIPConnect && Terminated()) {
      t.Connected.store(false);
      t.Term.store(LINE_OFF);
      break;
    }
    t.WaitWhileSuspended(poll);
  }
  t.Synchronize();
  t.Task.store(SIPNone);
  t.WaitingTask.store(SIPNone);
  t.IamSuspended.store(false);
  ChannelLog(LOG_NORMAL, "Thread Resumed");

  if (t.ResetFlag.load() == RESET_DONE) {
    t.ResetFlag.store(RESET_RAISED);
    ChannelLog(LOG_NORMAL, "CHANNEL RESET:" + TaskName(task));
    throw ETrout();
  }
  ChannelLog(LOG_NORMAL, "Exit SuspendThisThread:" + TaskName(task) + ":" +
                             std::to_string(t.SuspendCount.load()));
}

void TLowLevelChannel::IncomingCall() {
  ChannelLog(LOG_FLUSH, "Enter Incoming Call");
  SuspendThisThread(SIPConnect, DIGIT_STOP, -1);
  Call_ = Task_.TakeOffer();
  ChannelLog(LOG_NORMAL, "Caller  [" + Call_.Caller + "]");
  ChannelLog(LOG_NORMAL, "Callee  [" + Call_.Callee + "]");
  ChannelLog(LOG_NORMAL, "DestAddr[" + Call_.DestAddr + "]");
  ChannelLog(LOG_NORMAL, "ViaAddr [" + Call_.ViaAddr + "]");
  ChannelLog(LOG_NORMAL, "FromIP  [" + Call_.FromIP + "]");
  std::this_thread::sleep_for(Timing.AfterCall);
  ChannelLog(LOG_NORMAL, "Exit Incoming Call");
}

void TLowLevelChannel::Disconnect() {
  ChannelLog(LOG_FLUSH, "Enter Disconnect");
  SuspendThisThread(SIPDisconnect, DIGIT_STOP, 120000);
  ChannelLog(LOG_FLUSH, "Exit Disconnect");
}

}  // namespace sm
