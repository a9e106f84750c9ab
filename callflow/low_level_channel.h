#pragma once
// TLowLevelChannel: the thread of one voice channel. It runs one call after
// another; every engine operation of a call (wait for a call, play, record,
// wait for a key, send digits, hang up) is a task handed to the SIP thread
// through the channel's TChannelTask, during which this thread polls.
// TChannel derives from it and supplies the dialogue (NormalModeOperation).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "service/service_threads.h"
#include "telephony/sip_thread_task.h"

namespace sm {

class TDataModule1;

// Raised inside the channel when a reset (service stop, bounce file) has been
// carried out by the SIP thread: it ends the current call.
class ETrout : public std::runtime_error {
 public:
  ETrout() : std::runtime_error("CHANNEL RESET EXCEPTION") {}
};

// The waits of the channel, in service values; tests shorten them.
struct TChannelTiming {
  // The SIP thread wakes a released channel at once; these are only the
  // longest waits between two looks of the channel itself.
  std::chrono::milliseconds ConnectPoll{1000};  // while waiting for a call
  std::chrono::milliseconds TaskPoll{250};      // while any other task runs
  std::chrono::milliseconds AfterCall{333};     // after a call's texts are taken
  std::chrono::milliseconds BeforeHangUp{250};  // before the hang-up
  std::chrono::milliseconds PauseStep{250};     // the two-second digit pause
  int PauseSteps = 9;
  std::chrono::milliseconds FileWaitStep{500};  // WaitForFile
  int FileWaitSteps = 6;
  // session task: the dictation's waits
  std::chrono::milliseconds BeforeRecord{150};  // before a recording without the tone
  std::chrono::milliseconds AfterBeep{500};     // after each beep of rewind or fast forward
  // transcription: before the one retry of a header file write
  std::chrono::milliseconds HeaderRetry{2000};
};

// Channel-log levels.
enum : int { LOG_NORMAL = 0, LOG_TRACE = 1, LOG_EVENT = 2, LOG_OFF = 3, LOG_FLUSH = 4 };

constexpr int kMaxCallErrors = 100;
constexpr size_t kChannelLogBlock = 4096;
constexpr uint64_t kChannelLogLimit = 1600000;
constexpr uint64_t kAuthorLogLimit = 200000;
constexpr int64_t kDirectConnectMinutes = 604800000;

std::string TermName(int code);
std::string DigitName(int code);
// Keys whose bit is set, in the order 0 1 2 3 4 5 6 7 8 9 * # A B C D.
std::string DigitMaskText(int keyBits);

class TLowLevelChannel : public TChannelThreadBase, public TSipTaskOwner {
 public:
  TLowLevelChannel(TDataModule1& data, int channel, TNowFn now = SystemNowMs);
  ~TLowLevelChannel() override;

  void RequestReset() override;
  TChannelTask& SipTask() override { return Task_; }
  int Channel() const { return Channel_; }

  TChannelTiming Timing;

  // The status last published, for tests and the status board.
  int StatusCode() const { return StatusCode_.load(); }

 protected:
  void Execute() override;
  // The dialogue of one call; here it only answers the next call.
  virtual int NormalModeOperation();
  virtual void LogChannelError(const std::string& text);
  virtual void LogChannelWarning(const std::string& text);

  // The hand-off.
  void SuspendThisThread(uint8_t task, int32_t defaultTerm, int64_t timeoutMinutes);
  void IncomingCall();
  void Disconnect();

  // Digits.
  void FlushDigit();
  bool DigitPresent() const { return Task_.DigitPresent(); }
  void AddDigit(char key) { Task_.AddDigit(key); }
  void GetImmediateDigit(int& key);
  void GetDigit(int& key, bool noPause);
  int GetDigits(int count, std::string& digits, size_t capacity);

  // Play and record.
  int PlayFile(const std::string& file, int64_t startPosition);
  void PlayVoiceFile(const std::string& file, int& term, int64_t& endPosition,
                     int64_t startPosition);
  int PlayDigits(const std::string& digits, int& term);
  int RecordFileX(const std::string& file, int64_t startPosition, int64_t timeoutMinutes,
                  bool withTone);
  void RecordVoiceFile(const std::string& file, int keyBits, bool withTone, int64_t startPosition,
                       int& term);
  void OverwriteVoiceFile(const std::string& file, int keyBits, int ignored, bool withTone,
                          int64_t& position, int& term);
  void SendString(const std::string& digits);

  void SetStatus(int code, const std::string& text);
  void ChannelLog(int level, const std::string& text);
  void AuthorLog(const std::string& text, bool flush = false);
  void SaveChannelLog();
  bool WaitForFile(const std::string& name);
  void DebugTrace(const std::string& text);
  std::filesystem::path PathOf(const std::string& relative) const;
  int64_t Now() const { return Now_(); }

  TDataModule1& Data_;
  const int Channel_;
  std::filesystem::path Base_;
  TNowFn Now_;
  TChannelTask Task_;

  // Per-call state (this thread only).
  bool TimedOut_ = false;
  bool DictationHalted_ = false;
  bool RequirePound_ = false;
  bool PasswordMode_ = false;
  bool DirectConnect_ = false;
  bool TwoSecondPause_ = false;
  bool TraceOn_ = false;
  bool PortLogging_ = true;
  int NoAudioHaltLimit_ = 300;    // seconds
  int NoAudioWarningLimit_ = 10;  // seconds
  // The last recording stopped because its file could not be written.
  bool RecordFailed_ = false;
  int LastDigit_ = 0;
  std::string AuthorID_;
  TCallTexts Call_;
  std::string StatusText_;
  std::atomic<int> StatusCode_{0};
  int32_t StatusCounter_ = 1;

 private:
  void CallLoopPass(int& errors);
  void WriteChannelLog(const std::string& suffix);

  std::string ChannelLogBuffer_;
  std::string AuthorLogBuffer_;
};

}  // namespace sm
