#pragma once
// The call's audio codec. Everything inside the engine is 8 kHz mu-law
// (the format of the files it plays and records); a codec turns a call's
// payload into mu-law and back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sm {

enum : int { PT_PCMU = 0, PT_GSM = 3, PT_PCMA = 8 };

constexpr size_t kFrameSamples = 160;  // 20 ms at 8 kHz
constexpr size_t kGsmFrameBytes = 33;
constexpr size_t kMaxPayload = 1280;  // 160 ms of G.711; longer is refused

const char* CodecName(int pt);  // "PCMU", "PCMA", "GSM", or nullptr

class TAudioCodec {
 public:
  explicit TAudioCodec(int pt);
  ~TAudioCodec();
  TAudioCodec(const TAudioCodec&) = delete;
  TAudioCodec& operator=(const TAudioCodec&) = delete;

  int PayloadType() const { return pt_; }
  // Appends the mu-law samples of one payload to out; false when the payload
  // cannot be this codec's (empty, too long, not whole GSM frames).
  bool Decode(const uint8_t* in, size_t len, std::vector<uint8_t>& out);
  // Encodes 160 mu-law samples; returns the payload size written to out
  // (out holds at least 160 bytes).
  size_t Encode(const uint8_t* ulaw, uint8_t* out);

 private:
  struct TGsm;
  int pt_;
  std::unique_ptr<TGsm> gsmEnc_, gsmDec_;
};

}  // namespace sm
