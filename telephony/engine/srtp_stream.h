#pragma once
// The SRTP protection of one call's media (RFC 3711): a libre context
// keyed with our key for what we send, one keyed with the caller's key for
// what we receive, and a working buffer for each, made once per call.
// Not thread-safe: its owner (the media channel) uses it under its lock.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "telephony/engine/libre_ref.h"
#include "telephony/engine/srtp_sdes.h"

namespace sm {

class TSrtpStream {
 public:
  enum class TRefusal { None, Malformed, Authentication, Replay, Other };

  TSrtpStream() = default;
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
  TSrtpSuite suite_ = TSrtpSuite::AesCm128HmacSha1_80;
  TReRef<struct srtp> tx_, rx_;
  TReRef<struct mbuf> txBuf_, rxBuf_;
};

const char* SrtpRefusalText(TSrtpStream::TRefusal why);

}  // namespace sm
