#include "telephony/engine/sip_request_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace sm {

const char kAllowedMethods[] = "INVITE, ACK, BYE, CANCEL, OPTIONS, INFO";

namespace {

// SIP methods the engine knows and does not take: it is no registrar,
// keeps no subscriptions, takes no messages, transfers or early-dialog
// updates. They get 405 with Allow; any other unknown method 501.
constexpr std::string_view kNotTaken[] = {"REGISTER", "SUBSCRIBE", "NOTIFY", "PUBLISH",
                                          "MESSAGE",  "REFER",     "UPDATE", "PRACK"};
constexpr std::string_view kHandled[] = {"INVITE", "ACK", "BYE", "CANCEL", "OPTIONS", "INFO"};

std::string_view View(const pl& p) {
  return p.p ? std::string_view(p.p, p.l) : std::string_view();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The values of every header of one kind (libre splits comma lists).
std::vector<std::string_view> Values(const sip_msg* msg, sip_hdrid id) {
  std::vector<std::string_view> out;
  sip_msg_hdr_apply(
      msg, true, id,
      [](const sip_hdr* h, const sip_msg*, void* arg) {
        static_cast<std::vector<std::string_view>*>(arg)->push_back(Trim(View(h->val)));
        return false;
      },
      &out);
  return out;
}

// A decimal number of at most maxDigits digits and nothing else; -1 when
// the text is not one.
int64_t Number(std::string_view s, size_t maxDigits) {
  if (s.empty()) return -1;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s.size() > maxDigits) return -1;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool TokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-.!%*_+`'~", c) != nullptr;
}

// A From or To value libre has read but RFC 3261 (25.1) does not allow:
// quotes left open, a display name that is neither quoted nor tokens (a
// comma, an '@'), or spaces inside the <> of the address.
bool AddressValid(std::string_view value) {
  bool quoted = false;
  size_t lt = std::string_view::npos;
  for (size_t i = 0; i < value.size(); ++i) {
    if (quoted && value[i] == '\\') {
      ++i;
    } else if (value[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && value[i] == '<' && lt == std::string_view::npos) {
      lt = i;
    }
  }
  if (quoted) return false;
  if (lt == std::string_view::npos) return true;  // a bare address, no brackets
  const size_t gt = value.find('>', lt);
  if (gt == std::string_view::npos || gt == lt + 1) return false;
  if (std::isspace(static_cast<unsigned char>(value[lt + 1])) ||
      std::isspace(static_cast<unsigned char>(value[gt - 1])))
    return false;
  std::string_view name = Trim(value.substr(0, lt));
  if (name.empty() || name.front() == '"') return true;
  // Letters beyond ASCII are let through: some phones leave a name such
  // as Müller unquoted, and nothing is read from it but text.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return TokenChar(c) || c == ' ' || c == '\t' || static_cast<unsigned char>(c) >= 0x80;
  });
}

TRequestVerdict Refuse(uint16_t code, const char* reason, std::string why,
                       std::string headers = {}) {
  TRequestVerdict v;
  v.code = code;
  v.reason = reason;
  v.why = std::move(why);
  v.headers = std::move(headers);
  return v;
}

TRequestVerdict BadRequest(std::string why) {
  return Refuse(400, "Bad Request", std::move(why));
}

// The form every request needs (RFC 3261 8.1.1, 20.14, 20.16, 20.22);
// empty when it is there.
std::string FormFault(const sip_msg* msg) {
  struct Required {
    sip_hdrid id;
    const char* name;
  } const required[] = {{SIP_HDR_VIA, "Via"},
                        {SIP_HDR_FROM, "From"},
                        {SIP_HDR_TO, "To"},
                        {SIP_HDR_CALL_ID, "Call-ID"},
                        {SIP_HDR_CSEQ, "CSeq"}};
  for (const Required& r : required)
    if (sip_msg_hdr_count(msg, r.id) == 0) return std::string("no ") + r.name + " header";
  struct Single {
    sip_hdrid id;
    const char* name;
  } const single[] = {{SIP_HDR_FROM, "From"},
                      {SIP_HDR_TO, "To"},
                      {SIP_HDR_CALL_ID, "Call-ID"},
                      {SIP_HDR_CSEQ, "CSeq"},
                      {SIP_HDR_MAX_FORWARDS, "Max-Forwards"},
                      {SIP_HDR_CONTENT_TYPE, "Content-Type"}};
  for (const Single& s : single)
    if (sip_msg_hdr_count(msg, s.id) > 1) return std::string("more than one ") + s.name + " header";
  if (!pl_isset(&msg->callid) || Trim(View(msg->callid)).empty()) return "empty Call-ID";

  // Every Via value must read as one; a branch is needed on the first
  // only (libre drops a request without), later hops may predate it.
  for (std::string_view via : Values(msg, SIP_HDR_VIA)) {
    struct sip_via v {};
    pl p;
    p.p = via.data();
    p.l = via.size();
    const int err = via.empty() ? EBADMSG : sip_via_decode(&v, &p);
    if (err && err != ENOENT) return "malformed Via \"" + std::string(via.substr(0, 80)) + "\"";
  }

  // CSeq: a number below 2**31 and the request's own method.
  const std::string_view cseq = Values(msg, SIP_HDR_CSEQ).front();
  const size_t sp = cseq.find_first_of(" \t\r\n");
  const int64_t seq = Number(cseq.substr(0, sp), 10);
  if (seq < 0 || seq > 0x7FFFFFFF) return "CSeq number out of range";
  if (pl_cmp(&msg->cseq.met, &msg->met) != 0)
    return "CSeq method " + std::string(View(msg->cseq.met)) + " is not the request's";

  const std::vector<std::string_view> maxFwd = Values(msg, SIP_HDR_MAX_FORWARDS);
  if (!maxFwd.empty()) {
    const int64_t mf = Number(maxFwd.front(), 3);
    if (mf < 0 || mf > 255) return "Max-Forwards out of range";
  }

  // Content-Length: one value (repeated alike at most) that the datagram
  // holds. Over TCP and TLS libre has framed the message by it already.
  int64_t length = -1;
  for (std::string_view cl : Values(msg, SIP_HDR_CONTENT_LENGTH)) {
    const int64_t n = Number(cl, 9);
    if (n < 0) return "Content-Length \"" + std::string(cl.substr(0, 40)) + "\" is no length";
    if (length >= 0 && n != length) return "conflicting Content-Length values";
    length = n;
  }
  if (length > static_cast<int64_t>(mbuf_get_left(msg->mb)))
    return "Content-Length " + std::to_string(length) + " beyond the " +
           std::to_string(mbuf_get_left(msg->mb)) + " bytes received";

  // The Request-URI: no angle brackets, no headers (RFC 3261 19.1.5).
  const std::string_view ruri = View(msg->ruri);
  if (ruri.find_first_of("<>\"") != std::string_view::npos) return "malformed Request-URI";
  if (pl_isset(&msg->uri.headers)) return "headers in the Request-URI";

  for (sip_hdrid id : {SIP_HDR_FROM, SIP_HDR_TO})
    for (std::string_view v : Values(msg, id))
      if (!AddressValid(v)) return "malformed address \"" + std::string(v.substr(0, 80)) + "\"";

  if (pl_strcmp(&msg->met, "INVITE") == 0 && sip_msg_hdr_count(msg, SIP_HDR_CONTACT) == 0)
    return "INVITE without Contact";
  return {};
}

TRequestVerdict Check(const sip_msg* msg) {
  if (std::string fault = FormFault(msg); !fault.empty()) return BadRequest(std::move(fault));

  const std::string_view met = View(msg->met);
  const std::string allow = std::string("Allow: ") + kAllowedMethods + "\r\n";
  if (std::find(std::begin(kNotTaken), std::end(kNotTaken), met) != std::end(kNotTaken))
    return Refuse(405, "Method Not Allowed", std::string(met) + " is not taken here", allow);
  if (std::find(std::begin(kHandled), std::end(kHandled), met) == std::end(kHandled))
    return Refuse(501, "Not Implemented", "unknown method", allow);

  const std::string scheme = Lower(View(msg->uri.scheme));
  if (scheme != "sip" && scheme != "sips")
    return Refuse(416, "Unsupported URI Scheme",
                  "Request-URI scheme \"" + std::string(View(msg->uri.scheme)) + "\"");

  // No extension is supported: every option a request requires is refused.
  // Proxy-Require is for proxies and is left alone (RFC 3261 20.29).
  std::string unsupported;
  // A folded value keeps its line break: the tag goes back on one line.
  for (std::string_view tag : Values(msg, SIP_HDR_REQUIRE))
    if (!tag.empty()) unsupported += (unsupported.empty() ? "" : ", ") + OneLine(tag);
  if (!unsupported.empty())
    return Refuse(420, "Bad Extension", "requires " + unsupported,
                  "Unsupported: " + unsupported + "\r\n");

  if (met == "INVITE") {
    const std::vector<std::string_view> accept = Values(msg, SIP_HDR_ACCEPT);
    const bool sdpAccepted =
        accept.empty() || std::any_of(accept.begin(), accept.end(), [](std::string_view a) {
          const std::string range = Lower(Trim(a.substr(0, a.find(';'))));
          return range == "application/sdp" || range == "application/*" || range == "*/*";
        });
    if (!sdpAccepted)
      return Refuse(406, "Not Acceptable", "Accept excludes application/sdp",
                    "Accept: application/sdp\r\n");
  }
  return {};
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += u < 0x20 || u == 0x7f ? ' ' : c;
  }
  return out;
}

TRequestVerdict CheckRequest(const sip_msg* msg) {
  if (!msg || !msg->req || pl_strcmp(&msg->met, "ACK") == 0) return {};
  TRequestVerdict v = Check(msg);
  // The reasons quote what the caller sent: one line in the log, always.
  v.why = OneLine(v.why);
  return v;
}

TReRef<mbuf> AudioOnlyOffer(const mbuf* body) {
  const size_t left = body ? mbuf_get_left(body) : 0;
  TReRef<mbuf> out(mbuf_alloc(left + 1));
  if (!out) return out;
  std::string_view text(reinterpret_cast<const char*>(body ? mbuf_buf(body) : nullptr), left);
  bool unused = false;  // inside a media section other than audio
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line =
        text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    if (line.substr(0, 2) == "m=") unused = line.substr(0, 8) != "m=audio ";
    if (unused && line.substr(0, 2) == "a=") continue;
    if (mbuf_write_mem(out.get(), reinterpret_cast<const uint8_t*>(line.data()), line.size())) {
      out.reset();
      return out;
    }
  }
  mbuf_set_pos(out.get(), 0);
  return out;
}

}  // namespace sm
