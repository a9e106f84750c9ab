// 101 simultaneous calls from one sipp: each streams N seconds of audio
// (default 60) that the engine records, while the engine plays a file to
// it. The engine logs at level 4 (the server's default) into a log that
// starts just below its size limit, as a site's log does after a while, so
// that log writes and the log's trimming fall inside the run. Prints calls
// answered, recorded against sent bytes per call, the media thread's send
// interval (median, p99, max) beside the host timer's over the same time,
// the engine's CPU time per call-second, its memory, and what its log says
// of dropped log lines and of play reads that came too late.
#include <sys/resource.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <regex>

#include "bench/media_timing.h"
#include "tests/support/sip_engine_support.h"
#include "util/log_writer.h"

using namespace sm;
using namespace sm::test;

using sm::bench::CpuSeconds;
using sm::bench::TTimerBaseline;

namespace {}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
  const int calls = 101;
  auto dir = TempDir("bench");
  const size_t streamBytes = static_cast<size_t>(seconds) * 8000;
  std::string stream(streamBytes, '\0');
  std::mt19937 gen(5);
  for (auto& c : stream) c = static_cast<char>(gen());
  WriteBytes(dir / "stream.raw", stream);
  WriteBytes(dir / "prompt.raw", std::string(streamBytes, '\x55'));

  TLibreSipEngine engine;
  TRecorder rec;
  ConfigureLoopback(engine, 104);  // 26 spans of 4: the engine caps at 101
  engine.CFGSetValue("gtsrv.sip.rtpstartrange", "30000");
  engine.CFGSetValue("gtsrv.sip.rtpendrange", "30999");
  engine.CFGSetValue("gtsrv.sip.jb.min.delay", "5");
  engine.CFGSetValue("gtsrv.sip.jb.max.delay", "25");
  const auto logFile = dir / "GTSIP.log";
  {
    std::string filler;
    while (filler.size() < kLogLimit - 20000) filler += "12/13/2026 0:00:00 AM:filler line\r\n";
    WriteBytes(logFile, filler);
  }
  engine.CFGSetValue("gtsrv.log.level", "4");
  engine.CFGSetValue("gtsrv.log.filename", logFile.string());
  engine.CFGSetValue("gtsrv.sip.no.audio.duration", "2000");
  engine.SetEventHandler(&rec);
  std::mutex lock;
  rec.SetOnEvent([&](const TEv& e) {
    if (e.kind == "offered") engine.AnswerCall(e.chan);
    if (e.kind == "connected") {
      engine.RecordAudio(e.chan, (dir / ("rec" + std::to_string(e.chan) + ".raw")).string(), 0);
      engine.PlayAudio(e.chan, (dir / "prompt.raw").string(), 0);
    }
  });
  if (engine.StartServer() != 0) {
    std::fprintf(stderr, "engine did not start\n");
    return 1;
  }
  std::printf("channels: %d\n", engine.GetChannelCount());
  TPump pump(engine);
  engine.TakeTickIntervals();  // starts recording the intervals

  // Each caller talks a moment after the answer, as callers do: the
  // recording starts when the call is connected.
  const std::string media = "  <pause milliseconds=\"500\"/>\n  <nop><action><exec rtp_stream=\"" +
                            (dir / "stream.raw").string() +
                            ",1,0\"/></action></nop>\n  <pause milliseconds=\"" +
                            std::to_string(seconds * 1000 + 1500) + "\"/>\n";
  auto sc = Scenario(
      dir, "sip_engine_caller",
      {{"CODEC", "0"}, {"TELPT", "101"}, {"MPORT", "[rtpstream_audio_port]"}, {"MEDIA", media}});
  TTimerBaseline baseline;
  const double cpu0 = CpuSeconds();
  const int rc = RunSipp("-sf " + sc.string() + " 127.0.0.1:" + std::to_string(engine.SipPort()) +
                             " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) +
                             " -mi 127.0.0.1 -m " + std::to_string(calls) + " -l " +
                             std::to_string(calls) + " -r " + std::to_string(calls) + " -rp 1000",
                         dir, seconds + 60);
  rec.WaitKind("idle", calls, 20000);
  const double cpu = CpuSeconds() - cpu0;
  std::vector<uint32_t> iv = engine.TakeTickIntervals();
  std::vector<uint32_t> base = baseline.Stop();
  engine.StopServer();
  pump.Stop();

  const auto connected = rec.OfKind("connected").size();
  int complete = 0;
  int64_t minRec = INT64_MAX, maxRec = 0;
  for (const TEv& e : rec.OfKind("audio")) {
    if (e.a != RES_RECORD) continue;
    minRec = std::min(minRec, e.value);
    maxRec = std::max(maxRec, e.value);
    std::string got = ReadBytes(dir / ("rec" + std::to_string(e.chan) + ".raw"));
    complete += got == stream;
    if (got != stream) {
      size_t same = 0;
      while (same < got.size() && same < stream.size() && got[same] == stream[same]) ++same;
      const bool tail = got.size() < stream.size() &&
                        stream.compare(stream.size() - got.size(), got.size(), got) == 0;
      std::printf("call on channel %d: %zu bytes, first difference at %zu%s\n", e.chan, got.size(),
                  same, tail ? " (only its beginning is missing)" : "");
    }
  }
  auto pct = [](std::vector<uint32_t>& v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(p * v.size()))] / 1000.0;
  };
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("sipp exit status: %d\n", rc);
  std::printf("calls answered: %zu of %d\n", connected, calls);
  std::printf("recorded bytes per call: min %lld, max %lld, sent %zu\n",
              static_cast<long long>(minRec), static_cast<long long>(maxRec), streamBytes);
  std::printf("recordings identical to the sent audio: %d of %d\n", complete, calls);
  std::printf("send interval ms: median %.3f, p99 %.3f, max %.3f (%zu ticks)\n", pct(iv, 0.5),
              pct(iv, 0.99), pct(iv, 1.0), iv.size());
  std::printf("host timer baseline ms: median %.3f, p99 %.3f, max %.3f (%zu ticks)\n",
              pct(base, 0.5), pct(base, 0.99), pct(base, 1.0), base.size());
  std::printf("send interval p99 above the host timer's: %.3f ms (target: within 1 ms)\n",
              pct(iv, 0.99) - pct(base, 0.99));
  const std::string log = ReadBytes(logFile);
  long long dropped = 0, underruns = 0;
  const std::regex droppedRe("(\\d+) engine log lines dropped"),
      underrunRe("play underruns (\\d+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), droppedRe);
       it != std::sregex_iterator(); ++it)
    dropped += std::stoll((*it)[1]);
  for (auto it = std::sregex_iterator(log.begin(), log.end(), underrunRe);
       it != std::sregex_iterator(); ++it)
    underruns += std::stoll((*it)[1]);
  std::printf(
      "engine log: %zu bytes after trimming, %lld lines dropped; play frames read too late: %lld\n",
      log.size(), dropped, underruns);
  std::printf("engine CPU: %.3f s total, %.3f ms per call-second\n", cpu,
              cpu * 1000.0 / (calls * seconds));
  std::printf("max RSS: %ld MB\n", ru.ru_maxrss / 1024);
  std::filesystem::remove_all(dir);
  return connected == static_cast<size_t>(calls) && complete == calls ? 0 : 2;
}
