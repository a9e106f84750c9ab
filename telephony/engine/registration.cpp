#include "telephony/engine/registration.h"

#include <ctime>

#include "telephony/engine/engine_log.h"
#include "telephony/engine/event_queue.h"

namespace sm {

struct TSipRegistrations::TAccount {
  TSipRegistrations* owner = nullptr;
  TRegAccount cfg;
  TReRef<sipreg> reg;
  int lastStatus = -1;

  // The credentials live in a libre object that the registration holds
  // by reference: an unregistration still in flight after this account is
  // gone may need them for a second challenge.
  struct TCreds {
    char* user;
    char* pass;
  };
  static void FreeCreds(void* p) {
    auto* c = static_cast<TCreds*>(p);
    mem_deref(c->user);
    mem_deref(c->pass);
  }
  static int Auth(char** user, char** pass, const char* realm, void* arg) {
    auto* c = static_cast<TCreds*>(arg);
    int err = str_dup(user, c->user ? c->user : "");
    err |= str_dup(pass, c->pass ? c->pass : "");
    return err;
  }

  static void Response(int err, const sip_msg* msg, void* arg) {
    auto* a = static_cast<TAccount*>(arg);
    int status = 0;
    std::string why;
    if (err) {
      why = "error " + std::to_string(err);
    } else if (msg) {
      if (msg->scode < 200) return;  // provisional
      status = msg->scode < 300 ? 1 : 0;
      why = std::to_string(msg->scode) + " " + std::string(msg->reason.p, msg->reason.l);
    }
    a->owner->log_.Write(status == 1 ? LOG_CALLS : LOG_ERRORS,
                         "Registration " + std::to_string(a->cfg.number) + " " + a->cfg.userName +
                             "@" + a->cfg.domain + ": " + why);
    TEngineEvent e;
    e.kind = TEngineEvent::RegStatus;
    e.chan = a->cfg.number - 1;
    e.b = status;
    e.value = static_cast<int64_t>(std::time(nullptr));
    a->lastStatus = status;
    a->owner->events_.Push(std::move(e));
  }
};

TSipRegistrations::TSipRegistrations(struct sip* sip, TEventQueue& events, TEngineLog& log)
    : sip_(sip), events_(events), log_(log) {}

TSipRegistrations::~TSipRegistrations() = default;

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// A "sips:" URI becomes "sip:...;transport=tls": libre refuses "sips:" in
// a route (ENOSYS) but routes the other over TLS. A URI without a scheme
// gets "sip:".
std::string WithScheme(const std::string& s) {
  if (StartsWith(s, "sip:")) return s;
  if (!StartsWith(s, "sips:")) return "sip:" + s;
  std::string uri = "sip:" + s.substr(5);
  if (uri.find(";transport=") == std::string::npos) uri += ";transport=tls";
  return uri;
}

// The host (and port) of a domain or proxy setting, without scheme and
// parameters, for the address of record.
std::string HostPart(const std::string& s) {
  std::string h = s;
  if (StartsWith(h, "sips:"))
    h.erase(0, 5);
  else if (StartsWith(h, "sip:"))
    h.erase(0, 4);
  return h.substr(0, h.find(';'));
}

}  // namespace

void TSipRegistrations::Start(const std::vector<TRegAccount>& accounts) {
  for (const TRegAccount& cfg : accounts) {
    if (!cfg.doRegister) continue;
    auto a = std::make_unique<TAccount>();
    a->owner = this;
    a->cfg = cfg;
    const std::string registrar = WithScheme(cfg.domain.empty() ? cfg.proxy : cfg.domain);
    const std::string host = HostPart(cfg.domain.empty() ? cfg.proxy : cfg.domain);
    const std::string aor = "sip:" + cfg.userName + "@" + host;
    const std::string route = cfg.proxy.empty() ? "" : WithScheme(cfg.proxy) + ";lr";
    const char* routev[1] = {route.c_str()};
    auto* creds =
        static_cast<TAccount::TCreds*>(mem_zalloc(sizeof(TAccount::TCreds), &TAccount::FreeCreds));
    if (!creds) continue;
    const std::string& authUser = cfg.authorization.empty() ? cfg.userName : cfg.authorization;
    str_dup(&creds->user, authUser.c_str());
    str_dup(&creds->pass, cfg.password.c_str());
    int err = sipreg_register(
        a->reg.out(), sip_, registrar.c_str(), aor.c_str(),
        cfg.displayName.empty() ? nullptr : cfg.displayName.c_str(), aor.c_str(),
        static_cast<uint32_t>(cfg.expire), cfg.userName.empty() ? "solmerad" : cfg.userName.c_str(),
        route.empty() ? nullptr : routev, route.empty() ? 0 : 1, 0, &TAccount::Auth, creds, true,
        &TAccount::Response, a.get(), nullptr, nullptr);
    mem_deref(creds);
    log_.Write(LOG_CALLS, "Registration " + std::to_string(cfg.number) + " " + aor + " via " +
                              registrar + (err ? " failed to start: " + std::to_string(err) : ""));
    if (err) {
      TEngineEvent e;
      e.kind = TEngineEvent::RegStatus;
      e.chan = cfg.number - 1;
      e.b = 0;
      e.value = static_cast<int64_t>(std::time(nullptr));
      events_.Push(std::move(e));
      continue;
    }
    accounts_.push_back(std::move(a));
  }
}

}  // namespace sm
