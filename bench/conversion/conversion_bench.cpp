// Converting audio: sources made in the run (mu-law jobs of 10 s, 1 min and
// 10 min for every export format; PCM recordings at the rates recorders use
// into the telephone's 8000 Hz mu-law, as imports and playback convert
// them), each converted by the server's converter (yield on, as the export
// runs it) and by `sox -D` into the same format, one file at a time (sox's
// start-up included, as an export would pay it). Prints both times and
// sox's time divided by ours; 1.0 or more means the converter keeps up with
// sox. The 10-minute rows are the long-file throughput.
//
// A ratio is only the code's on a quiet machine: the run counts the other
// tasks ready to run before and after every row, times a fixed calibration
// loop at both ends, prints the load average, and says at the end whether
// the machine was busy. Beside the wall-clock ratio stands
// the CPU-time ratio, which a loaded machine disturbs far less.
#include <spandsp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_signals.h"
#include "audio/convert_wave.h"
#include "support/files.h"
#include "support/temp_dir.h"

using namespace sm;
using namespace sm::test;
namespace fs = std::filesystem;

namespace {

// The calibration loop may drift this much between start and end.
constexpr double kCalibrationDrift = 0.15;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuOf(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

// Tasks running or ready to run besides this one, now (the fourth field of
// /proc/loadavg, "running/total", counts this process too). The load
// average lags a minute behind and still holds whatever ran before.
int OthersRunnable() {
  std::ifstream in("/proc/loadavg");
  double skip = 0;
  int running = 0;
  in >> skip >> skip >> skip >> running;
  return std::max(0, running - 1);
}

// Seconds of a fixed integer loop: the same on a quiet machine every time.
double Calibration() {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const double start = Now();
    volatile uint64_t x = 1;
    for (int i = 0; i < 20'000'000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    best = std::min(best, Now() - start);
  }
  return best;
}

struct TTiming {
  double Seconds = 0;  // wall time of one run
  double Cpu = 0;      // CPU time of one run (own and children's)
};

TTiming Time(const std::function<void()>& run, int repeat) {
  const double wall = Now();
  const double cpu = CpuOf(RUSAGE_SELF) + CpuOf(RUSAGE_CHILDREN);
  for (int i = 0; i < repeat; ++i) run();
  const double spent = Now() - wall;
  const double used = CpuOf(RUSAGE_SELF) + CpuOf(RUSAGE_CHILDREN) - cpu;
  return {spent / repeat, used / repeat};
}

// Our conversion of a source into the format of an export code; "OK" or
// why it failed.
using TConvert = std::function<std::string(const fs::path& in, const fs::path& out, int code)>;

std::string ExportConverter(const fs::path& in, const fs::path& out, int code) {
  TConvertWave convert;
  JobRec record;
  convert.Execute(in, out, true, true, record, code);
  return convert.Status();
}

// A source file of the run and the conversions made of it.
struct TSource {
  const char* Name;
  // Writes `seconds` of the test signal as this source into `path`.
  std::function<bool(const fs::path& path, int seconds)> Make;
  // The server's side: the export's converter unless a source names the
  // decoder that reads it.
  TConvert Convert = ExportConverter;
};

struct TTarget {
  const char* Name;
  int Code;         // the export's WAV format code
  const char* Sox;  // sox's output options and file name
};

struct TRow {
  const TSource& Source;
  std::vector<TTarget> Targets;
};

bool MuLawJob(const fs::path& path, int seconds) {
  std::string data;
  for (const int16_t s : TestSignal(static_cast<size_t>(seconds) * 8000))
    data += static_cast<char>(linear_to_ulaw(s));
  WriteAll(path, Wave(Record(7, 1, 8000, 8000, 1, 8), data));
  return true;
}

std::function<bool(const fs::path&, int)> PcmAt(uint32_t rate) {
  return [rate](const fs::path& path, int seconds) {
    WriteAll(path, Pcm16Wave(TestSignal(static_cast<size_t>(seconds) * rate), rate));
    return true;
  };
}

const TTarget kMuLaw = {"mu-law 7", 7, "-e u-law -r 8000 out.wav"};

}  // namespace

int main() {
  if (!HaveSox()) {
    std::puts("sox is not installed: no baseline, nothing measured");
    return 1;
  }
  TempDir dir;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const double loadBefore = LoadAverage();
  const double calibrationBefore = Calibration();

  const TSource muLawJob{"mu-law job", MuLawJob};
  const TSource pcm16k{"PCM 16000", PcmAt(16000)};
  const TSource pcm44k{"PCM 44100", PcmAt(44100)};
  // Sources of further formats (compressed recorder files, wider WAV
  // encodings) take a row here: a maker of the file (sox or the format's
  // own encoder), the conversion that reads it (TSource::Convert) and the
  // formats it is converted into, by both; sox must read the file too.
  const std::vector<TRow> rows = {
      {muLawJob,
       {{"GSM 49", 49, "-e gsm-full-rate out.wav"},
        {"OKI 256", 256, "-t vox out.vox"},
        {"PCM16 4097", 4097, "-e signed -b 16 out.wav"},
        {"PCM16 11025 4098", 4098, "-e signed -b 16 -r 11025 out.wav"},
        {"PCM8 (other)", 3, "-e unsigned -b 8 out.wav"}}},
      {pcm16k, {kMuLaw}},
      {pcm44k, {kMuLaw}},
  };

  // The CPU ratio stands beside the wall-clock one: a loaded machine
  // stretches the wall time of the converter most (it yields its slice after
  // every block, as the export runs it), its CPU time hardly.
  std::printf("%-12s %-18s %8s %10s %10s %8s %8s\n", "source", "into", "length", "sox s", "ours s",
              "sox/ours", "cpu s/o");
  double lowest = 1e9;
  // Looks at the run queue before and after every row.
  int looks = 0;
  int others = 0;
  const auto look = [&] {
    ++looks;
    others += OthersRunnable();
  };
  for (const int seconds : {10, 60, 600}) {
    const int repeat = seconds >= 600 ? 2 : 5;
    for (const TRow& row : rows) {
      const fs::path source = dir / ("source" + std::to_string(seconds) + ".wav");
      if (!row.Source.Make(source, seconds)) {
        std::printf("%s: could not be made\n", row.Source.Name);
        continue;
      }
      for (const TTarget& t : row.Targets) {
        const std::string command = "cd " + Quoted(dir.Path()) + " && sox -D " + Quoted(source) +
                                    " " + t.Sox + " 2>/dev/null";
        look();
        const TTiming sox = Time([&] { std::system(command.c_str()); }, repeat);
        std::string status;
        const TTiming ours =
            Time([&] { status = row.Source.Convert(source, dir / "ours.wav", t.Code); }, repeat);
        look();
        if (status != "OK") std::printf("%s: %s\n", t.Name, status.c_str());
        // A run's share of a CPU says nothing of the machine: both sides
        // wait on their files (ours syncs them), sox also on its start.
        const double ratio = sox.Seconds / ours.Seconds;
        lowest = std::min(lowest, ratio);
        std::printf("%-12s %-18s %7ds %10.3f %10.3f %8.2f %8.2f\n", row.Source.Name, t.Name,
                    seconds, sox.Seconds, ours.Seconds, ratio, sox.Cpu / ours.Cpu);
      }
    }
  }

  const double loadAfter = LoadAverage();
  const double calibrationAfter = Calibration();
  const double drift = std::abs(calibrationAfter / calibrationBefore - 1);
  const double busyOthers = looks > 0 ? static_cast<double>(others) / looks : 0;
  std::printf("lowest sox/ours %.2f\n", lowest);
  std::printf(
      "machine: %ld cores, load average %.2f before, %.2f after, %.2f other tasks runnable "
      "on average; calibration %.1f ms before, %.1f ms after\n",
      cores, loadBefore, loadAfter, busyOthers, calibrationBefore * 1e3, calibrationAfter * 1e3);
  // Half a task beside this one on average: someone else's work ran
  // through the measurements.
  const bool loaded = busyOthers > 0.5;
  std::string reasons;
  if (loaded) reasons += " other work was running beside it;";
  if (drift > kCalibrationDrift) reasons += " the calibration loop changed speed during the run;";
  if (reasons.empty()) {
    std::puts("machine quiet: the ratios are the code's");
  } else {
    std::printf("MACHINE BUSY:%s the ratios are not the code's; run again on a quiet machine\n",
                reasons.c_str());
  }
  return 0;
}
