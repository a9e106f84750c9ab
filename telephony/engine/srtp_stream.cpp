#include "telephony/engine/srtp_stream.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstring>

#include "telephony/engine/rtp_packet.h"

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

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The session authentication key of a master key and salt (the key
// derivation of SRTP with rate 0, label 1): AES-CM keystream of the master
// key from the salt with the label in its eighth byte.
bool DeriveAuthKey(const TSdesKey& master, std::array<uint8_t, 20>& out) {
  uint8_t iv[16] = {};
  std::memcpy(iv, master.bytes.data() + 16, 14);
  iv[7] ^= 0x01;
  const uint8_t zeros[20] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = ctx &&
                  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, master.bytes.data(), iv) &&
                  EVP_EncryptUpdate(ctx, out.data(), &n, zeros, sizeof zeros) && n == 20;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

TSrtpStream::~TSrtpStream() {
  OPENSSL_cleanse(rxAuthKey_.data(), rxAuthKey_.size());
}

bool TSrtpStream::Authentic(const uint8_t* srtp, size_t len, uint32_t roc) const {
  // What the tag covers: the packet without its tag, then the rollover
  // counter. len is at most a datagram (Unprotect has loaded it).
  const size_t tagLen = SrtpTagBytes(suite_);
  const size_t signedLen = len - tagLen;
  uint8_t covered[kBufferBytes];
  std::memcpy(covered, srtp, signedLen);
  for (int i = 0; i < 4; ++i) covered[signedLen + i] = static_cast<uint8_t>(roc >> (24 - 8 * i));
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned macLen = 0;
  const bool ok = HMAC(EVP_sha1(), rxAuthKey_.data(), static_cast<int>(rxAuthKey_.size()), covered,
                       signedLen + 4, mac, &macLen) != nullptr &&
                  macLen >= tagLen && CRYPTO_memcmp(mac, srtp + signedLen, tagLen) == 0;
  OPENSSL_cleanse(mac, sizeof mac);
  return ok;
}

bool TSrtpStream::Open(const TSrtpKeys& keys, std::string& error) {
  suite_ = keys.suite;
  int err =
      srtp_alloc(tx_.out(), LibreSuite(keys.suite), keys.tx.bytes.data(), keys.tx.bytes.size(), 0);
  if (!err)
    err = srtp_alloc(rx_.out(), LibreSuite(keys.suite), keys.rx.bytes.data(), keys.rx.bytes.size(),
                     0);
  if (!err && !DeriveAuthKey(keys.rx, rxAuthKey_)) err = EINVAL;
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
  if (len < kRtpHeaderBytes + SrtpTagBytes(suite_)) {
    why = TRefusal::Malformed;
    return {};
  }
  if (!rx_ || !mb || !Load(mb, srtp, len)) {
    why = TRefusal::Other;
    return {};
  }
  const uint16_t seq = static_cast<uint16_t>(srtp[2] << 8 | srtp[3]);
  const uint32_t ssrc = Be32(srtp + 8);
  TSsrcState* stream = nullptr;
  for (TSsrcState& s : rxStreams_)
    if (s.ssrc == ssrc) stream = &s;
  // What libre changes before it checks the tag, only for a packet that
  // passes the check here.
  if (!stream || static_cast<int>(seq) - static_cast<int>(stream->sl) <= -32768) {
    if (!Authentic(srtp, len, stream ? stream->roc + 1 : 0)) {
      why = TRefusal::Authentication;
      return {};
    }
    if (stream) {
      ++stream->roc;
      stream->sl = 0;
    } else {
      stream = &rxStreams_.emplace_back(TSsrcState{ssrc, 0, seq});
    }
  }
  switch (srtp_decrypt(rx_.get(), mb)) {
    case 0:
      if (seq > stream->sl) stream->sl = seq;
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
