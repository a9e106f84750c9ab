// Fuzzes what the SIP engine receives from the network. The first byte
// chooses the path: even bytes send the rest as an RTP packet into a call's
// media (from the negotiated address, with each DTMF method and codec in
// turn); odd bytes send it as a SIP datagram to a running engine, whose
// offered calls are dropped again so that channels never run out.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "telephony/engine/engine_log.h"
#include "telephony/engine/event_queue.h"
#include "telephony/engine/libre_sip_engine.h"
#include "telephony/engine/media_channel.h"

namespace {

using namespace sm;

class TDropper : public TGTSIPEvents {
 public:
  TLibreSipEngine* engine = nullptr;
  void OnCallOffered(int chan, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&, int) override {
    engine->DropCall(chan);
  }
  void OnCallConnected(int chan) override { engine->DropCall(chan); }
  void OnCallIdle(int) override {}
  void OnDTMFKeyDown(int, uint16_t, uint32_t) override {}
  void OnDTMFKeyUp(int, uint16_t, uint32_t) override {}
  void OnAudioStatusEx(int, int, int, int64_t) override {}
  void OnRecvNoAudio(int, int) override {}
  void OnRecvError(int, int) override {}
  void OnRecvRegStatus(int, int, int64_t) override {}
};

struct TMediaRig {
  TEventQueue events;
  TEngineLog log;
  std::unique_ptr<TMediaChannel> chans[6];
  sockaddr_in peer{};
  std::string recording = (std::filesystem::temp_directory_path() / "fuzz_sip_engine.raw").string();
  TMediaRig() {
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(9);  // discard: whatever the channel sends goes nowhere
    const int pts[3] = {0, 8, 3};
    for (int i = 0; i < 6; ++i) {
      TMediaConfig cfg;
      cfg.dtmfMethod = i % 3;
      chans[i] = std::make_unique<TMediaChannel>(i, cfg, events, log);
      chans[i]->Start(peer, pts[i % 3], i < 3 ? 101 : 96);
    }
  }
};

struct TSipRig {
  TLibreSipEngine engine;
  TDropper dropper;
  int fd = -1;
  sockaddr_in to{};
  TSipRig() {
    dropper.engine = &engine;
    engine.SetEventHandler(&dropper);
    engine.PrepareServer();
    engine.CFGSetValue("gtsrv.sip.ip.address", "127.0.0.1");
    engine.CFGSetValue("gtsrv.sip.ip.port", "0");
    engine.CFGSetValue("gtsrv.sip.rtpstartrange", "41000");
    engine.CFGSetValue("gtsrv.sip.rtpendrange", "41999");
    engine.CFGSetValue("gtsrv.sip.spannum.per.board", "1");
    engine.StartServer();
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(engine.SipPort());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TMediaRig media;
  static TSipRig sip;
  static uint32_t now = 0;
  if (size < 1) return 0;
  const uint8_t sel = data[0];
  ++data;
  --size;
  if ((sel & 1) == 0) {
    TMediaChannel& c = *media.chans[(sel >> 1) % 6];
    if (sel & 0x80) c.Record(media.recording, 0);
    c.Inject(data, size, media.peer, now += 7);
    c.Tick(now, 1);
    if (sel & 0x40) c.StopAudio();
    media.events.Deliver(nullptr);
  } else {
    ::sendto(sip.fd, data, size, 0, reinterpret_cast<sockaddr*>(&sip.to), sizeof sip.to);
    sip.engine.ProcessGTAPIEvent();
  }
  return 0;
}
