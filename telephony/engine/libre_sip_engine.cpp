#include "telephony/engine/libre_sip_engine.h"

#include <re.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "telephony/engine/media_engine.h"
#include "telephony/engine/sip_signalling.h"

namespace sm {

namespace {

constexpr int kLibreMaxFds = 16384;  // libre indexes its handlers by fd number
constexpr uint64_t kShutdownGraceMs = 1500;
constexpr uint64_t kShutdownPollMs = 20;

std::once_flag gLibreInit;
int gLibreInitResult = 0;

// Why the SIP transport could not be opened, as an engine error code.
int StartFailure(int err) {
  switch (err) {
    case EADDRINUSE:
      return GT_ERR_SIP_PORT_IN_USE;
    case EADDRNOTAVAIL:
      return GT_ERR_SIP_ADDRESS_NOT_LOCAL;
    case EINVAL:
    case EAFNOSUPPORT:
      return GT_ERR_SIP_ADDRESS_INVALID;
    default:
      return GT_ERR_SERVER_START_FAILED;
  }
}

}  // namespace

// What lives on libre's thread for one run of the engine.
struct TEngineLoop {
  TLibreSipEngine* engine = nullptr;
  int wakeFd = -1;
  std::unique_ptr<TSipSignalling> sip;
  struct tmr stopTimer {};
  uint64_t stopWaitedMs = 0;
};

namespace {
// Waits until libre has sent the last BYEs and unregistrations, or the
// grace time is over, then ends the loop.
void CheckShutdown(void* arg) {
  auto* st = static_cast<TEngineLoop*>(arg);
  st->stopWaitedMs += kShutdownPollMs;
  if ((st->sip && st->sip->ShutdownDone()) || st->stopWaitedMs >= kShutdownGraceMs) {
    re_cancel();
    return;
  }
  tmr_start(&st->stopTimer, kShutdownPollMs, &CheckShutdown, st);
}
}  // namespace

TLibreSipEngine::TLibreSipEngine() : waits_(std::make_unique<TChannelWaits>()) {}

TLibreSipEngine::~TLibreSipEngine() {
  StopServer();
}

void TLibreSipEngine::SetEventHandler(TGTSIPEvents* events) {
  handler_ = events;
}
void TLibreSipEngine::SetRtpPacketHook(TRtpPacketHook* hook) {
  hook_ = hook;
}

int TLibreSipEngine::PrepareServer() {
  return 0;
}

int TLibreSipEngine::CFGSetValue(const std::string& key, const std::string& value) {
  if (key.empty()) return GT_ERR_INVALID_ARG;
  config_.Set(key, value);
  return 0;
}

std::string TLibreSipEngine::GetConfigValue(const std::string& key) {
  return config_.Get(key);
}

int TLibreSipEngine::GetChannelCount() {
  // An engine that is not listening has no channel to offer.
  return running_.load() ? channels_.load() : 0;
}

void TLibreSipEngine::SetChannelWaiting(int chan, bool waiting) {
  waits_->Set(chan, waiting);
}

std::string TLibreSipEngine::EngineVersion() {
  return "Solmerad SIP engine 1.0 (libre, spandsp)";
}

void TLibreSipEngine::ProcessGTAPIEvent() {
  events_.Deliver(handler_);
}

std::vector<uint32_t> TLibreSipEngine::TakeTickIntervals() {
  if (!media_) return {};
  media_->RecordTickIntervals(true);
  return media_->TakeTickIntervals();
}

int TLibreSipEngine::StartServer() {
  if (running_.load()) return GT_ERR_SERVER_START_FAILED;
  std::call_once(gLibreInit, [] { gLibreInitResult = libre_init(); });
  if (gLibreInitResult) return GT_ERR_SERVER_START_FAILED;

  settings_ = config_.Resolve();
  log_.Configure(settings_.logLevel, settings_.logFile);
  log_.Write(LOG_CALLS, "StartServer: " + EngineVersion());
  for (const char* key : {"gtsrv.sip.ip.address",
                          "gtsrv.sip.ip.port",
                          "gtsrv.sip.rtpstartrange",
                          "gtsrv.sip.rtpendrange",
                          "gtsrv.sip.prefered.codec",
                          "gtsrv.sip.dtmf.method",
                          "gtsrv.sip.spannum.per.board",
                          "gtsrv.sip.channum.per.span",
                          "gtsrv.sip.jb.min.delay",
                          "gtsrv.sip.jb.max.delay",
                          "gtsrv.sip.no.audio.duration",
                          "gtsrv.sip.stun.server",
                          "gtsrv.sip.public.ip.in.rtp",
                          "gtsrv.sip.use.nat.addr",
                          "gtsrv.sip.reg.client.num",
                          "gtsrv.sip.tls.port",
                          "gtsrv.sip.tls.cert",
                          "gtsrv.sip.tls.key",
                          "gtsrv.sip.tls.ca",
                          "gtsrv.sip.srtp.mode",
                          "gtsrv.sip.max.unacked.per.source",
                          "gtsrv.sip.invite.rate.per.source",
                          "gtsrv.sip.ack.timeout.ms"})
    log_.Write(LOG_DETAIL, "config " + LoggableSetting(key, config_.Get(key)));
  if (settings_.srtpModeUnknown)
    log_.Write(LOG_ERRORS, "media encryption mode \"" + config_.Get("gtsrv.sip.srtp.mode") +
                               "\" is not off, optional or mandatory: taken as optional");
  for (const TRegAccount& a : settings_.accounts)
    log_.Write(LOG_DETAIL, "config account " + std::to_string(a.number) + ": " + a.userName + "@" +
                               a.domain + " proxy " + a.proxy + " expire " +
                               std::to_string(a.expire) +
                               (a.doRegister ? " register" : " no register"));

  TMediaConfig mc;
  mc.dtmfMethod = settings_.dtmfMethod;
  mc.jbMinFrames = settings_.jbMinFrames;
  mc.jbMaxFrames = settings_.jbMaxFrames;
  mc.noAudioMs = settings_.noAudioMs;
  mc.useNatAddress = settings_.useNatAddress;
  mc.hook = settings_.rtpHook ? hook_ : nullptr;
  media_ = std::make_unique<TMediaEngine>(settings_.channels, mc, events_, log_);
  if (media_->Start() != 0) {
    log_.Write(LOG_ERRORS, "media thread failed to start");
    media_.reset();
    return GT_ERR_SERVER_START_FAILED;
  }

  std::promise<int> started;
  std::future<int> result = started.get_future();
  running_.store(true);
  loop_ = std::thread([this, &started] { RunLoop(&started); });
  int err = result.get();
  if (err) {
    running_.store(false);
    loop_.join();
    media_->Stop();
    media_.reset();
    const int code = StartFailure(err);
    log_.Write(LOG_ERRORS, std::string("StartServer failed: ") + EngineErrorName(code) + " (" +
                               std::strerror(err) + ")");
    return code;
  }
  channels_.store(settings_.channels);
  return 0;
}

void TLibreSipEngine::RunLoop(std::promise<int>* started) {
  int err = re_thread_init();
  if (!err) err = fd_setsize(kLibreMaxFds);
  TEngineLoop st;
  st.engine = this;
  tmr_init(&st.stopTimer);
  if (!err) {
    st.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (st.wakeFd < 0) err = errno;
  }
  if (!err)
    err = fd_listen(
        st.wakeFd, FD_READ,
        [](int, void* arg) {
          auto* s = static_cast<TEngineLoop*>(arg);
          uint64_t n;
          while (::read(s->wakeFd, &n, sizeof n) > 0) {
          }
          s->engine->DrainOps();
        },
        &st);
  if (!err) {
    st.sip = std::make_unique<TSipSignalling>(settings_, *media_, events_, log_);
    st.sip->SetChannelWaits(waits_.get());
    err = st.sip->Start();
    sipPort_.store(st.sip->LocalPort());
    sipTlsPort_.store(st.sip->LocalTlsPort());
  }
  if (!err) {
    std::lock_guard<std::mutex> g(opLock_);
    loopState_ = &st;
  }
  started->set_value(err);
  if (!err) re_main(nullptr);

  {
    std::lock_guard<std::mutex> g(opLock_);
    loopState_ = nullptr;
    ops_.clear();
    wakePending_ = false;
  }
  tmr_cancel(&st.stopTimer);
  st.sip.reset();
  if (st.wakeFd >= 0) {
    fd_close(st.wakeFd);
    ::close(st.wakeFd);
  }
  re_thread_close();
}

bool TLibreSipEngine::Post(std::function<void(TSipSignalling&)> fn) {
  return PostLoop([fn = std::move(fn)](TEngineLoop& st) {
    if (st.sip) fn(*st.sip);
  });
}

bool TLibreSipEngine::PostLoop(std::function<void(TEngineLoop&)> fn) {
  std::lock_guard<std::mutex> g(opLock_);
  if (!loopState_) return false;
  ops_.push_back(std::move(fn));
  if (!wakePending_) {
    wakePending_ = true;
    uint64_t one = 1;
    if (::write(loopState_->wakeFd, &one, sizeof one) != sizeof one) wakePending_ = false;
  }
  return true;
}

void TLibreSipEngine::DrainOps() {
  for (;;) {
    std::deque<std::function<void(TEngineLoop&)>> batch;
    TEngineLoop* st = nullptr;
    {
      std::lock_guard<std::mutex> g(opLock_);
      if (ops_.empty()) {
        wakePending_ = false;
        return;
      }
      batch.swap(ops_);
      st = loopState_;
    }
    for (auto& fn : batch)
      if (st) fn(*st);
  }
}

int TLibreSipEngine::ValidChannel(int chan) const {
  if (!running_.load()) return GT_ERR_SETUP_CALL_FAILED;
  if (chan < 0 || chan >= channels_.load()) return GT_ERR_CHANNEL_INVALID;
  return 0;
}

int TLibreSipEngine::AnswerCall(int chan) {
  if (int e = ValidChannel(chan)) return e;
  return Post([chan](TSipSignalling& s) { s.Answer(chan); }) ? 0 : GT_ERR_SETUP_CALL_FAILED;
}

int TLibreSipEngine::ArmConnectedChannel(int chan) {
  if (int e = ValidChannel(chan)) return e;
  return Post([chan](TSipSignalling& s) { s.Arm(chan); }) ? 0 : GT_ERR_SETUP_CALL_FAILED;
}

int TLibreSipEngine::DropCall(int chan) {
  if (int e = ValidChannel(chan)) return e;
  return Post([chan](TSipSignalling& s) { s.Drop(chan); }) ? 0 : GT_ERR_SETUP_CALL_FAILED;
}

int TLibreSipEngine::PlayAudio(int chan, const std::string& path, int64_t startOffset) {
  if (int e = ValidChannel(chan)) return e;
  if (path.empty()) return GT_ERR_INVALID_FILE_NAME;
  TMediaEngine* media = media_.get();
  return Post([media, chan, path, startOffset](TSipSignalling&) {
    media->Channel(chan).Play(path, startOffset);
  })
             ? 0
             : GT_ERR_SETUP_CALL_FAILED;
}

int TLibreSipEngine::RecordAudio(int chan, const std::string& path, int64_t startOffset) {
  if (int e = ValidChannel(chan)) return e;
  if (path.empty()) return GT_ERR_INVALID_FILE_NAME;
  TMediaEngine* media = media_.get();
  return Post([media, chan, path, startOffset](TSipSignalling&) {
    media->Channel(chan).Record(path, startOffset);
  })
             ? 0
             : GT_ERR_SETUP_CALL_FAILED;
}

int TLibreSipEngine::SendStopAudio(int chan) {
  if (int e = ValidChannel(chan)) return e;
  TMediaEngine* media = media_.get();
  return Post([media, chan](TSipSignalling&) { media->Channel(chan).StopAudio(); })
             ? 0
             : GT_ERR_SETUP_CALL_FAILED;
}

int TLibreSipEngine::SendDTMF(int chan, const std::string& digits) {
  if (int e = ValidChannel(chan)) return e;
  TMediaEngine* media = media_.get();
  const bool byInfo = settings_.dtmfMethod == DTMF_SIP_INFO;
  TEventQueue* events = &events_;
  return Post([media, chan, digits, byInfo, events](TSipSignalling& s) {
    bool ok =
        byInfo ? s.SendInfoDigits(chan, digits) : media->Channel(chan).SendDigits(digits) == 0;
    if (!ok) {
      TEngineEvent e;
      e.kind = TEngineEvent::Error;
      e.chan = chan;
      e.b = GT_ERR_PLAY_DTMF_STR_FAILED;
      events->Push(std::move(e));
    }
  })
             ? 0
             : GT_ERR_SETUP_CALL_FAILED;
}

int TLibreSipEngine::StopServer() {
  if (!running_.load()) return 0;
  log_.Write(LOG_CALLS, "StopServer");
  PostLoop([](TEngineLoop& st) {
    if (st.sip) st.sip->Shutdown();
    tmr_start(&st.stopTimer, kShutdownPollMs, &CheckShutdown, &st);
  });
  if (loop_.joinable()) loop_.join();
  if (media_) media_->Stop();
  running_.store(false);
  return 0;
}

int TLibreSipEngine::ReleaseServer() {
  StopServer();
  media_.reset();
  return 0;
}

}  // namespace sm
