// Converting exported jobs: mu-law recordings of 10 s, 1 min and 10 min,
// made in the run, converted by the server's converter (yield on, as the
// export runs it) and by `sox -D` into the same format, one file at a time
// (sox's start-up included, as an export would pay it). Prints both times
// and sox's time divided by ours; 1.0 or more means the converter keeps up
// with sox. The 10-minute row is the long-file throughput.
#include <spandsp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "audio/audio_signals.h"
#include "audio/convert_wave.h"
#include "support/files.h"
#include "support/temp_dir.h"

using namespace sm;
using namespace sm::test;
namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()>& run, int repeat) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeat;
}

}  // namespace

int main() {
  if (!HaveSox()) {
    std::puts("sox is not installed: no baseline, nothing measured");
    return 1;
  }
  TempDir dir;
  struct Target {
    const char* name;
    int code;
    const char* sox;  // output options and extension
  };
  const Target targets[] = {
      {"GSM 49", 49, "-e gsm-full-rate out.wav"},
      {"OKI 256", 256, "-t vox out.vox"},
      {"PCM16 4097", 4097, "-e signed -b 16 out.wav"},
      {"PCM16 11025 4098", 4098, "-e signed -b 16 -r 11025 out.wav"},
      {"PCM8 (other)", 3, "-e unsigned -b 8 out.wav"},
  };
  std::printf("%-18s %8s %10s %10s %8s\n", "format", "length", "sox s", "ours s", "sox/ours");
  for (const int seconds : {10, 60, 600}) {
    std::string data;
    for (const int16_t s : TestSignal(static_cast<size_t>(seconds) * 8000))
      data += static_cast<char>(linear_to_ulaw(s));
    const fs::path job = dir / ("job" + std::to_string(seconds) + ".wav");
    WriteAll(job, Wave(Record(7, 1, 8000, 8000, 1, 8), data));
    const int repeat = seconds >= 600 ? 2 : 5;
    for (const Target& t : targets) {
      const std::string command =
          "cd " + Quoted(dir.Path()) + " && sox -D " + Quoted(job) + " " + t.sox + " 2>/dev/null";
      const double sox = Seconds([&] { std::system(command.c_str()); }, repeat);
      TConvertWave convert;
      const double ours = Seconds(
          [&] {
            JobRec record;
            convert.Execute(job, dir / "ours.wav", true, true, record, t.code);
          },
          repeat);
      if (convert.Status() != "OK") std::printf("%s: %s\n", t.name, convert.Status().c_str());
      std::printf("%-18s %7ds %10.3f %10.3f %8.2f\n", t.name, seconds, sox, ours, sox / ours);
    }
  }
  return 0;
}
