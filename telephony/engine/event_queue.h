#pragma once
// Events raised on the engine's threads wait here until the SIP thread
// pumps them; they are handed to the handlers in the order raised.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "telephony/gtsip_api.h"

namespace sm {

struct TEngineEvent {
  enum Kind {
    CallOffered,
    CallConnected,
    CallIdle,
    KeyDown,
    KeyUp,
    AudioStatus,
    NoAudio,
    Error,
    RegStatus,
    DTMFDone
  };
  Kind kind = CallIdle;
  int chan = 0;
  int a = 0, b = 0;   // ipPort | resType, status | errCode
  int64_t value = 0;  // byteOffset | regUnixTime
  uint16_t key = 0;
  uint32_t ticks = 0;
  std::string caller, callee, destAddr, viaAddr, ipAddr;
};

class TEventQueue {
 public:
  void Push(TEngineEvent e);
  // Hands every queued event to the handler, on the calling thread.
  // Events raised meanwhile wait for the next call.
  void Deliver(TGTSIPEvents* handler);
  size_t Size() const;

 private:
  mutable std::mutex lock_;
  std::deque<TEngineEvent> events_;
};

}  // namespace sm
