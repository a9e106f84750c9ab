#include "telephony/engine/srtp_policy.h"

#include <algorithm>
#include <cctype>

namespace sm {

bool ParseSrtpMode(const std::string& text, TSrtpMode& mode) {
  std::string t;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)))
      t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "off" || t == "0") {
    mode = TSrtpMode::Off;
  } else if (t == "optional" || t == "1") {
    mode = TSrtpMode::Optional;
  } else if (t == "mandatory" || t == "2") {
    mode = TSrtpMode::Mandatory;
  } else {
    return false;
  }
  return true;
}

const char* SrtpModeName(TSrtpMode mode) {
  switch (mode) {
    case TSrtpMode::Off:
      return "off";
    case TSrtpMode::Optional:
      return "optional";
    case TSrtpMode::Mandatory:
      return "mandatory";
  }
  return "off";
}

TSrtpAnswer AnswerSrtpOffer(TSrtpMode mode, const TSrtpOffer& offer) {
  TSrtpAnswer a;
  auto refuse = [&](std::string why) {
    a.outcome = TSrtpAnswer::Refuse;
    a.why = std::move(why);
    return a;
  };
  if (offer.cryptoLines.empty()) {
    if (offer.savp) return refuse("RTP/SAVP offered without a=crypto keys");
    if (mode == TSrtpMode::Mandatory)
      return refuse("plain RTP offered and media encryption (SIP_SRTP) is mandatory");
    return a;
  }
  if (mode == TSrtpMode::Off) {
    if (offer.savp) return refuse("SRTP offered and media encryption (SIP_SRTP) is off");
    a.why = "SRTP keys offered, media encryption is off: plain RTP";
    return a;
  }
  if (!offer.overTls) {
    const std::string why =
        "SRTP keys offered over unencrypted signalling (UDP); keys are taken "
        "only over TLS";
    if (mode == TSrtpMode::Mandatory || offer.savp) return refuse(why);
    a.why = why + ": plain RTP";
    return a;
  }
  std::string reason;
  if (!AnswerSdes(offer.cryptoLines, a.keys, a.ours, reason))
    return refuse("no usable a=crypto offered (" + reason + ")");
  a.outcome = TSrtpAnswer::Srtp;
  return a;
}

}  // namespace sm
