// The CPU an SRTP call costs the media thread: one 20 ms PCMU packet
// protected as the channel sends it, and one checked and decrypted as it
// receives it, for both tag lengths (a plain call costs neither). Also
// prints the share of one core that 100 SRTP calls take
// (50 packets each way per second per call).
#include <time.h>

#include <cstdio>
#include <vector>

#include "telephony/engine/rtp_packet.h"
#include "telephony/engine/srtp_sdes.h"
#include "telephony/engine/srtp_stream.h"

using namespace sm;

namespace {

constexpr int kPackets = 200000;

double ThreadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

std::vector<uint8_t> Frame(uint16_t seq) {
  std::vector<uint8_t> p(kRtpHeaderBytes + 160, 0x55);
  WriteRtpHeader(p.data(), 0, false, seq, seq * 160u, 0x1234);
  return p;
}

}  // namespace

int main() {
  TSrtpKeys keys;
  GenerateSdesKey(keys.tx);
  keys.rx = keys.tx;  // the receiving side checks what the sending side protected
  for (TSrtpSuite suite : {TSrtpSuite::AesCm128HmacSha1_80, TSrtpSuite::AesCm128HmacSha1_32}) {
    keys.suite = suite;
    TSrtpStream sender, receiver;
    std::string error;
    if (!sender.Open(keys, error) || !receiver.Open(keys, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::vector<std::vector<uint8_t>> wire(kPackets);
    std::vector<uint8_t> frame = Frame(0);
    double t0 = ThreadCpuUs();
    for (int i = 0; i < kPackets; ++i) {
      WriteRtpHeader(frame.data(), 0, false, static_cast<uint16_t>(i), i * 160u, 0x1234);
      auto out = sender.Protect(frame.data(), frame.size());
      wire[i].assign(out.begin(), out.end());
    }
    const double protectUs = (ThreadCpuUs() - t0) / kPackets;
    TSrtpStream::TRefusal why;
    size_t bad = 0;
    t0 = ThreadCpuUs();
    for (int i = 0; i < kPackets; ++i)
      if (receiver.Unprotect(wire[i].data(), wire[i].size(), why).empty()) ++bad;
    const double unprotectUs = (ThreadCpuUs() - t0) / kPackets;
    const double callShare = 100.0 * 50 * (protectUs + unprotectUs) / 1e6 * 100;
    std::printf("%s: protect %.2f us, unprotect %.2f us per packet%s\n", SrtpSuiteName(suite),
                protectUs, unprotectUs, bad ? "   (packets refused!)" : "");
    std::printf("  100 SRTP calls: %.2f%% of one core\n", callShare);
  }
  return 0;
}
