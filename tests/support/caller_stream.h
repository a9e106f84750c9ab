#pragma once
// The outgoing RTP of a telephone, sent from a media peer's socket: one
// stream of PCMU frames every 20 ms in which keys travel as RFC 4733 events
// (the audio stops while a key is sent, as telephones do) and silence may be
// suppressed (nothing sent, the RTP clock runs on). It keeps what the
// server should hear: each frame's audio, and mu-law silence for every
// 20 ms that a key's events or a suppressed pause took, which is what the
// server's jitter buffer fills those gaps with.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telephony/engine/rtp_packet.h"
#include "tests/support/media_peer.h"

namespace sm::test {

class TCallerStream {
 public:
  static constexpr size_t kFrame = 160;
  static constexpr char kSilence = static_cast<char>(0xFF);

  // audio: what the caller says, frame by frame; when it runs out the
  // caller sends silence frames.
  TCallerStream(TMediaPeer& peer, std::string audio) : peer_(peer), audio_(std::move(audio)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TCallerStream() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  TCallerStream(const TCallerStream&) = delete;
  TCallerStream& operator=(const TCallerStream&) = delete;

  // Presses the keys one after another and returns once they are sent.
  void Keys(const std::string& keys) {
    std::unique_lock<std::mutex> g(lock_);
    for (char k : keys) keys_.push_back(k);
    wake_.wait(g, [&] { return keys_.empty() && keyFrames_ == 0 && gapFrames_ == 0; });
  }
  // Sends nothing for ms milliseconds (silence suppression) and returns
  // once the pause is over.
  void Suppress(int ms) {
    std::unique_lock<std::mutex> g(lock_);
    suppressFrames_ = ms / 20;
    wake_.wait(g, [&] { return suppressFrames_ == 0; });
  }
  // What the server should have heard so far.
  std::string Sent() {
    std::lock_guard<std::mutex> g(lock_);
    return sent_;
  }
  size_t SentBytes() {
    std::lock_guard<std::mutex> g(lock_);
    return sent_.size();
  }

 private:
  // A key is five event updates and three end packets, then a short gap
  // of audio before the next key.
  static constexpr int kKeyFrames = 8;
  static constexpr int kGapFrames = 5;

  void Run() {
    // The server's address is known once it has sent something.
    while (!peer_.HaveSource()) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (stop_) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (stop_) return;
        Tick();
      }
      wake_.notify_all();
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }

  // One 20 ms slot; lock held.
  void Tick() {
    if (suppressFrames_ > 0) {
      --suppressFrames_;
      sent_.append(kFrame, kSilence);
    } else if (keyFrames_ > 0 || (gapFrames_ == 0 && !keys_.empty())) {
      if (keyFrames_ == 0) {
        key_ = keys_.front();
        keys_.pop_front();
        keyFrames_ = kKeyFrames;
        eventTs_ = ts_;
      }
      const int index = kKeyFrames - keyFrames_;
      std::vector<uint8_t> pkt(16);
      WriteRtpHeader(pkt.data(), 101, index == 0, seq_++, eventTs_, kSsrc);
      TTelephoneEvent ev;
      ev.event = static_cast<uint8_t>(KeyToEvent(key_));
      ev.end = index >= 5;
      ev.volume = 10;
      ev.duration = static_cast<uint16_t>(kFrame * std::min(index + 1, 5));
      WriteTelephoneEvent(pkt.data() + 12, ev);
      peer_.SendPacket(pkt);
      sent_.append(kFrame, kSilence);
      if (--keyFrames_ == 0) gapFrames_ = kGapFrames;
    } else {
      if (gapFrames_ > 0) --gapFrames_;
      std::string frame = audio_.substr(std::min(audioAt_, audio_.size()), kFrame);
      audioAt_ += kFrame;
      frame.resize(kFrame, kSilence);
      std::vector<uint8_t> pkt(12 + kFrame);
      WriteRtpHeader(pkt.data(), 0, first_, seq_++, ts_, kSsrc);
      first_ = false;
      std::copy(frame.begin(), frame.end(), pkt.begin() + 12);
      peer_.SendPacket(pkt);
      sent_ += frame;
    }
    ts_ += kFrame;
  }

  static constexpr uint32_t kSsrc = 0x5151AB;
  TMediaPeer& peer_;
  const std::string audio_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::deque<char> keys_;
  char key_ = 0;
  int keyFrames_ = 0, gapFrames_ = 0, suppressFrames_ = 0;
  size_t audioAt_ = 0;
  bool first_ = true;
  uint16_t seq_ = 3000;
  uint32_t ts_ = 80000, eventTs_ = 0;
  std::string sent_;
};

}  // namespace sm::test
