// SRTP keys in the SDP: which a=crypto attributes are taken and which are
// refused (and that a refusal never shows the key), the choice among
// several, and our own keys through the answer.
#include "telephony/engine/srtp_sdes.h"

#include <gtest/gtest.h>
#include <re.h>

#include <set>

namespace sm::test {
namespace {

// 30 bytes: 0x00..0x1d.
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

// The bytes the comment on kKey gives, built by hand, so every accepted attribute can be checked
// to decode to exactly this key.
TSdesKey CountingKey() {
  TSdesKey k;
  for (size_t i = 0; i < k.bytes.size(); ++i) k.bytes[i] = static_cast<uint8_t>(i);
  return k;
}

TEST(SrtpSdesTest, CryptoAttributes) {
  struct Case {
    const char* what;
    std::string value;
    bool accepted;
    // Defaults serve the refused rows and most accepted rows: tag 0, the 80-bit suite, and an
    // empty reason.
    uint32_t tag = 0;
    TSrtpSuite suite = TSrtpSuite::AesCm128HmacSha1_80;
    // An empty reason matches any text, since find("") returns 0.
    const char* reason = "";  // part of the refusal's reason
  } cases[] = {
      {"80-bit tag", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey, true, 1},
      {"32-bit tag", "7 AES_CM_128_HMAC_SHA1_32 inline:" + kKey, true, 7,
       TSrtpSuite::AesCm128HmacSha1_32},
      {"lifetime 2^20", "2 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "|2^20", true, 2},
      {"lifetime in packets", "3 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "|1048576", true, 3},
      {"largest tag", "999999999 AES_CM_128_HMAC_SHA1_80 inline:" + kKey, true, 999999999},
      {"window size hint", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + " WSH=128", true, 1},
      {"MKI", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "|2^20|1:1", false, 0, {}, "MKI"},
      {"MKI without lifetime",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "|1:4",
       false,
       0,
       {},
       "MKI"},
      {"unencrypted SRTP",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + " UNENCRYPTED_SRTP",
       false,
       0,
       {},
       "UNENCRYPTED_SRTP"},
      {"unauthenticated SRTP",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + " WSH=64 UNAUTHENTICATED_SRTP",
       false,
       0,
       {},
       "UNAUTHENTICATED_SRTP"},
      {"key derivation rate",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + " KDR=20",
       false,
       0,
       {},
       "KDR"},
      {"key too short",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey.substr(4),
       false,
       0,
       {},
       "27 bytes"},
      {"key too long",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "AAAA",
       false,
       0,
       {},
       "33 bytes"},
      {"key of AES-256",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + kKey.substr(0, 20),
       false,
       0,
       {},
       "45 bytes"},
      {"bad base64",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey.substr(0, 39) + "!",
       false,
       0,
       {},
       "base64"},
      {"padding inside",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey.substr(0, 20) + "=" + kKey.substr(21),
       false,
       0,
       {},
       "base64"},
      {"two keys",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + ";inline:" + kKey,
       false,
       0,
       {},
       "more than one key"},
      {"unknown suite",
       "1 AES_256_CM_HMAC_SHA1_80 inline:" + kKey,
       false,
       0,
       {},
       "AES_256_CM_HMAC_SHA1_80 not supported"},
      {"suite in lower case",
       "1 aes_cm_128_hmac_sha1_80 inline:" + kKey,
       false,
       0,
       {},
       "not supported"},
      {"F8 suite", "1 F8_128_HMAC_SHA1_80 inline:" + kKey, false, 0, {}, "not supported"},
      {"no inline:", "1 AES_CM_128_HMAC_SHA1_80 " + kKey, false, 0, {}, "not inline"},
      {"other key method", "1 AES_CM_128_HMAC_SHA1_80 uri:" + kKey, false, 0, {}, "not inline"},
      {"lifetime not a number",
       "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "|2^x",
       false,
       0,
       {},
       "lifetime"},
      {"tag 0", "0 AES_CM_128_HMAC_SHA1_80 inline:" + kKey, false, 0, {}, "tag"},
      {"tag of ten digits",
       "1000000000 AES_CM_128_HMAC_SHA1_80 inline:" + kKey,
       false,
       0,
       {},
       "tag"},
      {"negative tag", "-1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey, false, 0, {}, "tag"},
      {"empty", "", false, 0, {}, "empty"},
      {"blank", "   ", false, 0, {}, "empty"},
      {"no key", "1 AES_CM_128_HMAC_SHA1_80", false, 0, {}, "lacks"},
      {"garbage", "\x01\xff garbage \x7f", false, 0, {}, "tag"},
  };
  // Each row is parsed on its own; got and reason are fresh for every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSdesCrypto got;
    std::string reason;
    const bool accepted = ParseSdesCrypto(c.value, got, reason);
    // A wrong verdict ends the test at once and prints the parser's reason.
    ASSERT_EQ(accepted, c.accepted) << reason;
    if (accepted) {
      EXPECT_EQ(got.tag, c.tag);
      EXPECT_EQ(got.suite, c.suite);
      // Every accepted row uses kKey, whatever lifetime or window-size hint follows it.
      EXPECT_TRUE(got.key == CountingKey());
    } else {
      // The reason must name what was wrong, such as "27 bytes" for the key with its first four
      // characters removed.
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      // Nothing of the key: not its text, not a part of it.
      EXPECT_EQ(reason.find(kKey.substr(0, 8)), std::string::npos) << reason;
      EXPECT_EQ(reason.find(kKey.substr(20, 8)), std::string::npos) << reason;
      // A reason stays on one line so it can go into a log line as is.
      EXPECT_EQ(reason.find('\n'), std::string::npos);
    }
  }
}

// The first usable attribute in the caller's order, whatever its suite;
// the reasons of those before it, and of all when none can be used.
TEST(SrtpSdesTest, ChooserTakesTheFirstUsableInTheCallersOrder) {
  // Lines without a tag; each case puts its own tag in front.
  const std::string k80 = "AES_CM_128_HMAC_SHA1_80 inline:" + kKey;
  const std::string k32 = "AES_CM_128_HMAC_SHA1_32 inline:" + kKey;
  struct Case {
    const char* what;
    std::vector<std::string> offered;
    bool found;
    uint32_t tag;
    TSrtpSuite suite;
    // One reason for each attribute refused before the chosen one; with none offered a single
    // reason still explains the lack.
    size_t refusals;
  } cases[] = {
      {"32 first", {"1 " + k32, "2 " + k80}, true, 1, TSrtpSuite::AesCm128HmacSha1_32, 0},
      {"80 first", {"1 " + k80, "2 " + k32}, true, 1, TSrtpSuite::AesCm128HmacSha1_80, 0},
      {"unusable ones skipped",
       {"1 AES_256_CM_HMAC_SHA1_80 inline:" + kKey, "2 " + k80 + " UNENCRYPTED_SRTP", "3 " + k32},
       true,
       3,
       TSrtpSuite::AesCm128HmacSha1_32,
       2},
      {"none usable", {"1 AEAD_AES_128_GCM inline:" + kKey, "2 " + k80 + "|1:1"}, false, 0, {}, 2},
      {"none offered", {}, false, 0, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The chooser works on the raw attribute values, in the order the caller offered them.
    const TSdesChoice choice = ChooseSdesCrypto(c.offered);
    ASSERT_EQ(choice.found, c.found);
    EXPECT_EQ(choice.refusals.size(), c.refusals);
    if (c.found) {
      EXPECT_EQ(choice.remote.tag, c.tag);
      EXPECT_EQ(choice.remote.suite, c.suite);
      EXPECT_TRUE(choice.remote.key == CountingKey());
    }
  }
}

// Our answer: the caller's tag and suite, a key of our own that is new
// every time, never the caller's, and that the caller reads back exactly.
TEST(SrtpSdesTest, AnswerKeysAreFreshAndReadBack) {
  // The first attribute has an unsupported suite, so every answer must take the second: tag 4,
  // 32-bit tag, with its 2^31 lifetime accepted.
  const std::vector<std::string> offered = {"1 AES_256_CM_HMAC_SHA1_80 inline:" + kKey,
                                            "4 AES_CM_128_HMAC_SHA1_32 inline:" + kKey + "|2^31"};
  // Tag and suite are the same in each answer, so 20 distinct formatted lines mean 20 distinct
  // keys of ours.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    TSrtpKeys keys;
    TSdesCrypto ours;
    std::string reason;
    ASSERT_TRUE(AnswerSdes(offered, keys, ours, reason)) << reason;
    EXPECT_EQ(ours.tag, 4u);
    EXPECT_EQ(ours.suite, TSrtpSuite::AesCm128HmacSha1_32);
    EXPECT_EQ(keys.suite, TSrtpSuite::AesCm128HmacSha1_32);
    // rx holds the caller's key decoded from its attribute, tx the key we put in our own
    // attribute.
    EXPECT_TRUE(keys.rx == CountingKey());
    EXPECT_TRUE(keys.tx == ours.key);
    EXPECT_FALSE(keys.tx == keys.rx);
    // Our line must parse back to the same tag, suite and key the caller will read.
    const std::string line = FormatSdesCrypto(ours);
    TSdesCrypto back;
    ASSERT_TRUE(ParseSdesCrypto(line, back, reason)) << reason;
    EXPECT_EQ(back.tag, 4u);
    EXPECT_EQ(back.suite, TSrtpSuite::AesCm128HmacSha1_32);
    EXPECT_TRUE(back.key == ours.key);
    seen.insert(line);
  }
  EXPECT_EQ(seen.size(), 20u) << "every answer has a key of its own";

  TSrtpKeys keys;
  TSdesCrypto ours;
  std::string reason;
  // With only an unusable attribute offered there is no answer, and the refusal names the reason
  // without the key.
  EXPECT_FALSE(AnswerSdes({"1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + " UNENCRYPTED_SRTP"}, keys,
                          ours, reason));
  EXPECT_NE(reason.find("UNENCRYPTED_SRTP"), std::string::npos) << reason;
  EXPECT_EQ(reason.find(kKey.substr(0, 8)), std::string::npos) << reason;
}

// The attributes as libre's SDP parser hands them over, and ours as it
// writes them into the answer.
TEST(SrtpSdesTest, CryptoAttributesThroughLibreSdp) {
  const std::string line80 = "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey;
  const std::string line32 = "2 AES_CM_128_HMAC_SHA1_32 inline:" + kKey + "|2^20";
  // An offer in RTP/SAVP with two a=crypto attributes, the second with a lifetime, for libre to
  // decode.
  const std::string offer =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio 4000 RTP/SAVP 0\r\na=crypto:" +
      line80 + "\r\na=crypto:" + line32 + "\r\na=rtpmap:0 PCMU/8000\r\n";
  // The local session with an audio stream in RTP/SAVP and PCMU, so the decoded offer's audio
  // stream is matched to this media.
  sa laddr;
  sa_set_str(&laddr, "127.0.0.1", 0);
  sdp_session* sess = nullptr;
  ASSERT_EQ(sdp_session_alloc(&sess, &laddr), 0);
  sdp_media* media = nullptr;
  ASSERT_EQ(sdp_media_add(&media, sess, "audio", 5000, sdp_proto_rtpsavp), 0);
  ASSERT_EQ(sdp_format_add(nullptr, media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr,
                           false, nullptr),
            0);
  // Writing advances the buffer's position, so it is set back to 0 before sdp_decode reads from
  // the start.
  mbuf* mb = mbuf_alloc(offer.size());
  mbuf_write_str(mb, offer.c_str());
  mb->pos = 0;
  // Decoded as an offer, so media then carries the remote attributes.
  ASSERT_EQ(sdp_decode(sess, mb, true), 0);
  mem_deref(mb);
  // The values come back without the "a=crypto:" prefix, in the offer's order; no media gives no
  // lines.
  EXPECT_EQ(RemoteCryptoLines(media), (std::vector<std::string>{line80, line32}));
  EXPECT_TRUE(RemoteCryptoLines(nullptr).empty());

  TSrtpKeys keys;
  TSdesCrypto ours;
  std::string reason;
  ASSERT_TRUE(AnswerSdes(RemoteCryptoLines(media), keys, ours, reason)) << reason;
  // Added twice to show the second call replaces the first attribute.
  ASSERT_EQ(AddCryptoLine(media, ours), 0);
  ASSERT_EQ(AddCryptoLine(media, ours), 0);  // replaces, never a second one
  mbuf* answer = nullptr;
  // Encoded as an answer, which carries our local attributes.
  ASSERT_EQ(sdp_encode(&answer, sess, false), 0);
  const std::string text(reinterpret_cast<const char*>(answer->buf), answer->end);
  mem_deref(answer);
  const std::string expected = "a=crypto:" + FormatSdesCrypto(ours) + "\r\n";
  // Our attribute must appear exactly as FormatSdesCrypto writes it, followed by CRLF.
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // The first and last occurrences coincide, so with the check above there is exactly one a=crypto
  // line.
  EXPECT_EQ(text.find("a=crypto:"), text.rfind("a=crypto:")) << text;
  // Releasing the session also releases the media added to it.
  mem_deref(sess);
}

}  // namespace
}  // namespace sm::test
