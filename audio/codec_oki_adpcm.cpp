#include "audio/codec_oki_adpcm.h"

#include <spandsp.h>

namespace sm {

namespace {

struct TOkiFree {
  void operator()(oki_adpcm_state_t* state) const { oki_adpcm_free(state); }
};
using TOkiState = std::unique_ptr<oki_adpcm_state_t, TOkiFree>;

TOkiState NewState() {
  TOkiState state(oki_adpcm_init(nullptr, 32000));
  if (!state) throw EACMConvertor("acmStreamOpen: The system is unable to allocate resources.");
  return state;
}

class TOkiDecoder : public TDecoder {
 public:
  TOkiDecoder() : State_(NewState()) {}
  uint16_t Channels() const override { return 1; }
  void Decode(std::span<const uint8_t> bytes, std::vector<int16_t>& out) override {
    const size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    const int made = oki_adpcm_decode(State_.get(), out.data() + at, bytes.data(),
                                      static_cast<int>(bytes.size()));
    out.resize(at + static_cast<size_t>(made));
  }

 private:
  TOkiState State_;
};

class TOkiEncoder : public TEncoder {
 public:
  TOkiEncoder() : State_(NewState()) {}
  void Encode(std::span<const int16_t> samples, std::string& out) override {
    Bytes_.resize(samples.size() / 2 + 1);
    const int made = oki_adpcm_encode(State_.get(), Bytes_.data(), samples.data(),
                                      static_cast<int>(samples.size()));
    out.append(reinterpret_cast<const char*>(Bytes_.data()), static_cast<size_t>(made));
    OddSample_ ^= (samples.size() & 1) != 0;
  }
  void Finish(std::string& out) override {
    if (!OddSample_) return;
    const int16_t silence = 0;
    Encode({&silence, 1}, out);
  }

 private:
  TOkiState State_;
  std::vector<uint8_t> Bytes_;
  bool OddSample_ = false;  // the codec holds the high nibble of a byte
};

}  // namespace

std::unique_ptr<TDecoder> MakeOkiAdpcmDecoder(const TWaveFormat& format) {
  if (format.BitsPerSample != 4) ThrowNoDriver();
  RequireChannelsAndRate(format, true);
  return std::make_unique<TOkiDecoder>();
}

std::unique_ptr<TEncoder> MakeOkiAdpcmEncoder() {
  return std::make_unique<TOkiEncoder>();
}

}  // namespace sm
