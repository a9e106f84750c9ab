#pragma once
// The SRTP protection of one call's media (RFC 3711): a libre context
// keyed with our key for what we send, one keyed with the caller's key for
// what we receive, and a working buffer for each, made once per call.
// Not thread-safe: its owner (the media channel) makes, uses and frees it
// under its lock. Unlike the engine's other libre objects it is used on
// the media thread: libre's SRTP and buffers touch nothing but their own
// object, and no other reference to them exists.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "telephony/engine/libre_ref.h"
#include "telephony/engine/srtp_sdes.h"

namespace sm {

class TSrtpStream {
 public:
  enum class TRefusal { None, Malformed, Authentication, Replay, Other };

  TSrtpStream() = default;
  ~TSrtpStream();
  TSrtpStream(const TSrtpStream&) = delete;
  TSrtpStream& operator=(const TSrtpStream&) = delete;

  // False, with the reason (never the keys), if libre refuses the keys.
  bool Open(const TSrtpKeys& keys, std::string& error);
  TSrtpSuite Suite() const { return suite_; }

  // The protected packet (with its tag) for an RTP packet, valid until the
  // next Protect; empty if it could not be protected.
  std::span<const uint8_t> Protect(const uint8_t* rtp, size_t len);
  // The RTP packet inside a received protected one, valid until the next
  // Unprotect; empty, with why, if it fails authentication or was heard
  // before.
  std::span<const uint8_t> Unprotect(const uint8_t* srtp, size_t len, TRefusal& why);

 private:
  // libre moves a stream's rollover counter, and opens a stream for a new
  // SSRC, before it checks the packet's tag: one forged packet far behind
  // the caller's sequence would make every later packet of the call fail,
  // and forged SSRCs would fill its table of streams. A packet that would
  // do either is checked here first, with what libre's state will be.
  struct TSsrcState {
    uint32_t ssrc = 0;
    uint32_t roc = 0;  // libre's rollover counter of the stream
    uint16_t sl = 0;   // libre's highest sequence number of the stream
  };
  bool Authentic(const uint8_t* srtp, size_t len, uint32_t roc) const;

  TSrtpSuite suite_ = TSrtpSuite::AesCm128HmacSha1_80;
  TReRef<struct srtp> tx_, rx_;
  TReRef<struct mbuf> txBuf_, rxBuf_;
  std::array<uint8_t, 20> rxAuthKey_{};  // the caller's session authentication key
  std::vector<TSsrcState> rxStreams_;    // as libre keeps them
};

const char* SrtpRefusalText(TSrtpStream::TRefusal why);

}  // namespace sm
