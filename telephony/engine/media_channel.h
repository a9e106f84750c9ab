#pragma once
// The media of one channel: its RTP socket, the codec, the paced sending of
// played audio (or silence), the jitter buffer that feeds the recording,
// DTMF both ways and the missing-audio watch. Every member is guarded by
// the channel's lock: the libre thread starts and stops calls and audio,
// the media thread sends and receives. The lock is never held for file
// work: plays and recordings are opened and finished outside it, and read
// and written by the file thread, so that the media thread never waits for
// a disk.
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telephony/engine/audio_file.h"
#include "telephony/engine/codec.h"
#include "telephony/engine/dtmf.h"
#include "telephony/engine/jitter_buffer.h"
#include "telephony/engine/srtp_stream.h"
#include "telephony/gtsip_api.h"

namespace sm {

class TEventQueue;
class TEngineLog;
class TFileThread;

struct TMediaConfig {
  int dtmfMethod = 2;
  int jbMinFrames = 2, jbMaxFrames = 10;
  int noAudioMs = 0;
  bool useNatAddress = false;
  TRtpPacketHook* hook = nullptr;  // null: no hook calls
};

struct TMediaCounters {
  uint64_t rxAudio = 0, rxEvents = 0, rxMalformed = 0, rxForeign = 0, rxUnknownPt = 0;
  uint64_t rxSrtpRejected = 0;  // failed authentication, replayed, or not SRTP at all
  uint64_t txPackets = 0, txErrors = 0;
  uint64_t playUnderruns = 0;  // frames the file thread had not read in time
};

class TMediaChannel {
 public:
  // files: the file thread serving this channel's plays and recordings;
  // without one the channel runs its own.
  TMediaChannel(int chan, const TMediaConfig& cfg, TEventQueue& events, TEngineLog& log,
                TFileThread* files = nullptr);
  ~TMediaChannel();
  TMediaChannel(const TMediaChannel&) = delete;
  TMediaChannel& operator=(const TMediaChannel&) = delete;

  // Takes over an open, bound, non-blocking UDP socket for a new call.
  void Attach(int fd, uint16_t port);
  int Fd();
  // The call's media is agreed: where to send, which codec, the caller's
  // telephone-event payload type (-1 none). Sending starts at the next tick.
  void Start(const sockaddr_in& remote, int pt, int televPt);
  // The call's media is SRTP with these keys: set after Attach, before
  // Start (or again for new keys of the same call). Every packet sent is
  // protected; every packet received must pass authentication and the
  // replay check, or it is dropped. The keys end with the call (Attach,
  // Detach). False, with the media left plain, if the keys are refused.
  bool SetSrtp(const TSrtpKeys& keys);
  // The call goes on in plain RTP (a re-INVITE without keys).
  void ClearSrtp();
  // Ends the call's media: play and record stop (each reports its idle
  // status), the socket is closed. Returns the socket for the caller to
  // deregister before closing, or -1.
  int Detach();
  bool Running();

  // Results are the engine's error codes (0 success); a failure also
  // reports the resource idle so that the waiting side is released. A
  // recording's idle status is reported only once its file is complete
  // and synced. A recording whose file cannot be written (a full disk)
  // stops at once: GT_ERR_RECORD_AUDIO_FAILED, then its idle status with
  // the bytes its file holds, and the rest of the call's audio is dropped.
  int Play(const std::string& path, int64_t offset);
  int Record(const std::string& path, int64_t offset);
  void StopAudio();
  int SendDigits(const std::string& digits);

  // Media thread.
  void Tick(uint32_t nowMs, int frames);
  void Receive(uint32_t nowMs);
  // One received datagram, as if it came from src (the fuzzing entry).
  void Inject(const uint8_t* data, size_t len, const sockaddr_in& src, uint32_t nowMs);

  TMediaCounters Counters();

 private:
  void StopPlayLocked();
  // Takes the recording from the channel, with what the jitter buffer
  // still holds for it; FinishRecord then completes its file and reports
  // it, unless a failed write has reported it already.
  std::shared_ptr<TRecordStream> DetachRecordLocked();
  void FinishRecord(const std::shared_ptr<TRecordStream>& record);
  void HandlePacket(const uint8_t* data, size_t len, const sockaddr_in& src, uint32_t nowMs);
  void AudioIdle(int resType, int64_t bytes);
  // A play or record that could not start: the error, then the idle status
  // that ends the SIP thread's wait. Returns err.
  int ReportStartFailure(int resType, int err);
  void ReportKeys(std::vector<TKeyReport>& keys);
  void AudioOut(const uint8_t* ulaw, size_t n, uint32_t nowMs);
  void SendFrame(uint32_t nowMs);
  // Sends one RTP packet to the caller, protected on an SRTP call.
  void SendRtp(const uint8_t* pkt, size_t len);
  // A packet from an address that is not the caller's.
  void Foreign(const sockaddr_in& src, uint32_t nowMs);
  void Log(int level, const std::string& text);

  const int chan_;
  const TMediaConfig cfg_;
  TEventQueue& events_;
  TEngineLog& log_;
  std::unique_ptr<TFileThread> ownFiles_;
  TFileThread* files_;

  std::mutex lock_;
  int fd_ = -1;
  uint16_t port_ = 0;
  bool running_ = false;
  sockaddr_in remote_{};
  bool latched_ = false;
  std::unique_ptr<TAudioCodec> codec_;
  int televPt_ = -1;
  uint32_t ssrc_ = 0;
  uint16_t seq_ = 0;
  uint32_t ts_ = 0, eventTs_ = 0;
  std::shared_ptr<TPlayStream> play_;      // null: not playing
  std::shared_ptr<TRecordStream> record_;  // null: not recording
  std::unique_ptr<TJitterBuffer> jb_;
  bool haveAudioSsrc_ = false;
  uint32_t audioSsrc_ = 0;
  TTelevReceiver televRx_;
  std::unique_ptr<TInbandDetector> inbandRx_;
  uint64_t inbandSamples_ = 0;
  uint32_t inbandBaseMs_ = 0;
  TTelevSender televTx_;
  std::unique_ptr<TInbandSender> inbandTx_;
  bool digitsPending_ = false;
  uint32_t lastAudioMs_ = 0;
  int noAudioReports_ = 0;  // since the last audio packet
  TMediaCounters counters_;
  uint32_t lastWarnMs_ = 0;
  std::unique_ptr<TSrtpStream> srtp_;  // null: plain RTP
  uint32_t lastSrtpWarnMs_ = 0;
  uint64_t srtpWarned_ = 0;  // refusals reported in the log so far
};

}  // namespace sm
