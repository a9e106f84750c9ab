#include "service/service_host.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "service/data_module.h"
#include "service/service.h"
#include "service/status_web_server.h"
#include "util/durable_file.h"

namespace sm {

namespace {

constexpr const char* kUnitName = "DU6Zeruzo.service";

// The main thread's queue of end notices. An exception that escapes a
// notice is handed to the data module's exception log.
class TMainLoop {
 public:
  explicit TMainLoop(TDataModule1& data) : Data_(data) {}

  void Post(std::function<void()> job) {
    {
      std::lock_guard guard(Lock_);
      Jobs_.push_back(std::move(job));
    }
    Wake_.notify_one();
  }
  void Quit() { Post(nullptr); }
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(Lock_);
        Wake_.wait(lock, [this] { return !Jobs_.empty(); });
        job = std::move(Jobs_.front());
        Jobs_.pop_front();
      }
      if (!job) return;
      RunGuarded(job);
    }
  }
  // Runs what is queued now without waiting (after the service has ended).
  void Drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard guard(Lock_);
        if (Jobs_.empty()) return;
        job = std::move(Jobs_.front());
        Jobs_.pop_front();
      }
      if (job) RunGuarded(job);
    }
  }

 private:
  void RunGuarded(const std::function<void()>& job) {
    try {
      job();
    } catch (const std::exception& e) {
      Data_.HandleMainThreadException(e.what());
    } catch (...) {
      Data_.HandleMainThreadException("unknown exception");
    }
  }

  TDataModule1& Data_;
  std::mutex Lock_;
  std::condition_variable Wake_;
  std::deque<std::function<void()>> Jobs_;
};

// SOLMERAD_TEST_HOOKS=1 lets the tests stall the SIP thread with SIGUSR2,
// to see the watchdog notice; a server started without it ignores SIGUSR2
// as it always did (the default action would end it).
bool TestHooks() {
  const char* hooks = std::getenv("SOLMERAD_TEST_HOOKS");
  return hooks && std::string(hooks) == "1";
}

sigset_t ServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGPWR);
  if (TestHooks()) sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

int RunService(const std::filesystem::path& base, const TPartsFactory& parts) {
  // Every thread created from here on inherits the blocked set, so the
  // signals are taken only by the signal thread below.
  const sigset_t signals = ServiceSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  TDataModule1 data(base);
  TMainLoop mainLoop(data);
  TDU6Zeruzo service(data, parts ? parts(data) : TServiceParts{},
                     [&mainLoop](std::function<void()> job) { mainLoop.Post(std::move(job)); });
  data.SetServiceStopRequest([&service] { service.PostControl(TServiceControl::Stop); });

  std::atomic<bool> serviceEnded{false};
  std::thread signalThread([&] {
    const timespec step{0, 200 * 1000 * 1000};
    while (!serviceEnded) {
      const int sig = sigtimedwait(&signals, nullptr, &step);
      if (sig == SIGTERM || sig == SIGINT) service.PostControl(TServiceControl::Stop);
      if (sig == SIGPWR) service.PostControl(TServiceControl::Shutdown);
      if (sig == SIGUSR2) service.StallSipThread();
    }
  });

  TServiceWatch watch(data, [&service] { return service.Progress(); });
  watch.Start();
  // The status page is up from the start, so that an administrator can
  // watch a long start (tables restructured, recordings recovered).
  auto snapshot = [&data, &service] {
    TStatusSnapshot status = data.StatusSnapshot();
    const TServiceProgress progress = service.Progress();
    if (!progress.Running && !progress.Stopping) status.Status = "Starting";
    return status;
  };
  std::optional<TStatusWebServer> web;
  if (const TStatusWebSettings settings = ReadStatusWebSettings(base); settings.Port != 0) {
    web.emplace(settings, snapshot, data);
    web->Start();
  }

  std::thread serviceThread([&] {
    bool started = false;
    service.ServiceStart(started);
    if (started) service.ServiceExecute();
    serviceEnded = true;
    mainLoop.Quit();
  });

  mainLoop.Run();
  serviceThread.join();
  signalThread.join();
  if (web) web->Stop();
  watch.Stop();
  mainLoop.Drain();
  service.ServiceDestroy();
  const int code = service.ExitCode();
  // Started by hand, the server says why it ended without the operator
  // having to look in the logs first.
  if (code != 0)
    std::cerr << "solmerad: ended with code " << code << ": " << data.ErrorSnapshot().LastErr
              << " (see " << (base / "Logs" / "Solmerad.Err").string() << ")\n";
  if (service.ThreadsLeft()) {
    // Threads that did not end within the stop waits cannot be joined;
    // leave without running destructors under their feet.
    std::cout.flush();
    std::_Exit(code);
  }
  return code;
}

namespace {

// "%" starts a unit specifier in every setting; "%%" is a plain "%".
std::string EscapeSpecifiers(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// One word of ExecStart=: systemd splits the line at blanks unless a word is
// in double quotes and reads C escapes inside them, so a base folder with
// blanks must be quoted and "\\" and '"' escaped. Arguments (not the
// program's own name) also have "$NAME" expanded: "$$" keeps a "$".
std::string ExecWord(const std::string& text, bool argument) {
  std::string word;
  for (char c : EscapeSpecifiers(text)) {
    word += c;
    if (argument && c == '$') word += '$';
  }
  if (!word.empty() && word.find_first_of(" \t\"'\\;") == std::string::npos) return word;
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A line break would end the setting and start another: such a path cannot
// be written into a unit.
bool FitsOnOneLine(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// Home folders are read-only to the server, unless it was installed in one.
std::string ProtectHomeLine(const std::filesystem::path& base) {
  const std::filesystem::path home = "/home";
  const std::filesystem::path absolute = std::filesystem::absolute(base).lexically_normal();
  const auto [end, rest] =
      std::mismatch(home.begin(), home.end(), absolute.begin(), absolute.end());
  return end == home.end() ? std::string() : "ProtectHome=read-only\n";
}

}  // namespace

int InstallService(const std::filesystem::path& unitDir, const std::filesystem::path& executable,
                   const std::filesystem::path& base) {
  const auto unit = unitDir / kUnitName;
  for (const auto& path : {executable, base}) {
    if (!FitsOnOneLine(path.string())) {
      std::cerr << "solmerad: a path with control characters cannot go into a systemd unit\n";
      return 1;
    }
  }
  // systemd refuses a program name with quotes or backslashes outright.
  if (executable.string().find_first_of("\"'\\") != std::string::npos) {
    std::cerr << "solmerad: systemd cannot start a program whose path holds quotes or "
                 "backslashes: "
              << executable.string() << "\n";
    return 1;
  }
  // WorkingDirectory= takes the rest of the line as it stands: no quotes.
  const std::string text =
      "[Unit]\n"
      "Description=Solmerad6\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      // READY=1 comes once calls are answered; WATCHDOG=1 while the SIP
      // thread and the process thread turn.
      "Type=notify\n"
      "NotifyAccess=main\n"
      "ExecStart=" +
      ExecWord(executable.string(), false) + " --base " + ExecWord(base.string(), true) +
      "\n"
      "WorkingDirectory=" +
      EscapeSpecifiers(base.string()) +
      "\n"
      "KillSignal=SIGTERM\n"
      // The stop waits for channels (about 37 s) and then for the
      // process and SIP threads (about 31 s).
      "TimeoutStopSec=90\n"
      // A first start may restructure large tables and recover recordings.
      "TimeoutStartSec=15min\n"
      "WatchdogSec=60\n"
      // A hung or failed server is started again; a stop asked for is not.
      "Restart=on-failure\n"
      "RestartSec=5\n"
      // Whatever a site called its folders: the server writes only below its
      // installation, its shares and the logs, and runs nothing setuid.
      "NoNewPrivileges=yes\n"
      "PrivateTmp=yes\n"
      "ProtectSystem=full\n" +
      ProtectHomeLine(base) +
      "ProtectKernelTunables=yes\n"
      "ProtectControlGroups=yes\n"
      "RestrictSUIDSGID=yes\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  if (const TFileResult written = WriteFileDurably(unit, text); !written) {
    std::cerr << "solmerad: cannot write " << unit.string() << ": " << written.Message << "\n";
    return 1;
  }
  std::cout << "Installed " << unit.string() << " (start it with: systemctl start DU6Zeruzo)\n";
  return 0;
}

int UninstallService(const std::filesystem::path& unitDir) {
  const auto unit = unitDir / kUnitName;
  std::error_code ec;
  if (!std::filesystem::remove(unit, ec)) {
    std::cerr << "solmerad: " << unit.string() << (ec ? ": " + ec.message() : " is not installed")
              << "\n";
    return 1;
  }
  std::cout << "Removed " << unit.string() << "\n";
  return 0;
}

}  // namespace sm
