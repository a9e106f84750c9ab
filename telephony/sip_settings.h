#pragma once
// The settings the SIP thread configures its engine with, copied from the
// loaded configuration before the thread starts and never changed after.
#include <array>
#include <string>

namespace sm {

// One PBX account the server registers with. The password is kept in its
// stored (scrambled) form; the SIP thread unscrambles it only to hand it to
// the engine and never writes it to a log.
struct TPbxAccount {
  bool Defined = false;
  bool Enabled = false;
  std::string DisplayName;
  std::string UserName;
  std::string Domain;
  std::string Proxy;
  std::string Authorization;
  std::string Password;  // scrambled
  int Expire = 0;
  bool Register = false;
};

constexpr int kPbxAccounts = 10;

struct TSipSettings {
  int DtmfMethod = 2;  // 0 in audio, 1 SIP INFO, 2 RTP events
  int SipPort = 5060;
  std::string SipSrtp = "off";  // media encryption: off, optional, mandatory
  std::string SipAddress;
  int SipTlsPort = 0;                           // 0: SIP over TLS off
  std::string SipTlsCert, SipTlsKey, SipTlsCa;  // full paths
  int SipMaxUnackedPerAddress = -1;             // -1: the engine's own
  int SipInviteRatePerAddress = 0;              // 0: no limit
  int RtpStart = 0;
  int RtpEnd = 0;
  int AudioCodec1 = 0;
  int AudioCodec2 = 8;
  int AudioCodec3 = 3;
  int MinDtmfMs = 80;
  int GtLogLevel = 4;
  int SipInternalPort = 8714;
  int RtpInactivity = 300;  // seconds
  bool LocalNatAddress = true;
  bool MaxJitterBuffers = false;
  bool UseStun = false;
  std::string StunAddress;
  std::string WanAddress;
  int ChannelNoAudioError = 5;
  std::array<TPbxAccount, kPbxAccounts> Pbx{};
};

// "DTMF IN AUDIO", "DTMF IN SIP INFO", "DTMF IN RTP", else
// "Unknown DTMF Method[n]".
std::string SipDtmfMethodName(int method);

class TSystem;
// The SIP settings of a loaded configuration.
TSipSettings SipSettingsFrom(const TSystem& system);

}  // namespace sm
