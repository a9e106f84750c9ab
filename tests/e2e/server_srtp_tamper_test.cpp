// A dictation in SRTP over TLS with forged packets thrown in: copies of what
// the phone has just sent, from the phone's own address, tampered with or
// replayed. The server must drop and count each one and record only the
// phone's real audio, without losing any of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/baresip_call_fixture.h"
#include "tests/support/raw_udp.h"

namespace sm::test {
namespace {

// What a forgery does to a copy of the phone's packet. A copy keeps the
// sequence number of a packet the server already took, unless moved ahead:
// then only the authentication tag can tell it from the packets to come,
// and a server that took it would refuse the real ones as too old.
struct TForgery {
  const char* name;
  bool flipPayload;
  bool flipTag;
  uint16_t seqAhead;
};
constexpr TForgery kForgeries[] = {
    {"ahead of the stream, payload flipped", true, false, 500},
    {"payload flipped", true, false, 0},
    {"authentication tag flipped", false, true, 0},
    {"replayed", false, false, 0},
};
constexpr int kRounds = 3;

// The RTP header's length, or 0 when data is no RTP audio packet.
size_t AudioHeaderLength(const std::vector<uint8_t>& data) {
  if (data.size() < 12 || (data[0] >> 6) != 2) return 0;
  const int pt = data[1] & 0x7F;
  if (pt != 0 && pt != 8) return 0;  // keys and RTCP are left alone
  size_t len = 12 + 4u * (data[0] & 0x0F);
  if ((data[0] & 0x10) && data.size() >= len + 4)
    len += 4 + 4u * ((data[len + 2] << 8) | data[len + 3]);
  return len;
}

uint16_t Sequence(const std::vector<uint8_t>& data) {
  return static_cast<uint16_t>((data[2] << 8) | data[3]);
}

class ServerSrtpTamperTest : public BaresipCallFixture {
 protected:
  // The phone's media port: where the server sends the call's media, or
  // the address it follows when the phone's offer names another one.
  uint16_t PhonePort() {
    const std::regex address(R"((media to|media follows the caller to) 127\.0\.0\.1:(\d+))");
    std::smatch m;
    std::string lines;
    WaitUntil(
        [&] {
          lines = EngineLines("media ");
          return std::regex_search(lines, m, address);
        },
        5s);
    return m.empty() ? 0 : static_cast<uint16_t>(std::stoi(m[2].str()));
  }

  // The file the call records into, from the engine's last "record" line.
  fs::path Recording() {
    const std::string lines = EngineLines("] record ");
    const std::regex line(R"(\] record (.+) @\d+)");
    fs::path last;
    for (std::sregex_iterator m(lines.begin(), lines.end(), line), end; m != end; ++m)
      last = (*m)[1].str();
    return last;
  }

  static uintmax_t Size(const fs::path& file) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : size;
  }

  // The newest audio packet the phone sent to the server that is not a
  // forgery of ours; waits up to two seconds for one.
  std::optional<TUdpDatagram> LatestFromPhone(TLoopbackUdpCapture& capture, uint16_t phonePort,
                                              const std::vector<std::vector<uint8_t>>& forged) {
    std::optional<TUdpDatagram> latest;
    const auto take = [&](std::optional<TUdpDatagram>& d) {
      if (d && d->from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
          ntohs(d->from.sin_port) == phonePort && AudioHeaderLength(d->payload) > 0 &&
          std::find(forged.begin(), forged.end(), d->payload) == forged.end())
        latest = std::move(d);
    };
    for (int i = 0; i < 100000; ++i) {
      auto d = capture.Next(0ms);
      if (!d) break;
      take(d);
    }
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (!latest && std::chrono::steady_clock::now() < end) {
      auto d = capture.Next(200ms);
      take(d);
    }
    return latest;
  }

  // Over about seven seconds of the call, kRounds of each forgery, each of
  // a packet the phone has just sent. Returns the number sent; recorded
  // holds the recording's size after the last one and a second later.
  int Forge(TLoopbackUdpCapture& capture, TRawUdpSender& sender, uint16_t phonePort,
            std::pair<uintmax_t, uintmax_t>& recorded) {
    std::vector<std::vector<uint8_t>> forged;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds * static_cast<int>(std::size(kForgeries)); ++i) {
      std::this_thread::sleep_until(start + 500ms + i * 550ms);
      std::optional<TUdpDatagram> copy = LatestFromPhone(capture, phonePort, forged);
      if (!copy) break;
      const TForgery& f = kForgeries[i % std::size(kForgeries)];
      std::vector<uint8_t>& p = copy->payload;
      const uint16_t seq = Sequence(p) + f.seqAhead;
      p[2] = static_cast<uint8_t>(seq >> 8);
      p[3] = static_cast<uint8_t>(seq);
      // An audio packet holds 20 ms of audio and a tag of 4 or 10 bytes.
      if (f.flipPayload) p[AudioHeaderLength(p) + 20] ^= 0x01;
      if (f.flipTag) p.back() ^= 0x80;
      if (!sender.Send(*copy)) break;
      forged.push_back(p);
    }
    const fs::path file = Recording();
    recorded.first = Size(file);
    WaitUntil([&] { return Size(file) >= recorded.first + kSecond; }, 1500ms);
    recorded.second = Size(file);
    return static_cast<int>(forged.size());
  }
};

TEST_F(ServerSrtpTamperTest, ForgedAndReplayedPacketsAreDroppedCountedAndNeverRecorded) {
  TLoopbackUdpCapture capture;
  TRawUdpSender sender;
  if (!capture.Error().empty() || !sender.Error().empty())
    GTEST_SKIP() << "watching the loopback and sending from the phone's address need CAP_NET_RAW: "
                 << capture.Error() << sender.Error();
  SetIni("SIP_SRTP", "mandatory");
  StartServer();
  ImportDemoAuthors();
  const fs::path dir = Base.parent_path() / "phone";
  TBaresip phone(dir, ";mediaenc=srtp-mand", dir / "voice.wav");
  uint16_t phonePort = 0;
  int sent = 0;
  std::pair<uintmax_t, uintmax_t> recorded;
  const std::string said = Dictate(phone, TlsUri(), dir, [&] {
    phonePort = PhonePort();
    if (phonePort) sent = Forge(capture, sender, phonePort, recorded);
  });
  ASSERT_FALSE(said.empty()) << "sox";
  ASSERT_NE(phonePort, 0) << Log("Logs/GTSIP.log");
  const int planned = kRounds * static_cast<int>(std::size(kForgeries));
  EXPECT_EQ(sent, planned) << "the phone's packets were not seen on the loopback";

  // The real stream went on after the forgeries, and the job holds an
  // unbroken stretch of what was said.
  EXPECT_GE(recorded.second, recorded.first + kSecond / 2)
      << "the recording stopped growing after the forgeries: " << recorded.first << " -> "
      << recorded.second;
  ASSERT_TRUE(WaitUntil([&] { return !FiledJobs().empty(); }, 20s))
      << phone.Output() << Log("Logs/GTSIP.log");
  const TJobFile job = FiledJobs().back();
  EXPECT_EQ(job.Job.AuthorID, "1234");
  EXPECT_GT(job.Data.size(), 4 * kSecond);
  EXPECT_NE(said.find(job.Data), std::string::npos) << "the job is exactly what the phone said";

  // Every forgery refused and counted; the refusals reported while the call
  // went on, the first one for its tag.
  const std::string log = Log("Logs/GTSIP.log");
  std::smatch ended;
  ASSERT_TRUE(std::regex_search(
      log, ended, std::regex(R"(media ended: rx audio (\d+) .* srtp-rejected (\d+))")))
      << log;
  EXPECT_GE(std::stoi(ended[2].str()), sent) << ended[0];
  EXPECT_GT(std::stoi(ended[1].str()), 400) << ended[0];
  const std::string refusals =
      EngineLines("SRTP packet from 127.0.0.1:" + std::to_string(phonePort) + " dropped (");
  EXPECT_NE(refusals.find("dropped (authentication failed)"), std::string::npos) << log;
  EXPECT_LT(log.find("SRTP packet from"), log.find("media ended:")) << log;

  EXPECT_EQ(StopServer(), 0);
  for (const auto& entry : fs::recursive_directory_iterator(Base / "Logs")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadAll(entry.path()).find("inline:"), std::string::npos)
          << "a key in " << entry.path();
    }
  }
}

}  // namespace
}  // namespace sm::test
