#include "audio/codec_pcm.h"

namespace sm {

namespace {

class TPcm8Decoder : public TBlockDecoder {
 public:
  explicit TPcm8Decoder(uint16_t channels) : TBlockDecoder(channels, channels) {}

 protected:
  void DecodeBlock(const uint8_t* block, std::vector<int16_t>& out) override {
    DecodeBlocks(block, 1, out);
  }
  void DecodeBlocks(const uint8_t* blocks, size_t count, std::vector<int16_t>& out) override {
    const size_t samples = count * Channels();
    int16_t* to = GrowBy(out, samples);
    for (size_t i = 0; i < samples; ++i) to[i] = static_cast<int16_t>((blocks[i] - 128) * 256);
  }
};

class TPcm16Decoder : public TBlockDecoder {
 public:
  explicit TPcm16Decoder(uint16_t channels) : TBlockDecoder(size_t{2} * channels, channels) {}

 protected:
  void DecodeBlock(const uint8_t* block, std::vector<int16_t>& out) override {
    DecodeBlocks(block, 1, out);
  }
  void DecodeBlocks(const uint8_t* blocks, size_t count, std::vector<int16_t>& out) override {
    const size_t samples = count * Channels();
    int16_t* to = GrowBy(out, samples);
    for (size_t i = 0; i < samples; ++i)
      to[i] = static_cast<int16_t>(blocks[2 * i] | (blocks[2 * i + 1] << 8));
  }
};

class TPcm8Encoder : public TEncoder {
 public:
  void Encode(std::span<const int16_t> samples, std::string& out) override {
    char* to = GrowBy(out, samples.size());
    for (const int16_t sample : samples) *to++ = static_cast<char>((sample >> 8) + 128);
  }
};

class TPcm16Encoder : public TEncoder {
 public:
  void Encode(std::span<const int16_t> samples, std::string& out) override {
    char* to = GrowBy(out, 2 * samples.size());
    for (const int16_t sample : samples) {
      const auto value = static_cast<uint16_t>(sample);
      *to++ = static_cast<char>(value & 0xFF);
      *to++ = static_cast<char>(value >> 8);
    }
  }
};

}  // namespace

std::unique_ptr<TDecoder> MakePcmDecoder(const TWaveFormat& format) {
  if (format.BitsPerSample != 8 && format.BitsPerSample != 16) ThrowNoDriver();
  RequireChannelsAndRate(format, false);
  if (format.BitsPerSample == 8) return std::make_unique<TPcm8Decoder>(format.Channels);
  return std::make_unique<TPcm16Decoder>(format.Channels);
}

std::unique_ptr<TEncoder> MakePcm8Encoder() {
  return std::make_unique<TPcm8Encoder>();
}
std::unique_ptr<TEncoder> MakePcm16Encoder() {
  return std::make_unique<TPcm16Encoder>();
}

}  // namespace sm
