#include "telephony/sip_settings.h"

#include "config/system.h"

namespace sm {

std::string SipDtmfMethodName(int method) {
  switch (method) {
    case 0:
      return "DTMF IN AUDIO";
    case 1:
      return "DTMF IN SIP INFO";
    case 2:
      return "DTMF IN RTP";
    default:
      return "Unknown DTMF Method[" + std::to_string(method) + "]";
  }
}

TSipSettings SipSettingsFrom(const TSystem& system) {
  TSipSettings s;
  for (size_t k = 0; k < s.Pbx.size() && k < system.Pbxs.size(); ++k) {
    const PBXRecord& from = system.Pbxs[k];
    TPbxAccount& to = s.Pbx[k];
    to.Defined = from.Defined;
    to.Enabled = from.Enabled;
    to.DisplayName = from.DisplayName;
    to.UserName = from.UserName;
    to.Domain = from.Domain;
    to.Proxy = from.Proxy;
    to.Authorization = from.Authorization;
    to.Password = from.Password;
    to.Expire = from.Expire;
    to.Register = from.Register;
  }
  s.DtmfMethod = system.DtmfMethod;
  s.SipPort = system.SipPort;
  s.SipSrtp = system.SipSrtp;
  s.SipAddress = system.SipAddress;
  s.SipTlsPort = system.SipTlsPort;
  s.SipTlsCert = system.SipTlsCert;
  s.SipTlsKey = system.SipTlsKey;
  s.SipTlsCa = system.SipTlsCa;
  s.SipMaxUnackedPerAddress = system.SipMaxUnackedPerAddress;
  s.SipInviteRatePerAddress = system.SipInviteRatePerAddress;
  s.RtpStart = system.RtpStart;
  s.RtpEnd = system.RtpEnd;
  s.AudioCodec1 = system.SipAudioCodec1;
  s.AudioCodec2 = system.SipAudioCodec2;
  s.AudioCodec3 = system.SipAudioCodec3;
  s.MinDtmfMs = system.MinDtmfMs;
  s.GtLogLevel = system.GtLogLevel;
  s.SipInternalPort = system.SipInternalPort;
  s.RtpInactivity = system.RtpInactivity;
  s.LocalNatAddress = system.LocalNatAddress;
  s.MaxJitterBuffers = system.MaxJitterBuffers;
  s.UseStun = system.UseStun;
  s.StunAddress = system.StunAddress;
  s.WanAddress = system.WanAddress;
  s.ChannelNoAudioError = system.ChannelNoAudioError;
  return s;
}

}  // namespace sm
