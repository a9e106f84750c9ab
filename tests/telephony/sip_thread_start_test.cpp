// The SIP thread's set-up with the real engine: an engine that cannot
// listen is a set-up failure, logged and counted, never a server that looks
// ready while nothing answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/data_module.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "telephony/engine/libre_sip_engine.h"
#include "telephony/sip_thread.h"
#include "tests/support/sip_engine_support.h"

namespace sm::test {
namespace {

// A UDP socket on 127.0.0.1, held for the test's life.
class HeldPort {
 public:
  explicit HeldPort(bool reuseAddress) {
    Fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    if (reuseAddress) ::setsockopt(Fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&a), &len);
    Port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(Fd_); }
  uint16_t Port() const { return Port_; }

 private:
  int Fd_ = -1;
  uint16_t Port_ = 0;
};

struct StartRow {
  const char* name;
  const char* address;  // SIP_ADDRESS
  int heldPort;         // 0: a free port; 1: held plainly; 2: held with SO_REUSEADDR
  const char* reason;   // in the error line
};

class SipThreadStart : public ::testing::TestWithParam<StartRow> {};

TEST_P(SipThreadStart, EngineThatCannotListenEndsTheSetUp) {
  const StartRow& row = GetParam();
  class TempDir dir;  // the folder class, not the engine tests' helper
  TDataModule1 data(dir.Path());
  TSIP sip(data, [] { return std::make_unique<TLibreSipEngine>(); });
  HeldPort held(row.heldPort == 2);
  TSipSettings settings;
  settings.SipAddress = row.address;
  settings.SipPort = row.heldPort ? held.Port() : FreeUdpPort();
  settings.RtpStart = RtpRangeStart();
  settings.RtpEnd = settings.RtpStart + 99;
  sip.SetSettings(settings);
  sip.SetChannelCount(4);

  EXPECT_FALSE(sip.SetUp());
  EXPECT_GE(sip.ErrorCount(), 1);
  sip.FlushAllLogs();
  const std::string errors = ReadAll(dir.Path() / "Logs/Solmerad.Err");
  EXPECT_NE(errors.find("SIPConfig:StartServer failed: "), std::string::npos) << errors;
  EXPECT_NE(errors.find(row.reason), std::string::npos) << errors;
  EXPECT_EQ(ReadAll(dir.Path() / "Logs/SIP.log").find("SIP Channels:"), std::string::npos)
      << "no channel count for an engine that does not listen";
  EXPECT_EQ(sip.Engine()->GetChannelCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SipThreadStart,
    ::testing::Values(StartRow{"PortHeld", "127.0.0.1", 1, "GT_ERR_SIP_PORT_IN_USE"},
                      StartRow{"PortHeldWithReuse", "127.0.0.1", 2, "GT_ERR_SIP_PORT_IN_USE"},
                      StartRow{"AddressNotOnThisHost", "192.0.2.1", 0,
                               "GT_ERR_SIP_ADDRESS_NOT_LOCAL"},
                      StartRow{"AddressNotAnAddress", "300.1.2.3", 0, "GT_ERR_SIP_ADDRESS_INVALID"},
                      StartRow{"HostNameForAddress", "localhost", 0, "GT_ERR_SIP_ADDRESS_INVALID"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SipThreadStartOk, FreePortStartsAndReportsItsChannels) {
  class TempDir dir;  // the folder class, not the engine tests' helper
  TDataModule1 data(dir.Path());
  TSIP sip(data, [] { return std::make_unique<TLibreSipEngine>(); });
  TSipSettings settings;
  settings.SipAddress = "127.0.0.1";
  settings.SipPort = FreeUdpPort();
  settings.RtpStart = RtpRangeStart();
  settings.RtpEnd = settings.RtpStart + 99;
  sip.SetSettings(settings);
  sip.SetChannelCount(4);
  ASSERT_TRUE(sip.SetUp());
  EXPECT_EQ(sip.ErrorCount(), 0);
  EXPECT_EQ(sip.Engine()->GetChannelCount(), 4);
  sip.TearDown();
  EXPECT_NE(ReadAll(dir.Path() / "Logs/SIP.log").find("SIP Channels: 4"), std::string::npos);
}

}  // namespace
}  // namespace sm::test
