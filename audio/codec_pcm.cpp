#include "audio/codec_pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sm {

namespace {

// The GUID of an extensible record's sub-format after its first two bytes
// (which hold the tag it stands for): KSDATAFORMAT_SUBTYPE_PCM and
// _IEEE_FLOAT share it.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Valid bits (2) and channel mask (4) come before the GUID in the extra bytes.
constexpr size_t kSubFormatAt = 6;

int16_t Clamp16(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

int16_t FromFloat(double value) {
  // NaN (no sound a recorder makes, but bytes a damaged file may hold) is silence.
  if (std::isnan(value)) return 0;
  return Clamp16(static_cast<int64_t>(std::lround(std::clamp(value, -2.0, 2.0) * 32768.0)));
}

// Samples of `Bytes` bytes each, wider than 16 bits, rounded to 16.
template <size_t Bytes, bool Float>
class TWideDecoder : public TBlockDecoder {
 public:
  explicit TWideDecoder(uint16_t channels) : TBlockDecoder(Bytes * channels, channels) {}

 protected:
  void DecodeBlock(const uint8_t* block, std::vector<int16_t>& out) override {
    DecodeBlocks(block, 1, out);
  }
  void DecodeBlocks(const uint8_t* blocks, size_t count, std::vector<int16_t>& out) override {
    const size_t samples = count * Channels();
    int16_t* to = GrowBy(out, samples);
    for (size_t i = 0; i < samples; ++i) to[i] = Sample(blocks + i * Bytes);
  }

 private:
  static int16_t Sample(const uint8_t* at) {
    if constexpr (Float && Bytes == 4) {
      const uint32_t bits = ReadLe32(at);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return FromFloat(value);
    } else if constexpr (Float) {
      const uint64_t bits = ReadLe32(at) | (uint64_t{ReadLe32(at + 4)} << 32);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return FromFloat(value);
    } else if constexpr (Bytes == 3) {
      const int32_t value = static_cast<int32_t>((uint32_t{at[0]} << 8) | (uint32_t{at[1]} << 16) |
                                                 (uint32_t{at[2]} << 24)) >>
                            8;
      return Clamp16((int64_t{value} + 128) >> 8);
    } else {
      const auto value = static_cast<int32_t>(ReadLe32(at));
      return Clamp16((int64_t{value} + 32768) >> 16);
    }
  }
};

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

uint16_t ExtensibleSubFormat(const TWaveFormat& format, std::string& name) {
  name.clear();
  const std::string& extra = format.ExtraBytes;
  if (extra.size() < kSubFormatAt + 16) return 0;
  const auto* guid = reinterpret_cast<const uint8_t*>(extra.data()) + kSubFormatAt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Written as GUIDs are: the first three fields little-endian.
  for (const int at : {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15}) {
    if (at < 0) {
      name += '-';
      continue;
    }
    name += kHex[guid[at] >> 4];
    name += kHex[guid[at] & 0xF];
  }
  const uint16_t tag = ReadLe16(guid);
  if (std::memcmp(guid + 2, kSubFormatTail, sizeof kSubFormatTail) != 0) return 0;
  return tag == kWaveFormatPcm || tag == kWaveFormatIeeeFloat ? tag : 0;
}

std::unique_ptr<TDecoder> MakePcmDecoder(const TWaveFormat& format) {
  uint16_t tag = format.FormatTag;
  if (tag == kWaveFormatExtensible) {
    std::string name;
    tag = ExtensibleSubFormat(format, name);
    if (tag == 0) {
      throw EACMConvertor(name.empty()
                              ? std::string("WAVE_FORMAT_EXTENSIBLE record without a sub-format")
                              : "WAVE_FORMAT_EXTENSIBLE sub-format not known: {" + name + "}");
    }
  }
  const uint16_t bits = format.BitsPerSample;
  const bool known = tag == kWaveFormatPcm
                         ? bits == 8 || bits == 16 || bits == 24 || bits == 32
                         : tag == kWaveFormatIeeeFloat && (bits == 32 || bits == 64);
  if (!known) ThrowNoDriver();
  RequireChannelsAndRate(format, false);
  // The frame is as wide as the sample size and channels make it, whatever
  // the block align says: PCM has always been read so, and recorders that
  // write 24 bits get the block align wrong.
  const uint16_t channels = format.Channels;
  if (tag == kWaveFormatIeeeFloat) {
    if (bits == 32) return std::make_unique<TWideDecoder<4, true>>(channels);
    return std::make_unique<TWideDecoder<8, true>>(channels);
  }
  switch (bits) {
    case 8:
      return std::make_unique<TPcm8Decoder>(channels);
    case 16:
      return std::make_unique<TPcm16Decoder>(channels);
    case 24:
      return std::make_unique<TWideDecoder<3, false>>(channels);
    default:
      return std::make_unique<TWideDecoder<4, false>>(channels);
  }
}

std::unique_ptr<TEncoder> MakePcm8Encoder() {
  return std::make_unique<TPcm8Encoder>();
}
std::unique_ptr<TEncoder> MakePcm16Encoder() {
  return std::make_unique<TPcm16Encoder>();
}

}  // namespace sm
