#include "telephony/engine/engine_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace sm {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool ToInt(const std::string& text, int& out) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  const char* b = t.data();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), out);
  return ec == std::errc() && p == t.data() + t.size();
}

}  // namespace

bool IsSecretKey(const std::string& key) {
  std::string k = Lower(key);
  return k.find("password") != std::string::npos || k.find("passwd") != std::string::npos ||
         k.find("secret") != std::string::npos;
}

std::string LoggableSetting(const std::string& key, const std::string& value) {
  return key + "=" + (IsSecretKey(key) ? std::string("********") : value);
}

std::vector<int> ParseCodecList(const std::string& text) {
  std::vector<int> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    int pt = -1;
    if (ToInt(text.substr(pos, comma - pos), pt) && (pt == 0 || pt == 8 || pt == 3) &&
        std::find(out.begin(), out.end(), pt) == out.end())
      out.push_back(pt);
    pos = comma + 1;
  }
  return out;
}

void TSipConfigStore::Set(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> g(lock_);
  values_[Lower(Trim(key))] = value;
}

std::string TSipConfigStore::Get(const std::string& key) const {
  std::string v = Raw(key);
  if (IsSecretKey(key) && !v.empty()) return "********";
  return v;
}

std::string TSipConfigStore::Raw(const std::string& key) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = values_.find(Lower(Trim(key)));
  return it == values_.end() ? std::string() : it->second;
}

int TSipConfigStore::Int(const std::string& key, int def) const {
  int v = def;
  return ToInt(Raw(key), v) ? v : def;
}

TEngineSettings TSipConfigStore::Resolve() const {
  TEngineSettings s;
  s.sipAddress = Trim(Raw("gtsrv.sip.ip.address"));
  s.sipPort = std::clamp(Int("gtsrv.sip.ip.port", 5060), 0, 65535);
  s.rtpStart = std::clamp(Int("gtsrv.sip.rtpstartrange", 10000), 1, 65535);
  s.rtpEnd = std::clamp(Int("gtsrv.sip.rtpendrange", 20000), 1, 65535);
  if (s.rtpEnd < s.rtpStart) std::swap(s.rtpStart, s.rtpEnd);
  std::string codecs = Raw("gtsrv.sip.prefered.codec");
  if (!Trim(codecs).empty()) {
    auto list = ParseCodecList(codecs);
    if (!list.empty()) s.codecs = list;
  }
  int method = Int("gtsrv.sip.dtmf.method", DTMF_RFC4733);
  s.dtmfMethod = (method >= DTMF_INBAND && method <= DTMF_RFC4733) ? method : DTMF_RFC4733;

  int boards = std::max(0, Int("gtsrv.sip.boardnum.per.server", 1));
  int spans = std::max(0, Int("gtsrv.sip.spannum.per.board", 1));
  int perSpan = std::max(0, Int("gtsrv.sip.channum.per.span", 4));
  long long n = static_cast<long long>(boards) * spans * perSpan;
  s.channels = static_cast<int>(std::min<long long>(n, kMaxEngineChannels));

  std::string jbMin = Raw("gtsrv.sip.jb.min.delay"), jbMax = Raw("gtsrv.sip.jb.max.delay");
  if (!Trim(jbMin).empty() || !Trim(jbMax).empty()) {
    s.jbMinFrames = std::clamp(Int("gtsrv.sip.jb.min.delay", 5), 0, 50);
    s.jbMaxFrames = std::clamp(Int("gtsrv.sip.jb.max.delay", 25), 1, 100);
    if (s.jbMaxFrames < s.jbMinFrames) s.jbMaxFrames = s.jbMinFrames;
  }
  s.noAudioMs = std::max(0, Int("gtsrv.sip.no.audio.duration", 0));
  s.stunServer = Trim(Raw("gtsrv.sip.stun.server"));
  s.publicAddress = Trim(Raw("gtsrv.sip.public.ip.in.rtp"));
  s.useNatAddress = Int("gtsrv.sip.use.nat.addr", 0) != 0;
  s.logLevel = std::max(0, Int("gtsrv.log.level", 0));
  s.logFile = Trim(Raw("gtsrv.log.filename"));
  s.rtpHook = Trim(Raw("gtsrv.sip.on.rtp.packet")) == "3";
  const std::string srtpMode = Trim(Raw("gtsrv.sip.srtp.mode"));
  if (!srtpMode.empty() && !ParseSrtpMode(srtpMode, s.srtpMode)) {
    s.srtpMode = TSrtpMode::Optional;
    s.srtpModeUnknown = true;
  }
  if (!Trim(Raw("gtsrv.sip.tls.port")).empty())
    s.tlsPort = std::clamp(Int("gtsrv.sip.tls.port", -1), -1, 65535);
  s.tlsCert = Trim(Raw("gtsrv.sip.tls.cert"));
  s.tlsKey = Trim(Raw("gtsrv.sip.tls.key"));
  s.tlsCa = Trim(Raw("gtsrv.sip.tls.ca"));
  s.tlsMaxConnections = std::clamp(Int("gtsrv.sip.tls.max.connections", 256), 1, 4096);
  s.maxUnackedPerSource =
      Trim(Raw("gtsrv.sip.max.unacked.per.source")).empty()
          ? std::max(1, s.channels / 2)
          : std::clamp(Int("gtsrv.sip.max.unacked.per.source", 0), 0, kMaxEngineChannels);
  s.invitesPerSecond = std::clamp(Int("gtsrv.sip.invite.rate.per.source", 0), 0, 100000);
  s.ackTimeoutMs = std::clamp(Int("gtsrv.sip.ack.timeout.ms", 32000), 100, 32000);

  int regCount = Int("gtsrv.sip.reg.client.num", 0);
  for (int k = 1; k <= 10 && regCount > 0; ++k) {
    std::string p = "gtsrv.sip.reg" + std::to_string(k) + ".";
    if (Raw(p + "username").empty() && Raw(p + "domain").empty()) continue;
    TRegAccount a;
    a.number = k;
    a.displayName = Raw(p + "displayname");
    a.userName = Trim(Raw(p + "username"));
    a.domain = Trim(Raw(p + "domain"));
    a.proxy = Trim(Raw(p + "proxy"));
    a.authorization = Trim(Raw(p + "authorization"));
    a.password = Raw(p + "password");
    a.expire = std::clamp(Int(p + "expire", 3600), 10, 86400);
    a.doRegister = Int(p + "register", 0) != 0;
    s.accounts.push_back(a);
  }
  return s;
}

}  // namespace sm
