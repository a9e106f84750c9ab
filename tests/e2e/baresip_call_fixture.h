#pragma once
// The whole server called by a real softphone: baresip over UDP or over
// TLS (a self-signed certificate of the test's own), an author logging in
// with keys (RFC 4733) and speaking a known recording.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/server_fixture.h"
#include "tests/support/baresip.h"
#include "tests/support/job_audio.h"
#include "tests/support/tls_files.h"

namespace sm::test {

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class BaresipCallFixture : public ServerFixture {
 protected:
  static constexpr size_t kSecond = 8000;

  void SetUp() override {
    if (!TBaresip::Installed()) GTEST_SKIP() << "baresip is not installed (scripts/setup)";
    ServerFixture::SetUp();
    // SIP over TLS on a port of the test's own, with a certificate made here.
    fs::create_directories(Base / "DB/tls");
    WriteSelfSigned(Base / "DB/tls", "server");
    TlsPort = FreePort(SOCK_STREAM);
    SetIni("SIP_TLS_PORT", std::to_string(TlsPort));
  }

  std::string TlsUri() const {
    return "sip:500@127.0.0.1:" + std::to_string(TlsPort) + ";transport=tls";
  }
  std::string UdpUri() const { return "sip:500@127.0.0.1:" + std::to_string(SipPort); }

  // The caller's voice: distinctive noise as mu-law, and the same as the WAV
  // baresip reads. baresip encodes the WAV again; the one mu-law code that
  // does not survive the round trip (0x7F, minus zero) comes back as 0xFF.
  std::string MakeVoice(const fs::path& dir, double seconds) {
    std::string said = SoxDictation(dir, seconds, "voice");
    const std::string command = "sox -t raw -e mu-law -r 8000 -c 1 '" +
                                (dir / "voice.ul").string() + "' -e signed-integer -b 16 '" +
                                (dir / "voice.wav").string() + "'";
    if (said.empty() || std::system(command.c_str()) != 0) return {};
    for (char& b : said)
      if (b == '\x7F') b = '\xFF';
    return said;
  }

  // Author 1234 logs in, dictates and ends the job with 9; returns the
  // audio said. whileRecording, when given, runs once the login keys are
  // typed and must return within the ten seconds of prompt and dictation.
  std::string Dictate(TBaresip& phone, const std::string& uri, const fs::path& dir,
                      const std::function<void()>& whileRecording = {}) {
    const std::string said = MakeVoice(dir, 16);
    if (said.empty()) return {};
    phone.Dial(uri);
    EXPECT_TRUE(WaitUntil([&] { return phone.Said("Call established"); }, 15s)) << phone.Output();
    std::this_thread::sleep_for(1500ms);
    phone.Keys("1234#2580#");
    // The record prompt, then about eight seconds of dictation.
    const auto end = std::chrono::steady_clock::now() + 10s;
    if (whileRecording) whileRecording();
    std::this_thread::sleep_until(end);
    phone.Keys("9");
    EXPECT_TRUE(WaitUntil([&] { return phone.Said("terminated"); }, 20s)) << phone.Output();
    return said;
  }

  void SetIni(const std::string& key, const std::string& value) {
    std::string ini = ReadAll(Base / "DB/SM6.INI");
    ini = std::regex_replace(ini, std::regex("\n" + key + "=[^\r\n]*"), "");
    ini = std::regex_replace(ini, std::regex("\\[Main\\]\r?\n"),
                             "[Main]\n" + key + "=" + value + "\n");
    WriteAll(Base / "DB/SM6.INI", ini);
  }

  std::vector<TJobFile> FiledJobs() {
    std::vector<TJobFile> jobs;
    for (const auto& path : JobFiles(Base / "Jobs")) jobs.push_back(ReadJobFile(path));
    return jobs;
  }

  // Every engine log line that holds text.
  std::string EngineLines(const std::string& text) {
    std::string found;
    const std::string log = Log("Logs/GTSIP.log");
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      const size_t start = log.rfind('\n', at) + 1;
      found += log.substr(start, log.find('\n', at) - start) + "\n";
    }
    return found;
  }

  uint16_t TlsPort = 0;
};

}  // namespace sm::test
