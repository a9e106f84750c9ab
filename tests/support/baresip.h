#pragma once
// baresip (Debian's baresip-core) as the caller of whole-server tests: a
// real softphone with TLS and SRTP, run headless from a configuration of
// its own. Its voice comes from a WAV file (the aufile module; baresip ends
// the call when the file ends) and keys are typed into its console module
// over UDP, which sends them as RFC 4733 events.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "tests/support/sip_engine_support.h"

namespace sm::test {

class TBaresip {
 public:
  // dir: a folder of the test's own for the configuration and the output;
  // accountParams: what follows the account's address, e.g.
  // ";mediaenc=srtp-mand"; voice: 8 kHz mono 16-bit WAV.
  TBaresip(const std::filesystem::path& dir, const std::string& accountParams,
           const std::filesystem::path& voice)
      : Dir_(dir), ConsolePort_(FreeUdpPort()) {
    std::filesystem::create_directories(dir);
    WriteAll(dir / "config",
             "poll_method epoll\n"
             "sip_listen 127.0.0.1:0\n"
             "audio_source aufile," +
                 voice.string() +
                 "\n"
                 "audio_player aufile," +
                 (dir / "heard.wav").string() +
                 "\n"
                 "audio_alert aufile," +
                 (dir / "alert.wav").string() +
                 "\n"
                 "module_path /usr/lib/baresip/modules\n"
                 "module g711.so\nmodule aufile.so\nmodule srtp.so\nmodule cons.so\n"
                 "module_app account.so\nmodule_app menu.so\n"
                 "cons_listen 127.0.0.1:" +
                 std::to_string(ConsolePort_) + "\nrtp_timeout 0\n");
    WriteAll(dir / "accounts", "<sip:test@127.0.0.1>;regint=0" + accountParams + "\n");
  }
  ~TBaresip() {
    if (Process_) Quit();
  }
  TBaresip(const TBaresip&) = delete;
  TBaresip& operator=(const TBaresip&) = delete;

  static bool Installed() { return std::filesystem::exists("/usr/bin/baresip"); }

  // Starts baresip calling uri (e.g. "sip:500@127.0.0.1:5071;transport=tls").
  void Dial(const std::string& uri) {
    Process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/baresip", "-f", Dir_.string(), "-e", "/dial " + uri},
        (Dir_ / "baresip.out").string());
  }

  // Types keys into the call, one at a time with the gap between them.
  void Keys(const std::string& keys,
            std::chrono::milliseconds gap = std::chrono::milliseconds(250)) {
    for (char k : keys) {
      SendUdp(ConsolePort_, std::string(1, k));
      std::this_thread::sleep_for(gap);
    }
  }

  // Ends baresip; returns its exit status.
  int Quit() {
    SendUdp(ConsolePort_, "/quit\n");
    int rc = Process_->Wait(std::chrono::seconds(5));
    if (rc < 0) {
      Process_->Signal(SIGKILL);
      rc = Process_->Wait(std::chrono::seconds(5));
    }
    Process_.reset();
    return rc;
  }

  // Asks baresip to end without waiting for it, so that many phones can be
  // ended at once; Quit (or the destructor) then waits and kills the rest.
  void AskToQuit() {
    if (Process_) SendUdp(ConsolePort_, "/quit\n");
  }

  // The process, for its CPU time; -1 before Dial.
  pid_t Pid() const { return Process_ ? Process_->Pid() : -1; }

  // What baresip printed, its progress lines left out.
  std::string Output() const {
    const std::string all = ReadAll(Dir_ / "baresip.out");
    std::string kept;
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find_first_of("\r\n", start);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(start, end - start);
      if (!line.empty() && line.find("audio=") == std::string::npos) kept += line + "\n";
      start = end + 1;
    }
    return kept;
  }

  bool Said(const std::string& text) const { return Output().find(text) != std::string::npos; }

 private:
  static void SendUdp(uint16_t port, const std::string& text);

  std::filesystem::path Dir_;
  uint16_t ConsolePort_;
  std::unique_ptr<ChildProcess> Process_;
};

inline void TBaresip::SendUdp(uint16_t port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

}  // namespace sm::test
