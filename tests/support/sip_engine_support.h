/*
 * Test helpers for driving the engine and checking what it reports. A TRecorder serves as the
 * engine's event handler: each callback becomes a TEv record, stored under a lock, with waiters
 * woken and an optional hook run afterwards. TPump calls ProcessGTAPIEvent on its own thread, so
 * the recorder's callbacks and hook run there, not on the test thread. The remaining functions
 * prepare the surroundings: they configure a loopback engine, pick loopback ports and RTP ranges,
 * create per-process temp directories, fill sipp scenario templates and run sipp under a time
 * limit.
 */
#pragma once
// Test support for the libre SIP engine: an event recorder that pumps the
// engine like the SIP thread does, free ports, and sipp runs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telephony/engine/libre_sip_engine.h"
#include "telephony/gtsip_api.h"

namespace sm::test {

// One record for every kind of event; the meaning of the generic fields depends on the kind: a is
// the IP port for "offered" and the resource type for "audio", b is the status or error code,
// value is the byte offset or the registration time.
struct TEv {
  TEv(std::string k, int c) : kind(std::move(k)), chan(c) {}
  std::string kind;  // offered connected idle down up audio noaudio error reg done
  int chan = -1;
  int a = 0, b = 0;
  int64_t value = 0;
  char key = 0;
  uint32_t ticks = 0;
  std::string caller, callee, dest, via, ip;
};

// Records every event; onEvent runs on the pump thread, where the SIP
// thread's handlers would run, and may call the engine.
class TRecorder : public TGTSIPEvents {
 public:
  void SetOnEvent(std::function<void(const TEv&)> fn) {
    std::lock_guard<std::mutex> g(lock_);
    onEvent_ = std::move(fn);
  }

  void OnCallOffered(int chan, const std::string& caller, const std::string& callee,
                     const std::string& destAddr, const std::string& viaAddr,
                     const std::string& ipAddr, int ipPort) override {
    TEv e{"offered", chan};
    e.caller = caller;
    e.callee = callee;
    e.dest = destAddr;
    e.via = viaAddr;
    e.ip = ipAddr;
    e.a = ipPort;
    Add(e);
  }
  void OnCallConnected(int chan) override { Add({"connected", chan}); }
  void OnCallIdle(int chan) override { Add({"idle", chan}); }
  void OnDTMFKeyDown(int chan, uint16_t key, uint32_t ticks) override {
    TEv e{"down", chan};
    e.key = static_cast<char>(key);
    e.ticks = ticks;
    Add(e);
  }
  void OnDTMFKeyUp(int chan, uint16_t key, uint32_t ticks) override {
    TEv e{"up", chan};
    e.key = static_cast<char>(key);
    e.ticks = ticks;
    Add(e);
  }
  void OnAudioStatusEx(int chan, int resType, int statusCode, int64_t byteOffset) override {
    TEv e{"audio", chan};
    e.a = resType;
    e.b = statusCode;
    e.value = byteOffset;
    Add(e);
  }
  void OnRecvNoAudio(int chan, int) override { Add({"noaudio", chan}); }
  void OnRecvError(int chan, int errCode) override {
    TEv e{"error", chan};
    e.b = errCode;
    Add(e);
  }
  void OnRecvRegStatus(int accountId, int status, int64_t t) override {
    TEv e{"reg", accountId};
    e.b = status;
    e.value = t;
    Add(e);
  }
  void OnDTMFDone(int chan) override { Add({"done", chan}); }

  std::vector<TEv> Events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  // Filters a copy from Events, so the lock is not held while matching.
  std::vector<TEv> OfKind(const std::string& kind) {
    std::vector<TEv> out;
    for (auto& e : Events())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  // Waits until pred holds for the events so far.
  bool WaitFor(const std::function<bool(const std::vector<TEv>&)>& pred, int ms = 10000) {
    std::unique_lock<std::mutex> g(lock_);
    // pred runs with lock_ held, so it must not call Events, OfKind or anything else that locks
    // the recorder, or it deadlocks; it is rechecked on every Add until it holds or ms elapse.
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(events_); });
  }
  bool WaitKind(const std::string& kind, size_t count = 1, int ms = 10000) {
    return WaitFor(
        [&](const std::vector<TEv>& ev) {
          size_t n = 0;
          // Adding the bool counts the events of that kind.
          for (auto& e : ev) n += e.kind == kind;
          return n >= count;
        },
        ms);
  }

 private:
  // The hook is copied under the lock and called after releasing it, so it may call back into the
  // recorder or the engine; waiters are woken before it runs, so they can see the event before the
  // hook finishes.
  void Add(const TEv& e) {
    std::function<void(const TEv&)> fn;
    {
      std::lock_guard<std::mutex> g(lock_);
      events_.push_back(e);
      fn = onEvent_;
    }
    cv_.notify_all();
    if (fn) fn(e);
  }
  std::function<void(const TEv&)> onEvent_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<TEv> events_;
};

// Pumps the engine's events every 5 ms on its own thread.
class TPump {
 public:
  explicit TPump(TGTSIPAPI& engine) : engine_(engine) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        engine_.ProcessGTAPIEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // One last pass after the stop flag, so events queued before Stop are still delivered.
      engine_.ProcessGTAPIEvent();
    });
  }
  ~TPump() { Stop(); }
  // Safe to call twice (the destructor calls it again): after the first join, joinable is false.
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  TGTSIPAPI& engine_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port of the socket type (SOCK_DGRAM, SOCK_STREAM) nobody uses right
// now on the loopback (even, for RTP).
// 127.0.0.1 at port.
inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Binding to port 0 lets the kernel choose the port, which is read back with getsockname; the
// socket is closed at once, so another process could take the port before the test binds it. When
// even is set, odd ports and ports of 65000 and above are rejected and the search retries; after
// 50 failed attempts the result is 0.
inline uint16_t FreePort(int type, bool even = false) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    uint16_t p = ntohs(a.sin_port);
    if (!even || (p % 2 == 0 && p < 65000)) return p;
  }
  return 0;
}

inline uint16_t FreeUdpPort(bool even = false) {
  return FreePort(SOCK_DGRAM, even);
}

// A random even RTP range of 100 ports, so that parallel tests rarely meet
// (and an engine skips busy ports anyway).
inline int RtpRangeStart() {
  static std::mt19937 gen{std::random_device{}()};
  // Gives an even start from 20000 to 49998; with the +99 end in ConfigureLoopback, the range
  // never passes 50097.
  return 20000 + 2 * static_cast<int>(gen() % 15000);
}

inline std::filesystem::path TempDir(const std::string& name) {
  // Slashes in test names become underscores, so the name yields one directory level.
  std::string flat = name;
  for (char& c : flat)
    if (c == '/') c = '_';
  auto dir = std::filesystem::temp_directory_path() /
             ("sip_engine_" + flat + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The scenario template with each @NAME@ replaced.
inline std::filesystem::path Scenario(const std::filesystem::path& dir, const std::string& name,
                                      const std::map<std::string, std::string>& vars) {
  std::string text =
      ReadBytes(std::filesystem::path(SOLMERAD_SOURCE_DIR) / "tests/e2e/sipp" / (name + ".xml"));
  for (const auto& [k, v] : vars) {
    std::string tag = "@" + k + "@";
    // Replaces every occurrence of the tag, starting each search from the beginning of the text.
    for (size_t p; (p = text.find(tag)) != std::string::npos;) text.replace(p, tag.size(), v);
  }
  // The counter gives each filled copy of the same template its own file name.
  static std::atomic<int> serial{0};
  auto out = dir / (name + "_" + std::to_string(serial++) + ".xml");
  WriteBytes(out, text);
  return out;
}

// Runs sipp and returns its exit status (0: every call succeeded).
inline int RunSipp(const std::string& args, const std::filesystem::path& logDir,
                   int timeoutSec = 60) {
  static std::atomic<int> serial{0};
  auto log = logDir / ("sipp_" + std::to_string(serial++) + ".log");
  // sipp's own -timeout is 5 s shorter than the outer timeout (60 gives 55 s), so sipp normally
  // stops by itself and writes its log before timeout kills it.
  std::string cmd = "timeout " + std::to_string(timeoutSec) + " sipp " + args +
                    " -nostdin -timeout " + std::to_string(timeoutSec - 5) + "s > " + log.string() +
                    " 2>&1";
  int rc = std::system(cmd.c_str());
  if (rc != 0)
    std::fprintf(stderr, "sipp failed (%d): %s\n%s\n", rc, cmd.c_str(), ReadBytes(log).c_str());
  // A run ended by a signal gives -1; otherwise the exit code, which is timeout's own code when it
  // ended sipp.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// An engine on loopback with an ephemeral SIP port.
inline void ConfigureLoopback(TLibreSipEngine& e, int channels = 4) {
  e.PrepareServer();
  e.CFGSetValue("gtsrv.sip.server.model", "1");
  e.CFGSetValue("gtsrv.sip.ip.address", "127.0.0.1");
  // Port 0 asks for an ephemeral SIP port.
  e.CFGSetValue("gtsrv.sip.ip.port", "0");
  int start = RtpRangeStart();
  e.CFGSetValue("gtsrv.sip.rtpstartrange", std::to_string(start));
  e.CFGSetValue("gtsrv.sip.rtpendrange", std::to_string(start + 99));
  e.CFGSetValue("gtsrv.sip.boardnum.per.server", "1");
  // Spans are channels/4 rounded up, with 4 channels per span, or channels itself when fewer than
  // 4: 3 gives 1 span of 3, 4 gives 1 of 4, 6 gives 2 of 4.
  e.CFGSetValue("gtsrv.sip.spannum.per.board", std::to_string((channels + 3) / 4));
  e.CFGSetValue("gtsrv.sip.channum.per.span", channels < 4 ? std::to_string(channels) : "4");
  // RTP static payload types in order of preference: PCMU, PCMA, GSM.
  e.CFGSetValue("gtsrv.sip.prefered.codec", "0,8,3");
  e.CFGSetValue("gtsrv.sip.dtmf.method", "2");
}

}  // namespace sm::test
