#include "telephony/engine/srtp_sdes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <re.h>

#include <cstring>

namespace sm {

namespace {

constexpr uint32_t kMaxTag = 999999999;
constexpr size_t kMaxEchoed = 40;  // of a suite or parameter named in a reason

struct TSuiteName {
  const char* name;
  TSrtpSuite suite;
};
constexpr TSuiteName kSuites[] = {
    {"AES_CM_128_HMAC_SHA1_80", TSrtpSuite::AesCm128HmacSha1_80},
    {"AES_CM_128_HMAC_SHA1_32", TSrtpSuite::AesCm128HmacSha1_32},
};

// A token of the caller's named in a reason: short and printable, so that
// a log line stays one line. Never called with the key field.
std::string Echo(std::string_view token) {
  std::string out;
  for (char c : token.substr(0, kMaxEchoed)) out += (c > ' ' && c < 127) ? c : '?';
  if (token.size() > kMaxEchoed) out += "...";
  return out;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64 of exactly kSdesKeyBytes: 40 characters of the alphabet
// (30 bytes need no padding). Decodes straight into the key.
bool DecodeKey(std::string_view text, TSdesKey& key, std::string& reason) {
  size_t n = text.size();
  size_t pad = 0;
  while (pad < 2 && n > pad && text[n - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i < n - pad; ++i) {
    if (Base64Value(text[i]) < 0) {
      reason = "the key is not base64";
      return false;
    }
  }
  if (n % 4 != 0) {
    reason = "the key is not base64";
    return false;
  }
  const size_t bytes = n / 4 * 3 - pad;
  if (bytes != kSdesKeyBytes) {
    reason =
        "the key has " + std::to_string(bytes) + " bytes, not " + std::to_string(kSdesKeyBytes);
    return false;
  }
  for (size_t i = 0, o = 0; i < n; i += 4, o += 3) {
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) v = v << 6 | static_cast<uint32_t>(Base64Value(text[i + j]));
    key.bytes[o] = static_cast<uint8_t>(v >> 16);
    key.bytes[o + 1] = static_cast<uint8_t>(v >> 8);
    key.bytes[o + 2] = static_cast<uint8_t>(v);
    OPENSSL_cleanse(&v, sizeof v);
  }
  return true;
}

// The key parameter: "inline:<key>[|<lifetime>][|<mki>:<length>]".
bool ParseKeyParam(std::string_view param, TSdesKey& key, std::string& reason) {
  constexpr std::string_view kInline = "inline:";
  if (param.find(';') != std::string_view::npos) {
    reason = "more than one key";
    return false;
  }
  if (param.substr(0, kInline.size()) != kInline) {
    reason = "the key method is not inline";
    return false;
  }
  param.remove_prefix(kInline.size());
  const size_t bar = param.find('|');
  std::string_view keyText = param.substr(0, bar);
  if (bar != std::string_view::npos) {
    std::string_view rest = param.substr(bar + 1);
    const size_t bar2 = rest.find('|');
    std::string_view first = rest.substr(0, bar2);
    if (bar2 != std::string_view::npos || first.find(':') != std::string_view::npos) {
      reason = "the key has an MKI";
      return false;
    }
    // A lifetime, as 2^n or in packets. Calls are far shorter than the
    // smallest lifetime a peer would give, so its value needs no watch.
    const bool power =
        first.substr(0, 2) == "2^" && AllDigits(first.substr(2)) && first.size() <= 4;
    if (!power && !(AllDigits(first) && first.size() <= 20)) {
      reason = "the key lifetime is not a number";
      return false;
    }
  }
  return DecodeKey(keyText, key, reason);
}

// The session parameters that change nothing of what we do: the window
// size hint (ours is the standard one) and the default key derivation rate.
bool HarmlessSessionParam(std::string_view p) {
  if (p.substr(0, 4) == "WSH=") return AllDigits(p.substr(4));
  return p == "KDR=0";
}

std::string Base64(const uint8_t* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(len > 0 ? static_cast<size_t>(len) : 0);
  return out;
}

}  // namespace

TSdesKey::~TSdesKey() {
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

const char* SrtpSuiteName(TSrtpSuite suite) {
  for (const TSuiteName& s : kSuites)
    if (s.suite == suite) return s.name;
  return "?";
}

size_t SrtpTagBytes(TSrtpSuite suite) {
  return suite == TSrtpSuite::AesCm128HmacSha1_32 ? 4 : 10;
}

bool ParseSdesCrypto(std::string_view value, TSdesCrypto& out, std::string& reason) {
  const std::vector<std::string_view> f = Fields(value);
  if (f.size() < 3) {
    reason = f.empty() ? "empty crypto attribute" : "crypto attribute lacks tag, suite or key";
    return false;
  }
  if (!AllDigits(f[0]) || f[0].size() > 9 || std::stoul(std::string(f[0])) == 0) {
    reason = "crypto tag " + Echo(f[0]) + " is not 1 to " + std::to_string(kMaxTag);
    return false;
  }
  const std::string who = "crypto " + std::string(f[0]) + ": ";
  TSdesCrypto c;
  c.tag = static_cast<uint32_t>(std::stoul(std::string(f[0])));
  bool known = false;
  for (const TSuiteName& s : kSuites) {
    if (f[1] == s.name) {
      c.suite = s.suite;
      known = true;
    }
  }
  if (!known) {
    reason = who + "suite " + Echo(f[1]) + " not supported";
    return false;
  }
  std::string why;
  if (!ParseKeyParam(f[2], c.key, why)) {
    reason = who + why;
    return false;
  }
  for (size_t i = 3; i < f.size(); ++i) {
    if (!HarmlessSessionParam(f[i])) {
      // Only the parameter's name: a value is the caller's and may be long.
      reason = who + "session parameter " + Echo(f[i].substr(0, f[i].find('='))) + " not supported";
      return false;
    }
  }
  out = c;
  return true;
}

TSdesChoice ChooseSdesCrypto(const std::vector<std::string>& offered) {
  TSdesChoice choice;
  for (const std::string& line : offered) {
    std::string reason;
    if (ParseSdesCrypto(line, choice.remote, reason)) {
      choice.found = true;
      return choice;
    }
    choice.refusals.push_back(reason);
  }
  if (offered.empty()) choice.refusals.push_back("no crypto attribute");
  return choice;
}

bool GenerateSdesKey(TSdesKey& key) {
  return RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) == 1;
}

std::string FormatSdesCrypto(const TSdesCrypto& crypto) {
  return std::to_string(crypto.tag) + " " + SrtpSuiteName(crypto.suite) +
         " inline:" + Base64(crypto.key.bytes.data(), crypto.key.bytes.size());
}

bool AnswerSdes(const std::vector<std::string>& offered, TSrtpKeys& keys, TSdesCrypto& ours,
                std::string& reason) {
  TSdesChoice choice = ChooseSdesCrypto(offered);
  if (!choice.found) {
    reason.clear();
    for (const std::string& r : choice.refusals) reason += (reason.empty() ? "" : "; ") + r;
    return false;
  }
  TSdesCrypto mine;
  mine.tag = choice.remote.tag;
  mine.suite = choice.remote.suite;
  if (!GenerateSdesKey(mine.key)) {
    reason = "no random key could be made";
    return false;
  }
  keys.suite = mine.suite;
  keys.tx = mine.key;
  keys.rx = choice.remote.key;
  ours = mine;
  return true;
}

std::vector<std::string> RemoteCryptoLines(const sdp_media* media) {
  std::vector<std::string> lines;
  if (!media) return lines;
  sdp_media_rattr_apply(
      media, "crypto",
      [](const char*, const char* value, void* arg) {
        static_cast<std::vector<std::string>*>(arg)->emplace_back(value ? value : "");
        return false;  // on to the next one
      },
      &lines);
  return lines;
}

int AddCryptoLine(sdp_media* media, const TSdesCrypto& ours) {
  if (!media) return EINVAL;
  std::string value = FormatSdesCrypto(ours);
  const int err = sdp_media_set_lattr(media, true, "crypto", "%s", value.c_str());
  OPENSSL_cleanse(value.data(), value.size());
  return err;
}

}  // namespace sm
