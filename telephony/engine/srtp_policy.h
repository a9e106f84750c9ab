#pragma once
// Whether a call's media is encrypted: the server's media encryption mode
// ("off", "optional", "mandatory") against what the caller offered and the
// transport its offer came over. SDES keys travel in the SDP in clear text
// unless the signalling is encrypted, so keys offered over UDP are never
// taken: whoever saw the offer could decrypt the call.
#include <string>
#include <vector>

#include "telephony/engine/srtp_sdes.h"

namespace sm {

enum class TSrtpMode { Off, Optional, Mandatory };

// "off", "optional", "mandatory" (any case) or 0, 1, 2; false for anything else.
bool ParseSrtpMode(const std::string& text, TSrtpMode& mode);
const char* SrtpModeName(TSrtpMode mode);

struct TSrtpOffer {
  bool overTls = false;                  // the offer came over an encrypted transport
  bool savp = false;                     // its media line is RTP/SAVP: SRTP or nothing
  std::vector<std::string> cryptoLines;  // its a=crypto values, in order
};

struct TSrtpAnswer {
  enum TOutcome { Plain, Srtp, Refuse };
  TOutcome outcome = Plain;
  // Refuse: why (for the log; never a key). Plain: why offered keys were
  // not taken, or empty.
  std::string why;
  TSrtpKeys keys;    // Srtp: the call's keys
  TSdesCrypto ours;  // Srtp: the attribute of our answer
};

TSrtpAnswer AnswerSrtpOffer(TSrtpMode mode, const TSrtpOffer& offer);

}  // namespace sm
