#include "telephony/engine/codec.h"

#include <spandsp.h>

namespace sm {

struct TAudioCodec::TGsm {
  gsm0610_state_t* s = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
  ~TGsm() {
    if (s) gsm0610_free(s);
  }
};

const char* CodecName(int pt) {
  switch (pt) {
    case PT_PCMU:
      return "PCMU";
    case PT_PCMA:
      return "PCMA";
    case PT_GSM:
      return "GSM";
    default:
      return nullptr;
  }
}

TAudioCodec::TAudioCodec(int pt) : pt_(pt) {
  if (pt_ == PT_GSM) {
    gsmEnc_ = std::make_unique<TGsm>();
    gsmDec_ = std::make_unique<TGsm>();
  }
}

TAudioCodec::~TAudioCodec() = default;

bool TAudioCodec::Decode(const uint8_t* in, size_t len, std::vector<uint8_t>& out) {
  if (len == 0 || len > kMaxPayload) return false;
  switch (pt_) {
    case PT_PCMU:
      out.insert(out.end(), in, in + len);
      return true;
    case PT_PCMA:
      for (size_t i = 0; i < len; ++i) out.push_back(alaw_to_ulaw(in[i]));
      return true;
    case PT_GSM: {
      if (len % kGsmFrameBytes != 0 || !gsmDec_->s) return false;
      int16_t pcm[kFrameSamples];
      for (size_t off = 0; off < len; off += kGsmFrameBytes) {
        int n = gsm0610_decode(gsmDec_->s, pcm, in + off, kGsmFrameBytes);
        for (int i = 0; i < n; ++i) out.push_back(linear_to_ulaw(pcm[i]));
      }
      return true;
    }
    default:
      return false;
  }
}

size_t TAudioCodec::Encode(const uint8_t* ulaw, uint8_t* out) {
  switch (pt_) {
    case PT_PCMA:
      for (size_t i = 0; i < kFrameSamples; ++i) out[i] = ulaw_to_alaw(ulaw[i]);
      return kFrameSamples;
    case PT_GSM: {
      if (!gsmEnc_->s) return 0;
      int16_t pcm[kFrameSamples];
      for (size_t i = 0; i < kFrameSamples; ++i) pcm[i] = ulaw_to_linear(ulaw[i]);
      return static_cast<size_t>(gsm0610_encode(gsmEnc_->s, out, pcm, kFrameSamples));
    }
    default:
      for (size_t i = 0; i < kFrameSamples; ++i) out[i] = ulaw[i];
      return kFrameSamples;
  }
}

}  // namespace sm
