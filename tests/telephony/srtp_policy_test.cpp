// Which calls are encrypted: the media encryption mode against the offer's
// transport, profile and keys.
#include "telephony/engine/srtp_policy.h"

#include <gtest/gtest.h>

namespace sm {
namespace {

// Key text shared by the attribute lines below; the last check of each case looks for its first 12
// characters in the reason to prove the key never reaches the log.
const std::string kKey = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";  // 30 bytes
const std::string kGood = "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey;
// The same key text with its last characters cut off, so this attribute is refused for its length
// rather than its suite.
const std::string kShortKey = "2 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7";
// A suite the chooser does not support, so this attribute is skipped, and with kShortKey it makes
// "no usable a=crypto".
const std::string kUnknownSuite = "3 F8_128_HMAC_SHA1_80 inline:" + kKey;

// Names are taken regardless of case and surrounding blanks, and the digits 0 and 2 stand for Off
// and Mandatory; a misspelling, an out-of-range digit or an empty text is refused.
TEST(SrtpPolicyTest, ModesByName) {
  struct Case {
    std::string text;
    bool known;
    TSrtpMode mode;
  };
  const Case cases[] = {{"off", true, TSrtpMode::Off},
                        {" Optional ", true, TSrtpMode::Optional},
                        {"MANDATORY", true, TSrtpMode::Mandatory},
                        {"0", true, TSrtpMode::Off},
                        {"2", true, TSrtpMode::Mandatory},
                        {"mandtory", false, TSrtpMode::Off},
                        {"3", false, TSrtpMode::Off},
                        {"", false, TSrtpMode::Off}};
  for (const Case& c : cases) {
    // Only checked when the text is known, so a refused name's result is not tested beyond the
    // return value.
    TSrtpMode mode = TSrtpMode::Off;
    EXPECT_EQ(ParseSrtpMode(c.text, mode), c.known) << c.text;
    if (c.known) {
      EXPECT_EQ(mode, c.mode) << c.text;
      // Every known mode must survive the round trip through SrtpModeName and back.
      TSrtpMode again = TSrtpMode::Off;
      EXPECT_TRUE(ParseSrtpMode(SrtpModeName(mode), again));
      EXPECT_EQ(again, mode);
    }
  }
}

// Each case is one mode, one transport (TLS or not), one profile (SAVP or plain AVP) and the
// offered a=crypto values, with the expected outcome and a piece of its reason.
TEST(SrtpPolicyTest, OutcomeByModeTransportAndOffer) {
  using O = TSrtpAnswer;
  struct Case {
    const char* name;
    TSrtpMode mode;
    bool tls, savp;
    std::vector<std::string> lines;
    O::TOutcome outcome;
    const char* why;  // a part of the log text, "" for none
  };
  // In "mandatory, first usable key taken" the chosen line is kGood, third in the offer, so
  // ours.tag is checked as 1 because kGood carries tag 1, not because it is first.
  const Case cases[] = {
      {"off, plain offer", TSrtpMode::Off, true, false, {}, O::Plain, ""},
      {"off, keys in a plain profile are left",
       TSrtpMode::Off,
       true,
       false,
       {kGood},
       O::Plain,
       "media encryption is off"},
      {"off, SAVP refused", TSrtpMode::Off, true, true, {kGood}, O::Refuse, "is off"},
      {"optional, plain offer", TSrtpMode::Optional, false, false, {}, O::Plain, ""},
      {"optional, keys over TLS", TSrtpMode::Optional, true, false, {kGood}, O::Srtp, ""},
      {"optional, SAVP over TLS", TSrtpMode::Optional, true, true, {kGood}, O::Srtp, ""},
      {"optional, keys over UDP not taken",
       TSrtpMode::Optional,
       false,
       false,
       {kGood},
       O::Plain,
       "only over TLS"},
      {"optional, SAVP over UDP refused",
       TSrtpMode::Optional,
       false,
       true,
       {kGood},
       O::Refuse,
       "only over TLS"},
      {"SAVP without keys", TSrtpMode::Optional, true, true, {}, O::Refuse, "without a=crypto"},
      {"mandatory, plain offer", TSrtpMode::Mandatory, true, false, {}, O::Refuse, "is mandatory"},
      {"mandatory, keys over UDP",
       TSrtpMode::Mandatory,
       false,
       true,
       {kGood},
       O::Refuse,
       "only over TLS"},
      {"mandatory, keys over TLS", TSrtpMode::Mandatory, true, true, {kGood}, O::Srtp, ""},
      {"mandatory, first usable key taken",
       TSrtpMode::Mandatory,
       true,
       true,
       {kUnknownSuite, kShortKey, kGood},
       O::Srtp,
       ""},
      {"mandatory, no usable key",
       TSrtpMode::Mandatory,
       true,
       true,
       {kUnknownSuite, kShortKey},
       O::Refuse,
       "no usable a=crypto"},
      {"optional, no usable key",
       TSrtpMode::Optional,
       true,
       false,
       {"garbage"},
       O::Refuse,
       "no usable a=crypto"},
  };
  for (const Case& c : cases) {
    TSrtpOffer offer;
    offer.overTls = c.tls;
    offer.savp = c.savp;
    offer.cryptoLines = c.lines;
    const TSrtpAnswer a = AnswerSrtpOffer(c.mode, offer);
    EXPECT_EQ(a.outcome, c.outcome) << c.name << ": " << a.why;
    // find("") is 0, so an empty expectation always passes here; the next check makes it strict.
    EXPECT_NE(a.why.find(c.why), std::string::npos) << c.name << ": " << a.why;
    // For a plain or encrypted call with no expected reason, the reason must be exactly empty;
    // refusals always carry a reason of their own.
    if (*c.why == '\0' && c.outcome != O::Refuse) {
      EXPECT_EQ(a.why, "") << c.name;
    }
    EXPECT_EQ(a.why.find(kKey.substr(0, 12)), std::string::npos) << c.name << ": key in the log";
    if (a.outcome == O::Srtp) {
      EXPECT_EQ(a.ours.tag, 1u) << c.name;
      // keys.rx is the caller's key from the offer and keys.tx the one we generate for the answer,
      // so the two must differ.
      EXPECT_FALSE(a.keys.tx == a.keys.rx) << c.name << ": our key is our own";
    }
  }
}

}  // namespace
}  // namespace sm
