#pragma once
// What a request must be before the engine takes it: the form every SIP
// request needs (the five headers, one CSeq that names the request's own
// method, one Content-Length the datagram holds), a Request-URI the engine
// can serve, no extension required that it lacks, and for an INVITE a
// caller that accepts SDP in return. libre decodes far less strictly; these
// checks run in the engine's request listener, ahead of the session
// listener, so that nothing refused here ever reaches a channel.
//
// Also the trimming of an SDP offer to what the engine reads: libre's SDP
// decoder refuses a whole offer for one attribute it cannot read, even in
// a video stream the engine would decline anyway.
#include <re.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "telephony/engine/libre_ref.h"

namespace sm {

// The methods the engine handles, as an Allow header's value.
extern const char kAllowedMethods[];

struct TRequestVerdict {
  uint16_t code = 0;    // 0: the request may be taken
  std::string reason;   // reason phrase of the refusal
  std::string headers;  // header lines the refusal carries, each ending CRLF
  std::string why;      // for the log
};

// The refusal a request earns before anything else looks at it; code 0
// when it may go on. Never refuses an ACK (an ACK is never answered).
TRequestVerdict CheckRequest(const sip_msg* msg);

// text with every control character (a line break, a NUL) as a space: for
// what a caller sent that goes into a log line or a header.
std::string OneLine(std::string_view text);

// A copy of an SDP body in which every media section other than audio
// keeps its m= line (so that the answer can decline it with port 0) but
// loses its a= lines. Null when the body cannot be copied.
TReRef<mbuf> AudioOnlyOffer(const mbuf* body);

}  // namespace sm
