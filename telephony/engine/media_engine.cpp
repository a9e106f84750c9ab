#include "telephony/engine/media_engine.h"

#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "telephony/engine/engine_log.h"
#include "util/date_time.h"

namespace sm {

namespace {
constexpr uint32_t kTimerId = 0xFFFF0000u;
constexpr uint32_t kWakeId = 0xFFFF0001u;
constexpr long kFrameNs = 20'000'000;
constexpr int kMaxCatchUpFrames = 5;

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
}  // namespace

TMediaEngine::TMediaEngine(int channels, const TMediaConfig& cfg, TEventQueue& events,
                           TEngineLog& log)
    : log_(log) {
  for (int i = 0; i < channels; ++i)
    channels_.push_back(std::make_unique<TMediaChannel>(i, cfg, events, log, &files_));
}

TMediaEngine::~TMediaEngine() {
  Stop();
}

int TMediaEngine::Start() {
  epfd_ = epoll_create1(EPOLL_CLOEXEC);
  timerfd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  wakefd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epfd_ < 0 || timerfd_ < 0 || wakefd_ < 0) return errno ? errno : EIO;
  itimerspec its{};
  its.it_interval.tv_nsec = kFrameNs;
  its.it_value.tv_nsec = kFrameNs;
  if (timerfd_settime(timerfd_, 0, &its, nullptr) != 0) return errno;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = kTimerId;
  epoll_ctl(epfd_, EPOLL_CTL_ADD, timerfd_, &ev);
  ev.data.u32 = kWakeId;
  epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
  thread_ = std::thread([this] { Run(); });
  return 0;
}

void TMediaEngine::Stop() {
  if (thread_.joinable()) {
    stop_.store(true);
    uint64_t one = 1;
    (void)!::write(wakefd_, &one, sizeof one);
    thread_.join();
  }
  for (int i = 0; i < Channels(); ++i) CloseChannel(i);
  for (int* fd : {&epfd_, &timerfd_, &wakefd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  log_.Flush();
}

uint16_t TMediaEngine::OpenChannel(int chan, in_addr_t bindIp, int portMin, int portMax) {
  CloseChannel(chan);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int rcv = 256 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  int first = portMin + (portMin & 1);
  int count = (portMax - first) / 2 + 1;
  uint16_t port = 0;
  if (count > 0) {
    std::lock_guard<std::mutex> g(portLock_);
    for (int i = 0; i < count && !port; ++i) {
      portCursor_ = (portCursor_ + 1) % count;
      int p = first + 2 * portCursor_;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = bindIp;
      a.sin_port = htons(static_cast<uint16_t>(p));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        port = static_cast<uint16_t>(p);
    }
  }
  if (!port) {
    ::close(fd);
    log_.Write(LOG_ERRORS, "Chan[" + std::to_string(chan) + "] no free RTP port in " +
                               std::to_string(portMin) + "-" + std::to_string(portMax));
    return 0;
  }
  Channel(chan).Attach(fd, port);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = static_cast<uint32_t>(chan);
  if (epfd_ >= 0) epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
  return port;
}

void TMediaEngine::CloseChannel(int chan) {
  if (chan < 0 || chan >= Channels()) return;
  int fd = Channel(chan).Detach();
  if (fd < 0) return;
  if (epfd_ >= 0) epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
}

std::vector<uint32_t> TMediaEngine::TakeTickIntervals() {
  std::lock_guard<std::mutex> g(intervalLock_);
  return std::exchange(intervals_, {});
}

void TMediaEngine::Run() {
  // Audio pacing must not wait behind ordinary work on a busy host: take a
  // modest real-time priority where the system allows it (otherwise the
  // thread stays as it is).
  sched_param sp{};
  sp.sched_priority = 10;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0)
    log_.Write(LOG_DETAIL, "media thread runs without real-time priority");
  epoll_event events[64];
  uint64_t lastTickUs = 0;
  while (!stop_.load()) {
    int n = epoll_wait(epfd_, events, 64, 1000);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const uint32_t id = events[i].data.u32;
      if (id == kWakeId) continue;
      if (id == kTimerId) {
        uint64_t expirations = 0;
        if (::read(timerfd_, &expirations, sizeof expirations) != sizeof expirations) continue;
        if (recordIntervals_.load(std::memory_order_relaxed)) {
          uint64_t now = MonotonicUs();
          if (lastTickUs) {
            std::lock_guard<std::mutex> g(intervalLock_);
            intervals_.push_back(static_cast<uint32_t>(now - lastTickUs));
          }
          lastTickUs = now;
        }
        // Behind schedule: send the frames that are due, so that the
        // caller's stream keeps its rate, but never a long burst.
        int frames = static_cast<int>(std::min<uint64_t>(expirations, kMaxCatchUpFrames));
        const uint32_t nowMs = TickCount();
        for (auto& c : channels_) c->Tick(nowMs, frames);
        continue;
      }
      if (id < channels_.size()) channels_[id]->Receive(TickCount());
    }
  }
}

}  // namespace sm
