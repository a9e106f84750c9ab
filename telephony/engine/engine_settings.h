#pragma once
// The engine's configuration: the "gtsrv.*" keys as the SIP thread sets
// them, and the settings the engine derives from them at start.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "telephony/engine/srtp_policy.h"

namespace sm {

constexpr int kMaxEngineChannels = 101;

// DTMF methods of "gtsrv.sip.dtmf.method".
enum : int { DTMF_INBAND = 0, DTMF_SIP_INFO = 1, DTMF_RFC4733 = 2 };

// One PBX account of the "gtsrv.sip.regN.*" keys (N from 1 to 10).
struct TRegAccount {
  int number = 0;  // N of the keys; the account id reported is N - 1
  std::string displayName, userName, domain, proxy, authorization, password;
  int expire = 3600;
  bool doRegister = false;
};

struct TEngineSettings {
  std::string sipAddress;  // empty (or 0.0.0.0): every local IPv4 address
  int sipPort = 5060;      // 0: any free port (tests)
  int rtpStart = 10000, rtpEnd = 20000;
  std::vector<int> codecs{0, 8, 3};  // RTP payload numbers, most preferred first
  int dtmfMethod = DTMF_RFC4733;
  int channels = 4;
  std::vector<TRegAccount> accounts;
  int jbMinFrames = 2, jbMaxFrames = 10;  // jitter buffer, in 20 ms frames
  int noAudioMs = 0;                      // 0: never report missing audio
  std::string stunServer;                 // host[:port]
  std::string publicAddress;              // written into SDP in place of ours
  bool useNatAddress = false;             // follow the caller's real RTP source
  int logLevel = 0;
  std::string logFile;
  bool rtpHook = false;  // "gtsrv.sip.on.rtp.packet" is "3"
  // Media encryption ("gtsrv.sip.srtp.mode"). A value that is none of the
  // modes is taken as optional: a typing error must neither refuse every
  // call without keys (mandatory) nor leave in clear a call that offers
  // them (off).
  TSrtpMode srtpMode = TSrtpMode::Off;
  bool srtpModeUnknown = false;
  // SIP over TLS beside UDP: off when negative ("gtsrv.sip.tls.port" unset),
  // 0 any free port (tests). The key's path may be logged, never its contents.
  int tlsPort = -1;
  std::string tlsCert, tlsKey, tlsCa;
  int tlsMaxConnections = 256;  // "gtsrv.sip.tls.max.connections"
  // Calls one source address may hold at once before they are
  // acknowledged (offered, or answered and waiting for the ACK):
  // "gtsrv.sip.max.unacked.per.source", 0 for no limit; unset, half the
  // channels (at least one). An INVITE answered and never acknowledged
  // holds its channel for 32 seconds; without a limit one address could
  // hold every channel so.
  int maxUnackedPerSource = 2;
  // New calls one source address may start per second
  // ("gtsrv.sip.invite.rate.per.source"); 0 (the default) for no limit: a
  // PBX trunk or border controller brings every call from one address.
  int invitesPerSecond = 0;
  // How long an answered call waits for the caller's ACK before its
  // channel is freed ("gtsrv.sip.ack.timeout.ms"): SIP's 64 times T1.
  int ackTimeoutMs = 32000;
};

// True for keys whose values must never be written to a log.
bool IsSecretKey(const std::string& key);
// "key=value" for logs, with secrets masked.
std::string LoggableSetting(const std::string& key, const std::string& value);

class TSipConfigStore {
 public:
  void Set(const std::string& key, const std::string& value);
  // What was set; empty when unset. Secrets read back masked.
  std::string Get(const std::string& key) const;
  TEngineSettings Resolve() const;

 private:
  std::string Raw(const std::string& key) const;
  int Int(const std::string& key, int def) const;

  mutable std::mutex lock_;
  std::map<std::string, std::string> values_;
};

// "0,8,3" -> {0, 8, 3}: known payload numbers only, no repeats.
std::vector<int> ParseCodecList(const std::string& text);

}  // namespace sm
