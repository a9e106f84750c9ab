#pragma once
// Debian's chromium, headless, as the browser of the status page's tests:
// the DOM after the page's script ran, a screenshot, and what the page
// wrote to its console (script errors and security policy refusals land
// there). Every run gets a profile, home and cache of its own in a
// temporary folder, so nothing is written into the source tree or the
// real home. --no-sandbox: the tests may run as root, where chromium's
// sandbox refuses to start.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/command_output.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace sm::test {

inline constexpr const char* kChromium = "/usr/bin/chromium";

inline bool ChromiumInstalled() {
  return ::access(kChromium, X_OK) == 0;
}

// What one headless run left behind.
struct TChromiumRun {
  int ExitCode = -1;                 // -1: still running at the timeout, and killed
  std::string Output;                // standard output: the DOM, for --dump-dom
  std::vector<std::string> Console;  // the page's console lines
  std::string Log;                   // chromium's own log, to show when a run fails
};

// Runs chromium headless on url with flags added to the common ones. The
// page gets virtualMs of virtual time before the DOM is dumped or the
// screenshot taken: its timers and fetches run in that time as fast as
// they can, so a page that refreshes every two seconds is seen after its
// first refreshes without waiting for them in real time.
inline TChromiumRun RunChromium(const std::vector<std::string>& flags, const std::string& url,
                                int virtualMs = 3000,
                                std::chrono::seconds timeout = std::chrono::seconds(60)) {
  class TempDir home;  // "class": a helper function of the call tests has the same name
  const std::filesystem::path out = home / "stdout", log = home / "stderr";
  // The shell sets the home and the output files, then becomes chromium
  // ("$0" "$@"), so the process the timeout kills is the browser itself.
  const std::string h = ShellQuote(home.Path().string());
  const std::string script = "HOME=" + h + " XDG_CONFIG_HOME=" + h +
                             "/.config XDG_CACHE_HOME=" + h + "/.cache exec \"$0\" \"$@\" >" +
                             ShellQuote(out.string()) + " 2>" + ShellQuote(log.string());
  std::vector<std::string> args = {"/bin/sh",
                                   "-c",
                                   script,
                                   kChromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-dev-shm-usage",
                                   "--no-first-run",
                                   "--user-data-dir=" + (home / "profile").string(),
                                   "--enable-logging=stderr",
                                   "--v=0",
                                   "--virtual-time-budget=" + std::to_string(virtualMs)};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(url);
  TChromiumRun run;
  {
    ChildProcess chromium(args);
    if (!chromium.Started()) {
      run.Log = "cannot start /bin/sh";
      return run;
    }
    run.ExitCode = chromium.Wait(timeout);
  }
  run.Output = ReadAll(out);
  run.Log = ReadAll(log);
  // "[pid:tid:stamp:INFO:CONSOLE:line] "message", source: url (line)"
  std::istringstream lines(run.Log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(":CONSOLE") != std::string::npos) run.Console.push_back(line);
  return run;
}

// The page's DOM, serialized, after its script ran (in Output).
inline TChromiumRun ChromiumDom(const std::string& url, int virtualMs = 3000) {
  return RunChromium({"--dump-dom"}, url, virtualMs);
}

// A screenshot of the page in a window of width x height pixels.
inline TChromiumRun ChromiumScreenshot(const std::string& url, const std::filesystem::path& png,
                                       int width, int height, int virtualMs = 3000) {
  return RunChromium({"--screenshot=" + png.string(),
                      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                      "--hide-scrollbars"},
                     url, virtualMs);
}

// Width and height from a PNG file's IHDR chunk; none when the file does
// not begin with the PNG signature and an IHDR chunk.
inline std::optional<std::pair<uint32_t, uint32_t>> PngSize(const std::filesystem::path& file) {
  const std::string bytes = ReadAll(file);
  static const std::string kSignature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.compare(0, 8, kSignature) != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  const auto big = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
  };
  return std::pair(big(16), big(20));
}

}  // namespace sm::test
