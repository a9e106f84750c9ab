// Calls while the status page is busy: the whole server on a demo
// installation, 8 sipp callers at a time, each hearing a long welcome that
// the server sends in 20 ms frames. Three phases of N seconds (default
// 15): quiet (the baseline), about 1000 requests a second over
// "/status.json", "/metrics" and "/", and the same plus slow-loris clients
// that trickle a request head one byte every few seconds. Prints per phase
// the interval between the audio frames at the callers (median, p99, max),
// the requests done and how they were answered, and the server's CPU; then
// the ratios of the loaded phases' intervals to the quiet one's. Target:
// p99 ratios under 1.2 (the calls do not notice the page).
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telephony/engine/rtp_packet.h"
#include "tests/support/files.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"
#include "tests/support/sip_engine_support.h"
#include "util/file_descriptor.h"

using namespace sm;
using namespace sm::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 8;
constexpr int kRequestsPerSecond = 1000;
constexpr int kClientThreads = 4;
constexpr int kSlowLoris = 12;
// A slow-loris client sends one more byte of its request head this often.
constexpr auto kTrickle = 2s;

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// A caller's media port. For every audio frame the server sends it keeps
// the kernel's time stamp of the frame's arrival (on the loopback: when the
// server sent it) and the time this thread read it. The time read alone
// would blur the server's pacing with the bench's own scheduling, since the
// clients hammering the page run on the same two cores.
class TStampedPeer {
 public:
  struct TArrival {
    int64_t StampUs;  // the kernel's, CLOCK_REALTIME
    int64_t ReadUs;   // steady clock
  };

  TStampedPeer() : Fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    for (int attempt = 0; attempt < 50 && Port_ == 0; ++attempt) {
      const uint16_t port = FreeUdpPort(true);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      if (::bind(Fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) Port_ = port;
    }
    const int on = 1;
    setsockopt(Fd_.Get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const timeval tv{0, 100000};
    setsockopt(Fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Thread_ = std::thread([this] { Receive(); });
  }
  ~TStampedPeer() {
    Stop_ = true;
    Thread_.join();
  }
  TStampedPeer(const TStampedPeer&) = delete;
  TStampedPeer& operator=(const TStampedPeer&) = delete;

  uint16_t Port() const { return Port_; }
  std::vector<TArrival> Arrivals() {
    std::lock_guard lock(Lock_);
    return Arrivals_;
  }
  bool Heard() {
    std::lock_guard lock(Lock_);
    return !Arrivals_.empty();
  }

 private:
  void Receive() {
    uint8_t buffer[2048];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    while (!Stop_) {
      iovec io{buffer, sizeof buffer};
      msghdr message{};
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(Fd_.Get(), &message, 0);
      if (n <= 0) continue;
      const int64_t readUs = SteadyUs();
      TRtpHeader header;
      if (!ParseRtp(buffer, static_cast<size_t>(n), header) || header.pt != 0) continue;
      int64_t stampUs = -1;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        stampUs = stamp.tv_sec * 1000000LL + stamp.tv_nsec / 1000;
      }
      std::lock_guard lock(Lock_);
      Arrivals_.push_back({stampUs < 0 ? readUs : stampUs, readUs});
    }
  }

  TFd Fd_;
  uint16_t Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::mutex Lock_;
  std::vector<TArrival> Arrivals_;  // Lock_
  std::thread Thread_;
};

struct TSpread {
  double Median = 0, P99 = 0, Max = 0;  // ms
};

TSpread SpreadMs(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.5), at(0.99), ms.back()};
}

// What a client thread's requests got.
struct TRequestTally {
  uint64_t Ok = 0, Refused = 0, Other = 0, Failed = 0;
  std::vector<double> Ms;  // each request's time, connect to answer
  uint64_t Done() const { return Ok + Refused + Other + Failed; }
  void Add(const TRequestTally& other) {
    Ok += other.Ok;
    Refused += other.Refused;
    Other += other.Other;
    Failed += other.Failed;
    Ms.insert(Ms.end(), other.Ms.begin(), other.Ms.end());
  }
};

// Requests at a steady pace, a new connection each, round the three paths.
// A thread that falls behind does not burst to catch up.
void Requests(int port, int perSecond, Clock::duration offset, const std::atomic<bool>& stop,
              TRequestTally& tally) {
  static const char* const kPaths[] = {"/status.json", "/metrics", "/"};
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(2);
  client.set_write_timeout(2);
  const auto period = std::chrono::nanoseconds(1000000000LL / perSecond);
  auto next = Clock::now() + offset;
  for (size_t i = 0; !stop.load(); ++i) {
    std::this_thread::sleep_until(next);
    next += period;
    const auto start = Clock::now();
    if (start > next + 50ms) next = start;
    const httplib::Result result = client.Get(kPaths[i % 3]);
    tally.Ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!result)
      ++tally.Failed;
    else if (result->status == 200)
      ++tally.Ok;
    else if (result->status == 503)
      ++tally.Refused;
    else
      ++tally.Other;
  }
}

struct TLorisTally {
  uint64_t Connections = 0, Refused = 0, Cut = 0, Failed = 0;
  double HeldSeconds = 0;  // over the cut connections
};

// A connection to the page, or -1 when none came within two seconds.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  if (poll(&p, 1, 2000) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
      error != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A slow-loris client: sends a request line and a header's first bytes,
// then one byte every kTrickle, and connects again when the server
// answers (503) or cuts it off.
void SlowLoris(int port, const std::atomic<bool>& stop, TLorisTally& tally) {
  while (!stop.load()) {
    TFd fd(Connect(port));
    if (!fd.Open()) {
      ++tally.Failed;
      std::this_thread::sleep_for(100ms);
      continue;
    }
    ++tally.Connections;
    const auto opened = Clock::now();
    const std::string head = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    (void)!send(fd.Get(), head.data(), head.size(), MSG_NOSIGNAL);
    auto nextByte = opened + kTrickle;
    while (!stop.load()) {
      pollfd p{fd.Get(), POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char answer[64] = {};
        const ssize_t n = recv(fd.Get(), answer, sizeof answer - 1, 0);
        if (n > 0 && std::strstr(answer, " 503 ")) {
          ++tally.Refused;
        } else {
          ++tally.Cut;
          tally.HeldSeconds += std::chrono::duration<double>(Clock::now() - opened).count();
        }
        break;
      }
      if (Clock::now() >= nextByte) {
        nextByte += kTrickle;
        if (send(fd.Get(), "a", 1, MSG_NOSIGNAL) != 1) {
          ++tally.Cut;
          tally.HeldSeconds += std::chrono::duration<double>(Clock::now() - opened).count();
          break;
        }
      }
    }
    if (!stop.load()) std::this_thread::sleep_for(100ms);
  }
}

enum class TTraffic { None, Requests, RequestsAndSlowLoris };

struct TBench {
  fs::path Dir;
  uint16_t SipPort = 0;
  int WebPort = 0;
  pid_t Pid = 0;
  int Seconds = 15;
};

struct TPhaseResult {
  int Heard = 0;     // calls whose audio arrived
  int Finished = 0;  // sipp runs that ended well
  size_t Frames = 0;
  TSpread Stamped, Read;
  double CpuPercent = 0;
  TRequestTally Requests;
  double RequestSeconds = 0;
  TLorisTally Loris;
};

// How many of the page's channels are idle, -1 when it does not answer.
int IdleChannels(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(2);
  const httplib::Result result = client.Get("/status.json");
  if (!result || result->status != 200) return -1;
  int idle = 0;
  const std::string& body = result->body;
  for (size_t at = body.find("\"state\":\"idle\""); at != std::string::npos;
       at = body.find("\"state\":\"idle\"", at + 1))
    ++idle;
  return idle;
}

TPhaseResult RunPhase(const TBench& bench, TTraffic traffic) {
  TPhaseResult out;
  // Callers hang up on their own after the measured stretch, the welcome
  // outlasting them: each hears one unbroken stream of frames.
  const int holdMs = (bench.Seconds + 4) * 1000;
  std::vector<std::unique_ptr<TStampedPeer>> peers;
  std::vector<int> rcs(kCalls, -1);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    peers.push_back(std::make_unique<TStampedPeer>());
    const fs::path scenario = Scenario(bench.Dir, "server_dialogue_caller",
                                       {{"FROM", std::to_string(4711 + i)},
                                        {"TO", "500"},
                                        {"MEDIA_PORT", std::to_string(peers.back()->Port())},
                                        {"HOLD_MS", std::to_string(holdMs)}});
    calls.emplace_back([&bench, &rcs, i, scenario] {
      rcs[i] = RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(bench.SipPort) +
                           " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -m 1",
                       bench.Dir, bench.Seconds + 40);
    });
  }
  WaitUntil(
      [&] {
        return std::all_of(peers.begin(), peers.end(), [](auto& peer) { return peer->Heard(); });
      },
      20s);
  // Each call's first second (the call's set-up) stays out of the figures.
  std::this_thread::sleep_for(1s);

  std::atomic<bool> stop{false};
  std::vector<TRequestTally> tallies(kClientThreads);
  std::vector<TLorisTally> loris(kSlowLoris);
  std::vector<std::thread> clients;
  if (traffic != TTraffic::None) {
    const auto spacing = std::chrono::nanoseconds(1000000000LL / kRequestsPerSecond);
    for (int i = 0; i < kClientThreads; ++i)
      clients.emplace_back(Requests, bench.WebPort, kRequestsPerSecond / kClientThreads,
                           spacing * i, std::cref(stop), std::ref(tallies[i]));
  }
  if (traffic == TTraffic::RequestsAndSlowLoris)
    for (int i = 0; i < kSlowLoris; ++i)
      clients.emplace_back(SlowLoris, bench.WebPort, std::cref(stop), std::ref(loris[i]));
  const auto trafficStart = Clock::now();
  const int64_t from = SteadyUs();
  const double cpu0 = ProcessCpuSeconds(bench.Pid);
  std::this_thread::sleep_for(std::chrono::seconds(bench.Seconds));
  const int64_t to = SteadyUs();
  const double cpu1 = ProcessCpuSeconds(bench.Pid);
  stop = true;
  for (std::thread& client : clients) client.join();
  out.RequestSeconds = std::chrono::duration<double>(Clock::now() - trafficStart).count();
  for (std::thread& call : calls) call.join();

  out.CpuPercent = 100 * (cpu1 - cpu0) / (static_cast<double>(to - from) / 1e6);
  for (const TRequestTally& tally : tallies) out.Requests.Add(tally);
  for (const TLorisTally& tally : loris) {
    out.Loris.Connections += tally.Connections;
    out.Loris.Refused += tally.Refused;
    out.Loris.Cut += tally.Cut;
    out.Loris.Failed += tally.Failed;
    out.Loris.HeldSeconds += tally.HeldSeconds;
  }
  std::vector<double> stamped, read;
  for (int i = 0; i < kCalls; ++i) {
    out.Finished += rcs[i] == 0;
    const std::vector<TStampedPeer::TArrival> arrivals = peers[i]->Arrivals();
    out.Heard += !arrivals.empty();
    for (size_t n = 0; n < arrivals.size(); ++n) {
      if (arrivals[n].ReadUs < from || arrivals[n].ReadUs > to) continue;
      ++out.Frames;
      if (n == 0 || arrivals[n - 1].ReadUs < from) continue;
      stamped.push_back(static_cast<double>(arrivals[n].StampUs - arrivals[n - 1].StampUs) / 1000);
      read.push_back(static_cast<double>(arrivals[n].ReadUs - arrivals[n - 1].ReadUs) / 1000);
    }
  }
  out.Stamped = SpreadMs(std::move(stamped));
  out.Read = SpreadMs(std::move(read));
  // The next phase starts with every channel free again.
  WaitUntil([&] { return IdleChannels(bench.WebPort) == kCalls; }, 30s);
  std::this_thread::sleep_for(1s);
  return out;
}

void Print(const char* name, const TPhaseResult& r, int seconds) {
  std::printf(
      "%-8s calls %d/%d (sipp ok %d), frames %zu/%d; interval med %.2f p99 %.2f max %.2f ms "
      "(as read: %.2f / %.2f / %.2f); server CPU %.1f %%\n",
      name, r.Heard, kCalls, r.Finished, r.Frames, kCalls * seconds * 50, r.Stamped.Median,
      r.Stamped.P99, r.Stamped.Max, r.Read.Median, r.Read.P99, r.Read.Max, r.CpuPercent);
  const TRequestTally& q = r.Requests;
  if (q.Done() == 0) return;
  const TSpread ms = SpreadMs(q.Ms);
  std::printf(
      "%-8s page %.0f req/s: 200 %llu, 503 %llu, other %llu, failed %llu; "
      "response med %.2f p99 %.2f max %.1f ms\n",
      "", static_cast<double>(q.Done()) / r.RequestSeconds, static_cast<unsigned long long>(q.Ok),
      static_cast<unsigned long long>(q.Refused), static_cast<unsigned long long>(q.Other),
      static_cast<unsigned long long>(q.Failed), ms.Median, ms.P99, ms.Max);
  const TLorisTally& l = r.Loris;
  if (l.Connections == 0) return;
  std::printf(
      "%-8s slow-loris x%d: %llu connections, %llu answered 503, %llu cut after %.1f s "
      "on average, %llu connects failed\n",
      "", kSlowLoris, static_cast<unsigned long long>(l.Connections),
      static_cast<unsigned long long>(l.Refused), static_cast<unsigned long long>(l.Cut),
      l.Cut ? l.HeldSeconds / static_cast<double>(l.Cut) : 0.0,
      static_cast<unsigned long long>(l.Failed));
}

double Ratio(double a, double b) {
  return b > 0 ? a / b : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 15;
  class TempDir dir;  // the class, not the folder helper of the same name
  const fs::path base = dir / "install";

  // A demo installation on kCalls channels with its own SIP port, RTP range
  // and status page port, and a welcome longer than any call here.
  CopyDemoConfiguration(base);
  WritePromptSet(base);
  WriteAll(base / "Prompts/WELCOME.mlw", SyntheticPrompt("WELCOME", 8000 * (seconds + 10)));
  TBench bench;
  bench.Dir = dir.Path();
  bench.Seconds = seconds;
  bench.SipPort = FreeUdpPort();
  bench.WebPort = FreePort(SOCK_STREAM);
  std::string ini = ReadAll(base / "DB/SM6.INI");
  const auto edit = [&](const std::string& key, const std::string& value) {
    const size_t at = ini.find("\r\n" + key + "=");
    if (at == std::string::npos) return false;
    const size_t end = ini.find("\r\n", at + 2);
    ini.replace(at, end - at, "\r\n" + key + "=" + value);
    return true;
  };
  const int rtpStart = RtpRangeStart();
  // PORT=8086 is the status page's, in its section of the demo INI.
  if (!edit("SIP_PORT", std::to_string(bench.SipPort)) ||
      !edit("RTP_START", std::to_string(rtpStart)) ||
      !edit("RTP_END", std::to_string(rtpStart + 200)) || !edit("SIP_ADDRESS", "127.0.0.1") ||
      !edit("CHANNELS", std::to_string(kCalls)) ||
      ini.find("\r\nPORT=8086\r\n") == std::string::npos) {
    std::printf("the demo SM6.INI lacks a line this bench sets\n");
    return 1;
  }
  const size_t webPort = ini.find("\r\nPORT=8086\r\n");
  ini.replace(webPort, 11, "\r\nPORT=" + std::to_string(bench.WebPort));
  WriteAll(base / "DB/SM6.INI", ini);

  ChildProcess server({SOLMERAD_BINARY, "--base", base.string()}, (dir / "server.out").string());
  if (!WaitUntil(
          [&] { return ReadAll(base / "Logs/SIP.log").find("SIP Channels:") != std::string::npos; },
          60s) ||
      !WaitUntil([&] { return IdleChannels(bench.WebPort) == kCalls; }, 30s)) {
    std::printf("the server or its status page did not start:\n%s\n",
                ReadAll(base / "Logs/Main.log").c_str());
    return 1;
  }
  bench.Pid = server.Pid();
  std::this_thread::sleep_for(3s);

  std::printf(
      "%d calls per phase, %d s measured (each call's first second left out); "
      "interval = between audio frames at the caller, kernel time stamps\n",
      kCalls, seconds);
  const TPhaseResult quiet = RunPhase(bench, TTraffic::None);
  Print("quiet", quiet, seconds);
  const TPhaseResult load = RunPhase(bench, TTraffic::Requests);
  Print("load", load, seconds);
  const TPhaseResult hostile = RunPhase(bench, TTraffic::RequestsAndSlowLoris);
  Print("hostile", hostile, seconds);

  const double loadP99 = Ratio(load.Stamped.P99, quiet.Stamped.P99);
  const double hostileP99 = Ratio(hostile.Stamped.P99, quiet.Stamped.P99);
  std::printf("ratio    p99 interval load/quiet %.2f, hostile/quiet %.2f; median %.2f, %.2f\n",
              loadP99, hostileP99, Ratio(load.Stamped.Median, quiet.Stamped.Median),
              Ratio(hostile.Stamped.Median, quiet.Stamped.Median));
  bool whole = true;
  for (const TPhaseResult* r : {&quiet, &load, &hostile})
    whole = whole && r->Heard == kCalls && r->Finished == kCalls;
  const bool met = whole && loadP99 > 0 && loadP99 < 1.2 && hostileP99 > 0 && hostileP99 < 1.2;
  std::printf("target (every call whole, p99 ratios under 1.2): %s\n", met ? "met" : "NOT met");

  server.Signal(SIGTERM);
  const int exitCode = server.Wait(90s);
  if (exitCode != 0) std::printf("the server's exit on SIGTERM: %d\n", exitCode);
  return met && exitCode == 0 ? 0 : 1;
}
