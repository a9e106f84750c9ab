#include "telephony/engine/srtp_stream.h"

#include <cerrno>
#include <cstring>

namespace sm {

namespace {

// Room for the largest datagram received, and for the tag (and the
// rollover counter libre writes behind the packet while it computes it).
constexpr size_t kBufferBytes = 2048 + 32;

srtp_suite LibreSuite(TSrtpSuite suite) {
  return suite == TSrtpSuite::AesCm128HmacSha1_32 ? SRTP_AES_CM_128_HMAC_SHA1_32
                                                  : SRTP_AES_CM_128_HMAC_SHA1_80;
}

// Puts a packet into a working buffer, from its start.
bool Load(mbuf* mb, const uint8_t* data, size_t len) {
  mbuf_rewind(mb);
  if (len > kBufferBytes - 32 || mbuf_write_mem(mb, data, len) != 0) return false;
  mb->pos = 0;
  return true;
}

}  // namespace

bool TSrtpStream::Open(const TSrtpKeys& keys, std::string& error) {
  suite_ = keys.suite;
  int err =
      srtp_alloc(tx_.out(), LibreSuite(keys.suite), keys.tx.bytes.data(), keys.tx.bytes.size(), 0);
  if (!err)
    err = srtp_alloc(rx_.out(), LibreSuite(keys.suite), keys.rx.bytes.data(), keys.rx.bytes.size(),
                     0);
  if (!err) {
    txBuf_.reset(mbuf_alloc(kBufferBytes));
    rxBuf_.reset(mbuf_alloc(kBufferBytes));
    if (!txBuf_ || !rxBuf_) err = ENOMEM;
  }
  if (err) {
    error = std::string("SRTP ") + SrtpSuiteName(keys.suite) + " refused: " + std::strerror(err);
    tx_.reset();
    rx_.reset();
    return false;
  }
  return true;
}

std::span<const uint8_t> TSrtpStream::Protect(const uint8_t* rtp, size_t len) {
  mbuf* mb = txBuf_.get();
  if (!tx_ || !mb || !Load(mb, rtp, len) || srtp_encrypt(tx_.get(), mb) != 0) return {};
  return {mb->buf, mb->end};
}

std::span<const uint8_t> TSrtpStream::Unprotect(const uint8_t* srtp, size_t len, TRefusal& why) {
  mbuf* mb = rxBuf_.get();
  why = TRefusal::None;
  if (!rx_ || !mb || !Load(mb, srtp, len)) {
    why = TRefusal::Other;
    return {};
  }
  switch (srtp_decrypt(rx_.get(), mb)) {
    case 0:
      return {mb->buf, mb->end};
    case EAUTH:
      why = TRefusal::Authentication;
      break;
    case EALREADY:
    case ETIMEDOUT:  // too far behind the packets already heard
      why = TRefusal::Replay;
      break;
    case EBADMSG:
      why = TRefusal::Malformed;
      break;
    default:
      why = TRefusal::Other;
  }
  return {};
}

const char* SrtpRefusalText(TSrtpStream::TRefusal why) {
  switch (why) {
    case TSrtpStream::TRefusal::None:
      return "accepted";
    case TSrtpStream::TRefusal::Malformed:
      return "not an SRTP packet";
    case TSrtpStream::TRefusal::Authentication:
      return "authentication failed";
    case TSrtpStream::TRefusal::Replay:
      return "replayed or too old";
    case TSrtpStream::TRefusal::Other:
      break;
  }
  return "refused";
}

}  // namespace sm
