// Filing new jobs on the whole server: N job files (default 200, 30 s of
// mu-law each) dropped at once into Current as the channels leave them,
// then N more into an import folder as another recorder drops them. Prints
// jobs filed per second and the time until the last one is in SM6JOBS and
// exported, beside the baseline measured first in the same run: the same
// files stored durably (temporary name, sync, rename, folder sync) one
// after another, the least that filing them must cost on this disk.
//
// As designed, a pass of the process thread picks up at most one new
// recording and pauses 750 ms before reading it, and an import folder is
// scanned at most once a pass; these figures show what that costs.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/import_export_config.h"
#include "tests/support/installation.h"
#include "tests/support/job_audio.h"
#include "tests/support/job_wav_files.h"
#include "tests/support/process.h"
#include "tests/support/sip_engine_support.h"
#include "tests/support/temp_dir.h"
#include "util/durable_file.h"

using namespace sm;
using namespace sm::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kSeconds = 30;

int Rows(const fs::path& db) {
  sqlite3* handle = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle, "select count(*) from SM6JOBS", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      rows = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(handle);
  return rows;
}

size_t Exported(const fs::path& base) {
  return FilesLike(base / "Export", "X", ".wav").size();
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits until `rows` jobs are in SM6JOBS and as many exported; the time
// taken, or a negative figure after the limit.
double TimeToFile(const fs::path& base, int rows, std::chrono::steady_clock::time_point start,
                  std::chrono::seconds limit) {
  const bool done = WaitUntil(
      [&] { return Rows(base / "DB/SM6.db") >= rows && Exported(base) >= size_t(rows); }, limit);
  return done ? Since(start) : -Since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  class TempDir dir;  // the class, not the folder helper of the same name
  const fs::path base = dir / "install";
  CopyDemoConfiguration(base);
  WritePromptSet(base);
  ConfigureImportAndExport(base);
  std::string ini = ReadAll(base / "DB/SM6.INI");
  ini = std::regex_replace(ini, std::regex("SIP_PORT=\\d+"),
                           "SIP_PORT=" + std::to_string(FreeUdpPort()));
  ini = std::regex_replace(ini, std::regex("SIP_ADDRESS=[^\\r\\n]*"), "SIP_ADDRESS=127.0.0.1");
  WriteAll(base / "DB/SM6.INI", ini);

  // The job files, made before anything is timed.
  const fs::path made = dir / "made";
  fs::create_directories(made);
  for (int n = 0; n < 2 * count; ++n) {
    const int number = 5000 + n;
    if (!WriteJobWav(made / ("J" + std::to_string(number) + ".WAV"),
                     DictatedJobRecord(number, kSeconds),
                     MulawAudio(kSeconds * 8000, static_cast<uint32_t>(n)))) {
      std::printf("could not write the job files\n");
      return 1;
    }
  }

  // Baseline: the first N files stored durably, one after another.
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  auto t0 = std::chrono::steady_clock::now();
  for (int n = 0; n < count; ++n) {
    const std::string name = "J" + std::to_string(5000 + n) + ".WAV";
    if (!CopyFileDurably(made / name, plain / name)) {
      std::printf("baseline copy failed\n");
      return 1;
    }
  }
  const double baseline = Since(t0);

  ChildProcess server({SOLMERAD_BINARY, "--base", base.string()}, (dir / "server.out").string());
  if (!WaitUntil(
          [&] { return ReadAll(base / "Logs/SIP.log").find("SIP Channels:") != std::string::npos; },
          60s)) {
    std::printf("the server did not start:\n%s\n", ReadAll(base / "Logs/Main.log").c_str());
    return 1;
  }

  // Recordings: renamed into Current at once, as channels file them.
  t0 = std::chrono::steady_clock::now();
  for (int n = 0; n < count; ++n) {
    const std::string name = "J" + std::to_string(5000 + n) + ".WAV";
    fs::rename(made / name, base / "Current" / name);
  }
  const double recordings = TimeToFile(base, count, t0, std::chrono::seconds(count * 5 + 60));

  // Imports: the second N moved into the import folder at once.
  fs::create_directories(base / "Import");
  t0 = std::chrono::steady_clock::now();
  for (int n = count; n < 2 * count; ++n) {
    const std::string name = "J" + std::to_string(5000 + n) + ".WAV";
    fs::rename(made / name, base / "Import" / name);
  }
  const double imports = TimeToFile(base, 2 * count, t0, std::chrono::seconds(count * 20 + 120));
  const size_t waitingLines = ReadAll(base / "Logs/ImportWaiting.log").size();
  server.Signal(SIGTERM);
  server.Wait(90s);

  std::printf("baseline: %d job files stored durably one after another in %.2f s (%.1f per s)\n",
              count, baseline, count / baseline);
  auto report = [&](const char* what, double seconds) {
    if (seconds < 0) {
      std::printf("%s: NOT all filed and exported within %.0f s\n", what, -seconds);
      return false;
    }
    std::printf(
        "%s: %d filed and exported in %.1f s: %.2f jobs per s, %.2f s per job, %.0fx the "
        "baseline\n",
        what, count, seconds, count / seconds, seconds / count, seconds / baseline);
    return true;
  };
  const bool ok = report("recordings in Current", recordings) & report("import folder", imports);
  std::printf("ImportWaiting.log grew to %zu bytes\n", waitingLines);
  std::printf("every job filed once and exported: %s\n",
              ok && Rows(base / "DB/SM6.db") == 2 * count ? "yes" : "NO");
  return ok ? 0 : 1;
}
