#pragma once
// TScriptedSipEngine: an engine with the SIP thread's interface and no
// network. It records every operation called on it, and a test queues the
// events it wants; they are delivered only inside ProcessGTAPIEvent, on the
// thread that calls it, in the order queued, as the real engine does.
//
// Optional behaviours make threaded tests read like calls: an answered call
// connects, a dropped call goes idle, a stop of play or record reports the
// stopped resources idle with the bytes done so far.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "telephony/gtsip_api.h"

namespace sm {

class TScriptedSipEngine : public TGTSIPAPI {
 public:
  struct TBehaviour {
    bool ConnectOnAnswer = false;  // AnswerCall queues OnCallConnected
    bool IdleOnDrop = false;       // DropCall queues OnCallIdle
    bool IdleOnStopAudio = true;   // SendStopAudio reports active resources idle
    bool PlayEndsAtOnce = false;   // PlayAudio queues its own end (RES_PLAY idle)
    int RecordResult = 0;          // RecordAudio's result; not 0: nothing records
    // A play heard to its end (PlayEndsAtOnce, QueuePlayEnd with -1)
    // reports the bytes of its file from the start offset, as a real play.
    bool PlayReportsFileBytes = false;
    // The bytes a play reports as heard when SendStopAudio stops it (a key).
    int64_t StoppedPlayBytes = 400;
  };

  TScriptedSipEngine() = default;
  explicit TScriptedSipEngine(TBehaviour behaviour) : Behaviour_(behaviour) {}
  void SetBehaviour(TBehaviour behaviour);

  // TGTSIPAPI
  void SetEventHandler(TGTSIPEvents* events) override;
  void SetRtpPacketHook(TRtpPacketHook* hook) override;
  int PrepareServer() override;
  int CFGSetValue(const std::string& key, const std::string& value) override;
  std::string GetConfigValue(const std::string& key) override;
  int StartServer() override;
  int GetChannelCount() override;
  void ProcessGTAPIEvent() override;
  // Kept, not listed among the operations (it follows the channels' state
  // on every pass): Waiting and Marks show it.
  void SetChannelWaiting(int chan, bool waiting) override;
  int AnswerCall(int chan) override;
  int ArmConnectedChannel(int chan) override;
  int DropCall(int chan) override;
  int PlayAudio(int chan, const std::string& path, int64_t startOffset) override;
  int RecordAudio(int chan, const std::string& path, int64_t startOffset) override;
  int SendStopAudio(int chan) override;
  int SendDTMF(int chan, const std::string& digits) override;
  int StopServer() override;
  int ReleaseServer() override;
  std::string EngineVersion() override { return "scripted engine"; }

  // Events to deliver at the next ProcessGTAPIEvent.
  void Queue(std::function<void(TGTSIPEvents&)> event);
  void QueueCallOffered(int chan, const std::string& caller = "sip:author@pbx",
                        const std::string& callee = "sip:dictate@server",
                        const std::string& destAddr = "127.0.0.1",
                        const std::string& viaAddr = "127.0.0.1:5070",
                        const std::string& ipAddr = "127.0.0.1", int ipPort = 5070);
  void QueueCallConnected(int chan);
  void QueueCallIdle(int chan);
  void QueueKeyDown(int chan, char key, uint32_t ticks);
  void QueueKeyUp(int chan, char key, uint32_t ticks);
  // Key-down and key-up together (methods 1 and 2 accept on key-down).
  void QueueKey(int chan, char key, uint32_t heldMs = 100);
  void QueueAudioStatus(int chan, int resType, int statusCode, int64_t byteOffset);
  // The play (or record) ran to its end after so many bytes; a play of -1
  // bytes ran to the end of its file.
  void QueuePlayEnd(int chan, int64_t bytes);
  void QueueRecordEnd(int chan, int64_t bytes);
  // The audio the channel's recording has taken in when it stops (a key,
  // a stop, the caller's hang-up): written into the record file from its
  // start offset (the end when -1), overwriting, and reported as the bytes
  // recorded. Without it a recording writes nothing.
  void SetRecordedAudio(int chan, std::string bytes);
  void QueueNoAudio(int chan);
  void QueueRecvError(int chan, int errCode);
  void QueueRegStatus(int account, int status, int64_t unixTime);
  // Calls the RTP hook now, on the calling thread (the media path).
  void DeliverRtp(int chan, int inPacket, int audioFmt, std::vector<uint8_t>& payload);

  // What was called, one line per operation: "AnswerCall(3)",
  // "PlayAudio(3,<path>,0)", "CFGSetValue(key,value)", ...
  std::vector<std::string> Operations() const;
  // Operations that start with the prefix.
  std::vector<std::string> OperationsStartingWith(const std::string& prefix) const;
  size_t Count(const std::string& prefix) const;
  void ClearOperations();
  // Waits until an operation starting with the prefix has been called count
  // times in all; false after the time-out.
  bool WaitForOperation(const std::string& prefix, size_t count, int timeoutMs);
  size_t PendingEvents() const;
  uint64_t PumpCount() const;
  std::string ConfigValue(const std::string& key) const;
  // The channel's last mark; false when never marked.
  bool Waiting(int chan) const;
  // How often the channel has been marked (either way).
  size_t Marks(int chan) const;
  // The channel a new call would be offered to, as the real engine hunts:
  // round-robin over the channels marked waiting; -1 when none is. The
  // call is queued as offered and the channel's mark cleared.
  int QueueIncomingCall();
  bool Started() const;

 private:
  void Record(const std::string& op);
  // Ends the channel's recording: writes its audio, if any; the bytes to
  // report (fallback without audio).
  int64_t StopRecordingLocked(int chan, int64_t fallback);
  int64_t PlayBytesLocked(int chan, int64_t fallback, bool always) const;
  void QueueLocked(std::function<void(TGTSIPEvents&)> event);

  TBehaviour Behaviour_;
  mutable std::mutex Lock_;
  std::condition_variable Changed_;
  TGTSIPEvents* Events_ = nullptr;
  TRtpPacketHook* Hook_ = nullptr;
  std::deque<std::function<void(TGTSIPEvents&)>> Queue_;
  std::vector<std::string> Operations_;
  std::map<std::string, std::string> Config_;
  std::map<int, bool> Playing_, Recording_;
  struct TTarget {
    std::string Path;
    int64_t Offset = 0;
  };
  std::map<int, TTarget> PlayTarget_, RecordTarget_;
  std::map<int, std::string> RecordedAudio_;
  std::map<int, int> Answered_;
  std::map<int, bool> Waiting_;
  std::map<int, size_t> Marks_;
  int NextHunt_ = 0;
  bool Started_ = false;
  uint64_t Pumps_ = 0;
};

}  // namespace sm
