#pragma once
// TLibreSipEngine: the server's SIP engine, on libre.
//
//   auto engine = std::make_unique<TLibreSipEngine>();
//   engine->SetEventHandler(&handlers);      // the SIP thread's handlers
//   engine->SetRtpPacketHook(&hook);         // optional
//   engine->PrepareServer();
//   engine->CFGSetValue("gtsrv.sip.ip.port", "5060"); ...
//   engine->StartServer();
//   ... ProcessGTAPIEvent() from the SIP thread's loop ...
//   engine->StopServer(); engine->ReleaseServer();
//
// Three threads: the caller's (the SIP thread: operations and event
// delivery), libre's loop (SIP signalling and registrations) and the media
// thread (RTP, paced on CLOCK_MONOTONIC). Operations are queued to libre's
// loop under a lock with a single wake-up; events come back through a
// locked queue that ProcessGTAPIEvent drains.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telephony/engine/engine_log.h"
#include "telephony/engine/engine_settings.h"
#include "telephony/engine/event_queue.h"
#include "telephony/gtsip_api.h"

namespace sm {

class TChannelWaits;
class TSipSignalling;
class TMediaEngine;
struct TEngineLoop;

class TLibreSipEngine final : public TGTSIPAPI {
 public:
  TLibreSipEngine();
  ~TLibreSipEngine() override;

  void SetEventHandler(TGTSIPEvents* events) override;
  void SetRtpPacketHook(TRtpPacketHook* hook) override;

  int PrepareServer() override;
  int CFGSetValue(const std::string& key, const std::string& value) override;
  std::string GetConfigValue(const std::string& key) override;
  int StartServer() override;
  int GetChannelCount() override;
  void ProcessGTAPIEvent() override;

  void SetChannelWaiting(int chan, bool waiting) override;
  int AnswerCall(int chan) override;
  int ArmConnectedChannel(int chan) override;
  int DropCall(int chan) override;
  int PlayAudio(int chan, const std::string& path, int64_t startOffset) override;
  int RecordAudio(int chan, const std::string& path, int64_t startOffset) override;
  int SendStopAudio(int chan) override;
  int SendDTMF(int chan, const std::string& digits) override;

  int StopServer() override;
  int ReleaseServer() override;
  std::string EngineVersion() override;

  // The SIP port actually bound (useful with "gtsrv.sip.ip.port" 0).
  uint16_t SipPort() const { return sipPort_.load(); }
  // The SIP over TLS port bound ("gtsrv.sip.tls.port" 0: any free one); 0
  // when TLS is off or was refused.
  uint16_t SipTlsPort() const { return sipTlsPort_.load(); }
  // Media thread timer intervals in microseconds since the last call
  // (recording starts at the first call).
  std::vector<uint32_t> TakeTickIntervals();

 private:
  int ValidChannel(int chan) const;
  // Runs fn on libre's thread, in the order posted.
  bool Post(std::function<void(TSipSignalling&)> fn);
  bool PostLoop(std::function<void(TEngineLoop&)> fn);
  void RunLoop(std::promise<int>* started);
  void DrainOps();

  TSipConfigStore config_;
  TEngineSettings settings_;
  TEngineLog log_;
  TEventQueue events_;
  std::unique_ptr<TChannelWaits> waits_;
  TGTSIPEvents* handler_ = nullptr;
  TRtpPacketHook* hook_ = nullptr;
  std::unique_ptr<TMediaEngine> media_;
  std::thread loop_;
  std::atomic<bool> running_{false};
  std::atomic<int> channels_{0};
  std::atomic<uint16_t> sipPort_{0};
  std::atomic<uint16_t> sipTlsPort_{0};

  std::mutex opLock_;
  std::deque<std::function<void(TEngineLoop&)>> ops_;
  bool wakePending_ = false;
  TEngineLoop* loopState_ = nullptr;  // set while libre's loop runs
};

}  // namespace sm
