// A new installation (SIP_ADDRESS empty) called from its own machine: the
// server answers on every local address and tells the caller to send
// audio and requests to the address the caller dialled.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "support/files.h"
#include "support/process.h"
#include "tests/e2e/server_fixture.h"
#include "tests/support/sip_engine_support.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An IPv4 address of this host other than loopback; empty when it has none.
std::string HostAddress() {
  ifaddrs* list = nullptr;
  std::string found;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
  return found;
}

class ServerLocalCall : public ::testing::Test {
 protected:
  void SetUp() override {
    Base = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) / "install";
  }

  // The demo installation with the SIP and public addresses given.
  void StartServer(const std::string& sipAddress, const std::string& wanAddress) {
    fs::remove_all(Base);
    SipPort = InstallForCalls(Base, sipAddress, wanAddress);
    Server = std::make_unique<ChildProcess>(
        std::vector<std::string>{SOLMERAD_BINARY, "--base", Base.string()},
        (Base.parent_path() / "server.out").string());
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadAll(Base / "Logs/SIP.log").find("SIP Channels:") != std::string::npos; },
        30s))
        << ReadAll(Base / "Logs/Main.log") << ReadAll(Base / "Logs/SIP.log");
  }

  int StopServer() {
    Server->Signal(SIGTERM);
    return Server->Wait(90s);
  }

  fs::path Base;
  uint16_t SipPort = 0;
  std::unique_ptr<ChildProcess> Server;
};

TEST_F(ServerLocalCall, AnswersOnTheAddressDialledAndNamesIt) {
  const std::string host = HostAddress();
  struct Case {
    const char* name;
    std::string sipAddress;  // SIP_ADDRESS
    std::string dialled;     // where the caller sends its INVITE, from the same address
    std::string wan;         // WAN_ADDRESS
    std::string media;       // the c= line of the answer
  } cases[] = {
      {"loopback, as the demo is set up", "", "127.0.0.1", "", "127.0.0.1"},
      {"host address", "", host, "", host},
      {"0.0.0.0 means every address", "0.0.0.0", "127.0.0.1", "", "127.0.0.1"},
      {"public address wins for audio only", "", "127.0.0.1", "198.51.100.23", "198.51.100.23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dialled.empty()) {
      std::fprintf(stderr, "[ skipped case ] %s: this host has no address but loopback\n", c.name);
      continue;
    }
    StartServer(c.sipAddress, c.wan);
    auto sc =
        Scenario(Base.parent_path(), "server_local_caller",
                 {{"MEDIA", c.media}, {"CONTACT", c.dialled}, {"PORT", std::to_string(SipPort)}});
    EXPECT_EQ(RunSipp("-sf " + sc.string() + " " + c.dialled + ":" + std::to_string(SipPort) +
                          " -i " + c.dialled + " -p " + std::to_string(FreeUdpPort()) + " -mi " +
                          c.dialled + " -mp " + std::to_string(FreeUdpPort(true)) + " -m 1",
                      Base.parent_path(), 40),
              0)
        << "answered, the answer naming the address dialled";
    EXPECT_EQ(StopServer(), 0);
    EXPECT_NE(ReadAll(Base / "Logs/SIP0 .log").find("Answering Call: SIPConnect"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace sm::test
