#pragma once
// The receive jitter buffer of one call: puts the caller's audio frames
// back in sequence order before they are recorded, so that a recording holds
// every byte the caller sent, in order. In-order frames pass at once; a gap
// is waited for up to the minimum delay (or until the maximum number of
// frames is held), then given up and filled with silence of the missing
// length so that the recording keeps its timing. A pause of a caller that
// sends nothing while it is silent is a gap in the RTP timestamps and is
// filled the same way, as long as the pause really lasted: a gap is never
// filled with more than the time that passed between the two packets'
// arrivals (plus a second for network jitter), nor with more than the
// longest pause a recording can hold, so that a broken timestamp cannot
// grow a recording by more than that.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace sm {

class TJitterBuffer {
 public:
  using Sink = std::function<void(const uint8_t* ulaw, size_t n)>;

  // Ten minutes: the server ends a recording that has received no RTP for
  // its inactivity time (600 s unless a site sets another).
  static constexpr uint32_t kDefaultMaxGapSamples = 600u * 8000u;

  TJitterBuffer(int minFrames, int maxFrames, uint32_t maxGapSamples = kDefaultMaxGapSamples);
  // An audio frame (mu-law samples) or, with no samples, a packet of the
  // stream that carries no audio (a telephone event) and only fills its
  // place in the sequence. False when the frame is a duplicate or came too
  // late.
  bool Put(uint16_t seq, uint32_t ts, uint32_t ssrc, std::vector<uint8_t> ulaw, uint32_t nowMs,
           const Sink& sink);
  // Releases what is due; force releases everything held.
  void Drain(uint32_t nowMs, bool force, const Sink& sink);
  void Reset();
  size_t Held() const { return frames_.size(); }
  uint64_t Dropped() const { return dropped_; }

 private:
  struct TFrame {
    uint32_t ts = 0;
    uint32_t arrivalMs = 0;
    std::vector<uint8_t> ulaw;
    bool audio = false;
  };
  void Emit(int64_t ext, TFrame& f, const Sink& sink);

  int minFrames_, maxFrames_;
  uint32_t maxGap_;
  bool started_ = false;
  uint32_t ssrc_ = 0;
  int64_t expected_ = 0;  // extended sequence number of the next frame out
  bool haveTsEnd_ = false;
  uint32_t tsEnd_ = 0;        // RTP time just after the last audio released
  uint32_t lastArrival_ = 0;  // when that audio arrived
  std::map<int64_t, TFrame> frames_;
  uint64_t dropped_ = 0;
};

}  // namespace sm
