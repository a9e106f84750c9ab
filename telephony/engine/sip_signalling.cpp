#include "telephony/engine/sip_signalling.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "telephony/engine/codec.h"
#include "telephony/engine/engine_log.h"
#include "telephony/engine/event_queue.h"
#include "telephony/engine/media_engine.h"
#include "telephony/engine/registration.h"
#include "telephony/engine/rtp_packet.h"
#include "telephony/engine/sip_request_check.h"
#include "telephony/engine/sip_tls.h"
#include "telephony/engine/srtp_policy.h"
#include "telephony/engine/stun.h"
#include "telephony/engine/tls_connection_guard.h"
#include "util/date_time.h"

namespace sm {

namespace {

constexpr uint64_t kRingLimitMs = 120000;  // an offer nobody answers is refused after this
constexpr size_t kMaxText = 255;
constexpr int kTelevPt = 101;
const char kContactUser[] = "solmerad";

std::string Text(const pl& p) {
  return std::string(p.p ? p.p : "", p.p ? p.l : 0).substr(0, kMaxText);
}

std::string SaText(const struct sa& a) {
  char buf[64] = {};
  sa_ntop(&a, buf, sizeof buf);
  return buf;
}

// Every local IPv4 address once: the default source address first (the
// stack sends its own requests, registrations included, through the first
// transport, as it did when that address was the only one), loopback last.
std::vector<struct sa> LocalIpv4Addresses() {
  std::vector<struct sa> found;
  net_if_apply(
      [](const char*, const struct sa* a, void* arg) {
        auto& v = *static_cast<std::vector<struct sa>*>(arg);
        if (sa_af(a) != AF_INET || sa_is_any(a)) return false;
        for (const struct sa& x : v)
          if (sa_cmp(&x, a, SA_ADDR)) return false;
        v.push_back(*a);
        return false;
      },
      &found);
  struct sa def;
  const bool haveDefault = net_default_source_addr_get(AF_INET, &def) == 0 && !sa_is_any(&def);
  std::stable_sort(found.begin(), found.end(), [&](const struct sa& x, const struct sa& y) {
    auto rank = [&](const struct sa& a) {
      if (haveDefault && sa_cmp(&a, &def, SA_ADDR)) return 0;
      return sa_is_loopback(&a) ? 2 : 1;
    };
    return rank(x) < rank(y);
  });
  if (found.empty()) {
    struct sa lo;
    sa_set_str(&lo, "127.0.0.1", 0);
    found.push_back(lo);
  }
  return found;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value after "name=" on its own line of a dtmf-relay body.
std::string RelayField(const std::string& body, const std::string& name) {
  std::string lower = Lower(body);
  size_t pos = 0;
  while ((pos = lower.find(name, pos)) != std::string::npos) {
    bool lineStart = pos == 0 || lower[pos - 1] == '\n' || lower[pos - 1] == '\r';
    size_t p = pos + name.size();
    while (p < lower.size() && (lower[p] == ' ' || lower[p] == '\t')) ++p;
    if (lineStart && p < lower.size() && lower[p] == '=') {
      ++p;
      while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
      size_t e = p;
      while (e < body.size() && body[e] != '\r' && body[e] != '\n') ++e;
      while (e > p && (body[e - 1] == ' ' || body[e - 1] == '\t')) --e;
      return body.substr(p, e - p);
    }
    pos = p;
  }
  return {};
}

// The remote format of a codec, if the other side offered (or answered)
// it and it matches ours. A static payload type may come without rtpmap:
// then only its number names it.
const sdp_format* RemoteFormat(const sdp_media* m, int pt, const char* name) {
  const list* l = sdp_media_format_lst(m, false);
  for (le* e = l ? l->head : nullptr; e; e = e->next) {
    const auto* f = static_cast<const sdp_format*>(e->data);
    if (!f->sup) continue;
    if (f->name ? str_casecmp(f->name, name) == 0 : (pt >= 0 && pt < 96 && f->pt == pt)) return f;
  }
  return nullptr;
}

char KeyFromText(const std::string& t) {
  if (t.size() == 1 && KeyToEvent(t[0]) >= 0) return static_cast<char>(std::toupper(t[0]));
  if (!t.empty() && t.size() <= 2 && std::all_of(t.begin(), t.end(), ::isdigit))
    return EventToKey(std::stoi(t));
  return 0;
}

}  // namespace

struct TSipSignalling::TCall {
  enum State { Idle, Offered, Answered, Connected };
  TSipSignalling* owner = nullptr;
  int chan = 0;
  State state = Idle;
  TReRef<sipsess> sess;
  TReRef<sdp_session> sdp;
  sdp_media* media = nullptr;  // belongs to sdp
  TReRef<mbuf> desc;           // our answer (or our offer, for a late offer)
  bool lateOffer = false;
  // The INVITE came over TLS: only then may media keys travel in SDP.
  bool secure = false;
  bool mediaReady = false;
  int pt = -1, televPt = -1;
  uint16_t rtpPort = 0;
  struct sa mediaAddr {};  // written into our SDP
  struct sa source {};     // where the INVITE came from
  struct tmr ringTimer {};
  struct tmr ackTimer {};  // an answered call waiting for the caller's ACK
  std::deque<char> infoKeys;
  bool infoBusy = false;
  std::optional<TSrtpKeys> srtp;             // the media's keys on an encrypted call
  std::optional<TSdesCrypto> offeredCrypto;  // ours, in an offer of ours (late offer)
  std::optional<TSrtpKeys> srtpApplied;      // the keys the media channel holds

  TCall() {
    tmr_init(&ringTimer);
    tmr_init(&ackTimer);
  }
  ~TCall() {
    tmr_cancel(&ringTimer);
    tmr_cancel(&ackTimer);
  }
};

// libre's callbacks for one call; arg is the TCall.
struct TCallHandlers {
  static TSipSignalling::TCall& C(void* arg) { return *static_cast<TSipSignalling::TCall*>(arg); }

  static int Offer(mbuf** descp, const sip_msg* msg, void* arg) {
    auto& c = C(arg);
    auto& s = *c.owner;
    if (!c.sdp) return EINVAL;
    if (mbuf_get_left(msg->mb) == 0) {
      // A re-INVITE asking for our offer.
      return sdp_encode(descp, c.sdp.get(), true);
    }
    TReRef<mbuf> offer = AudioOnlyOffer(msg->mb);
    if (!offer) return ENOMEM;
    int err = sdp_decode(c.sdp.get(), offer.get(), true);
    if (err) return err;
    if (!s.ChooseMedia(c, false)) return EPROTO;
    if (!s.AgreeEncryption(c, "Chan[" + std::to_string(c.chan) + "] re-INVITE")) return EPROTO;
    if (c.mediaReady) s.StartMedia(c);
    s.Log(LOG_CALLS, "Chan[" + std::to_string(c.chan) + "] re-INVITE");
    return sdp_encode(descp, c.sdp.get(), false);
  }

  static int Answer(const sip_msg* msg, void* arg) {
    auto& c = C(arg);
    auto& s = *c.owner;
    if (!c.sdp) return EINVAL;
    size_t pos = msg->mb->pos;
    int err = sdp_decode(c.sdp.get(), msg->mb, false);
    msg->mb->pos = pos;
    if (err || !s.ChooseMedia(c, true)) {
      s.Log(LOG_ERRORS, "Chan[" + std::to_string(c.chan) + "] unusable SDP answer in ACK");
      return err ? err : EPROTO;
    }
    if (!s.TakeAnsweredKeys(c)) return EPROTO;
    c.mediaReady = true;
    s.StartMedia(c);
    return 0;
  }

  static void Established(const sip_msg* msg, void* arg) {
    auto& c = C(arg);
    auto& s = *c.owner;
    if (!c.mediaReady) {
      s.Log(LOG_ERRORS,
            "Chan[" + std::to_string(c.chan) + "] call without agreed media, hanging up");
      s.EndCall(c, true);
      return;
    }
    tmr_cancel(&c.ackTimer);
    c.state = TSipSignalling::TCall::Connected;
    s.Log(LOG_CALLS, "Chan[" + std::to_string(c.chan) + "] connected");
    TEngineEvent e;
    e.kind = TEngineEvent::CallConnected;
    e.chan = c.chan;
    s.events_.Push(std::move(e));
  }

  static void Info(struct sip* sip, const sip_msg* msg, void* arg) {
    auto& c = C(arg);
    auto& s = *c.owner;
    std::string body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)),
                     std::min<size_t>(mbuf_get_left(msg->mb), 1024));
    char key = 0;
    int duration = 100;
    if (msg_ctype_cmp(&msg->ctyp, "application", "dtmf-relay")) {
      key = KeyFromText(RelayField(body, "signal"));
      std::string d = RelayField(body, "duration");
      if (!d.empty() && d.size() < 6 && std::all_of(d.begin(), d.end(), ::isdigit))
        duration = std::stoi(d);
    } else if (msg_ctype_cmp(&msg->ctyp, "application", "dtmf")) {
      std::string t = body.substr(0, body.find_first_of("\r\n"));
      key = KeyFromText(t);
    } else {
      sip_reply(sip, msg, 415, "Unsupported Media Type");
      return;
    }
    sip_reply(sip, msg, 200, "OK");
    if (!key) {
      s.Log(LOG_DETAIL, "Chan[" + std::to_string(c.chan) + "] INFO without a key ignored");
      return;
    }
    if (s.settings_.dtmfMethod != DTMF_SIP_INFO) {
      s.Log(LOG_DETAIL, "Chan[" + std::to_string(c.chan) + "] INFO key " + key +
                            " ignored (DTMF method " + std::to_string(s.settings_.dtmfMethod) +
                            ")");
      return;
    }
    const uint32_t now = TickCount();
    TEngineEvent down;
    down.kind = TEngineEvent::KeyDown;
    down.chan = c.chan;
    down.key = static_cast<uint8_t>(key);
    down.ticks = now;
    TEngineEvent up = down;
    up.kind = TEngineEvent::KeyUp;
    up.ticks = now + static_cast<uint32_t>(duration);
    s.events_.Push(std::move(down));
    s.events_.Push(std::move(up));
    s.Log(LOG_DETAIL, "Chan[" + std::to_string(c.chan) + "] INFO key " + key);
  }

  static void InfoResponse(int err, const sip_msg* msg, void* arg) {
    auto& c = C(arg);
    c.infoBusy = false;
    c.owner->SendNextInfo(c);
  }

  static void Close(int err, const sip_msg* msg, void* arg) {
    auto& c = C(arg);
    auto& s = *c.owner;
    if (!msg && err == ETIMEDOUT && c.state == TSipSignalling::TCall::Answered) {
      // libre gives up on a 200 OK that no ACK followed (64 times T1): the
      // caller never took the call, it did not hang up.
      s.Log(LOG_ERRORS,
            "Chan[" + std::to_string(c.chan) + "] answered call never acknowledged (no ACK)");
      s.EndCall(c, true);
      return;
    }
    std::string why =
        msg ? std::to_string(msg->scode) + " " + Text(msg->reason)
            : (err == ECONNRESET ? std::string("BYE or CANCEL") : "error " + std::to_string(err));
    s.Log(LOG_CALLS, "Chan[" + std::to_string(c.chan) + "] closed by caller: " + why);
    s.EndCall(c, true);
  }

  static void AckTimeout(void* arg) {
    auto& c = C(arg);
    if (c.state != TSipSignalling::TCall::Answered) return;
    // The caller never took the call it was answered (a lost ACK, or a
    // flood of INVITEs): its channel is free again.
    c.owner->Log(LOG_ERRORS, "Chan[" + std::to_string(c.chan) +
                                 "] answered call never acknowledged (no ACK within " +
                                 std::to_string(c.owner->settings_.ackTimeoutMs) + " ms)");
    c.owner->EndCall(c, true);
  }

  static void RingTimeout(void* arg) {
    auto& c = C(arg);
    if (c.state != TSipSignalling::TCall::Offered) return;
    c.owner->Log(LOG_ERRORS, "Chan[" + std::to_string(c.chan) + "] offered call never answered");
    if (c.sess) sipsess_reject(c.sess.get(), 480, "Temporarily Unavailable", nullptr);
    c.owner->EndCall(c, true);
  }

  static void Connect(const sip_msg* msg, void* arg) {
    static_cast<TSipSignalling*>(arg)->OnInvite(msg);
  }
  static bool Request(const sip_msg* msg, void* arg) {
    return static_cast<TSipSignalling*>(arg)->OnRequest(msg);
  }
  static void Exit(void* arg) { static_cast<TSipSignalling*>(arg)->shutdownDone_ = true; }
};

TSipSignalling::TSipSignalling(const TEngineSettings& settings, TMediaEngine& media,
                               TEventQueue& events, TEngineLog& log)
    : settings_(settings),
      media_(media),
      events_(events),
      log_(log),
      inviteRate_(settings.invitesPerSecond) {
  for (int i = 0; i < settings_.channels; ++i) {
    auto c = std::make_unique<TCall>();
    c->owner = this;
    c->chan = i;
    calls_.push_back(std::move(c));
  }
}

TSipSignalling::~TSipSignalling() {
  for (auto& c : calls_) {
    tmr_cancel(&c->ringTimer);
    tmr_cancel(&c->ackTimer);
    c->sess.reset();
    c->sdp.reset();
  }
  regs_.reset();
  stun_.reset();
  tlsGuard_.reset();
  lsnr_.reset();
  // Sessions libre still keeps after we let them go (an answered call
  // whose ACK never came waits for it to send BYE) hold the stack: the
  // loop is over, they go now.
  if (sock_) sipsess_close_all(sock_.get());
  sock_.reset();
  // Transactions still open (a last BYE or unregistration without answer)
  // hold references to the stack: end them now, the loop is over.
  if (sip_) sip_close(sip_.get(), true);
  sip_.reset();
  dnsc_.reset();
}

void TSipSignalling::Log(int level, const std::string& text) {
  log_.Write(level, text);
}

void TSipSignalling::PushError(int chan, int code) {
  TEngineEvent e;
  e.kind = TEngineEvent::Error;
  e.chan = chan;
  e.b = code;
  events_.Push(std::move(e));
}

int TSipSignalling::Start() {
  struct sa nsv[4];
  uint32_t nsn = 4;
  if (dns_srv_get(nullptr, 0, nsv, &nsn) == 0 && nsn > 0)
    dnsc_alloc(dnsc_.out(), nullptr, nsv, nsn);

  int err = sip_alloc(sip_.out(), dnsc_.get(), 32, 32, 32, "Solmerad SIP engine",
                      &TCallHandlers::Exit, this);
  if (!err) err = OpenTransports();
  if (err) return err;
  err = sip_listen(lsnr_.out(), sip_.get(), true, &TCallHandlers::Request, this);
  if (!err) err = sipsess_listen(sock_.out(), sip_.get(), 32, &TCallHandlers::Connect, this);
  if (err) return err;

  sdpAddr_ = sipAddr_;
  if (!settings_.publicAddress.empty()) {
    publicMedia_ =
        sa_set_str(&sdpAddr_, settings_.publicAddress.c_str(), 0) == 0 && !sa_is_any(&sdpAddr_);
    if (!publicMedia_) {
      Log(LOG_ERRORS,
          "public address " + settings_.publicAddress + " ignored: not a usable IP address");
      sdpAddr_ = sipAddr_;
    }
  }
  if (!settings_.stunServer.empty() && settings_.publicAddress.empty()) {
    // Until the STUN server answers, SDP carries the local address.
    stun_ = std::make_unique<TStunProbe>();
    int serr = stun_->Start(settings_.stunServer, sipAddr_, [this](const struct sa* mapped, int e) {
      if (mapped && sa_af(mapped) == AF_INET && !sa_is_any(mapped)) {
        sa_set_in(&sdpAddr_, sa_in(mapped), 0);
        publicMedia_ = true;
        Log(LOG_CALLS, "STUN " + settings_.stunServer + ": public address " + SaText(sdpAddr_));
      } else {
        Log(LOG_ERRORS,
            "STUN " + settings_.stunServer + " gave no address (" + std::to_string(e) + ")");
      }
    });
    if (serr)
      Log(LOG_ERRORS, "STUN " + settings_.stunServer + " not reachable: " + std::to_string(serr));
  }
  Log(LOG_CALLS,
      "SIP on " + listenText_ + " port " + std::to_string(localPort_) +
          (localTlsPort_ ? ", TLS port " + std::to_string(localTlsPort_) : std::string()) +
          ", media address " +
          (publicMedia_ || !listenAll_ ? SaText(sdpAddr_) : "the one facing the caller") +
          ", RTP " + std::to_string(settings_.rtpStart) + "-" + std::to_string(settings_.rtpEnd) +
          ", channels " + std::to_string(settings_.channels));
  regs_ = std::make_unique<TSipRegistrations>(sip_.get(), events_, log_);
  regs_->Start(settings_.accounts);
  return 0;
}

// SIP_ADDRESS names the one address to serve. Empty (or 0.0.0.0), every
// local IPv4 address is served, so that a phone on this machine reaches
// the server on 127.0.0.1 as well as one on the network does. libre takes
// no wildcard transport (and would then write 0.0.0.0 into Via and
// Contact), so each address gets a transport of its own; each reply then
// leaves from, and names in its Contact, the address its request came to.
int TSipSignalling::OpenTransports() {
  listenAll_ = settings_.sipAddress.empty();
  if (!listenAll_) {
    if (sa_set_str(&sipAddr_, settings_.sipAddress.c_str(), 0) != 0) {
      Log(LOG_ERRORS, "SIP address " + settings_.sipAddress + " is not an IPv4 or IPv6 address");
      return EINVAL;
    }
    if (sa_af(&sipAddr_) != AF_INET) {
      Log(LOG_ERRORS, "SIP address must be IPv4");
      return EAFNOSUPPORT;
    }
    listenAll_ = sa_is_any(&sipAddr_);
  }
  std::vector<struct sa> addrs;
  if (listenAll_) {
    addrs = LocalIpv4Addresses();
    sipAddr_ = addrs.front();
  } else {
    addrs.push_back(sipAddr_);
  }
  uint16_t port = static_cast<uint16_t>(settings_.sipPort);
  listenText_.clear();
  for (struct sa& a : addrs) {
    sa_set_port(&a, port);
    int err = sip_transp_add(sip_.get(), SIP_TRANSP_UDP, &a);
    if (err) {
      Log(LOG_ERRORS, "SIP transport on " + SaText(a) + ":" + std::to_string(port) +
                          " failed: " + std::to_string(err));
      return err;
    }
    if (!port) {
      // Port 0 (tests): the first transport picks a free port, the others
      // take the same.
      struct sa bound;
      if (sip_transp_laddr(sip_.get(), &bound, SIP_TRANSP_UDP, nullptr) == 0)
        port = sa_port(&bound);
    }
    listenText_ += (listenText_.empty() ? "" : ", ") + SaText(a);
  }
  localPort_ = port;
  sa_set_port(&sipAddr_, port);
  if (settings_.tlsPort >= 0) OpenTlsTransports(std::move(addrs));
  return 0;
}

namespace {

// 0 when a TCP listener could take the address now; libre binds its
// listeners with SO_REUSEADDR as this does.
int TcpBindError(const struct sa& a) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int err = ::bind(fd, &a.u.sa, a.len) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

void TSipSignalling::OpenTlsTransports(std::vector<struct sa> addrs) {
  const TTlsFiles files{settings_.tlsCert, settings_.tlsKey, settings_.tlsCa};
  std::string refusal;
  tls_.reset(MakeSipTls(files, refusal));
  if (!tls_) {
    Log(LOG_ERRORS, "SIP over TLS off: " + refusal);
    return;
  }
  uint16_t port = static_cast<uint16_t>(settings_.tlsPort);
  // Every address is tried before any is taken: libre cannot take back a
  // transport, and TLS on only some addresses would confuse the phones.
  if (port) {
    for (struct sa& a : addrs) {
      sa_set_port(&a, port);
      if (const int err = TcpBindError(a)) {
        Log(LOG_ERRORS, "SIP over TLS off: TLS port " + std::to_string(port) + " on " + SaText(a) +
                            " cannot be taken (" + std::strerror(err) +
                            "): choose a free TLS port");
        tls_.reset();
        return;
      }
    }
  }
  for (struct sa& a : addrs) {
    sa_set_port(&a, port);
    if (const int err = sip_transp_add(sip_.get(), SIP_TRANSP_TLS, &a, tls_.get())) {
      Log(LOG_ERRORS, "SIP over TLS off: TLS port " + std::to_string(port) + " on " + SaText(a) +
                          " cannot be taken (" + std::strerror(err) + "): choose a free TLS port");
      return;
    }
    if (!port) {
      struct sa bound;
      if (sip_transp_laddr(sip_.get(), &bound, SIP_TRANSP_TLS, nullptr) == 0)
        port = sa_port(&bound);
    }
  }
  localTlsPort_ = port;
  TTlsConnectionLimits limits;
  limits.total = settings_.tlsMaxConnections;
  limits.perAddress = std::min(limits.perAddress, limits.total);
  tlsGuard_ = std::make_unique<TTlsConnectionGuard>(port, limits, log_);
  tlsGuard_->Start();
}

// The address written into a call's SDP: a public (or STUN) address when
// there is one, else the named SIP address, else the local address the
// caller's INVITE came to, which is the one the caller can reach. Never
// 0.0.0.0, which in SDP means "hold".
struct sa TSipSignalling::MediaAddress(const sip_msg* msg) const {
  if (publicMedia_ || !listenAll_ || !msg || sa_af(&msg->dst) != AF_INET || sa_is_any(&msg->dst))
    return sdpAddr_;
  struct sa a;
  sa_set_in(&a, sa_in(&msg->dst), 0);
  return a;
}

TChannelWaits::TChannelWaits() {
  for (auto& m : marks_) m.store(-1);
}

void TChannelWaits::Set(int chan, bool waiting) {
  if (chan >= 0 && chan < kSlots) marks_[static_cast<size_t>(chan)].store(waiting ? 1 : 0);
}

bool TChannelWaits::Waiting(int chan) const {
  return chan >= 0 && chan < kSlots && marks_[static_cast<size_t>(chan)].load() != 0;
}

void TChannelWaits::Offered(int chan) {
  if (chan < 0 || chan >= kSlots) return;
  int8_t waiting = 1;
  marks_[static_cast<size_t>(chan)].compare_exchange_strong(waiting, 0);
}

int TSipSignalling::HuntChannel() const {
  // A channel whose thread has ended or is still finishing its last call is
  // not marked waiting: offering it the call would leave the caller refused
  // or in silence while other channels sit idle.
  const int n = static_cast<int>(calls_.size());
  for (int k = 0; k < n; ++k) {
    const int chan = (nextHunt_ + k) % n;
    if (calls_[static_cast<size_t>(chan)]->state != TCall::Idle) continue;
    if (waits_ && !waits_->Waiting(chan)) continue;
    return chan;
  }
  return -1;
}

int TSipSignalling::UnacknowledgedFrom(const struct sa& source) const {
  int n = 0;
  for (const auto& c : calls_)
    if ((c->state == TCall::Offered || c->state == TCall::Answered) &&
        sa_cmp(&c->source, &source, SA_ADDR))
      ++n;
  return n;
}

bool TSipSignalling::RefuseOverLimit(const sip_msg* msg, const std::string& from) {
  const uint64_t nowMs =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
  if (!inviteRate_.Allow(SaText(msg->src), nowMs)) {
    Log(LOG_CALLS, "INVITE from " + from + ": more than " +
                       std::to_string(settings_.invitesPerSecond) +
                       " new calls a second from this address, 503");
    sip_treplyf(nullptr, nullptr, sip_.get(), msg, false, 503, "Service Unavailable",
                "Retry-After: 1\r\nContent-Length: 0\r\n\r\n");
    return true;
  }
  const int limit = settings_.maxUnackedPerSource;
  const std::string callId = Text(msg->callid);
  if (limit > 0 && UnacknowledgedFrom(msg->src) >= limit) {
    // A trunk that brings many calls at once acknowledges each within a
    // moment, an abuser never: the INVITE gets no answer yet, and the
    // caller's repetition (after half a second) is looked at afresh. Only
    // one still over the limit after kHoldBackMs is refused.
    if (heldBack_.size() >= kMaxHeldBack)
      std::erase_if(heldBack_, [&](const auto& e) { return nowMs - e.second > kHeldBackForgetMs; });
    auto [it, fresh] = heldBack_.try_emplace(callId, nowMs);
    if (fresh && heldBack_.size() <= kMaxHeldBack) {
      Log(LOG_DETAIL, "INVITE from " + from + ": this address holds " + std::to_string(limit) +
                          " calls not acknowledged yet, held back");
      return true;
    }
    if (fresh || nowMs - it->second >= kHoldBackMs) {
      heldBack_.erase(it);
      // An answered call holds its channel until the ACK comes or the ACK
      // timeout ends it (32 seconds): the caller may try again after that.
      Log(LOG_CALLS, "INVITE from " + from + ": this address holds " + std::to_string(limit) +
                         " calls not acknowledged yet, 486");
      sip_treplyf(nullptr, nullptr, sip_.get(), msg, false, 486, "Busy Here",
                  "Retry-After: 32\r\nContent-Length: 0\r\n\r\n");
    }
    return true;
  }
  if (!heldBack_.empty()) heldBack_.erase(callId);
  return false;
}

// Every request libre delivers passes here before its session listener
// sees it: what is refused never reaches a call or a channel.
bool TSipSignalling::OnRequest(const sip_msg* msg) {
  const TRequestVerdict v = CheckRequest(msg);
  if (v.code) {
    Log(LOG_CALLS, OneLine(Text(msg->met).substr(0, 32)) + " from " + SaText(msg->src) + ":" +
                       std::to_string(sa_port(&msg->src)) + ": " + v.why + ", " +
                       std::to_string(v.code));
    const std::string tail = v.headers + "Content-Length: 0\r\n\r\n";
    // An INVITE's refusal goes through a transaction, which repeats it
    // until the caller's ACK and absorbs that ACK.
    const bool invite = pl_strcmp(&msg->met, "INVITE") == 0;
    if (!invite || sip_treplyf(nullptr, nullptr, sip_.get(), msg, false, v.code, v.reason.c_str(),
                               "%s", tail.c_str()) != 0)
      sip_replyf(sip_.get(), msg, v.code, v.reason.c_str(), "%s", tail.c_str());
    return true;
  }
  if (pl_strcmp(&msg->met, "OPTIONS") == 0 && !pl_isset(&msg->to.tag)) {
    sip_replyf(sip_.get(), msg, 200, "OK",
               "Allow: %s\r\nAccept: application/sdp\r\nContent-Length: 0\r\n\r\n",
               kAllowedMethods);
    return true;
  }
  return false;
}

int TSipSignalling::BuildSdp(TCall& c, const std::vector<int>& codecs, bool savp) {
  struct sa laddr = c.mediaAddr;
  c.sdp.reset();
  c.media = nullptr;
  int err = sdp_session_alloc(c.sdp.out(), &laddr);
  if (!err)
    err = sdp_media_add(&c.media, c.sdp.get(), sdp_media_audio, c.rtpPort,
                        savp ? sdp_proto_rtpsavp : sdp_proto_rtpavp);
  // Offers of either profile are read, so that an encrypted offer can be
  // answered or refused for what it is rather than for a codec mismatch.
  if (!err) err = sdp_media_set_alt_protos(c.media, 2, sdp_proto_rtpavp, sdp_proto_rtpsavp);
  for (int pt : codecs) {
    if (err) break;
    err = sdp_format_add(nullptr, c.media, false, std::to_string(pt).c_str(), CodecName(pt), 8000,
                         1, nullptr, nullptr, nullptr, false, nullptr);
  }
  if (!err && settings_.dtmfMethod == DTMF_RFC4733)
    err = sdp_format_add(nullptr, c.media, false, std::to_string(kTelevPt).c_str(), telev_rtpfmt,
                         8000, 1, nullptr, nullptr, nullptr, false, "0-15");
  if (!err) err = sdp_media_set_lattr(c.media, true, sdp_attr_ptime, "20");
  return err;
}

// Picks the codec of this call: the first of the configured codecs that
// the other side offered (or answered).
bool TSipSignalling::ChooseMedia(TCall& c, bool answerSide) {
  if (!c.media) return false;
  int chosen = -1;
  for (int pt : settings_.codecs) {
    if (RemoteFormat(c.media, pt, CodecName(pt))) {
      chosen = pt;
      break;
    }
  }
  if (chosen < 0) return false;
  const sdp_format* tel = RemoteFormat(c.media, -1, telev_rtpfmt);
  c.pt = chosen;
  c.televPt = tel ? tel->pt : -1;
  (void)answerSide;
  return true;
}

void TSipSignalling::StartMedia(TCall& c) {
  const struct sa* ra = sdp_media_raddr(c.media);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  if (ra && sa_af(ra) == AF_INET) {
    remote.sin_addr.s_addr = htonl(sa_in(ra));
    remote.sin_port = htons(sa_port(ra));
  }
  if (sdp_media_rdir(c.media) == SDP_SENDONLY || sdp_media_rdir(c.media) == SDP_INACTIVE) {
    remote.sin_addr.s_addr = 0;  // held: nothing to send
  }
  TMediaChannel& channel = media_.Channel(c.chan);
  auto same = [](const TSrtpKeys& a, const TSrtpKeys& b) {
    return a.suite == b.suite && a.tx == b.tx && a.rx == b.rx;
  };
  if (c.srtp && !(c.srtpApplied && same(*c.srtpApplied, *c.srtp))) {
    // New keys only: the stream keeps its rollover counter and replay
    // window across re-INVITEs that repeat the keys (session refreshes
    // come every few minutes; a reset after the sequence numbers have
    // wrapped would refuse the rest of the call).
    if (!channel.SetSrtp(*c.srtp)) {
      // Sending or taking plain audio on a call agreed encrypted is never
      // right: the media stays off and the call is ended by the caller or
      // the missing-audio watch.
      Log(LOG_ERRORS, "Chan[" + std::to_string(c.chan) + "] SRTP keys refused, no media");
      return;
    }
    c.srtpApplied = c.srtp;
  } else if (!c.srtp && c.srtpApplied) {
    channel.ClearSrtp();
    c.srtpApplied.reset();
  }
  channel.Start(remote, c.pt, c.televPt);
}

bool TSipSignalling::AgreeEncryption(TCall& c, const std::string& what) {
  TSrtpOffer offer;
  offer.overTls = c.secure;
  const char* proto = sdp_media_proto(c.media);
  offer.savp = proto && str_casecmp(proto, sdp_proto_rtpsavp) == 0;
  offer.cryptoLines = RemoteCryptoLines(c.media);
  TSrtpAnswer a = AnswerSrtpOffer(settings_.srtpMode, offer);
  sdp_media_del_lattr(c.media, "crypto");
  if (a.outcome == TSrtpAnswer::Refuse) {
    Log(LOG_ERRORS, what + ": " + a.why + ", 488");
    return false;
  }
  if (!a.why.empty()) Log(LOG_CALLS, what + ": " + a.why);
  if (a.outcome == TSrtpAnswer::Plain) {
    c.srtp.reset();
    return true;
  }
  if (c.srtp && c.srtp->suite == a.keys.suite && c.srtp->rx == a.keys.rx) {
    // The caller repeats its key (a session refresh): ours stays as well.
    a.keys.tx = c.srtp->tx;
    a.ours.key = c.srtp->tx;
  }
  if (AddCryptoLine(c.media, a.ours) != 0) {
    Log(LOG_ERRORS, what + ": the SRTP answer could not be written, 488");
    return false;
  }
  c.srtp = a.keys;
  return true;
}

bool TSipSignalling::OfferEncryption(TCall& c, const std::string& what) {
  c.offeredCrypto.reset();
  c.srtp.reset();
  if (settings_.srtpMode == TSrtpMode::Off) return true;
  if (!c.secure) {
    if (settings_.srtpMode == TSrtpMode::Optional) return true;
    Log(LOG_ERRORS, what +
                        ": no SDP offer over unencrypted signalling (UDP) and media "
                        "encryption (SIP_SRTP) is mandatory, 488");
    return false;
  }
  TSdesCrypto ours;
  ours.tag = 1;
  ours.suite = TSrtpSuite::AesCm128HmacSha1_80;
  if (!GenerateSdesKey(ours.key) || AddCryptoLine(c.media, ours) != 0) {
    Log(LOG_ERRORS, what + ": no SRTP key could be made, 488");
    return false;
  }
  c.offeredCrypto = ours;
  return true;
}

bool TSipSignalling::TakeAnsweredKeys(TCall& c) {
  const std::string what = "Chan[" + std::to_string(c.chan) + "] SDP answer in ACK";
  if (!c.offeredCrypto) return true;
  std::string refusals;
  for (const std::string& line : RemoteCryptoLines(c.media)) {
    TSdesCrypto theirs;
    std::string reason;
    if (!ParseSdesCrypto(line, theirs, reason)) {
      refusals += (refusals.empty() ? "" : "; ") + reason;
      continue;
    }
    if (theirs.tag != c.offeredCrypto->tag || theirs.suite != c.offeredCrypto->suite) continue;
    TSrtpKeys keys;
    keys.suite = theirs.suite;
    keys.tx = c.offeredCrypto->key;
    keys.rx = theirs.key;
    c.srtp = keys;
    return true;
  }
  if (settings_.srtpMode == TSrtpMode::Mandatory) {
    Log(LOG_ERRORS, what + ": no usable a=crypto answered" +
                        (refusals.empty() ? std::string() : " (" + refusals + ")") +
                        " and media encryption (SIP_SRTP) is mandatory");
    return false;
  }
  Log(LOG_CALLS, what + ": SRTP not taken by the caller, plain RTP");
  return true;
}

void TSipSignalling::OnInvite(const sip_msg* msg) {
  const std::string from = SaText(msg->src) + ":" + std::to_string(sa_port(&msg->src));
  if (shutdownDone_ || !sock_) {
    sip_treply(nullptr, sip_.get(), msg, 503, "Service Unavailable");
    return;
  }
  if (RefuseOverLimit(msg, from)) return;
  const int chan = HuntChannel();
  if (chan < 0) {
    Log(LOG_CALLS, "INVITE from " + from + ": no channel waiting for a call, 486");
    sip_treply(nullptr, sip_.get(), msg, 486, "Busy Here");
    return;
  }
  TCall& c = *calls_[static_cast<size_t>(chan)];
  const bool hasBody = mbuf_get_left(msg->mb) > 0;
  if (hasBody && !msg_ctype_cmp(&msg->ctyp, "application", "sdp")) {
    Log(LOG_ERRORS, "INVITE from " + from + ": body is not SDP, 415");
    sip_treplyf(nullptr, nullptr, sip_.get(), msg, false, 415, "Unsupported Media Type",
                "Accept: application/sdp\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // Audio is received on every address when SIP is; it goes to the one
  // the SDP names.
  const in_addr_t bindIp = listenAll_ ? INADDR_ANY : htonl(sa_in(&sipAddr_));
  c.mediaAddr = MediaAddress(msg);
  c.rtpPort = media_.OpenChannel(chan, bindIp, settings_.rtpStart, settings_.rtpEnd);
  if (!c.rtpPort) {
    sip_treply(nullptr, sip_.get(), msg, 503, "Service Unavailable");
    return;
  }
  c.lateOffer = !hasBody;
  c.source = msg->src;
  c.secure = msg->tp == SIP_TRANSP_TLS;
  c.mediaReady = false;
  c.srtp.reset();
  c.srtpApplied.reset();
  c.offeredCrypto.reset();
  c.desc.reset();
  int err = 0;
  if (hasBody) {
    // First see which of our codecs the caller offers, then answer with
    // exactly the one chosen (and telephone events). Only the audio stream
    // is read: the attributes of the others (declined with port 0) cannot
    // spoil an offer whose audio is fine.
    TReRef<mbuf> offer = AudioOnlyOffer(msg->mb);
    err = offer ? BuildSdp(c, settings_.codecs) : ENOMEM;
    if (!err) err = sdp_decode(c.sdp.get(), offer.get(), true);
    if (err || !ChooseMedia(c, false)) {
      Log(LOG_ERRORS, "INVITE from " + from + (err ? ": bad SDP" : ": no common codec") + ", 488");
      RefuseOffer(c, msg);
      return;
    }
    const int pt = c.pt;
    err = BuildSdp(c, {pt});
    mbuf_set_pos(offer.get(), 0);
    if (!err) err = sdp_decode(c.sdp.get(), offer.get(), true);
    if (!err && !ChooseMedia(c, false)) err = EPROTO;
    if (!err && !AgreeEncryption(c, "INVITE from " + from)) {
      RefuseOffer(c, msg);
      return;
    }
    if (!err) err = sdp_encode(c.desc.out(), c.sdp.get(), false);
    c.mediaReady = !err;
  } else {
    const bool savp = settings_.srtpMode == TSrtpMode::Mandatory && c.secure;
    err = BuildSdp(c, settings_.codecs, savp);
    if (!err && !OfferEncryption(c, "INVITE from " + from)) {
      RefuseOffer(c, msg);
      return;
    }
    if (!err) err = sdp_encode(c.desc.out(), c.sdp.get(), true);
  }
  if (!err)
    err = sipsess_accept(c.sess.out(), sock_.get(), msg, 180, "Ringing", kContactUser,
                         "application/sdp", nullptr, nullptr, nullptr, false, &TCallHandlers::Offer,
                         &TCallHandlers::Answer, &TCallHandlers::Established, &TCallHandlers::Info,
                         nullptr, &TCallHandlers::Close, &c, nullptr);
  if (err) {
    // libre refuses a request whose form does not make a dialog (EINVAL,
    // EBADMSG): that is the caller's fault, not ours.
    const bool badForm = err == EINVAL || err == EBADMSG;
    Log(LOG_ERRORS, "INVITE from " + from + ": cannot accept (" + std::to_string(err) + "), " +
                        (badForm ? "400" : "500"));
    media_.CloseChannel(chan);
    c.sdp.reset();
    c.desc.reset();
    if (!c.sess) {
      if (badForm)
        sip_treply(nullptr, sip_.get(), msg, 400, "Bad Request");
      else
        sip_treply(nullptr, sip_.get(), msg, 500, "Server Internal Error");
    }
    c.sess.reset();
    return;
  }
  c.state = TCall::Offered;
  tmr_start(&c.ringTimer, kRingLimitMs, &TCallHandlers::RingTimeout, &c);
  if (waits_) waits_->Offered(chan);
  nextHunt_ = (chan + 1) % static_cast<int>(calls_.size());

  TEngineEvent e;
  e.kind = TEngineEvent::CallOffered;
  e.chan = chan;
  e.caller = Text(msg->from.uri.user);
  if (e.caller.empty()) e.caller = Text(msg->from.dname);
  e.callee = Text(msg->to.uri.user);
  if (e.callee.empty()) e.callee = Text(msg->uri.user);
  e.destAddr = Text(msg->ruri);
  e.viaAddr = Text(msg->via.sentby);
  e.ipAddr = SaText(msg->src);
  e.a = sa_port(&msg->src);
  Log(LOG_CALLS, "Chan[" + std::to_string(chan) + "] offered over " + (c.secure ? "TLS" : "UDP") +
                     ": from " + e.caller + " to " + e.callee + " (" + e.destAddr + ") via " +
                     e.viaAddr + " src " + from +
                     (hasBody ? std::string(" codec ") + CodecName(c.pt) : " late offer"));
  events_.Push(std::move(e));
}

void TSipSignalling::Answer(int chan) {
  if (chan < 0 || chan >= static_cast<int>(calls_.size())) return;
  TCall& c = *calls_[static_cast<size_t>(chan)];
  if (c.state == TCall::Answered || c.state == TCall::Connected) {
    Log(LOG_DETAIL, "Chan[" + std::to_string(chan) + "] answer: already answered");
    return;
  }
  if (c.state != TCall::Offered || !c.sess) {
    PushError(chan, GT_ERR_CHANNEL_NOT_IN_OFFERED);
    return;
  }
  int err = sipsess_answer(c.sess.get(), 200, "OK", c.desc.get(), nullptr);
  if (err) {
    Log(LOG_ERRORS, "Chan[" + std::to_string(chan) + "] answer failed: " + std::to_string(err));
    PushError(chan, GT_ERR_ANSWER_CALL_FAILED);
    EndCall(c, true);
    return;
  }
  tmr_cancel(&c.ringTimer);
  c.state = TCall::Answered;
  tmr_start(&c.ackTimer, static_cast<uint64_t>(settings_.ackTimeoutMs), &TCallHandlers::AckTimeout,
            &c);
  if (c.mediaReady) StartMedia(c);
  Log(LOG_CALLS, "Chan[" + std::to_string(chan) + "] answered");
}

void TSipSignalling::Arm(int chan) {
  if (chan < 0 || chan >= static_cast<int>(calls_.size())) return;
  if (calls_[static_cast<size_t>(chan)]->state != TCall::Connected)
    PushError(chan, GT_ERR_CHANNEL_NOT_IN_CONNECTED);
}

void TSipSignalling::Drop(int chan) {
  if (chan < 0 || chan >= static_cast<int>(calls_.size())) return;
  TCall& c = *calls_[static_cast<size_t>(chan)];
  switch (c.state) {
    case TCall::Idle:
      Log(LOG_DETAIL, "Chan[" + std::to_string(chan) + "] drop: no call");
      return;
    case TCall::Offered:
      // Not answered yet: a final refusal ends the caller's INVITE.
      if (c.sess) sipsess_reject(c.sess.get(), 480, "Temporarily Unavailable", nullptr);
      break;
    default:
      break;  // releasing the session sends BYE (after the ACK, if it is still due)
  }
  Log(LOG_CALLS, "Chan[" + std::to_string(chan) + "] hung up by us");
  EndCall(c, true);
}

void TSipSignalling::RefuseOffer(TCall& c, const sip_msg* msg) {
  media_.CloseChannel(c.chan);
  c.sdp.reset();
  c.media = nullptr;
  c.srtp.reset();
  c.srtpApplied.reset();
  c.offeredCrypto.reset();
  sip_treply(nullptr, sip_.get(), msg, 488, "Not Acceptable Here");
}

void TSipSignalling::EndCall(TCall& c, bool reportIdle) {
  const bool hadCall = c.state != TCall::Idle;
  tmr_cancel(&c.ringTimer);
  tmr_cancel(&c.ackTimer);
  c.srtp.reset();
  c.srtpApplied.reset();
  c.offeredCrypto.reset();
  c.sess.reset();
  c.media = nullptr;
  c.sdp.reset();
  c.desc.reset();
  c.infoKeys.clear();
  c.infoBusy = false;
  c.mediaReady = false;
  media_.CloseChannel(c.chan);  // reports play and record idle first
  c.state = TCall::Idle;
  if (hadCall && reportIdle) {
    TEngineEvent e;
    e.kind = TEngineEvent::CallIdle;
    e.chan = c.chan;
    events_.Push(std::move(e));
  }
}

bool TSipSignalling::SendInfoDigits(int chan, const std::string& digits) {
  if (chan < 0 || chan >= static_cast<int>(calls_.size())) return false;
  TCall& c = *calls_[static_cast<size_t>(chan)];
  if (c.state != TCall::Connected || !c.sess) return false;
  for (char k : digits)
    if (KeyToEvent(k) >= 0)
      c.infoKeys.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(k))));
  SendNextInfo(c);
  return true;
}

void TSipSignalling::SendNextInfo(TCall& c) {
  if (c.infoBusy || !c.sess) return;
  if (c.infoKeys.empty()) {
    TEngineEvent e;
    e.kind = TEngineEvent::DTMFDone;
    e.chan = c.chan;
    events_.Push(std::move(e));
    return;
  }
  char k = c.infoKeys.front();
  c.infoKeys.pop_front();
  TReRef<mbuf> body(mbuf_alloc(64));
  if (!body) return;
  std::string text = std::string("Signal=") + k + "\r\nDuration=160\r\n";
  mbuf_write_str(body.get(), text.c_str());
  mbuf_set_pos(body.get(), 0);
  if (sipsess_info(c.sess.get(), "application/dtmf-relay", body.get(), &TCallHandlers::InfoResponse,
                   &c) == 0)
    c.infoBusy = true;
}

void TSipSignalling::Shutdown() {
  for (auto& c : calls_) EndCall(*c, true);
  regs_.reset();
  tlsGuard_.reset();
  if (sip_) {
    sip_close(sip_.get(), false);
  } else {
    shutdownDone_ = true;
  }
}

}  // namespace sm
