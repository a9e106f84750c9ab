// The digit buffer operations of a channel.
#include <thread>

#include "callflow/low_level_channel.h"
#include "service/data_module.h"

namespace sm {

void TLowLevelChannel::FlushDigit() {
  ChannelLog(LOG_NORMAL, "Enter FlushDigit");
  Task_.FlushDigits();
  ChannelLog(LOG_NORMAL, "Exit FlushDigit:");
}

void TLowLevelChannel::GetImmediateDigit(int& key) {
  ChannelLog(LOG_NORMAL, "Enter GetImmediateDigit");
  key = NO_DIGIT;
  if (Terminated()) {
    ChannelLog(LOG_NORMAL, "GetImmediateDigit: Exit Terminated");
    return;
  }
  key = Task_.TakeDigit();
  // A password key is named in no log.
  const std::string name = PasswordMode_ && key != NO_DIGIT ? "PASSWORD" : DigitName(key);
  ChannelLog(LOG_NORMAL, "Exit GetImmediateDigit:" + name);
  AuthorLog("Got ImmediateDigit:" + name, false);
  const std::string prefix = "TLowLevelChannel.GetImmediateDigit[" + std::to_string(Channel_) + "]";
  if (key != NO_DIGIT && !PasswordMode_)
    DebugTrace(prefix + " : Found Digit = " + std::to_string(key));
  DebugTrace(prefix + " : Silence = " + std::to_string(Data_.SilenceTimeout("")));
}

void TLowLevelChannel::GetDigit(int& key, bool noPause) {
  ChannelLog(LOG_NORMAL, "Enter GetDigit");
  if (Terminated()) {
    key = LINE_OFF;
    ChannelLog(LOG_NORMAL, "Exit GetDigit-TERMINATED");
    return;
  }
  const int64_t timeout = DirectConnect_ ? kDirectConnectMinutes : Data_.SilenceTimeout("");
  if (TimedOut_)
    key = LINE_OFF;
  else
    GetImmediateDigit(key);

  if (key == NO_DIGIT) {
    if (Task_.Connected.load()) {
      if (noPause || !TwoSecondPause_) {
        SuspendThisThread(SIPDigits, DIGIT_STOP, timeout);
      } else {
        // A short pause without a task: keys that arrive meanwhile go into
        // the buffer (the SIP thread sees no waiting task).
        Task_.IamSuspended.store(true);
        for (int step = 0; step < Timing.PauseSteps && Task_.IamSuspended.load(); ++step)
          std::this_thread::sleep_for(Timing.PauseStep);
        if (Task_.IamSuspended.load()) {
          Task_.IamSuspended.store(false);
          DebugTrace("zLowLevelChannel.GetDigit - MAKE 35");
        }
      }
    }
    GetImmediateDigit(key);
  }
  if (key == NO_DIGIT && Task_.Term.load() == TIMEOUT_STOP) TimedOut_ = true;

  const std::string name = PasswordMode_ ? std::string("PASSWORD") : DigitName(key);
  if (TraceOn_)
    ChannelLog(LOG_TRACE, "Exit GetDigit:" + name);
  else
    ChannelLog(LOG_NORMAL, "GetDigit:" + name);
  AuthorLog("Got Digit:" + name, false);
}

int TLowLevelChannel::GetDigits(int count, std::string& digits, size_t capacity) {
  ChannelLog(LOG_NORMAL, "Enter GetDigits");
  LastDigit_ = 0;
  digits.clear();
  int result = 0;
  if (RequirePound_) ++count;
  if (count < 1) count = 1;

  bool lineOff = false;
  for (int taken = 0;; ++taken) {
    if (taken >= count || Terminated()) break;
    if (!Task_.Connected.load()) {
      result = LINE_OFF;
      break;
    }
    int key = NO_DIGIT;
    GetDigit(key, false);
    LastDigit_ = key;
    if (key < '0' || key > '9') {
      if (key == LINE_OFF) {
        ChannelLog(LOG_NORMAL, "GetDigits: GOT LINE_OFF");
        result = LINE_OFF;
        lineOff = true;
      }
      break;
    }
    if (digits.size() < capacity) digits += static_cast<char>(key);
  }
  if (!lineOff)
    ChannelLog(LOG_NORMAL, PasswordMode_ ? "GetDigits: PASSWORD" : "GetDigits:" + digits);
  return result;
}

}  // namespace sm
