#pragma once
// SIP signalling of the engine on libre: the UDP and TLS transports, incoming calls
// (offer/answer, late offer, re-INVITE, INFO, BYE, CANCEL), the channel each
// call occupies, and the PBX registrations. Lives on the engine's libre
// thread only; everything it touches there is libre's or its own.
#include <re.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "telephony/engine/engine_settings.h"
#include "telephony/engine/invite_rate.h"
#include "telephony/engine/libre_ref.h"

namespace sm {

class TEventQueue;
class TEngineLog;
class TMediaEngine;
class TSipRegistrations;
class TStunProbe;
class TTlsConnectionGuard;

// Which channels' threads wait for a call, as the SIP thread reports them.
// Set on the SIP thread, read by the hunt on libre's thread.
class TChannelWaits {
 public:
  static constexpr int kSlots = 101;
  TChannelWaits();
  void Set(int chan, bool waiting);
  // A channel may be offered a call: marked waiting, or never marked.
  bool Waiting(int chan) const;
  // A call has been offered: the channel waits no more until marked again.
  void Offered(int chan);

 private:
  // -1 never marked, 0 not waiting, 1 waiting.
  std::array<std::atomic<int8_t>, kSlots> marks_;
};

class TSipSignalling {
 public:
  TSipSignalling(const TEngineSettings& settings, TMediaEngine& media, TEventQueue& events,
                 TEngineLog& log);
  ~TSipSignalling();
  TSipSignalling(const TSipSignalling&) = delete;
  TSipSignalling& operator=(const TSipSignalling&) = delete;

  // Opens the transport and starts the registrations; 0 or an errno value.
  int Start();
  uint16_t LocalPort() const { return localPort_; }
  // The TLS port bound; 0 when SIP over TLS is off (not set, or refused).
  uint16_t LocalTlsPort() const { return localTlsPort_; }
  // The channel marks the hunt follows; without them every channel that has
  // no call may be offered one.
  void SetChannelWaits(TChannelWaits* waits) { waits_ = waits; }

  void Answer(int chan);
  void Arm(int chan);
  void Drop(int chan);
  // Keys as SIP INFO (the INFO method); false when the channel has no call.
  bool SendInfoDigits(int chan, const std::string& digits);
  // Ends every call and registration; done() runs when libre has sent the
  // last requests (or after a short grace time).
  void Shutdown();
  bool ShutdownDone() const { return shutdownDone_; }

  struct TCall;

 private:
  friend struct TCallHandlers;
  void OnInvite(const sip_msg* msg);
  bool OnRequest(const sip_msg* msg);
  int OpenTransports();
  // TLS beside UDP on the same addresses. A refusal (bad file, port in
  // use) leaves TLS off with one log line; UDP serves on.
  void OpenTlsTransports(std::vector<struct sa> addrs);
  struct sa MediaAddress(const sip_msg* msg) const;
  // The channel for a new call: round-robin over the waiting channels that
  // have no call; -1 when there is none.
  int HuntChannel() const;
  // The calls from this source address (its IP, any port) that are not
  // acknowledged yet: offered, or answered and waiting for the ACK.
  int UnacknowledgedFrom(const struct sa& source) const;
  // Refuses a new INVITE beyond the limits per source address (logged and
  // answered); false when it may be taken.
  bool RefuseOverLimit(const sip_msg* msg, const std::string& from);
  int BuildSdp(TCall& c, const std::vector<int>& codecs, bool savp = false);
  // The media encryption of an offer received (the first INVITE or a
  // re-INVITE): sets the call's keys and our a=crypto, or logs why the
  // offer is refused (what names the request) and returns false.
  bool AgreeEncryption(TCall& c, const std::string& what);
  // Our own offer (an INVITE without SDP): adds our a=crypto when the mode
  // and the transport call for it; false (logged) when the call cannot be
  // taken.
  bool OfferEncryption(TCall& c, const std::string& what);
  // The caller's key from its answer to our offer; false when the answer
  // leaves a call that must be encrypted without keys.
  bool TakeAnsweredKeys(TCall& c);
  // Ends an offered call that is not taken: 488 Not Acceptable Here.
  void RefuseOffer(TCall& c, const sip_msg* msg);
  bool ChooseMedia(TCall& c, bool answerSide);
  void StartMedia(TCall& c);
  void EndCall(TCall& c, bool reportIdle);
  void SendNextInfo(TCall& c);
  void PushError(int chan, int code);
  void Log(int level, const std::string& text);

  TEngineSettings settings_;
  TMediaEngine& media_;
  TEventQueue& events_;
  TEngineLog& log_;
  TReRef<dnsc> dnsc_;
  TReRef<sip> sip_;
  TReRef<sipsess_sock> sock_;
  TReRef<sip_lsnr> lsnr_;
  struct sa sipAddr_ {};      // the named address, or the default source address
  struct sa sdpAddr_ {};      // media address when no better one is known
  bool listenAll_ = false;    // SIP_ADDRESS empty: every local address serves
  bool publicMedia_ = false;  // a public or STUN address goes into every SDP
  std::string listenText_;    // the addresses served, for the log
  uint16_t localPort_ = 0;
  TReRef<tls> tls_;
  uint16_t localTlsPort_ = 0;
  std::unique_ptr<TTlsConnectionGuard> tlsGuard_;
  std::vector<std::unique_ptr<TCall>> calls_;
  std::unique_ptr<TSipRegistrations> regs_;
  std::unique_ptr<TStunProbe> stun_;
  bool shutdownDone_ = false;
  TChannelWaits* waits_ = nullptr;
  int nextHunt_ = 0;  // where the next hunt starts
  TInviteRate inviteRate_{0};
  // New INVITEs held back over the per-address limit (by Call-ID) and when
  // first seen (ms, monotonic); kept at most kMaxHeldBack.
  std::unordered_map<std::string, uint64_t> heldBack_;
  static constexpr size_t kMaxHeldBack = 1024;
  static constexpr uint64_t kHoldBackMs = 2000;
  static constexpr uint64_t kHeldBackForgetMs = 32000;
};

}  // namespace sm
