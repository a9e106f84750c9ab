#include "audio/codec_gsm.h"

#include <spandsp.h>

#include <algorithm>
#include <array>

namespace sm {

namespace {

struct TGsmFree {
  void operator()(gsm0610_state_t* state) const { gsm0610_free(state); }
};
using TGsmState = std::unique_ptr<gsm0610_state_t, TGsmFree>;

TGsmState NewState() {
  TGsmState state(gsm0610_init(nullptr, GSM0610_PACKING_WAV49));
  if (!state) throw EACMConvertor("acmStreamOpen: The system is unable to allocate resources.");
  return state;
}

class TGsmDecoder : public TBlockDecoder {
 public:
  TGsmDecoder() : TBlockDecoder(kGsmBlockBytes, 1), State_(NewState()) {}

 protected:
  void DecodeBlock(const uint8_t* block, std::vector<int16_t>& out) override {
    const size_t at = out.size();
    out.resize(at + kGsmBlockSamples);
    const int made =
        gsm0610_decode(State_.get(), out.data() + at, block, static_cast<int>(kGsmBlockBytes));
    out.resize(at + static_cast<size_t>(std::max(made, 0)));
  }

 private:
  TGsmState State_;
};

class TGsmEncoder : public TEncoder {
 public:
  TGsmEncoder() : State_(NewState()) {}
  void Encode(std::span<const int16_t> samples, std::string& out) override {
    while (!samples.empty()) {
      const size_t take = std::min(kGsmBlockSamples - Filled_, samples.size());
      std::copy_n(samples.begin(), take, Block_.begin() + static_cast<std::ptrdiff_t>(Filled_));
      Filled_ += take;
      samples = samples.subspan(take);
      if (Filled_ == kGsmBlockSamples) EncodeBlock(out);
    }
  }
  void Finish(std::string& out) override {
    if (Filled_ == 0) return;
    std::fill(Block_.begin() + static_cast<std::ptrdiff_t>(Filled_), Block_.end(), 0);
    EncodeBlock(out);
  }

 private:
  void EncodeBlock(std::string& out) {
    std::array<uint8_t, kGsmBlockBytes> code{};
    const int made =
        gsm0610_encode(State_.get(), code.data(), Block_.data(), static_cast<int>(Block_.size()));
    out.append(reinterpret_cast<const char*>(code.data()), static_cast<size_t>(std::max(made, 0)));
    Filled_ = 0;
  }

  TGsmState State_;
  std::array<int16_t, kGsmBlockSamples> Block_{};
  size_t Filled_ = 0;
};

}  // namespace

std::unique_ptr<TDecoder> MakeGsmDecoder(const TWaveFormat& format) {
  RequireChannelsAndRate(format, true);
  RequireValidFormat(format.BlockAlign == kGsmBlockBytes);
  return std::make_unique<TGsmDecoder>();
}

std::unique_ptr<TEncoder> MakeGsmEncoder() {
  return std::make_unique<TGsmEncoder>();
}

}  // namespace sm
