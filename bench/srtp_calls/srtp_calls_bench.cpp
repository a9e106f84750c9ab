// Encrypted against plain calls on one engine: 101 baresip phones call over
// UDP with plain RTP, then 101 call over TLS with SDES-keyed SRTP, each
// saying N seconds (default 20) of audio of its own while the engine
// records it and plays a prompt back. For each phase: calls answered and
// how many carried SRTP (the engine's "media to" lines), recordings that are
// an exact stretch of what their phone said, the engine's CPU time per
// call-second while all calls were up (and over the whole phase, call
// set-up and TLS handshakes included), and the media thread's send interval
// beside the host timer's. Then SRTP's CPU and p99 against plain. The
// phones are processes of their own on the same machine; their CPU and the
// machine's load are printed too, since on a small machine they compete
// with the engine.
#include <sys/resource.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "bench/media_timing.h"
#include "tests/support/baresip.h"
#include "tests/support/sip_engine_support.h"
#include "tests/support/tls_files.h"

using namespace sm;
using namespace sm::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using sm::bench::CpuSeconds;
using sm::bench::TTimerBaseline;

namespace {

constexpr int kCalls = 101;
constexpr size_t kSecond = 8000;
// Phones are started this far apart: baresip's start-up (and its TLS
// handshake) is not free on a small machine.
constexpr auto kDialGap = std::chrono::milliseconds(50);

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The machine's busy and total CPU time so far (all cores, in ticks).
std::pair<double, double> MachineTicks() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  in >> cpu;
  double total = 0, idle = 0, value = 0;
  for (int field = 0; field < 8 && in >> value; ++field) {
    total += value;
    if (field == 3 || field == 4) idle += value;  // idle, iowait
  }
  return {total - idle, total};
}

struct TIntervals {
  double median = 0, p99 = 0, max = 0;
  size_t ticks = 0;
};

TIntervals Summarize(std::vector<uint32_t> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double p) {
    return us.empty() ? 0.0 : us[std::min(us.size() - 1, size_t(p * us.size()))] / 1000.0;
  };
  return {at(0.5), at(0.99), at(1.0), us.size()};
}

// G.711 mu-law expanded to 16-bit linear.
int16_t MuLawToLinear(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A phone's voice: noise of its own as mu-law, written as the 8 kHz 16-bit
// WAV baresip reads. Returns the mu-law the engine should receive: baresip
// encodes the WAV again, and minus zero (0x7F) comes back as plus zero.
std::string WriteVoice(const fs::path& wav, int seconds, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string said(static_cast<size_t>(seconds) * kSecond, '\0');
  std::string pcm;
  pcm.reserve(said.size() * 2);
  for (char& c : said) {
    c = static_cast<char>(gen());
    PutLe(pcm, static_cast<uint16_t>(MuLawToLinear(static_cast<uint8_t>(c))), 2);
    if (c == '\x7F') c = '\xFF';
  }
  std::string file = "RIFF";
  PutLe(file, static_cast<uint32_t>(36 + pcm.size()), 4);
  file += "WAVEfmt ";
  PutLe(file, 16, 4);
  PutLe(file, 1, 2);  // PCM
  PutLe(file, 1, 2);  // mono
  PutLe(file, 8000, 4);
  PutLe(file, 16000, 4);
  PutLe(file, 2, 2);
  PutLe(file, 16, 2);
  file += "data";
  PutLe(file, static_cast<uint32_t>(pcm.size()), 4);
  WriteBytes(wav, file + pcm);
  return said;
}

struct TStamped {
  Clock::time_point at;
  TEv ev;
};

// The engine's events with the time each came, for the phase's windows.
class TTimeline {
 public:
  void Add(const TEv& e) {
    {
      std::lock_guard<std::mutex> g(lock_);
      events_.push_back({Clock::now(), e});
    }
    cv_.notify_all();
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(lock_);
    return events_.size();
  }
  std::vector<TStamped> Since(size_t from) {
    std::lock_guard<std::mutex> g(lock_);
    return {events_.begin() + static_cast<std::ptrdiff_t>(std::min(from, events_.size())),
            events_.end()};
  }
  size_t Count(size_t from, const std::string& kind) {
    std::lock_guard<std::mutex> g(lock_);
    return CountLocked(from, kind);
  }
  // Waits until at least n events of kind came since from.
  bool WaitCount(size_t from, const std::string& kind, size_t n, Clock::time_point deadline) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_until(g, deadline, [&] { return CountLocked(from, kind) >= n; });
  }

 private:
  size_t CountLocked(size_t from, const std::string& kind) const {
    size_t n = 0;
    for (size_t i = from; i < events_.size(); ++i) n += events_[i].ev.kind == kind;
    return n;
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<TStamped> events_;
};

struct TPhase {
  const char* name;
  const char* accountParams;
  bool tls;
};

struct TPhaseResult {
  size_t answered = 0, mediaLines = 0, srtpLines = 0;
  int exact = 0, longEnough = 0, trailingSilence = 0, killed = 0;
  bool windowValid = false;
  double windowSec = 0, windowCpu = 0, windowCalls = 0, phonesCpu = 0, machineBusy = 0;
  double phaseCpu = 0, callSeconds = 0, wallSec = 0;
  TIntervals send, host;
  double CpuPerCallSecond() const {
    return windowValid ? windowCpu * 1000.0 / (windowCalls * windowSec)
                       : phaseCpu * 1000.0 / std::max(callSeconds, 1.0);
  }
};

// Which phone said the recording, and whether it is exactly a stretch of
// that: found by a window from its middle, then compared whole. baresip
// sends a frame of silence after its file ends and before it hangs up:
// silence is allowed after the end of what the phone said, nowhere else.
struct TMatch {
  int phone = -1;
  bool exact = false;
  size_t voiced = 0;  // bytes of what the phone said
  size_t firstDifference = 0;
};

TMatch FindSpeaker(const std::string& got, const std::vector<std::string>& said) {
  TMatch m;
  constexpr size_t kWindow = 64;
  if (got.size() < kWindow) return m;
  const size_t mid = (got.size() - kWindow) / 2;
  const std::string_view window(got.data() + mid, kWindow);
  for (size_t p = 0; p < said.size(); ++p) {
    const size_t at = std::string_view(said[p]).find(window);
    if (at == std::string::npos || at < mid) continue;
    m.phone = static_cast<int>(p);
    const std::string_view stretch = std::string_view(said[p]).substr(at - mid, got.size());
    while (m.firstDifference < stretch.size() &&
           stretch[m.firstDifference] == got[m.firstDifference])
      ++m.firstDifference;
    m.voiced = m.firstDifference;
    if (m.firstDifference == stretch.size())
      while (m.firstDifference < got.size() && got[m.firstDifference] == '\xFF')
        ++m.firstDifference;
    m.exact = m.firstDifference == got.size();
    return m;
  }
  return m;
}

class TBench {
 public:
  TBench(int seconds, fs::path dir) : seconds_(seconds), dir_(std::move(dir)) {}

  bool Start() {
    WriteBytes(dir_ / "prompt.raw", std::string(static_cast<size_t>(seconds_ + 10) * kSecond, 'U'));
    const TTlsPair tls = WriteSelfSigned(dir_, "server");
    ConfigureLoopback(engine_, 104);  // 26 spans of 4: the engine caps at 101
    engine_.CFGSetValue("gtsrv.sip.rtpstartrange", "32000");
    engine_.CFGSetValue("gtsrv.sip.rtpendrange", "32999");
    engine_.CFGSetValue("gtsrv.sip.jb.min.delay", "5");
    engine_.CFGSetValue("gtsrv.sip.jb.max.delay", "25");
    engine_.CFGSetValue("gtsrv.log.level", "4");
    engine_.CFGSetValue("gtsrv.log.filename", LogFile().string());
    engine_.CFGSetValue("gtsrv.sip.no.audio.duration", "2000");
    // baresip offers its network address but sends from the loopback, as a
    // phone behind NAT does: the media follows the first source, as the
    // server's default does.
    engine_.CFGSetValue("gtsrv.sip.use.nat.addr", "1");
    engine_.CFGSetValue("gtsrv.sip.tls.port", "0");
    engine_.CFGSetValue("gtsrv.sip.tls.cert", tls.cert.string());
    engine_.CFGSetValue("gtsrv.sip.tls.key", tls.key.string());
    engine_.CFGSetValue("gtsrv.sip.srtp.mode", "optional");
    engine_.SetEventHandler(&rec_);
    rec_.SetOnEvent([this](const TEv& e) { OnEvent(e); });
    if (engine_.StartServer() != 0 || engine_.SipTlsPort() == 0) return false;
    std::printf("channels: %d, SIP UDP port %u, TLS port %u\n", engine_.GetChannelCount(),
                engine_.SipPort(), engine_.SipTlsPort());
    pump_ = std::make_unique<TPump>(engine_);
    return true;
  }

  void Stop() {
    engine_.StopServer();
    if (pump_) pump_->Stop();
  }

  fs::path LogFile() const { return dir_ / "GTSIP.log"; }

  TPhaseResult Run(const TPhase& phase, uint32_t seed) {
    TPhaseResult r;
    const fs::path phaseDir = dir_ / phase.name;
    std::vector<std::string> said;
    std::vector<std::unique_ptr<TBaresip>> phones;
    const std::string uri =
        phase.tls ? "sip:500@127.0.0.1:" + std::to_string(engine_.SipTlsPort()) + ";transport=tls"
                  : "sip:500@127.0.0.1:" + std::to_string(engine_.SipPort());
    {
      std::lock_guard<std::mutex> g(lock_);
      recordings_.clear();
      recordDir_ = phaseDir;
    }
    const size_t logFrom = ReadBytes(LogFile()).size();
    const size_t from = timeline_.Size();

    engine_.TakeTickIntervals();
    TTimerBaseline baseline;
    const auto phaseStart = Clock::now();
    const double cpuStart = CpuSeconds();
    // Each phone is made just before it dials: its console port is picked
    // free then, and the longer it waits the likelier another phone's media
    // takes it.
    for (int i = 0; i < kCalls; ++i) {
      const auto next = Clock::now() + kDialGap;
      const fs::path phoneDir = phaseDir / ("phone" + std::to_string(i));
      fs::create_directories(phoneDir);
      said.push_back(WriteVoice(phoneDir / "voice.wav", seconds_, seed + i));
      phones.push_back(
          std::make_unique<TBaresip>(phoneDir, phase.accountParams, phoneDir / "voice.wav"));
      phones.back()->Dial(uri);
      std::this_thread::sleep_until(next);
    }
    const auto dialled = Clock::now();

    // The steady window: from all calls up to the first hang-up.
    timeline_.WaitCount(from, "connected", kCalls, dialled + std::chrono::seconds(30));
    const auto windowStart = Clock::now();
    const double cpu0 = CpuSeconds();
    const double phones0 = PhonesCpu(phones);
    const auto machine0 = MachineTicks();
    r.windowCalls = static_cast<double>(timeline_.Count(from, "connected")) -
                    static_cast<double>(timeline_.Count(from, "idle"));
    timeline_.WaitCount(from, "idle", 1, windowStart + std::chrono::seconds(seconds_ + 30));
    r.windowSec = Seconds(Clock::now() - windowStart);
    r.windowCpu = CpuSeconds() - cpu0;
    r.phonesCpu = PhonesCpu(phones) - phones0;
    const auto machine1 = MachineTicks();
    r.machineBusy = (machine1.first - machine0.first) /
                    std::max(1.0, machine1.second - machine0.second) * 100.0;
    r.windowValid = r.windowCalls == kCalls && r.windowSec >= 2;

    // Every call answered has hung up and its recording is closed.
    const auto end = Clock::now() + std::chrono::seconds(seconds_ + 40);
    while (Clock::now() < end) {
      const size_t connected = timeline_.Count(from, "connected");
      if (timeline_.Count(from, "idle") >= connected && RecordingsClosed(from) >= connected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    r.phaseCpu = CpuSeconds() - cpuStart;
    r.wallSec = Seconds(Clock::now() - phaseStart);
    r.send = Summarize(engine_.TakeTickIntervals());
    r.host = Summarize(baseline.Stop());

    for (auto& phone : phones) phone->AskToQuit();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto& phone : phones) r.killed += phone->Quit() == 128 + SIGKILL;

    const std::vector<TStamped> events = timeline_.Since(from);
    std::map<int, Clock::time_point> up;
    for (const TStamped& s : events) {
      if (s.ev.kind == "connected") up[s.ev.chan] = s.at;
      if (s.ev.kind == "idle" && up.count(s.ev.chan)) {
        r.callSeconds += Seconds(s.at - up[s.ev.chan]);
        up.erase(s.ev.chan);
      }
    }
    r.answered = timeline_.Count(from, "connected");
    CountMedia(ReadBytes(LogFile()).substr(logFrom), r);
    CheckRecordings(said, r);
    return r;
  }

 private:
  void OnEvent(const TEv& e) {
    timeline_.Add(e);
    if (e.kind == "offered") engine_.AnswerCall(e.chan);
    if (e.kind == "connected") {
      fs::path file;
      {
        std::lock_guard<std::mutex> g(lock_);
        file = recordDir_ / ("rec" + std::to_string(recordings_.size()) + ".raw");
        recordings_.push_back(file);
      }
      engine_.RecordAudio(e.chan, file.string(), 0);
      engine_.PlayAudio(e.chan, (dir_ / "prompt.raw").string(), 0);
    }
  }

  size_t RecordingsClosed(size_t from) {
    size_t n = 0;
    for (const TStamped& s : timeline_.Since(from))
      n += s.ev.kind == "audio" && s.ev.a == RES_RECORD;
    return n;
  }

  static double PhonesCpu(const std::vector<std::unique_ptr<TBaresip>>& phones) {
    double sum = 0;
    for (const auto& phone : phones)
      if (phone->Pid() > 0) sum += ProcessCpuSeconds(phone->Pid());
    return sum;
  }

  static void CountMedia(const std::string& log, TPhaseResult& r) {
    for (size_t at = log.find("media to "); at != std::string::npos;
         at = log.find("media to ", at + 1)) {
      const size_t eol = log.find('\n', at);
      const std::string line = log.substr(at, eol == std::string::npos ? eol : eol - at);
      ++r.mediaLines;
      r.srtpLines += line.find(" SRTP AES_CM") != std::string::npos;
    }
  }

  void CheckRecordings(const std::vector<std::string>& said, TPhaseResult& r) {
    std::vector<fs::path> files;
    {
      std::lock_guard<std::mutex> g(lock_);
      files = recordings_;
    }
    std::vector<int> heard(said.size(), 0);
    for (const fs::path& file : files) {
      const std::string got = ReadBytes(file);
      const TMatch m = FindSpeaker(got, said);
      const bool longEnough = m.voiced >= static_cast<size_t>(seconds_ - 3) * kSecond;
      r.exact += m.exact;
      r.trailingSilence += m.exact && m.voiced < got.size();
      r.longEnough += m.exact && longEnough;
      if (m.phone >= 0) ++heard[m.phone];
      if (!m.exact || !longEnough)
        std::printf("  %s: %zu bytes, %s\n", file.filename().c_str(), got.size(),
                    m.phone < 0 ? "not found in what any phone said"
                    : m.exact   ? "exact but short"
                                : ("phone " + std::to_string(m.phone) + " differs at byte " +
                                 std::to_string(m.firstDifference))
                                    .c_str());
    }
    for (size_t p = 0; p < heard.size(); ++p)
      if (heard[p] > 1) std::printf("  phone %zu recorded %d times\n", p, heard[p]);
  }

  int seconds_;
  fs::path dir_;
  TLibreSipEngine engine_;
  TRecorder rec_;
  TTimeline timeline_;
  std::unique_ptr<TPump> pump_;
  std::mutex lock_;
  fs::path recordDir_;
  std::vector<fs::path> recordings_;
};

void Print(const char* name, int seconds, const TPhaseResult& r) {
  std::printf("== %s\n", name);
  std::printf("calls answered: %zu of %d; media lines %zu, SRTP %zu\n", r.answered, kCalls,
              r.mediaLines, r.srtpLines);
  std::printf(
      "recordings an exact stretch of what the phone said: %d of %d, %d of them at least %d s; "
      "%d end in the silence the phone sent after its voice\n",
      r.exact, kCalls, r.longEnough, seconds - 3, r.trailingSilence);
  if (r.windowValid)
    std::printf("engine CPU with all %d calls up: %.3f s over %.1f s, %.3f ms per call-second\n",
                kCalls, r.windowCpu, r.windowSec, r.CpuPerCallSecond());
  else
    std::printf("no window with all calls up (%.0f up, %.1f s): the whole phase's CPU is used\n",
                r.windowCalls, r.windowSec);
  std::printf(
      "engine CPU over the whole phase: %.3f s for %.0f call-seconds, %.3f ms per "
      "call-second\n",
      r.phaseCpu, r.callSeconds, r.phaseCpu * 1000.0 / std::max(r.callSeconds, 1.0));
  std::printf("phones' CPU in the window: %.3f s; machine busy %.0f%% of its cores\n", r.phonesCpu,
              r.machineBusy);
  std::printf("send interval ms: median %.3f, p99 %.3f, max %.3f (%zu ticks)\n", r.send.median,
              r.send.p99, r.send.max, r.send.ticks);
  std::printf("host timer baseline ms: median %.3f, p99 %.3f, max %.3f (%zu ticks)\n",
              r.host.median, r.host.p99, r.host.max, r.host.ticks);
  std::printf("phase time %.1f s; phones killed at the end: %d\n", r.wallSec, r.killed);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  if (!TBaresip::Installed()) {
    std::fprintf(stderr, "baresip is not installed (scripts/setup)\n");
    return 1;
  }
  const auto start = Clock::now();
  const fs::path dir = TempDir("srtp_calls_bench");
  TBench bench(seconds, dir);
  if (!bench.Start()) {
    std::fprintf(stderr, "engine did not start with TLS\n");
    return 1;
  }
  const TPhase plainPhase{"plain", "", false};
  const TPhase srtpPhase{"srtp", ";mediaenc=srtp-mand", true};
  const TPhaseResult plain = bench.Run(plainPhase, 1000);
  Print("plain RTP over UDP", seconds, plain);
  const TPhaseResult srtp = bench.Run(srtpPhase, 2000);
  Print("SRTP over TLS", seconds, srtp);
  bench.Stop();

  const std::string log = ReadBytes(bench.LogFile());
  const bool keyLogged = log.find("inline:") != std::string::npos;
  const double cpuRatio = srtp.CpuPerCallSecond() / plain.CpuPerCallSecond();
  const double p99Delta = srtp.send.p99 - plain.send.p99;
  std::printf("== SRTP against plain\n");
  std::printf("CPU per call-second: %.2f times plain (target: under 2)%s\n", cpuRatio,
              cpuRatio < 2 ? "" : "   (above 2)");
  std::printf("whole phase CPU per call-second: %.2f times plain\n",
              (srtp.phaseCpu / std::max(srtp.callSeconds, 1.0)) /
                  (plain.phaseCpu / std::max(plain.callSeconds, 1.0)));
  std::printf("send interval p99: %+.3f ms against plain (target: within 1 ms)%s\n", p99Delta,
              std::abs(p99Delta) <= 1 ? "" : "   (outside)");
  std::printf("host timer p99: %+.3f ms against the plain phase's\n",
              srtp.host.p99 - plain.host.p99);
  std::printf("engine log %zu bytes%s\n", log.size(), keyLogged ? "; AN SRTP KEY IS IN IT" : "");
  std::printf("run time %.1f s\n", Seconds(Clock::now() - start));

  const bool ok = plain.answered == kCalls && srtp.answered == kCalls && plain.srtpLines == 0 &&
                  srtp.srtpLines == srtp.mediaLines && srtp.srtpLines >= kCalls &&
                  plain.longEnough == kCalls && srtp.longEnough == kCalls && !keyLogged;
  if (ok)
    fs::remove_all(dir);
  else
    std::printf("files kept in %s\n", dir.c_str());
  return ok ? 0 : 2;
}
