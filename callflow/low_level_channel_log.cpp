// A channel's logs, status and names.
#include <thread>

#include "callflow/low_level_channel.h"
#include "service/data_module.h"
#include "telephony/sip_thread.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/file_ops.h"
#include "util/log_writer.h"
#include "util/text_fields.h"

namespace sm {

std::string TermName(int code) {
  switch (code) {
    case LINE_OFF:
      return "LINE_OFF";
    case END_OF_FILE:
      return "END_OF_FILE";
    case SILENCE_STOP:
      return "SILENCE_STOP";
    case DIGIT_STOP:
      return "DIGIT_STOP";
    case TIMEOUT_STOP:
      return "TIMEOUT_STOP";
    default:
      return "Unknown[" + std::to_string(code) + "]";
  }
}

std::string DigitName(int code) {
  if ((code >= '0' && code <= '9') || code == '*' || code == '#' || (code >= 'A' && code <= 'D'))
    return std::string(1, static_cast<char>(code));
  if (code == LINE_OFF) return "LINE_OFF";
  if (code == NO_DIGIT) return "NO DIGIT";
  return "???";
}

std::string DigitMaskText(int keyBits) {
  std::string text;
  for (char key : std::string("0123456789*#ABCD"))
    if (keyBits & DigitMask(key)) text += key;
  return text;
}

std::filesystem::path TLowLevelChannel::PathOf(const std::string& relative) const {
  return ResolvePath(Base_ / relative);
}

void TLowLevelChannel::DebugTrace(const std::string& text) {
  SipDebugTrace(Base_, text);
}

void TLowLevelChannel::ChannelLog(int level, const std::string& text) {
  try {
    if (level == LOG_OFF) return;
    if (level == LOG_TRACE && !TraceOn_) return;
    if (Terminated()) level = LOG_FLUSH;
    if (level == LOG_EVENT) {
      WriteLogLine(Base_ / "Logs" / ("event" + std::to_string(Channel_) + ".log"), text,
                   kChannelLogLimit);
      return;
    }
    if (!PortLogging_) return;
    if (!ChannelLogBuffer_.empty()) ChannelLogBuffer_ += "\r\n";
    ChannelLogBuffer_ += LogStamp() + ":" + text;
    if (level != LOG_FLUSH && ChannelLogBuffer_.size() < kChannelLogBlock) return;
    WriteChannelLog(Terminated() ? "<-- Terminated!" : "<--");
  } catch (...) {
  }
}

void TLowLevelChannel::WriteChannelLog(const std::string& suffix) {
  WriteLogBlock(Base_ / "Logs" / ("Chan" + std::to_string(Channel_) + ".log"),
                ChannelLogBuffer_ + suffix + "\r\n", kChannelLogLimit);
  ChannelLogBuffer_.clear();
}

void TLowLevelChannel::AuthorLog(const std::string& text, bool flush) {
  try {
    if (AuthorID_.empty()) return;
    if (!AuthorLogBuffer_.empty()) AuthorLogBuffer_ += "\r\n";
    AuthorLogBuffer_ += LogStamp() + ":" + std::to_string(Channel_) + ":" + text;
    if (!flush && AuthorLogBuffer_.size() < kChannelLogBlock) return;
    std::lock_guard guard(Data_.Locks.AuthorLogLock);
    WriteLogBlock(Base_ / "Authors" / (AuthorID_ + ".log"), AuthorLogBuffer_ + "<--\r\n",
                  kAuthorLogLimit);
    AuthorLogBuffer_.clear();
  } catch (...) {
  }
}

void TLowLevelChannel::LogChannelError(const std::string& text) {
  if (Data_.LogError("Chan[" + std::to_string(Channel_) + "]:" + text))
    ChannelLog(LOG_NORMAL, "ERROR:" + text);
}

void TLowLevelChannel::LogChannelWarning(const std::string& text) {
  if (Data_.LogWarning("Chan[" + std::to_string(Channel_) + "]:" + text))
    ChannelLog(LOG_NORMAL, "WARNING:" + text);
}

void TLowLevelChannel::SaveChannelLog() {
  try {
    ChannelLog(LOG_NORMAL, "Saving Channel Log File");
    const std::filesystem::path logs = Base_ / "Logs";
    const std::filesystem::path current =
        ResolvePath(logs / ("chan" + std::to_string(Channel_) + ".log"));
    const std::filesystem::path saved = logs / ("chan" + std::to_string(Channel_) + "Err.log");
    if (FileExists(current)) {
      // Replace an earlier copy whatever the case of its name.
      const std::filesystem::path old = ResolvePath(saved);
      if (FileExists(old) && old != saved) EraseFiles(old);
      RenameFileReplace(current, saved);
    }
    ChannelLog(LOG_NORMAL, "Saved Channel Log File");
  } catch (...) {
  }
}

void TLowLevelChannel::SetStatus(int code, const std::string& text) {
  ChannelLog(LOG_NORMAL, "SetStatus:" + text);
  StatusCode_.store(code);
  StatusText_ = text.substr(0, kMaxTaskText);
  try {
    if (Channel_ < 0 || Channel_ >= kBoardChannels) return;
    std::lock_guard guard(Data_.Locks.ChannelLock);
    ++StatusCounter_;
    TChannelBoardRec& record = Data_.Shared.Board[static_cast<size_t>(Channel_)];
    record.StatusCode = code;
    record.StatusText = StatusText_;
    record.UpdateSeq = StatusCounter_;
  } catch (const std::exception& e) {
    LogChannelError(std::string("SetStatus:") + e.what());
  }
}

bool TLowLevelChannel::WaitForFile(const std::string& name) {
  if (FileExists(PathOf(name))) return true;
  for (int step = 0; step < Timing.FileWaitSteps; ++step) {
    std::this_thread::sleep_for(Timing.FileWaitStep);
    if (FileExists(PathOf(name))) return true;
  }
  return false;
}

}  // namespace sm
