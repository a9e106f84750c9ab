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

// Engine error codes: the results of the operations and the codes of
// OnRecvError. The one list for the engine and the SIP thread.
enum : int {
  GT_ERR_CHANNEL_INVALID = 100001,
  GT_ERR_INVALID_ARG = 100002,
  GT_ERR_INVALID_FILE_NAME = 100003,
  GT_ERR_CHANNEL_NOT_IN_IDLE = 100011,
  GT_ERR_CHANNEL_NOT_IN_CONNECTED = 100012,
  GT_ERR_CHANNEL_NOT_IN_OFFERED = 100013,
  GT_ERR_CHANNEL_AUDIO_RES_BUSY = 100018,
  GT_ERR_SETUP_CALL_FAILED = 100021,
  GT_ERR_ANSWER_CALL_FAILED = 100022,
  GT_ERR_HOLD_CALL_FAILED = 100023,
  GT_ERR_TRANSFER_CALL_FAILED = 100024,
  GT_ERR_PLAY_DTMF_STR_FAILED = 100031,
  GT_ERR_START_DTMF_DETECTION_FAILED = 100032,
  GT_ERR_STOP_DTMF_DETECTION_FAILED = 100033,
  GT_ERR_START_DX_AUDIO_FAILED = 100034,
  GT_ERR_STOP_DX_AUDIO_FAILED = 100035,
  GT_ERR_AUDIO_FILENAME_IS_NULL = 100036,
  GT_ERR_PLAY_AUDIO_FAILED = 100037,
  GT_ERR_RECORD_AUDIO_FAILED = 100038,
  GT_ERR_TX_FAX_FAILED = 100039,
  GT_ERR_RX_FAX_FAILED = 100040,
  GT_ERR_RESET_DX_AUDIO_FAILED = 100041,
  GT_ERR_START_MUSIC_ON_HOLD = 100042,
  GT_ERR_STOP_MUSIC_ON_HOLD = 100043,
  // Results of StartServer: why the engine could not start listening.
  GT_ERR_SERVER_START_FAILED = 100051,
  GT_ERR_SIP_PORT_IN_USE = 100052,
  GT_ERR_SIP_ADDRESS_NOT_LOCAL = 100053,
  GT_ERR_SIP_ADDRESS_INVALID = 100054,
};

// The name of an engine error code for the logs ("Unknown GT Error" for
// any other code).
inline const char* EngineErrorName(int code) {
  switch (code) {
    case GT_ERR_CHANNEL_INVALID:
      return "GT_ERR_CHANNEL_INVALID";
    case GT_ERR_INVALID_ARG:
      return "GT_ERR_INVALID_ARG";
    case GT_ERR_INVALID_FILE_NAME:
      return "GT_ERR_INVALID_FILE_NAME";
    case GT_ERR_CHANNEL_NOT_IN_IDLE:
      return "GT_ERR_CHANNEL_NOT_IN_IDLE";
    case GT_ERR_CHANNEL_NOT_IN_CONNECTED:
      return "GT_ERR_CHANNEL_NOT_IN_CONNECTED";
    case GT_ERR_CHANNEL_NOT_IN_OFFERED:
      return "GT_ERR_CHANNEL_NOT_IN_OFFERED";
    case GT_ERR_CHANNEL_AUDIO_RES_BUSY:
      return "GT_ERR_CHANNEL_AUDIO_RES_BUSY";
    case GT_ERR_SETUP_CALL_FAILED:
      return "GT_ERR_SETUP_CALL_FAILED";
    case GT_ERR_ANSWER_CALL_FAILED:
      return "GT_ERR_ANSWER_CALL_FAILED";
    case GT_ERR_HOLD_CALL_FAILED:
      return "GT_ERR_HOLD_CALL_FAILED";
    case GT_ERR_TRANSFER_CALL_FAILED:
      return "GT_ERR_TRANSFER_CALL_FAILED";
    case GT_ERR_PLAY_DTMF_STR_FAILED:
      return "GT_ERR_PLAY_DTMF_STR_FAILED";
    case GT_ERR_START_DTMF_DETECTION_FAILED:
      return "GT_ERR_START_DTMF_DETECTION_FAILED";
    case GT_ERR_STOP_DTMF_DETECTION_FAILED:
      return "GT_ERR_STOP_DTMF_DETECTION_FAILED";
    case GT_ERR_START_DX_AUDIO_FAILED:
      return "GT_ERR_START_DX_AUDIO_FAILED";
    case GT_ERR_STOP_DX_AUDIO_FAILED:
      return "GT_ERR_STOP_DX_AUDIO_FAILED";
    case GT_ERR_AUDIO_FILENAME_IS_NULL:
      return "GT_ERR_AUDIO_FILENAME_IS_NULL";
    case GT_ERR_PLAY_AUDIO_FAILED:
      return "GT_ERR_PLAY_AUDIO_FAILED";
    case GT_ERR_RECORD_AUDIO_FAILED:
      return "GT_ERR_RECORD_AUDIO_FAILED";
    case GT_ERR_TX_FAX_FAILED:
      return "GT_ERR_TX_FAX_FAILED";
    case GT_ERR_RX_FAX_FAILED:
      return "GT_ERR_RX_FAX_FAILED";
    case GT_ERR_RESET_DX_AUDIO_FAILED:
      return "GT_ERR_RESET_DX_AUDIO_FAILED";
    case GT_ERR_START_MUSIC_ON_HOLD:
      return "GT_ERR_START_MUSIC_ON_HOLD";
    case GT_ERR_STOP_MUSIC_ON_HOLD:
      return "GT_ERR_STOP_MUSIC_ON_HOLD";
    case GT_ERR_SERVER_START_FAILED:
      return "GT_ERR_SERVER_START_FAILED";
    case GT_ERR_SIP_PORT_IN_USE:
      return "GT_ERR_SIP_PORT_IN_USE";
    case GT_ERR_SIP_ADDRESS_NOT_LOCAL:
      return "GT_ERR_SIP_ADDRESS_NOT_LOCAL";
    case GT_ERR_SIP_ADDRESS_INVALID:
      return "GT_ERR_SIP_ADDRESS_INVALID";
    default:
      return "Unknown GT Error";
  }
}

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
  // 0 once the engine listens for calls; otherwise the reason it cannot
  // (GT_ERR_SIP_PORT_IN_USE, GT_ERR_SIP_ADDRESS_NOT_LOCAL, ...), and the
  // engine takes no calls.
  virtual int StartServer() = 0;
  virtual int GetChannelCount() = 0;
  virtual void ProcessGTAPIEvent() = 0;

  // Whether the channel's thread waits for a call. A new call is offered
  // only to a waiting channel that has no call, hunting round-robin from the
  // channel after the last one offered; with none, the caller hears busy.
  // Offering a call clears the channel's mark. A channel never marked
  // (either way) is offered calls whenever it has none, for engine users
  // that keep no channel threads.
  virtual void SetChannelWaiting(int chan, bool waiting) = 0;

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
