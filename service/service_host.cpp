#include "service/service_host.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "service/data_module.h"
#include "service/service.h"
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

sigset_t ServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGPWR);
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
    }
  });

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
  mainLoop.Drain();
  service.ServiceDestroy();
  const int code = service.ExitCode();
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
      "Type=simple\n"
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
      "Restart=no\n"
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
