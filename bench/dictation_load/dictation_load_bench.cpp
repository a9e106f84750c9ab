// The whole server under a full house: 100 channels, 100 simultaneous sipp
// callers, each logs in, speaks N seconds (default 60) of one known file
// made by sox and ends the job with 9. Prints how many jobs were filed,
// whether every recording is one exact stretch of the file running to its
// end (no byte lost or changed), the server's CPU per call-second and in
// per cent of one core beside its idle CPU measured first in the same run,
// and its peak memory. Target: 100 of 100 jobs, no byte lost, under 25 % of
// one core.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/installation.h"
#include "tests/support/job_audio.h"
#include "tests/support/process.h"
#include "tests/support/sip_engine_support.h"

using namespace sm;
using namespace sm::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kCallers = 100;

// A line of /proc/<pid>/status, such as "VmHWM".
std::string StatusLine(pid_t pid, const std::string& key) {
  const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find(key + ":");
  if (at == std::string::npos) return "?";
  const size_t end = status.find('\n', at);
  std::string value = status.substr(at + key.size() + 1, end - at - key.size() - 1);
  value.erase(0, value.find_first_not_of(" \t"));
  return value;
}

std::string Edit(std::string text, const std::string& pattern, const std::string& value) {
  return std::regex_replace(text, std::regex(pattern), value);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  class TempDir dir;  // the class, not the folder helper of the same name
  const fs::path base = dir / "install";

  // A demo installation answering on 100 channels, its own ports.
  CopyDemoConfiguration(base);
  WritePromptSet(base);
  const uint16_t sipPort = FreeUdpPort();
  std::string ini = ReadAll(base / "DB/SM6.INI");
  ini = Edit(ini, "SIP_PORT=\\d+", "SIP_PORT=" + std::to_string(sipPort));
  const int rtpStart = RtpRangeStart();
  ini = Edit(ini, "RTP_START=\\d+", "RTP_START=" + std::to_string(rtpStart));
  ini = Edit(ini, "RTP_END=\\d+", "RTP_END=" + std::to_string(rtpStart + 1000));
  ini = Edit(ini, "SIP_ADDRESS=[^\\r\\n]*", "SIP_ADDRESS=127.0.0.1");
  ini = Edit(ini, "CHANNELS=\\d+", "CHANNELS=" + std::to_string(kCallers));
  WriteAll(base / "DB/SM6.INI", ini);

  // The known file: a little more than the callers speak.
  const std::string audio = SoxDictation(dir.Path(), seconds + 2, "load");
  if (audio.empty()) {
    std::printf("sox made no audio\n");
    return 1;
  }

  ChildProcess server({SOLMERAD_BINARY, "--base", base.string()}, (dir / "server.out").string());
  if (!WaitUntil(
          [&] { return ReadAll(base / "Logs/SIP.log").find("SIP Channels:") != std::string::npos; },
          60s)) {
    std::printf("the server did not start:\n%s\n", ReadAll(base / "Logs/Main.log").c_str());
    return 1;
  }
  // The bench author, imported as a site would import him.
  WriteAll(dir / "bench.csv", "1234,,Dr Bench Load,MAIN,,1\n");
  fs::create_directories(base / "Public/AuthorImport");
  fs::rename(dir / "bench.csv", base / "Public/AuthorImport/bench.csv");
  if (!WaitUntil(
          [&] {
            return ReadAll(base / "Logs/authors.log").find(":Imported 1 Authors") !=
                   std::string::npos;
          },
          60s)) {
    std::printf("the author was not imported\n");
    return 1;
  }

  // Baseline: the idle server over ten seconds.
  const pid_t pid = server.Pid();
  double cpu0 = ProcessCpuSeconds(pid);
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(10s);
  const double idleCpu = ProcessCpuSeconds(pid) - cpu0;
  const double idleWall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::string scenario =
      ReadAll(fs::path(SOLMERAD_SOURCE_DIR) / "bench/dictation_load/load_caller.xml");
  scenario = Edit(scenario, "@AUTHOR@", "1234");
  scenario = Edit(scenario, "@AUDIO@", (dir / "load.ul").string());
  scenario = Edit(scenario, "@SPEAK_MS@", std::to_string((seconds + 2) * 1000 + 500));
  WriteAll(dir / "load_caller.xml", scenario);

  cpu0 = ProcessCpuSeconds(pid);
  t0 = std::chrono::steady_clock::now();
  const int rc = RunSipp("-sf " + (dir / "load_caller.xml").string() +
                             " 127.0.0.1:" + std::to_string(sipPort) + " -i 127.0.0.1 -p " +
                             std::to_string(FreeUdpPort()) + " -mp " +
                             std::to_string(FreeUdpPort(true)) + " -m " + std::to_string(kCallers) +
                             " -l " + std::to_string(kCallers) + " -r 20 -rp 1000",
                         dir.Path(), seconds + 120);
  const double loadWall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double loadCpu = ProcessCpuSeconds(pid) - cpu0;
  const std::string peakRss = StatusLine(pid, "VmHWM");

  // Every job as filed, each against the known file: in Current as the
  // channels leave them, or already taken into the job store.
  auto filedJobs = [&] {
    std::vector<fs::path> files = JobFiles(base / "Current");
    for (const fs::path& stored : JobFiles(base / "Jobs")) files.push_back(stored);
    return files;
  };
  WaitUntil([&] { return filedJobs().size() >= kCallers; }, 30s);
  int filed = 0, whole = 0, readable = 0;
  uint64_t recorded = 0, missing = 0;
  for (const fs::path& path : filedJobs()) {
    ++filed;
    const TJobFile job = ReadJobFile(path);
    if (!job.Read || job.Job.Status != "W") continue;
    ++readable;
    recorded += job.Data.size();
    // From where its recording began, a job holds the rest of the file.
    const auto spans = SpansIn(job.Data, audio);
    if (spans && spans->size() == 1) {
      missing += audio.size() - spans->front().End();
      if (spans->front().End() == audio.size()) ++whole;
    } else {
      std::printf("  %s holds audio that was not sent in one piece\n", path.filename().c_str());
    }
  }
  const double callSeconds = kCallers * loadWall;
  std::printf("callers %d, sipp exit %d, %.1f s\n", kCallers, rc, loadWall);
  std::printf("jobs filed %d/%d, read as waiting jobs %d, one exact span to the end %d/%d\n", filed,
              kCallers, readable, whole, kCallers);
  std::printf(
      "recorded %.1f s per job on average; bytes sent after a recording began that "
      "it lacks: %llu\n",
      readable ? static_cast<double>(recorded) / readable / 8000 : 0.0,
      static_cast<unsigned long long>(missing));
  std::printf("server CPU idle: %.2f %% of one core (baseline)\n", 100 * idleCpu / idleWall);
  std::printf("server CPU under load: %.2f %% of one core, %.3f ms per call-second, %.1fx idle\n",
              100 * loadCpu / loadWall, 1000 * loadCpu / callSeconds,
              idleCpu > 0 ? (loadCpu / loadWall) / (idleCpu / idleWall) : 0.0);
  std::printf("server peak RSS: %s\n", peakRss.c_str());
  const bool met = filed == kCallers && whole == kCallers && 100 * loadCpu / loadWall < 25;
  std::printf("target (100/100 jobs, no byte lost, under 25 %% of one core): %s\n",
              met ? "met" : "NOT met");
  if (filed < kCallers) {
    // How the first channel's calls went, for whoever looks into it.
    const std::string log = ReadAll(base / "Logs/Chan0.log");
    std::printf("--- end of Logs/Chan0.log:\n%s\n",
                log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
  }
  server.Signal(SIGTERM);
  server.Wait(90s);
  return met ? 0 : 1;
}
