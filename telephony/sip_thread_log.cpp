// The SIP thread's logs: one buffer per channel and one for the system,
// written in blocks so that per-event lines do not each open a file.
#include <filesystem>

#include "config/system.h"
#include "service/data_module.h"
#include "telephony/sip_thread.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/log_writer.h"
#include "util/text_file.h"

namespace sm {

// Appends the message to Debug.log under the base folder and swallows any exception, so a failing
// debug write never reaches the caller's logging path.
void SipDebugTrace(const std::filesystem::path& base, const std::string& message) {
  try {
    DebugLog(base / "Debug.log", message);
  } catch (...) {
  }
}

void TSIP::Trace(const std::string& text) {
  SipDebugTrace(Base_, text);
}

std::string TSIP::PathOf(const std::string& file) const {
  return ResolvePath(Base_ / file).string();
}

// Only appends in memory, joined by CRLF; nothing reaches disk until FlushSipLog. A line from an
// out-of-range number is stamped with that number, because the system buffer mixes sources: i = -1
// gives "stamp:[-1] text" in the system buffer.
void TSIP::SipLog(int i, const std::string& text) {
  // Channel numbers without a buffer of their own go to the system buffer.
  std::string line = LogStamp() + ":" + text;
  if (i < 0 || i >= kSipChannels) {
    line = LogStamp() + ":[" + std::to_string(i) + "] " + text;
    i = kSystemBuffer;
  }
  std::string& buffer = LogBuffers_[static_cast<size_t>(i)];
  if (!buffer.empty()) buffer += "\r\n";
  buffer += line;
}

// Writes only when the buffer is longer than the threshold, so a threshold of 0 writes any
// non-empty buffer. The buffer is cleared only after WriteLogBlock returns, so a write that throws
// keeps its lines for the next flush.
void TSIP::FlushSipLog(int i, size_t threshold) {
  if (i < 0 || i >= kSipChannels) return;
  std::string& buffer = LogBuffers_[static_cast<size_t>(i)];
  if (buffer.size() <= threshold || buffer.empty()) return;
  const std::string name =
      i == kSystemBuffer ? std::string("SIP.log") : "SIP" + std::to_string(i) + " .log";
  std::string block = buffer;
  if (Terminated()) block += "<-- Terminated!";
  block += "\r\n";
  WriteLogBlock(Base_ / "Logs" / name, block, kSipLogLimit);
  buffer.clear();
}

// Threshold 0: a system line is written at once rather than waiting for the buffer to grow.
void TSIP::SipSystemLog(const std::string& text) {
  SipLog(kSystemBuffer, text);
  FlushSipLog(kSystemBuffer, 0);
}

void TSIP::SipLogAll(const std::string& text) {
  const int n = ChannelCount_.load();
  for (int i = 0; i < n; ++i) SipLog(i, text);
}

// ErrorCount_ counts every error, while ErrorTimes_ keeps only the newest kSipErrorLimit times as
// a sliding window, oldest dropped first.
void TSIP::SipError(const std::string& text) {
  Data_.LogError(text);
  SipLog(kSystemBuffer, text);
  ++ErrorCount_;
  ErrorTimes_.push_back(Now());
  if (ErrorTimes_.size() > static_cast<size_t>(kSipErrorLimit)) ErrorTimes_.pop_front();
}

void TSIP::SipWarning(const std::string& text) {
  Data_.LogWarning(text);
  SipLog(kSystemBuffer, text);
}

void TSIP::SipChannelError(int i, const std::string& text) {
  SipLog(i, "ERROR: " + text);
  SipError("SIP Chan[" + std::to_string(i) + "]: " + text);
}

void TSIP::SipChannelWarning(int i, const std::string& text) {
  SipLog(i, "WARNING: " + text);
  SipWarning("SIP Chan[" + std::to_string(i) + "]: " + text);
}

// Returns null for a number at or above the channel count, for a negative number, or for an empty
// slot, and logs each case. Out-of-range lines land in the system buffer through SipLog.
TChannelTask* TSIP::ValidChannel(int i, const std::string& name) {
  const int n = ChannelCount_.load();
  if (i >= n) {
    SipLog(i,
           "FunctionName: ChanID[" + std::to_string(i) + "] > Channels[" + std::to_string(n) + "]");
    return nullptr;
  }
  if (i < 0) {
    SipLog(i, "FunctionName: ChanID[" + std::to_string(i) + "] < 0");
    return nullptr;
  }
  TChannelTask* task = Slot(i);
  if (!task) SipLog(i, name + ": IVRThread = NIL");
  return task;
}

}  // namespace sm
