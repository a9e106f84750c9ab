#pragma once
// TSIP: the one thread that owns the SIP engine. It takes up the tasks the
// channel threads post in their TChannelTask, starts the engine operations,
// pumps the engine's events (every handler runs here), watches each waiting
// channel and releases it with a termination code.
//
// Threading: everything below runs on the SIP thread except SetChannel
// (service and main thread: atomic slots; clearing a slot waits until the
// SIP thread has left the step that may hold it) and OnRTPPacket (the
// engine's media path: it touches only the per-channel atomics LastRtpMs_
// and Gain_).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/service_threads.h"
#include "telephony/gtsip_api.h"
#include "telephony/sip_settings.h"
#include "telephony/sip_thread_task.h"

namespace sm {

class TDataModule1;

constexpr int kSipChannels = 101;
constexpr int kSystemBuffer = 100;
// The main loop ends when this many errors fall within one rolling day: a
// burst of faults, not the few a day of normal operation.
constexpr int kSipErrorLimit = 1000;
constexpr int64_t kSipErrorWindowMs = 86'400'000;
// What the System row says once the SIP thread has ended on its own.
constexpr const char* kSipStoppedStatus = "SIP Stopped";
constexpr uint64_t kSipLogLimit = 1600000;
constexpr size_t kSipFlushThreshold = 4096;

using TEngineFactory = std::function<std::unique_ptr<TGTSIPAPI>()>;

// Appends "date time | message" to <base>/Debug.log, only when that file
// exists (creating it switches the trace on). Never throws.
void SipDebugTrace(const std::filesystem::path& base, const std::string& message);

// The SIP thread of the server: the libre engine, settings from the data
// module's configuration.
std::unique_ptr<TSipThreadBase> NewServerSipThread(TDataModule1& data);

class TSIP : public TSipThreadBase, private TGTSIPEvents, private TRtpPacketHook {
 public:
  TSIP(TDataModule1& data, TEngineFactory factory, TNowFn now = SystemNowMs);
  ~TSIP() override;

  // TSipThreadBase
  void SetChannel(int channel, TChannelThreadBase* thread) override;
  void SetChannelCount(int count) override;
  void TakeSipSettings(const std::function<void(const std::string&)>& logMain) override;
  bool Answering() const override { return Answering_.load(); }

  // The table entry of a channel, by its task block (tests use it directly).
  void SetChannelTask(int channel, TChannelTask* task);
  void SetSettings(const TSipSettings& settings) { Settings_ = settings; }
  // Where TakeSipSettings reads the settings (the loaded configuration).
  void SetSettingsSource(std::function<TSipSettings()> source) {
    SettingsSource_ = std::move(source);
  }
  const TSipSettings& Settings() const { return Settings_; }
  // Each of the three waits of a loop pass (10 ms in service).
  void SetLoopWait(std::chrono::milliseconds wait) { LoopWait_ = wait; }

  // The thread body in its three stages, public so that tests can run the
  // thread's work pass by pass on their own thread.
  bool SetUp();     // steps up to a started engine; false ends the thread
  void LoopPass();  // one pass of the main loop, without its waits
  void TearDown();  // the terminating logs and the engine's stop
  bool LoopGoesOn() { return !Terminated() && RecentErrorCount() < kSipErrorLimit; }

  // State for tests and the benchmark.
  int ErrorCount() const { return ErrorCount_; }
  // Errors of the last 24 hours (by the thread's clock).
  int RecentErrorCount();
  int PendingCall(int channel) const;
  void SetPendingCall(int channel, int state);
  TGTSIPAPI* Engine() { return Engine_.get(); }
  int64_t RtpReceiveTimeoutMs() const { return RtpReceiveTimeoutMs_; }
  void FlushAllLogs();

  // Release of a channel: WaitingTask := SIPResume; takes effect at the next
  // ResumeSuspendedPendingThreads.
  void ResumeThread(int channel);
  void ResumeSuspendedPendingThreads();
  void ProcessIVRs();
  void ProcessIVR(int channel);
  void CheckChannel(int channel);
  // Tells the engine which channels wait for a call, where that changed.
  void PublishWaitingChannels();

 protected:
  void Execute() override;

 private:
  // Engine events (TGTSIPEvents), each guarded and logged.
  void OnCallOffered(int chan, const std::string& caller, const std::string& callee,
                     const std::string& destAddr, const std::string& viaAddr,
                     const std::string& ipAddr, int ipPort) override;
  void OnCallConnected(int chan) override;
  void OnCallIdle(int chan) override;
  void OnDTMFKeyDown(int chan, uint16_t key, uint32_t ticks) override;
  void OnDTMFKeyUp(int chan, uint16_t key, uint32_t ticks) override;
  void OnAudioStatusEx(int chan, int resType, int statusCode, int64_t byteOffset) override;
  void OnRecvNoAudio(int chan, int reserved) override;
  void OnRecvError(int chan, int errCode) override;
  void OnRecvRegStatus(int accountId, int status, int64_t regUnixTime) override;
  void OnRTPPacket(int chan, int inPacket, int audioFmt, uint16_t sequenceNum, uint32_t timeStamp,
                   uint8_t* buf, size_t bufLen) override;

  void SIPCallOffered(int i, const TCallTexts& offer, int ipPort);
  void SIPCallConnected(int i);
  void SIPCallIdle(int i);
  void SIPAudioStatusEx(int i, int resType, int statusCode, int64_t byteOffset);
  void DoKeyDown(int i, uint16_t key, uint32_t ticks);
  void SIPDTMFKeyUp(int i, uint16_t key, uint32_t ticks);
  void SIPDTMFKey(int i, char key);
  void SIPRecvError(int i, int errCode);
  void SIPRecvRegStatus(int account, int status, int64_t regUnixTime);
  void SIPRecvNoAudio(int i);
  // Runs a handler body; an exception becomes SipChannelError(i, name + msg).
  void Guarded(int i, const char* name, const std::function<void()>& body);
  // Handlers index per-channel tables: a channel number the table has no
  // entry for is logged and the event dropped.
  bool KnownChannel(int i, const char* name);

  // Accessors of the channel table.
  TChannelTask* Slot(int i) const;
  TChannelTask* ValidChannel(int i, const std::string& name);
  // The channel's WaitingTask, with its trace line.
  uint8_t GetWaitingTask(int i);
  bool WaitsForCall(int i) const;
  void SetTerm(TChannelTask& task, int32_t term);
  void SetDigits(int i, char key);
  // A key as the logs show it: "PASSWORD" while the channel hides keys.
  std::string ShownKey(int i, char key) const;
  void NotStarted(int i, const std::string& operation, int error);
  void LogCallerLines(int i, const TCallTexts& offer, int ipPort);

  void SIPConfig();
  // The System row and the error log learn that telephony has stopped.
  void ReportStopped(const std::string& why);
  void SetConfig(const std::string& key, const std::string& value);
  void CheckBounceFile(int i);

  // SIP logs.
  void SipLog(int i, const std::string& text);
  void FlushSipLog(int i, size_t threshold);
  void SipSystemLog(const std::string& text);
  void SipLogAll(const std::string& text);
  void SipError(const std::string& text);
  void SipWarning(const std::string& text);
  void SipChannelError(int i, const std::string& text);
  void SipChannelWarning(int i, const std::string& text);
  void Trace(const std::string& text);
  std::string PathOf(const std::string& file) const;
  int64_t Now() const { return Now_(); }

  TDataModule1& Data_;
  TEngineFactory Factory_;
  TNowFn Now_;
  std::filesystem::path Base_;
  std::unique_ptr<TGTSIPAPI> Engine_;
  TSipSettings Settings_;
  std::function<TSipSettings()> SettingsSource_;
  std::chrono::milliseconds LoopWait_{10};

  std::atomic<int> ChannelCount_{0};
  std::atomic<bool> Answering_{false};
  std::array<std::atomic<TChannelTask*>, kSipChannels> Slots_{};
  // Held by the SIP thread for each step that uses the slots' channels.
  std::mutex SlotUse_;
  std::array<std::string, kSipChannels> LogBuffers_;
  std::array<uint8_t, kSipChannels> PendingCall_{};
  std::array<bool, kSipChannels> Offered_{};        // a call offered in this SIPConnect wait
  std::array<bool, kSipChannels> MarkedWaiting_{};  // as last told to the engine
  std::array<int64_t, kSipChannels> LastSuspendCount_{};
  std::array<std::atomic<int64_t>, kSipChannels> LastRtpMs_{};
  std::array<std::atomic<int32_t>, kSipChannels> Gain_{};  // 0: no gain in force
  std::vector<uint32_t> KeyDownTicks_ = std::vector<uint32_t>(kSipChannels * 256);
  std::array<uint32_t, kSipChannels> LastKeyDownTicks_{};
  int64_t RtpReceiveTimeoutMs_ = 0;
  int ErrorCount_ = 0;
  std::deque<int64_t> ErrorTimes_;  // of the last kSipErrorLimit errors
  int Index_ = 0;
  size_t FlushThreshold_ = 0;
  std::string StartupDir_;
  uint32_t StartTick_ = 0;
};

}  // namespace sm
