#pragma once
// The task hand-off between one channel thread and the SIP thread.
//
// A channel never calls the engine: it writes a task and its inputs into its
// own TChannelTask, sets IamSuspended and polls. The SIP thread takes the
// task, drives the engine and releases the channel by clearing IamSuspended
// after every result is written. The scalar fields are sequentially
// consistent atomics, so that order of writes is the order the other thread
// sees; the texts sit under one small lock per channel, the digit buffer
// under the channel's digit lock. No lock is ever held while waiting.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace sm {

// Task codes.
enum : uint8_t {
  SIPNone = 0,
  SIPConnect = 1,
  SIPRecord = 2,
  SIPPlay = 3,
  SIPDisconnect = 4,
  SIPDigits = 5,
  SIPTerminated = 6,
  SIPPlayRecord = 7,
  SIPResume = 8,
  SIPSendString = 9
};

// Termination codes written into Term, and the empty-buffer key.
enum : int32_t {
  TIMEOUT_STOP = 232,
  SILENCE_STOP = 233,
  DIGIT_STOP = 234,
  END_OF_FILE = 235,
  LINE_OFF = 238,
  NO_DIGIT = 99
};

// Reset flag values.
enum : int32_t { RESET_NONE = 0, RESET_REQUESTED = 1, RESET_DONE = 2, RESET_RAISED = 3 };

constexpr size_t kMaxTaskText = 255;
constexpr size_t kMaxDiscarded = 80;
// Keys waiting in a channel's digit buffer: keys pressed at packet rate
// while nobody reads them must not grow it without end.
constexpr size_t kMaxDigits = 255;

std::string TaskName(int task);

// Wall-clock milliseconds; the channel's deadline and the SIP thread's
// watchdog read the same clock, which tests replace.
using TNowFn = std::function<int64_t()>;
int64_t SystemNowMs();
constexpr int64_t kMsPerMinute = 60'000;
constexpr int64_t kMsPerDay = 86'400'000;
// "hh:mm:ss" (24-hour) of a millisecond time.
std::string ClockText(int64_t ms);

struct TCallTexts {
  std::string Caller, Callee, DestAddr, ViaAddr, FromIP;
};

class TChannelTask {
 public:
  explicit TChannelTask(int channel) : Channel(channel) {}
  TChannelTask(const TChannelTask&) = delete;
  TChannelTask& operator=(const TChannelTask&) = delete;

  const int Channel;

  std::atomic<uint8_t> Task{SIPNone};
  std::atomic<uint8_t> WaitingTask{SIPNone};
  std::atomic<bool> IamSuspended{false};
  std::atomic<int32_t> Term{DIGIT_STOP};
  std::atomic<bool> Connected{false};
  std::atomic<int32_t> ResetFlag{RESET_NONE};
  std::atomic<int64_t> DeadlineMs{0};
  std::atomic<int64_t> SuspendCount{0};
  std::atomic<int64_t> StartPlaybackPosition{0};
  std::atomic<int64_t> StartRecordingPosition{0};
  std::atomic<int64_t> PlayPosition{0};
  std::atomic<int64_t> RecordPosition{0};
  std::atomic<int32_t> NoAudioCount{0};
  std::atomic<int32_t> GainFactor{0};
  // Set by the SIP thread as it ends: nobody will release this channel any
  // more, so its waits must not wait for the SIP thread.
  std::atomic<bool> SipGone{false};
  // Set by the SIP thread when the engine could not write the recording in
  // progress (a full disk): the recording was stopped at once. The channel
  // clears it before each recording.
  std::atomic<bool> RecordFailed{false};
  // Set by the channel while the caller keys a password: the SIP thread's
  // logs then name no key.
  std::atomic<bool> HideKeys{false};

  // The SIP thread's release: IamSuspended := false, and the waiting
  // channel wakes at once instead of at its next look.
  void Release();
  // Wakes the channel to look again (SipGone set).
  void Wake();
  // The channel's wait for its release: returns when released, when the
  // SIP thread is gone, or after the period (then it looks again).
  void WaitWhileSuspended(std::chrono::milliseconds period);
  // Returns once a Release in progress has finished touching this object.
  void Synchronize();

  // Texts of 255 characters at most. A file name or digit string that does
  // not fit throws std::length_error: cut short it would name another file
  // or send other digits. The digit mask is cut.
  void SetPlayFileName(const std::string& v) { SetWholeText(PlayFileName_, v); }
  void SetRecordFileName(const std::string& v) { SetWholeText(RecordFileName_, v); }
  void SetDigitMask(const std::string& v) { SetText(DigitMask_, v); }
  void SetSendString(const std::string& v) { SetWholeText(SendString_, v); }
  std::string PlayFileName() const { return GetText(PlayFileName_); }
  std::string RecordFileName() const { return GetText(RecordFileName_); }
  std::string DigitMask() const { return GetText(DigitMask_); }
  std::string SendString() const { return GetText(SendString_); }
  std::string Discarded() const { return GetText(Discarded_); }
  void ClearDiscarded() { SetText(Discarded_, ""); }
  // Appends while fewer than 80 characters are kept.
  void AddDiscarded(char key);

  void SetOffer(const TCallTexts& offer);
  // The offer texts, emptied.
  TCallTexts TakeOffer();

  // The digit buffer. AddDigit drops the key (false) when the buffer
  // already holds kMaxDigits keys.
  bool AddDigit(char key);
  bool DigitPresent() const;
  // The first key, removed; NO_DIGIT when the buffer is empty.
  int TakeDigit();
  void FlushDigits();
  std::string Digits() const;

 private:
  void SetText(std::string& field, const std::string& value);
  void SetWholeText(std::string& field, const std::string& value);
  std::string GetText(const std::string& field) const;

  mutable std::mutex TextLock_;
  std::string PlayFileName_, RecordFileName_, DigitMask_, SendString_, Discarded_;
  TCallTexts Offer_;

  mutable std::mutex DigitLock_;
  std::string DigitBuffer_;

  std::mutex WakeLock_;
  std::condition_variable WakeCv_;
};

// What a channel thread shows the SIP thread: its task block.
class TSipTaskOwner {
 public:
  virtual ~TSipTaskOwner() = default;
  virtual TChannelTask& SipTask() = 0;
};

}  // namespace sm
