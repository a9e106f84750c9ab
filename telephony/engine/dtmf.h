#pragma once
// Key presses from a caller: RFC 4733 telephone events and in-band tones
// become one key-down and one key-up per press, with millisecond ticks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "telephony/engine/rtp_packet.h"

struct dtmf_rx_state_s;
struct dtmf_tx_state_s;

namespace sm {

struct TKeyReport {
  bool down = false;
  char key = 0;
  uint32_t ticks = 0;
};

// Telephone events of one call. A press is one event code with one RTP
// timestamp; retransmitted end packets are dropped. A sender that repeats
// a key with exactly the same timestamp (the same packets again) is still
// seen as a second press, because the new press starts after the first
// one's end.
class TTelevReceiver {
 public:
  void Feed(const TTelephoneEvent& ev, uint32_t rtpTs, uint32_t nowMs,
            std::vector<TKeyReport>& out);
  // Ends a press whose end packets never came (lost, or the call ended).
  void Expire(uint32_t nowMs, uint32_t silenceMs, std::vector<TKeyReport>& out);

 private:
  bool active_ = false;
  uint8_t event_ = 0;
  uint32_t ts_ = 0, downMs_ = 0, lastMs_ = 0;
  bool ended_ = false;
  uint8_t endedEvent_ = 0;
  uint32_t endedTs_ = 0, endedMs_ = 0;
};

// Tones in the caller's audio (spandsp's DTMF receiver).
class TInbandDetector {
 public:
  TInbandDetector();
  ~TInbandDetector();
  TInbandDetector(const TInbandDetector&) = delete;
  TInbandDetector& operator=(const TInbandDetector&) = delete;
  // ulaw samples that start at the stream time startMs.
  void Feed(const uint8_t* ulaw, size_t n, uint32_t startMs, std::vector<TKeyReport>& out);

 private:
  static void OnTone(void* self, int code, int level, int delay);
  dtmf_rx_state_s* rx_ = nullptr;
  std::vector<TKeyReport>* out_ = nullptr;
  uint32_t blockMs_ = 0;
  char current_ = 0;
};

// Keys sent to the caller as RFC 4733 events: each key 100 ms of event
// packets every 20 ms, three end packets, then 60 ms of pause.
class TTelevSender {
 public:
  void Queue(char key);
  bool Busy() const { return !keys_.empty() || step_ != 0; }
  // Next event payload for this 20 ms slot; false during the pause between
  // keys (the slot carries audio). newEvent marks the first packet of a key
  // (RTP marker, new timestamp).
  bool Next(TTelephoneEvent& ev, bool& newEvent);
  void Clear();

 private:
  std::vector<char> keys_;
  int step_ = 0;  // 0 idle; 1..5 tone; 6..8 end packets; 9..11 pause
  uint8_t event_ = 0;
};

// In-band tones sent to the caller when no telephone events were agreed.
class TInbandSender {
 public:
  TInbandSender();
  ~TInbandSender();
  TInbandSender(const TInbandSender&) = delete;
  TInbandSender& operator=(const TInbandSender&) = delete;
  void Queue(char key);
  bool Busy() const { return pending_; }
  // Overwrites one 20 ms mu-law frame with tone or silence; clears Busy at the end.
  void Fill(uint8_t* ulaw, size_t n);

 private:
  dtmf_tx_state_s* tx_ = nullptr;
  bool pending_ = false;
};

}  // namespace sm
