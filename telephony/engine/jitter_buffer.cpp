#include "telephony/engine/jitter_buffer.h"

#include <algorithm>

namespace sm {

namespace {
constexpr uint32_t kJitterSlack = 8000;  // a gap may exceed the arrival time by a second
constexpr int kResyncFrames = 500;       // a jump this far is a new stream
}  // namespace

TJitterBuffer::TJitterBuffer(int minFrames, int maxFrames, uint32_t maxGapSamples)
    : minFrames_(std::max(0, minFrames)),
      maxFrames_(std::max(1, maxFrames)),
      maxGap_(maxGapSamples) {}

void TJitterBuffer::Reset() {
  frames_.clear();
  started_ = false;
  haveTsEnd_ = false;
}

bool TJitterBuffer::Put(uint16_t seq, uint32_t ts, uint32_t ssrc, std::vector<uint8_t> ulaw,
                        uint32_t nowMs, const Sink& sink) {
  if (started_ && ssrc != ssrc_) {
    // A new source: what the old one sent goes out first, in its order.
    Drain(nowMs, true, sink);
    started_ = false;
    haveTsEnd_ = false;
  }
  if (!started_) {
    started_ = true;
    ssrc_ = ssrc;
    expected_ = seq;
  }
  const int16_t diff = static_cast<int16_t>(seq - static_cast<uint16_t>(expected_));
  int64_t ext = expected_ + diff;
  if (ext < expected_) {
    if (diff < -kResyncFrames) {
      Drain(nowMs, true, sink);
      expected_ = ext = seq;
      haveTsEnd_ = false;
    } else {
      ++dropped_;
      return false;
    }
  } else if (ext - expected_ > kResyncFrames) {
    Drain(nowMs, true, sink);
    expected_ = ext;
    haveTsEnd_ = false;
  }
  if (frames_.count(ext)) {
    ++dropped_;
    return false;
  }
  TFrame f;
  f.ts = ts;
  f.arrivalMs = nowMs;
  f.audio = !ulaw.empty();
  f.ulaw = std::move(ulaw);
  frames_.emplace(ext, std::move(f));
  Drain(nowMs, false, sink);
  return true;
}

void TJitterBuffer::Emit(int64_t ext, TFrame& f, const Sink& sink) {
  if (f.audio) {
    if (haveTsEnd_) {
      // Samples missing between the last frame out and this one (lost
      // packets, a key press sent as events, a pause the caller did not
      // send) become silence. Timestamps compare across their wrap; one
      // that went backwards leaves no gap.
      const int32_t gap = static_cast<int32_t>(f.ts - tsEnd_);
      if (gap > 0) {
        const int32_t waited = static_cast<int32_t>(f.arrivalMs - lastArrival_);
        const uint64_t passed = static_cast<uint64_t>(std::max(0, waited)) * 8u + kJitterSlack;
        uint64_t fill =
            std::min({static_cast<uint64_t>(gap), passed, static_cast<uint64_t>(maxGap_)});
        static const std::vector<uint8_t> kSilence(8000, 0xFF);  // mu-law silence
        while (fill > 0) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(fill, kSilence.size()));
          sink(kSilence.data(), n);
          fill -= n;
        }
      }
    }
    sink(f.ulaw.data(), f.ulaw.size());
    tsEnd_ = f.ts + static_cast<uint32_t>(f.ulaw.size());
    lastArrival_ = f.arrivalMs;
    haveTsEnd_ = true;
  }
  expected_ = ext + 1;
}

void TJitterBuffer::Drain(uint32_t nowMs, bool force, const Sink& sink) {
  const uint32_t waitMs = static_cast<uint32_t>(std::max(1, minFrames_) * 20);
  while (!frames_.empty()) {
    auto it = frames_.begin();
    const bool inOrder = it->first == expected_;
    if (!inOrder && !force && static_cast<int>(frames_.size()) <= maxFrames_ &&
        nowMs - it->second.arrivalMs < waitMs)
      break;
    Emit(it->first, it->second, sink);
    frames_.erase(it);
  }
}

}  // namespace sm
