#pragma once
// The receive jitter buffer of one call: puts the caller's audio frames
// back in sequence order before they are recorded, so that a recording holds
// every byte the caller sent, in order. In-order frames pass at once; a gap
// is waited for up to the minimum delay (or until the maximum number of
// frames is held), then given up and filled with silence of the missing
// length so that the recording keeps its timing.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace sm {

class TJitterBuffer {
 public:
  using Sink = std::function<void(const uint8_t* ulaw, size_t n)>;

  TJitterBuffer(int minFrames, int maxFrames);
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
  bool started_ = false;
  uint32_t ssrc_ = 0;
  int64_t expected_ = 0;  // extended sequence number of the next frame out
  bool haveTsEnd_ = false;
  uint32_t tsEnd_ = 0;  // RTP time just after the last audio released
  std::map<int64_t, TFrame> frames_;
  uint64_t dropped_ = 0;
};

}  // namespace sm
