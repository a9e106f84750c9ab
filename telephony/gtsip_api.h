#pragma once
// TGTSIPAPI: the SIP engine as the SIP thread sees it. Only the SIP thread
// creates and calls it; ChanID is the channel number (0 to 100).
//
// Every event except OnRTPPacket is queued by the engine and delivered only
// inside ProcessGTAPIEvent, on the thread that calls it, in the order the
// engine raised them. OnRTPPacket runs on the engine's media path, because
// audio cannot wait for the SIP thread's loop: its handler may touch only
// state that is safe to share (atomics).
#include <cstddef>
#include <cstdint>
#include <string>

namespace sm {

// Audio status values of OnAudioStatusEx.
enum : int { RES_RECORD = 1, RES_PLAY = 2 };
enum : int {
  AUDIO_IDLE = 0,
  AUDIO_PLAY = 1,
  AUDIO_RECORD = 2,
  AUDIO_STOPPING = 3,
  AUDIO_UNKNOWN = 4
};
// AudioFmt of OnRTPPacket.
enum : int { RTP_FMT_COMPANDED = 1, RTP_FMT_LINEAR16 = 3 };

// Handlers of the engine's queued events (run inside ProcessGTAPIEvent).
class TGTSIPEvents {
 public:
  virtual ~TGTSIPEvents() = default;
  virtual void OnCallOffered(int chan, const std::string& caller, const std::string& callee,
                             const std::string& destAddr, const std::string& viaAddr,
                             const std::string& ipAddr, int ipPort) = 0;
  virtual void OnCallConnected(int chan) = 0;
  virtual void OnCallIdle(int chan) = 0;
  // key: character code of the key ('0'..'9', '*', '#', 'A'..'D');
  // ticks: milliseconds of the engine's clock.
  virtual void OnDTMFKeyDown(int chan, uint16_t key, uint32_t ticks) = 0;
  virtual void OnDTMFKeyUp(int chan, uint16_t key, uint32_t ticks) = 0;
  // byteOffset: bytes played or recorded, counted from the start offset.
  virtual void OnAudioStatusEx(int chan, int resType, int statusCode, int64_t byteOffset) = 0;
  virtual void OnRecvNoAudio(int chan, int reserved) = 0;
  virtual void OnRecvError(int chan, int errCode) = 0;
  // status: 1 success, anything else failure.
  virtual void OnRecvRegStatus(int accountId, int status, int64_t regUnixTime) = 0;
  virtual void OnDTMFDone(int chan) {}
  virtual void OnRecvTimer(int chan) {}
};

// The media-path hook. inPacket is 1 for a received packet, 0 for one about
// to be sent; outgoing samples may be changed in place.
class TRtpPacketHook {
 public:
  virtual ~TRtpPacketHook() = default;
  virtual void OnRTPPacket(int chan, int inPacket, int audioFmt, uint16_t sequenceNum,
                           uint32_t timeStamp, uint8_t* buf, size_t bufLen) = 0;
};

// Results: 0 success; anything else is an engine error code for the log.
class TGTSIPAPI {
 public:
  virtual ~TGTSIPAPI() = default;

  // Set before StartServer; the objects must outlive the engine.
  virtual void SetEventHandler(TGTSIPEvents* events) = 0;
  virtual void SetRtpPacketHook(TRtpPacketHook* hook) = 0;

  virtual int PrepareServer() = 0;
  virtual int CFGSetValue(const std::string& key, const std::string& value) = 0;
  virtual std::string GetConfigValue(const std::string& key) = 0;
  virtual int StartServer() = 0;
  virtual int GetChannelCount() = 0;
  virtual void ProcessGTAPIEvent() = 0;

  virtual int AnswerCall(int chan) = 0;
  virtual int ArmConnectedChannel(int chan) = 0;
  virtual int DropCall(int chan) = 0;
  // Raw mu-law files, offsets in bytes (8000 per second).
  virtual int PlayAudio(int chan, const std::string& path, int64_t startOffset) = 0;
  virtual int RecordAudio(int chan, const std::string& path, int64_t startOffset) = 0;
  virtual int SendStopAudio(int chan) = 0;
  virtual int SendDTMF(int chan, const std::string& digits) = 0;

  virtual int StopServer() = 0;
  virtual int ReleaseServer() = 0;

  // The engine's name and version, logged where the SIP thread starts it.
  virtual std::string EngineVersion() = 0;
};

}  // namespace sm
