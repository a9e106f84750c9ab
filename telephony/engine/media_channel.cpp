/*
 * Runs one channel's RTP media under a single lock, lock_. The libre thread drives a call through
 * Attach, optional SetSrtp, Start and Detach, and starts or stops audio and digits. The media
 * thread calls Tick to send paced frames and Receive to drain the socket. Received packets pass
 * the source, SRTP and payload-type checks in HandlePacket; audio then goes through the jitter
 * buffer into AudioOut (recording and in-band detector), and telephone-events become key reports.
 * Results and status reach the SIP thread only as TEngineEvents pushed to the shared queue, and
 * file opening and finishing happen with lock_ released.
 */
#include "telephony/engine/media_channel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <utility>

#include "telephony/engine/engine_log.h"
#include "telephony/engine/engine_settings.h"
#include "telephony/engine/event_queue.h"
#include "util/date_time.h"

namespace sm {

namespace {

constexpr uint32_t kEventSilenceMs = 250;  // a press with no packets this long has ended
// Receive reads into a stack buffer of this size; a longer datagram is recognised through
// MSG_TRUNC and counted as malformed.
constexpr size_t kMaxDatagram = 2048;
// After the first missing-audio report, further reports come this often while no audio arrives.
constexpr uint32_t kNoAudioRepeatMs = 1000;

// Compares only the IPv4 address and port, both in network order; the family is checked by Receive
// before a packet gets here.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string AddressText(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// The end of a recording, reported once: the error first when any of it
// could not be written, then its idle status with the bytes its file holds
// (a failed recording holds only what came before the failure).
void ReportRecordEnd(TEventQueue& events, TEngineLog& log, int chan, TRecordStream& record) {
  const std::string who = "Chan[" + std::to_string(chan) + "] ";
  if (record.Failed()) {
    // An error number of 0 means the write failed without an errno, so the log says the disk
    // stalled instead of calling strerror.
    const int error = record.Error();
    log.Write(LOG_ERRORS, who + "record write failed: " + record.Path() + ": " +
                              (error ? std::strerror(error) : "the disk took nothing for minutes") +
                              "; the recording stops at " + std::to_string(record.Written()));
    TEngineEvent e;
    e.kind = TEngineEvent::Error;
    e.chan = chan;
    e.b = GT_ERR_RECORD_AUDIO_FAILED;
    events.Push(std::move(e));
  }
  log.Write(LOG_CALLS, who + "record stopped at " + std::to_string(record.Written()));
  TEngineEvent e;
  e.kind = TEngineEvent::AudioStatus;
  e.chan = chan;
  e.a = RES_RECORD;
  e.b = AUDIO_IDLE;
  // The idle event carries the byte count the file holds, so a failed recording reports only what
  // was written before the failure.
  e.value = record.Written();
  events.Push(std::move(e));
}

uint32_t RandomWord() {
  // One generator per thread, seeded once from random_device; it supplies the SSRC, first sequence
  // number and first timestamp of each new call.
  static thread_local std::mt19937 gen{std::random_device{}()};
  return gen();
}

}  // namespace

// ownFiles_ is declared before files_, so ownFiles_.get() is already valid when files_ is
// initialised from it.
TMediaChannel::TMediaChannel(int chan, const TMediaConfig& cfg, TEventQueue& events,
                             TEngineLog& log, TFileThread* files)
    : chan_(chan),
      cfg_(cfg),
      events_(events),
      log_(log),
      ownFiles_(files ? nullptr : std::make_unique<TFileThread>()),
      files_(files ? files : ownFiles_.get()) {}

// Tear-down without events: the recording is finished but no idle status is queued for it, unlike
// Detach and StopAudio.
TMediaChannel::~TMediaChannel() {
  std::lock_guard<std::mutex> g(lock_);
  if (fd_ >= 0) ::close(fd_);
  if (play_) play_->Release();
  if (record_) record_->Finish();
}

void TMediaChannel::Log(int level, const std::string& text) {
  log_.Write(level, "Chan[" + std::to_string(chan_) + "] " + text);
}

// A socket from an earlier call is closed here; running_ stays false until Start, and SRTP keys
// are dropped so one call's keys never carry into the next.
void TMediaChannel::Attach(int fd, uint16_t port) {
  std::lock_guard<std::mutex> g(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  port_ = port;
  running_ = false;
  latched_ = false;
  srtp_.reset();
}

int TMediaChannel::Fd() {
  std::lock_guard<std::mutex> g(lock_);
  return fd_;
}

bool TMediaChannel::Running() {
  std::lock_guard<std::mutex> g(lock_);
  return running_;
}

void TMediaChannel::Start(const sockaddr_in& remote, int pt, int televPt) {
  std::lock_guard<std::mutex> g(lock_);
  // A Start on a channel that is already running is a media change within the call (a re-INVITE):
  // SSRC, sequence, timestamp, jitter buffer, detectors and counters are kept, and only the
  // destination, latch, event type and, if the payload type changed, the codec are updated.
  const bool newCall = !running_;
  remote_ = remote;
  latched_ = false;
  televPt_ = televPt;
  if (!codec_ || codec_->PayloadType() != pt) codec_ = std::make_unique<TAudioCodec>(pt);
  if (newCall) {
    ssrc_ = RandomWord();
    seq_ = static_cast<uint16_t>(RandomWord());
    ts_ = RandomWord();
    jb_ = std::make_unique<TJitterBuffer>(cfg_.jbMinFrames, cfg_.jbMaxFrames);
    haveAudioSsrc_ = false;
    televRx_ = TTelevReceiver();
    // The in-band detector exists only for dtmfMethod 0; otherwise received audio is never scanned
    // for tones.
    inbandRx_ = cfg_.dtmfMethod == 0 ? std::make_unique<TInbandDetector>() : nullptr;
    inbandSamples_ = 0;
    inbandBaseMs_ = 0;
    televTx_.Clear();
    inbandTx_.reset();
    digitsPending_ = false;
    counters_ = TMediaCounters();
    lastSrtpWarnMs_ = 0;
    srtpWarned_ = 0;
    // The missing-audio watch counts from the start of the call, not from the first packet.
    lastAudioMs_ = TickCount();
    noAudioReports_ = 0;
  }
  running_ = true;
  Log(LOG_CALLS, std::string("media to ") + AddressText(remote) + " codec " +
                     (CodecName(pt) ? CodecName(pt) : "?") + " telephone-event " +
                     std::to_string(televPt) +
                     (srtp_ ? std::string(" SRTP ") + SrtpSuiteName(srtp_->Suite()) : ""));
}

bool TMediaChannel::SetSrtp(const TSrtpKeys& keys) {
  // The key stream is built before the lock is taken, so the media thread does not wait on it.
  auto stream = std::make_unique<TSrtpStream>();
  std::string error;
  const bool opened = stream->Open(keys, error);
  std::lock_guard<std::mutex> g(lock_);
  if (!opened) {
    srtp_.reset();
    Log(LOG_ERRORS, error);
    return false;
  }
  srtp_ = std::move(stream);
  // Refusals counted before these keys are treated as already reported, so the next log line
  // counts only refusals under the new keys.
  srtpWarned_ = counters_.rxSrtpRejected;
  return true;
}

void TMediaChannel::ClearSrtp() {
  std::lock_guard<std::mutex> g(lock_);
  srtp_.reset();
}

int TMediaChannel::Detach() {
  std::unique_lock<std::mutex> g(lock_);
  // The play's idle status is queued here, and the recording takes the jitter buffer's remaining
  // audio while still under the lock.
  StopPlayLocked();
  std::shared_ptr<TRecordStream> record = DetachRecordLocked();
  if (running_)
    Log(LOG_CALLS, "media ended: rx audio " + std::to_string(counters_.rxAudio) + " events " +
                       std::to_string(counters_.rxEvents) + " malformed " +
                       std::to_string(counters_.rxMalformed) + " foreign " +
                       std::to_string(counters_.rxForeign) + " unknown-pt " +
                       std::to_string(counters_.rxUnknownPt) + " tx " +
                       std::to_string(counters_.txPackets) + " play underruns " +
                       std::to_string(counters_.playUnderruns) +
                       (srtp_ ? " srtp-rejected " + std::to_string(counters_.rxSrtpRejected) : ""));
  running_ = false;
  srtp_.reset();
  jb_.reset();
  inbandRx_.reset();
  inbandTx_.reset();
  televTx_.Clear();
  int fd = fd_;
  fd_ = -1;
  port_ = 0;
  // The recording is finished only after the lock is released, because Finish completes and syncs
  // the file.
  g.unlock();
  if (record) FinishRecord(record);
  return fd;
}

void TMediaChannel::AudioIdle(int resType, int64_t bytes) {
  TEngineEvent e;
  e.kind = TEngineEvent::AudioStatus;
  e.chan = chan_;
  e.a = resType;
  e.b = AUDIO_IDLE;
  e.value = bytes;
  events_.Push(std::move(e));
}

void TMediaChannel::StopPlayLocked() {
  if (!play_) return;
  // The bytes played are read before Release so the idle event reports how far the play got.
  const int64_t played = play_->Played();
  play_->Release();
  play_.reset();
  Log(LOG_CALLS, "play stopped at " + std::to_string(played));
  AudioIdle(RES_PLAY, played);
}

std::shared_ptr<TRecordStream> TMediaChannel::DetachRecordLocked() {
  if (!record_) return nullptr;
  // What the jitter buffer still holds belongs to this recording.
  if (jb_) {
    uint32_t now = TickCount();
    // Drained while record_ is still set, so AudioOut appends this audio to the departing
    // recording before it is taken away.
    jb_->Drain(now, true, [&](const uint8_t* d, size_t n) { AudioOut(d, n, now); });
  }
  return std::exchange(record_, nullptr);
}

void TMediaChannel::FinishRecord(const std::shared_ptr<TRecordStream>& record) {
  record->Finish();
  // A failed write may have reported this recording already, from the
  // file thread.
  if (record->ClaimReport()) ReportRecordEnd(events_, log_, chan_, *record);
}

void TMediaChannel::StopAudio() {
  std::shared_ptr<TRecordStream> record;
  {
    std::lock_guard<std::mutex> g(lock_);
    StopPlayLocked();
    record = DetachRecordLocked();
  }
  if (record) FinishRecord(record);
}

int TMediaChannel::Play(const std::string& path, int64_t offset) {
  // Opened, and its first second read, before the channel is locked.
  auto stream = std::make_shared<TPlayStream>();
  const bool opened = stream->Open(path, offset);
  std::lock_guard<std::mutex> g(lock_);
  int err = 0;
  if (!running_) {
    err = GT_ERR_CHANNEL_NOT_IN_CONNECTED;
  } else {
    // Any play already running ends here with its idle status, even when the new file then fails
    // to open.
    if (play_) {
      play_->Release();
      AudioIdle(RES_PLAY, std::exchange(play_, nullptr)->Played());
    }
    if (opened) {
      play_ = stream;
      files_->Add(stream);
      Log(LOG_CALLS, "play " + path + " @" + std::to_string(offset));
      return 0;
    }
    err = GT_ERR_PLAY_AUDIO_FAILED;
    Log(LOG_ERRORS, "play cannot open " + path);
  }
  return ReportStartFailure(RES_PLAY, err);
}

int TMediaChannel::Record(const std::string& path, int64_t offset) {
  // A recording still running ends, complete, before the new one opens:
  // the new one may continue or overwrite the same file.
  std::shared_ptr<TRecordStream> previous;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!running_) return ReportStartFailure(RES_RECORD, GT_ERR_CHANNEL_NOT_IN_CONNECTED);
    // The lock is released between this check and the one below, so the call may end while the
    // file opens; running_ is therefore checked again.
    previous = DetachRecordLocked();
  }
  if (previous) FinishRecord(previous);
  auto stream = std::make_shared<TRecordStream>();
  const bool opened = stream->Open(path, offset);
  // A write that fails stops the recording at once, from the file thread;
  // the report needs nothing of the channel but its number, so that it
  // cannot outlive what it uses.
  stream->SetFailureReport([&events = events_, &log = log_, chan = chan_](TRecordStream& r) {
    ReportRecordEnd(events, log, chan, r);
  });
  std::lock_guard<std::mutex> g(lock_);
  int err = 0;
  if (!running_) {
    err = GT_ERR_CHANNEL_NOT_IN_CONNECTED;
  } else if (opened) {
    // The reset keeps audio from before this recording out of the new file.
    if (jb_) jb_->Reset();  // a pause between recordings is not filled into the new one
    record_ = stream;
    files_->Add(stream);
    Log(LOG_CALLS, "record " + path + " @" + std::to_string(offset));
    return 0;
  } else {
    err = GT_ERR_RECORD_AUDIO_FAILED;
    Log(LOG_ERRORS, "record cannot open " + path);
  }
  return ReportStartFailure(RES_RECORD, err);
}

// The idle status with 0 bytes always follows the error, so a side waiting for the resource to go
// idle is released even when it never started.
int TMediaChannel::ReportStartFailure(int resType, int err) {
  TEngineEvent e;
  e.kind = TEngineEvent::Error;
  e.chan = chan_;
  e.b = err;
  events_.Push(std::move(e));
  AudioIdle(resType, 0);
  return err;
}

int TMediaChannel::SendDigits(const std::string& digits) {
  std::lock_guard<std::mutex> g(lock_);
  if (!running_) return GT_ERR_CHANNEL_NOT_IN_CONNECTED;
  bool any = false;
  for (char c : digits) {
    // Characters with no key event are skipped; for example "1x2" queues 1 and 2, and only a
    // string with no valid key at all is refused.
    if (KeyToEvent(c) < 0) continue;
    any = true;
    // A negotiated telephone-event payload type selects RTP events; without one, tones are mixed
    // into the outgoing audio.
    if (televPt_ >= 0) {
      televTx_.Queue(c);
    } else {
      if (!inbandTx_) inbandTx_ = std::make_unique<TInbandSender>();
      inbandTx_->Queue(c);
    }
  }
  if (!any) return GT_ERR_PLAY_DTMF_STR_FAILED;
  // SendFrame reports DTMFDone once both senders have gone idle.
  digitsPending_ = true;
  return 0;
}

void TMediaChannel::ReportKeys(std::vector<TKeyReport>& keys) {
  for (const TKeyReport& k : keys) {
    TEngineEvent e;
    e.kind = k.down ? TEngineEvent::KeyDown : TEngineEvent::KeyUp;
    e.chan = chan_;
    e.key = static_cast<uint8_t>(k.key);
    e.ticks = k.ticks;
    events_.Push(std::move(e));
    Log(LOG_DETAIL,
        std::string(k.down ? "key down " : "key up ") + k.key + " @" + std::to_string(k.ticks));
  }
  // Cleared so callers can reuse the vector for the next batch of reports.
  keys.clear();
}

// Audio leaving the jitter buffer, in order: into the recording and the
// in-band key detector.
void TMediaChannel::AudioOut(const uint8_t* ulaw, size_t n, uint32_t nowMs) {
  if (record_) record_->Append(ulaw, n);
  if (inbandRx_) {
    // The timestamp base is fixed at the first sample, and every 8 samples count as one
    // millisecond after it: 1600 samples later a key is stamped base + 200 ms.
    if (inbandSamples_ == 0) inbandBaseMs_ = nowMs;
    std::vector<TKeyReport> keys;
    inbandRx_->Feed(ulaw, n, inbandBaseMs_ + static_cast<uint32_t>(inbandSamples_ / 8), keys);
    inbandSamples_ += n;
    ReportKeys(keys);
  }
}

void TMediaChannel::HandlePacket(const uint8_t* data, size_t len, const sockaddr_in& src,
                                 uint32_t nowMs) {
  // Called with lock_ held, from Receive or Inject.
  if (!running_) return;
  if (srtp_) {
    // A stranger's packet never reaches the call's keys (nor moves their
    // replay window); the caller's new address behind NAT is followed only
    // for a packet that passes authentication.
    const bool mayLatch =
        cfg_.useNatAddress && !latched_ && src.sin_addr.s_addr != 0 && src.sin_port != 0;
    if (!SameAddress(src, remote_) && !mayLatch) {
      Foreign(src, nowMs);
      return;
    }
    TSrtpStream::TRefusal why;
    const std::span<const uint8_t> plain = srtp_->Unprotect(data, len, why);
    if (plain.empty()) {
      ++counters_.rxSrtpRejected;
      // At most one refusal log every 5 s; a stored 0 means never logged, so a time of 0 is stored
      // as 1.
      if (lastSrtpWarnMs_ == 0 || nowMs - lastSrtpWarnMs_ > 5000) {
        lastSrtpWarnMs_ = nowMs ? nowMs : 1;
        Log(LOG_CALLS, std::string("SRTP packet from ") + AddressText(src) + " dropped (" +
                           SrtpRefusalText(why) + "), " +
                           std::to_string(counters_.rxSrtpRejected - srtpWarned_) +
                           " since the last report");
        srtpWarned_ = counters_.rxSrtpRejected;
      }
      return;
    }
    data = plain.data();
    len = plain.size();
  }
  TRtpHeader h;
  if (!ParseRtp(data, len, h)) {
    ++counters_.rxMalformed;
    return;
  }
  if (!SameAddress(src, remote_)) {
    // Behind NAT the caller's packets come from another address than the
    // one in its SDP: the first source is taken, and only that one. A
    // source without an address or port is no place to send to: taken, it
    // would silence every play of the call.
    if (cfg_.useNatAddress && !latched_ && src.sin_addr.s_addr != 0 && src.sin_port != 0) {
      remote_ = src;
      latched_ = true;
      Log(LOG_CALLS, "media follows the caller to " + AddressText(src));
    } else {
      Foreign(src, nowMs);
      return;
    }
  } else if (cfg_.useNatAddress) {
    latched_ = true;
  }
  const uint8_t* payload = data + h.payloadOffset;
  auto sink = [&](const uint8_t* d, size_t n) { AudioOut(d, n, nowMs); };
  if (televPt_ >= 0 && h.pt == televPt_) {
    TTelephoneEvent ev;
    if (!ParseTelephoneEvent(payload, h.payloadLen, ev)) {
      ++counters_.rxMalformed;
      return;
    }
    ++counters_.rxEvents;
    // A caller that only presses keys is still there: the packet counts as
    // received RTP for whoever watches the line.
    if (cfg_.hook) cfg_.hook->OnRTPPacket(chan_, 1, RTP_FMT_COMPANDED, h.seq, h.ts, nullptr, 0);
    // Events from the audio stream's SSRC share its sequence numbers, so the jitter buffer
    // receives that sequence number with no audio.
    if (haveAudioSsrc_ && h.ssrc == audioSsrc_ && jb_)
      jb_->Put(h.seq, h.ts, h.ssrc, {}, nowMs, sink);
    // Under any other DTMF method, event packets are counted but produce no key reports.
    if (cfg_.dtmfMethod == DTMF_RFC4733) {
      std::vector<TKeyReport> keys;
      televRx_.Feed(ev, h.ts, nowMs, keys);
      ReportKeys(keys);
    }
    return;
  }
  if (!codec_ || h.pt != codec_->PayloadType()) {
    ++counters_.rxUnknownPt;
    return;
  }
  std::vector<uint8_t> ulaw;
  // A GSM payload decodes to roughly five mu-law samples per byte; the other codecs give one
  // sample per byte.
  ulaw.reserve(h.payloadLen * (h.pt == PT_GSM ? 5 : 1));
  if (!codec_->Decode(payload, h.payloadLen, ulaw)) {
    ++counters_.rxMalformed;
    return;
  }
  ++counters_.rxAudio;
  lastAudioMs_ = nowMs;
  noAudioReports_ = 0;
  if (cfg_.hook)
    cfg_.hook->OnRTPPacket(chan_, 1, RTP_FMT_COMPANDED, h.seq, h.ts, ulaw.data(), ulaw.size());
  haveAudioSsrc_ = true;
  // Remembered so event packets can be matched to the audio stream above.
  audioSsrc_ = h.ssrc;
  if (jb_) jb_->Put(h.seq, h.ts, h.ssrc, std::move(ulaw), nowMs, sink);
}

void TMediaChannel::Foreign(const sockaddr_in& src, uint32_t nowMs) {
  ++counters_.rxForeign;
  // Logs at most once every 5 s; the counter still counts every packet.
  if (nowMs - lastWarnMs_ > 5000) {
    lastWarnMs_ = nowMs;
    Log(LOG_DETAIL, "RTP from foreign address " + AddressText(src) + " ignored");
  }
}

void TMediaChannel::Inject(const uint8_t* data, size_t len, const sockaddr_in& src,
                           uint32_t nowMs) {
  std::lock_guard<std::mutex> g(lock_);
  HandlePacket(data, len, src, nowMs);
}

void TMediaChannel::Receive(uint32_t nowMs) {
  std::lock_guard<std::mutex> g(lock_);
  uint8_t buf[kMaxDatagram];
  // At most 64 datagrams per call, so one busy channel cannot keep the media thread from the
  // others; the loop ends when the socket has nothing left.
  for (int i = 0; i < 64 && fd_ >= 0; ++i) {
    sockaddr_in src{};
    socklen_t slen = sizeof src;
    // MSG_TRUNC makes recvfrom return the datagram's full length, which is how oversized datagrams
    // are detected below.
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&src), &slen);
    if (n < 0) break;
    if (static_cast<size_t>(n) > sizeof buf || src.sin_family != AF_INET) {
      ++counters_.rxMalformed;  // oversized: cut short by the kernel
      continue;
    }
    HandlePacket(buf, static_cast<size_t>(n), src, nowMs);
  }
}

// Called with lock_ held; a send failure or a protect failure is counted, never retried.
void TMediaChannel::SendRtp(const uint8_t* pkt, size_t len) {
  if (srtp_) {
    // The protected copy, with its tag, lives in the stream's own buffer.
    const std::span<const uint8_t> out = srtp_->Protect(pkt, len);
    if (out.empty()) {
      ++counters_.txErrors;
      return;
    }
    pkt = out.data();
    len = out.size();
  }
  if (::sendto(fd_, pkt, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&remote_),
               sizeof remote_) < 0)
    ++counters_.txErrors;
  else
    ++counters_.txPackets;
}

void TMediaChannel::SendFrame(uint32_t nowMs) {
  uint8_t pkt[kRtpHeaderBytes + kFrameSamples];
  TTelephoneEvent ev;
  bool newEvent = false;
  // A queued key event takes the frame in place of audio, so the play is not advanced during an
  // event.
  if (televPt_ >= 0 && televTx_.Busy() && televTx_.Next(ev, newEvent)) {
    // Every packet of one event carries the timestamp from the event's start; the marker bit is
    // set only on its first packet.
    if (newEvent) eventTs_ = ts_;
    WriteRtpHeader(pkt, static_cast<uint8_t>(televPt_), newEvent, seq_, eventTs_, ssrc_);
    WriteTelephoneEvent(pkt + kRtpHeaderBytes, ev);
    // A telephone-event payload is 4 bytes.
    SendRtp(pkt, kRtpHeaderBytes + 4);
  } else {
    uint8_t frame[kFrameSamples];
    size_t got = 0;
    if (play_) got = play_->Take(frame, kFrameSamples);
    for (size_t i = got; i < kFrameSamples; ++i) frame[i] = 0xFF;  // mu-law silence
    // A short read ends the play only when the stream is finished; otherwise it counts as an
    // underrun.
    if (play_ && got < kFrameSamples) {
      if (play_->Finished()) {
        const int64_t played = play_->Played();
        play_->Release();
        play_.reset();
        Log(LOG_CALLS, "play ended at " + std::to_string(played));
        AudioIdle(RES_PLAY, played);
      } else {
        ++counters_.playUnderruns;  // the rest follows late, never lost
      }
    }
    // In-band tones are written over the frame after the play audio, so a tone replaces the audio
    // in the frames it fills.
    if (inbandTx_ && inbandTx_->Busy()) inbandTx_->Fill(frame, kFrameSamples);
    if (cfg_.hook)
      cfg_.hook->OnRTPPacket(chan_, 0, RTP_FMT_COMPANDED, seq_, ts_, frame, kFrameSamples);
    size_t len = codec_ ? codec_->Encode(frame, pkt + kRtpHeaderBytes) : 0;
    if (len > 0) {
      WriteRtpHeader(pkt, static_cast<uint8_t>(codec_->PayloadType()), false, seq_, ts_, ssrc_);
      SendRtp(pkt, kRtpHeaderBytes + len);
    }
  }
  // The sequence number and timestamp advance once per frame, whether it carried audio or an
  // event.
  ++seq_;
  ts_ += kFrameSamples;
  // DTMFDone is queued once per SendDigits, after the last digit has gone out on either path.
  if (digitsPending_ && !televTx_.Busy() && !(inbandTx_ && inbandTx_->Busy())) {
    digitsPending_ = false;
    TEngineEvent e;
    e.kind = TEngineEvent::DTMFDone;
    e.chan = chan_;
    events_.Push(std::move(e));
  }
  (void)nowMs;
}

void TMediaChannel::Tick(uint32_t nowMs, int frames) {
  std::lock_guard<std::mutex> g(lock_);
  if (!running_ || fd_ < 0) return;
  // A caller on hold (address 0.0.0.0) gets nothing, but time runs on:
  // the timestamp advances, the sequence number counts only packets sent.
  const bool canSend = remote_.sin_addr.s_addr != 0 && remote_.sin_port != 0;
  // frames is the number of frames due since the media thread's last tick; each frame sent moves
  // the timestamp by kFrameSamples.
  for (int i = 0; i < frames; ++i) {
    if (canSend) {
      SendFrame(nowMs);
    } else {
      ts_ += kFrameSamples;
    }
  }
  auto sink = [&](const uint8_t* d, size_t n) { AudioOut(d, n, nowMs); };
  if (jb_) jb_->Drain(nowMs, false, sink);
  std::vector<TKeyReport> keys;
  // A key press whose event packets stop for kEventSilenceMs is reported released here.
  televRx_.Expire(nowMs, kEventSilenceMs, keys);
  ReportKeys(keys);
  // Missing audio is reported once the configured time has passed without
  // a packet, then every second while it stays missing: the SIP thread
  // counts these reports as seconds of silence.
  const uint32_t due =
      noAudioReports_ == 0 ? static_cast<uint32_t>(cfg_.noAudioMs) : kNoAudioRepeatMs;
  if (cfg_.noAudioMs > 0 && nowMs - lastAudioMs_ >= due) {
    // Moving lastAudioMs_ to now times the next report from this one.
    lastAudioMs_ = nowMs;
    ++noAudioReports_;
    TEngineEvent e;
    e.kind = TEngineEvent::NoAudio;
    e.chan = chan_;
    events_.Push(std::move(e));
    Log(LOG_DETAIL, "no audio for " + std::to_string(cfg_.noAudioMs) + " ms");
  }
}

TMediaCounters TMediaChannel::Counters() {
  std::lock_guard<std::mutex> g(lock_);
  // A copy taken under the lock, so the numbers belong to one moment.
  return counters_;
}

}  // namespace sm
