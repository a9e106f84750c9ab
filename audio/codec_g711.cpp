#include "audio/codec_g711.h"

#include <spandsp.h>

#include <array>

namespace sm {

namespace {

using TG711Table = std::array<int16_t, 256>;

TG711Table MakeTable(bool alaw) {
  TG711Table table{};
  for (int code = 0; code < 256; ++code)
    table[static_cast<size_t>(code)] = alaw ? alaw_to_linear(static_cast<uint8_t>(code))
                                            : ulaw_to_linear(static_cast<uint8_t>(code));
  return table;
}

const TG711Table& Table(bool alaw) {
  static const TG711Table kAlaw = MakeTable(true);
  static const TG711Table kMulaw = MakeTable(false);
  return alaw ? kAlaw : kMulaw;
}

// One byte per sample; a frame holds one byte of each channel.
class TG711Decoder : public TBlockDecoder {
 public:
  TG711Decoder(bool alaw, uint16_t channels)
      : TBlockDecoder(channels, channels), Table_(Table(alaw)) {}

 protected:
  void DecodeBlock(const uint8_t* block, std::vector<int16_t>& out) override {
    DecodeBlocks(block, 1, out);
  }
  void DecodeBlocks(const uint8_t* blocks, size_t count, std::vector<int16_t>& out) override {
    const size_t samples = count * Channels();
    int16_t* to = GrowBy(out, samples);
    for (size_t i = 0; i < samples; ++i) to[i] = Table_[blocks[i]];
  }

 private:
  const TG711Table& Table_;
};

class TMuLawEncoder : public TEncoder {
 public:
  void Encode(std::span<const int16_t> samples, std::string& out) override {
    char* to = GrowBy(out, samples.size());
    for (const int16_t sample : samples) *to++ = static_cast<char>(linear_to_ulaw(sample));
  }
};

}  // namespace

std::unique_ptr<TDecoder> MakeG711Decoder(const TWaveFormat& format) {
  RequireValidFormat(format.BitsPerSample == 8);
  RequireChannelsAndRate(format, false);
  return std::make_unique<TG711Decoder>(format.FormatTag == kWaveFormatAlaw, format.Channels);
}

std::unique_ptr<TEncoder> MakeMuLawEncoder() {
  return std::make_unique<TMuLawEncoder>();
}

}  // namespace sm
