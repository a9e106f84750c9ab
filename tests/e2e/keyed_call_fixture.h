#pragma once
// Whole-server tests that place calls with keys and speech: sipp sets the
// call up and holds it, the test's own telephone (a media peer and its RTP
// stream) hears what the server plays and sends keys and audio.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/server_fixture.h"
#include "tests/support/caller_stream.h"
#include "tests/support/media_peer.h"

namespace sm::test {

class KeyedCallFixture : public ServerFixture {
 protected:
  struct TCall {
    TMediaPeer& Peer;
    TCallerStream& Stream;
  };
  // What one call carried: the audio the caller heard and the audio it sent.
  struct TCallAudio {
    std::string Heard;
    std::string Sent;
  };

  // One call from 4711 to `to`, speaking `said` when asked to; `script` runs
  // on the test's thread while sipp holds the call for at most holdMs
  // before hanging up itself. Returns once the channel has ended the call.
  TCallAudio KeyedCall(const std::string& to, int holdMs, const std::string& said,
                       const std::function<void(TCall&)>& script) {
    TMediaPeer peer;
    TCallerStream stream(peer, said);
    const fs::path scenario = Scenario(Base.parent_path(), "server_keys_caller",
                                       {{"FROM", "4711"},
                                        {"TO", to},
                                        {"MEDIA_PORT", std::to_string(peer.Port())},
                                        {"HOLD_MS", std::to_string(holdMs)}});
    const size_t before = CallsEnded();
    int rc = -1;
    std::thread caller([&] {
      rc = RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(SipPort) +
                       " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -m 1",
                   Base.parent_path(), holdMs / 1000 + 30);
    });
    TCall call{peer, stream};
    script(call);
    caller.join();
    EXPECT_EQ(rc, 0) << "sipp";
    EXPECT_TRUE(WaitUntil([&] { return CallsEnded() > before; }, std::chrono::seconds(30)))
        << ChannelLogs();
    return {peer.Audio(0), stream.Sent()};
  }

  // Waits until the caller has heard prompt `name` n times, whole.
  static bool HeardPrompt(TMediaPeer& peer, const std::string& name, size_t n = 1) {
    const std::string audio = SyntheticPrompt(name);
    return WaitUntil([&] { return Count(peer.Audio(0), audio) >= n; }, std::chrono::seconds(20));
  }

  static void Speak(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }

  std::string ChannelLogs() {
    std::string all;
    for (int n = 0; n < 4; ++n) all += Log("Logs/Chan" + std::to_string(n) + ".log");
    return all;
  }
  size_t CallsEnded() { return Count(ChannelLogs(), "Normal Mode Operation: After<--"); }

  static size_t Count(const std::string& text, const std::string& what) {
    if (what.empty()) return 0;
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

}  // namespace sm::test
