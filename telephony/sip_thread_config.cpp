// SIPConfig: every engine key in its order, with its log lines. The PBX
// passwords are unscrambled only for the engine and never logged.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "telephony/sip_thread.h"
#include "util/system_info.h"

namespace sm {

namespace {

constexpr const char* kPasswordField = ".password";

// A time span as "hh:mm:ss".
std::string SpanText(int seconds) {
  seconds = std::max(0, seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", (seconds / 3600) % 24, (seconds / 60) % 60,
                seconds % 60);
  return text;
}

}  // namespace

void TSIP::SetConfig(const std::string& key, const std::string& value) {
  const bool secret =
      key.size() > std::strlen(kPasswordField) &&
      key.compare(key.size() - std::strlen(kPasswordField), std::string::npos, kPasswordField) == 0;
  SipSystemLog("SIP.CFGSetValue(" + key + "," + (secret ? std::string("********") : value) + ")");
  Engine_->CFGSetValue(key, value);
}

void TSIP::SIPConfig() {
  const TSipSettings& s = Settings_;
  const int n = ChannelCount_.load();
  auto num = [](int v) { return std::to_string(v); };

  Engine_->SetEventHandler(this);
  Engine_->SetRtpPacketHook(this);
  Engine_->PrepareServer();

  SetConfig("gtsrv.sip.server.model", "1");
  SetConfig("gtsrv.sip.use.nat.addr", s.LocalNatAddress ? "1" : "0");
  if (s.UseStun && !s.StunAddress.empty()) SetConfig("gtsrv.sip.stun.server", s.StunAddress);
  if (!s.WanAddress.empty()) SetConfig("gtsrv.sip.public.ip.in.rtp", s.WanAddress);
  SetConfig("gtsrv.sip.ip.port", num(s.SipPort));
  SetConfig("gtsrv.sip.srtp.mode", s.SipSrtp);
  SipSystemLog("Media encryption (SIP_SRTP): " + s.SipSrtp);
  if (s.SipAddress.find_first_not_of(" \t") != std::string::npos)
    SetConfig("gtsrv.sip.ip.address", s.SipAddress);
  if (s.SipTlsPort > 0) {
    // The key's path only: the engine reads the file itself.
    SetConfig("gtsrv.sip.tls.port", num(s.SipTlsPort));
    SetConfig("gtsrv.sip.tls.cert", s.SipTlsCert);
    SetConfig("gtsrv.sip.tls.key", s.SipTlsKey);
    if (!s.SipTlsCa.empty()) SetConfig("gtsrv.sip.tls.ca", s.SipTlsCa);
  }
  // The limits per caller's address: the engine's own unless set.
  if (s.SipMaxUnackedPerAddress >= 0)
    SetConfig("gtsrv.sip.max.unacked.per.source", num(s.SipMaxUnackedPerAddress));
  if (s.SipInviteRatePerAddress > 0)
    SetConfig("gtsrv.sip.invite.rate.per.source", num(s.SipInviteRatePerAddress));
  SetConfig("gtsrv.sip.rtpstartrange", num(s.RtpStart));
  SetConfig("gtsrv.sip.rtpendrange", num(s.RtpEnd));
  if (s.GtLogLevel > 0) {
    SetConfig("gtsrv.log.level", num(s.GtLogLevel));
    SetConfig("gtsrv.log.filename", (Base_ / "Logs" / "GTSIP.log").string());
  }
  SipSystemLog("Channels per Span 4");
  SipSystemLog("Boards per Server 1");
  SipSystemLog("Spans per Board " + num(n / 4));
  SipSystemLog("ChannelNoAudioError " + num(s.ChannelNoAudioError));
  if (n % 4 != 0) {
    // The engine works in spans of four: the rest get no calls.
    SipSystemLog("Channels " + num(n - n % 4) + " to " + num(n - 1) +
                 " are outside the spans and take no calls");
  }
  SetConfig("gtsrv.sip.boardnum.per.server", "1");
  SetConfig("gtsrv.sip.spannum.per.board", num(n / 4));
  SetConfig("gtsrv.sip.channum.per.span", "4");
  SetConfig("gtsrv.net.port", num(s.SipInternalPort));
  SetConfig("gtsrv.sip.on.rtp.packet", "3");
  SetConfig("gtsrv.sip.prefered.codec",
            num(s.AudioCodec1) + "," + num(s.AudioCodec2) + "," + num(s.AudioCodec3));
  SipSystemLog("DTMFMethod = " + SipDtmfMethodName(s.DtmfMethod));
  SetConfig("gtsrv.sip.dtmf.method", num(s.DtmfMethod));

  RtpReceiveTimeoutMs_ = static_cast<int64_t>(s.RtpInactivity) * 1000;
  const std::string span = SpanText(s.RtpInactivity);
  Trace("RTPInactivityTimeout: " + num(s.RtpInactivity));
  Trace("RTPReceiveTimeout: " + span);
  SipSystemLog("RTPReceiveTimeout Time: " + span);

  SetConfig("gtsrv.sip.outbound.via.type", "0");
  SetConfig("gtsrv.sip.outbound.via.proxy", "");

  int accounts = 0;
  for (const TPbxAccount& pbx : s.Pbx)
    if (pbx.Defined && pbx.Enabled) ++accounts;
  SipSystemLog("PBXCount = " + num(accounts));
  if (accounts > 0) SetConfig("gtsrv.sip.reg.client.num", num(accounts));
  for (int k = 1; k <= kPbxAccounts; ++k) {
    const TPbxAccount& pbx = s.Pbx[static_cast<size_t>(k - 1)];
    if (!pbx.Defined || !pbx.Enabled) continue;
    const std::string prefix = "gtsrv.sip.reg" + num(k) + ".";
    SetConfig(prefix + "displayname", pbx.DisplayName);
    SetConfig(prefix + "username", pbx.UserName);
    SetConfig(prefix + "domain", pbx.Domain);
    SetConfig(prefix + "proxy", pbx.Proxy);
    SetConfig(prefix + "authorization", pbx.Authorization);
    SetConfig(prefix + "password", ScrambleText(pbx.Password));
    SetConfig(prefix + "expire", num(pbx.Expire));
    SetConfig(prefix + "register", pbx.Register ? "1" : "0");
  }

  if (s.MaxJitterBuffers) {
    SetConfig("gtsrv.sip.jb.min.delay", "5");
    SetConfig("gtsrv.sip.jb.max.delay", "25");
  } else {
    SipSystemLog("Jitter Buffers Normal");
  }
  SetConfig("gtsrv.sip.no.audio.duration", "2000");

  // No channel takes a call until its thread is seen waiting for one; those
  // already waiting are marked before the first call can come in.
  for (int i = 0; i < kSipChannels; ++i) Engine_->SetChannelWaiting(i, false);
  PublishWaitingChannels();
  SipSystemLog("StartServer");
  const int started = Engine_->StartServer();
  if (started != 0) {
    // Nothing listens: a set-up failure, not a server that looks ready.
    const std::string address =
        s.SipAddress.find_first_not_of(" \t") == std::string::npos ? "any address" : s.SipAddress;
    throw std::runtime_error("StartServer failed: " + std::string(EngineErrorName(started)) + "[" +
                             num(started) + "] on SIP port " + num(s.SipPort) + ", " + address);
  }
  SipSystemLog("SIP Channels: " + num(Engine_->GetChannelCount()));
  SipSystemLog("Minimum DTMF KeyDown duration(ms): " + num(s.MinDtmfMs));
  for (const char* key : {"gtsrv.sip.dtmf.method", "gtsrv.sip.jb.min.delay",
                          "gtsrv.sip.jb.max.delay", "gtsrv.log.filename"})
    SipSystemLog(std::string(key) + ": " + Engine_->GetConfigValue(key));
}

}  // namespace sm
