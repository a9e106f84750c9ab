#pragma once
// SRTP keys agreed in the SDP (SDES, RFC 4568): reading the caller's
// a=crypto attributes, choosing one, making our own key and writing the
// attribute of our answer. Only AES_CM_128_HMAC_SHA1_80 and _32 are
// offered or accepted, with one inline key each, no MKI and no session
// parameter that would weaken the media. Nothing here prints a key: the
// reasons given for a refusal name the attribute's tag and suite only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sdp_media;

namespace sm {

enum class TSrtpSuite { AesCm128HmacSha1_80, AesCm128HmacSha1_32 };

// The suite's name as the SDP writes it.
const char* SrtpSuiteName(TSrtpSuite suite);
// Bytes of the authentication tag each protected packet carries.
size_t SrtpTagBytes(TSrtpSuite suite);

constexpr size_t kSdesKeyBytes = 30;  // 16 bytes of master key, 14 of master salt

// One master key with its salt. Every copy wipes its bytes when it ends.
struct TSdesKey {
  std::array<uint8_t, kSdesKeyBytes> bytes{};

  TSdesKey() = default;
  TSdesKey(const TSdesKey&) = default;
  TSdesKey& operator=(const TSdesKey&) = default;
  ~TSdesKey();
  bool operator==(const TSdesKey& o) const { return bytes == o.bytes; }
};

// One a=crypto attribute: its tag, its suite and the key of its side.
struct TSdesCrypto {
  uint32_t tag = 0;
  TSrtpSuite suite = TSrtpSuite::AesCm128HmacSha1_80;
  TSdesKey key;
};

// The keys of one call: we protect what we send with tx (the key of our
// answer) and check what we receive with rx (the caller's key).
struct TSrtpKeys {
  TSrtpSuite suite = TSrtpSuite::AesCm128HmacSha1_80;
  TSdesKey tx, rx;
};

// Reads one a=crypto value ("1 AES_CM_128_HMAC_SHA1_80 inline:<key>...").
// False, with the reason, for anything but a single inline key of a known
// suite, optionally with a lifetime, and the window size hint or the
// default key derivation rate as its only session parameters.
bool ParseSdesCrypto(std::string_view value, TSdesCrypto& out, std::string& reason);

// The first acceptable attribute of the caller's, in the caller's order.
struct TSdesChoice {
  bool found = false;
  TSdesCrypto remote;                 // valid when found
  std::vector<std::string> refusals;  // why each attribute before it (or all) was refused
};
TSdesChoice ChooseSdesCrypto(const std::vector<std::string>& offered);

// A fresh random key (OpenSSL's generator). False if it could not give one.
bool GenerateSdesKey(TSdesKey& key);

// The a=crypto value for crypto ("<tag> <suite> inline:<base64 key>").
std::string FormatSdesCrypto(const TSdesCrypto& crypto);

// The answer to the caller's attributes: the chosen suite and tag, the
// caller's key as rx and a fresh key of ours as tx; ours is the answer's
// attribute (same tag and suite, our key). False with the reason when none
// of the caller's attributes is usable or no key could be made.
bool AnswerSdes(const std::vector<std::string>& offered, TSrtpKeys& keys, TSdesCrypto& ours,
                std::string& reason);

// The values of the a=crypto attributes of a received media line, in order.
std::vector<std::string> RemoteCryptoLines(const sdp_media* media);
// Sets our a=crypto attribute on a local media line, replacing one set
// before. 0 or libre's error code.
int AddCryptoLine(sdp_media* media, const TSdesCrypto& ours);

}  // namespace sm
