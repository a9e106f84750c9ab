#pragma once
// A media peer of a test's own for calls with a real SIP peer: the test
// names its port in the SDP offer, it keeps every RTP payload the server
// sends (sipp keeps none) and can send known audio back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telephony/engine/rtp_packet.h"
#include "tests/support/sip_engine_support.h"

namespace sm::test {

// A media peer of the test's own: it receives what the engine sends and
// sends known audio back from the address its SDP names.
class TMediaPeer {
 public:
  TMediaPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    for (int i = 0; i < 50; ++i) {
      port_ = FreeUdpPort(true);
      sockaddr_in a{};

    }  // namespace sm::test
