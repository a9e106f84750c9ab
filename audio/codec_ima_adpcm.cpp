#include "audio/codec_ima_adpcm.h"

#include <algorithm>
#include <array>

namespace sm {

namespace {

constexpr std::array<int, 89> kStepSizes = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<int, 8> kIndexSteps = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kMaxStepIndex = 88;

struct TImaChannel {
  int Predictor = 0;
  int Index = 0;

  int16_t Expand(uint8_t nibble) {
    int step = kStepSizes[static_cast<size_t>(Index)];
    int diff = step >> 3;
    if (nibble & 4) diff += step;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 1) diff += step >> 2;
    Predictor = std::clamp(nibble & 8 ? Predictor - diff : Predictor + diff, -32768, 32767);
    Index = std::clamp(Index + kIndexSteps[nibble & 7], 0, kMaxStepIndex);
    return static_cast<int16_t>(Predictor);
  }
};

class TImaDecoder : public TBlockDecoder {
 public:
  TImaDecoder(uint16_t blockAlign, uint16_t channels)
      : TBlockDecoder(blockAlign, channels),
        BlockAlign_(blockAlign),
        State_(channels),
        Frame_(channels) {}

 protected:
  void DecodeBlock(const uint8_t* block, std::vector<int16_t>& out) override {
    Expand(block, ImaSamplesPerBlock(BlockAlign_, Channels()), out);
  }
  // The end of a file may cut the last block; its whole groups still count.
  void DecodePartialBlock(std::span<const uint8_t> bytes, std::vector<int16_t>& out) override {
    if (bytes.size() < size_t{4} * Channels()) return;
    Expand(bytes.data(), ImaSamplesPerBlock(static_cast<uint16_t>(bytes.size()), Channels()), out);
  }

 private:
  void Expand(const uint8_t* block, size_t samples, std::vector<int16_t>& out) {
    const uint16_t channels = Channels();
    for (uint16_t c = 0; c < channels; ++c) {
      const uint8_t* header = block + 4 * c;
      if (header[2] > kMaxStepIndex) throw EACMConvertor(kBadAudioMessage);
      State_[c].Predictor = static_cast<int16_t>(header[0] | (header[1] << 8));
      State_[c].Index = header[2];
      out.push_back(static_cast<int16_t>(State_[c].Predictor));
    }
    const uint8_t* data = block + 4 * channels;
    // Groups of 8 samples: 4 bytes of channel 0, 4 of channel 1, ...
    for (size_t done = 1; done < samples; done += 8) {
      for (uint16_t c = 0; c < channels; ++c) {
        const uint8_t* group = data + 4 * c;
        for (int i = 0; i < 4; ++i) {
          Frame_[c][2 * i] = State_[c].Expand(group[i] & 0x0F);
          Frame_[c][2 * i + 1] = State_[c].Expand(group[i] >> 4);
        }
      }
      data += 4 * channels;
      for (size_t i = 0; i < 8; ++i)
        for (uint16_t c = 0; c < channels; ++c) out.push_back(Frame_[c][i]);
    }
  }

  uint16_t BlockAlign_;
  std::vector<TImaChannel> State_;
  std::vector<std::array<int16_t, 8>> Frame_;
};

}  // namespace

size_t ImaSamplesPerBlock(uint16_t blockAlign, uint16_t channels) {
  const size_t group = size_t{4} * channels;
  if (channels == 0 || blockAlign < group) return 0;
  return (blockAlign - group) / group * 8 + 1;
}

std::unique_ptr<TDecoder> MakeImaAdpcmDecoder(const TWaveFormat& format) {
  if (format.BitsPerSample != 4) ThrowNoDriver();
  RequireChannelsAndRate(format, false);
  const size_t group = size_t{4} * format.Channels;
  RequireValidFormat(format.BlockAlign > group && format.BlockAlign % group == 0);
  return std::make_unique<TImaDecoder>(format.BlockAlign, format.Channels);
}

}  // namespace sm
