#pragma once
// How the engine reported the end of a recording, in the order reported:
// "error <code>", "record idle" and "call idle" entries.
#include <string>
#include <vector>

#include "tests/support/sip_engine_support.h"

namespace sm::test {

struct TRecordEnding {
  std::vector<std::string> Order;
  int64_t Bytes = -1;  // the last record idle status's byte count
};

inline TRecordEnding RecordEnding(const std::vector<TEv>& events) {
  TRecordEnding ending;
  for (const TEv& e : events) {
    if (e.kind == "error") ending.Order.push_back("error " + std::to_string(e.b));
    if (e.kind == "audio" && e.a == RES_RECORD && e.b == AUDIO_IDLE) {
      ending.Order.push_back("record idle");
      ending.Bytes = e.value;
    }
    if (e.kind == "idle") ending.Order.push_back("call idle");
  }
  return ending;
}

}  // namespace sm::test
