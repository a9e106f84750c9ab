#include "telephony/engine/dtmf.h"

#include <spandsp.h>

#include <algorithm>

namespace sm {

namespace {
constexpr size_t kFrameBlock = 160;
// A packet of the same press that arrives this long after its end is taken
// as the sender repeating the key (a real late packet comes much sooner).
constexpr uint32_t kRepeatAfterMs = 60;
}  // namespace

void TTelevReceiver::Feed(const TTelephoneEvent& ev, uint32_t rtpTs, uint32_t nowMs,
                          std::vector<TKeyReport>& out) {
  const char key = EventToKey(ev.event);
  if (!key) return;
  const uint32_t heldMs = ev.duration / 8;
  if (active_ && ev.event == event_ && rtpTs == ts_) {
    lastMs_ = nowMs;
    if (ev.end) {
      out.push_back({false, key, downMs_ + heldMs});
      active_ = false;
      ended_ = true;
      endedEvent_ = event_;
      endedTs_ = ts_;
      endedMs_ = nowMs;
    }
    return;
  }
  if (!active_ && ended_ && ev.event == endedEvent_ && rtpTs == endedTs_) {
    if (ev.end || nowMs - endedMs_ < kRepeatAfterMs) return;
  }
  if (active_) out.push_back({false, EventToKey(event_), nowMs});
  out.push_back({true, key, nowMs});
  if (ev.end) {
    out.push_back({false, key, nowMs + heldMs});
    active_ = false;
    ended_ = true;
    endedEvent_ = ev.event;
    endedTs_ = rtpTs;
    endedMs_ = nowMs;
  } else {
    active_ = true;
    ended_ = false;
    event_ = ev.event;
    ts_ = rtpTs;
    downMs_ = lastMs_ = nowMs;
  }
}

void TTelevReceiver::Expire(uint32_t nowMs, uint32_t silenceMs, std::vector<TKeyReport>& out) {
  if (!active_ || nowMs - lastMs_ < silenceMs) return;
  out.push_back({false, EventToKey(event_), nowMs});
  active_ = false;
  ended_ = true;
  endedEvent_ = event_;
  endedTs_ = ts_;
  endedMs_ = nowMs;
}

TInbandDetector::TInbandDetector() {
  rx_ = dtmf_rx_init(nullptr, nullptr, nullptr);
  if (rx_) dtmf_rx_set_realtime_callback(rx_, &TInbandDetector::OnTone, this);
}

TInbandDetector::~TInbandDetector() {
  if (rx_) dtmf_rx_free(rx_);
}

void TInbandDetector::OnTone(void* self, int code, int, int) {
  auto* d = static_cast<TInbandDetector*>(self);
  if (!d->out_) return;
  if (code) {
    if (d->current_) d->out_->push_back({false, d->current_, d->blockMs_});
    d->current_ = static_cast<char>(code);
    d->out_->push_back({true, d->current_, d->blockMs_});
  } else if (d->current_) {
    d->out_->push_back({false, d->current_, d->blockMs_});
    d->current_ = 0;
  }
}

void TInbandDetector::Feed(const uint8_t* ulaw, size_t n, uint32_t startMs,
                           std::vector<TKeyReport>& out) {
  if (!rx_) return;
  int16_t pcm[kFrameBlock];
  out_ = &out;
  for (size_t off = 0; off < n; off += kFrameBlock) {
    size_t len = std::min(n - off, kFrameBlock);
    for (size_t i = 0; i < len; ++i) pcm[i] = ulaw_to_linear(ulaw[off + i]);
    blockMs_ = startMs + static_cast<uint32_t>(off / 8);
    dtmf_rx(rx_, pcm, static_cast<int>(len));
  }
  out_ = nullptr;
}

void TTelevSender::Queue(char key) {
  if (KeyToEvent(key) >= 0) keys_.push_back(key);
}

void TTelevSender::Clear() {
  keys_.clear();
  step_ = 0;
}

bool TTelevSender::Next(TTelephoneEvent& ev, bool& newEvent) {
  newEvent = false;
  if (step_ == 0) {
    if (keys_.empty()) return false;
    event_ = static_cast<uint8_t>(KeyToEvent(keys_.front()));
    keys_.erase(keys_.begin());
    step_ = 1;
    newEvent = true;
  }
  const int step = step_++;
  if (step >= 9) {  // pause between keys
    if (step_ > 11) step_ = 0;
    return false;
  }
  ev.event = event_;
  ev.volume = 10;
  ev.end = step >= 6;
  ev.duration = static_cast<uint16_t>(160 * std::min(step, 5));
  return true;
}

TInbandSender::TInbandSender() {
  tx_ = dtmf_tx_init(nullptr);
}

TInbandSender::~TInbandSender() {
  if (tx_) dtmf_tx_free(tx_);
}

void TInbandSender::Queue(char key) {
  if (!tx_ || KeyToEvent(key) < 0) return;
  dtmf_tx_put(tx_, &key, 1);
  pending_ = true;
}

void TInbandSender::Fill(uint8_t* ulaw, size_t n) {
  if (!tx_ || !pending_) return;
  int16_t pcm[kFrameBlock] = {};
  int got = dtmf_tx(tx_, pcm, static_cast<int>(std::min(n, kFrameBlock)));
  for (size_t i = 0; i < n; ++i)
    ulaw[i] = linear_to_ulaw(i < static_cast<size_t>(got) ? pcm[i] : 0);
  if (got < static_cast<int>(n)) pending_ = false;
}

}  // namespace sm
