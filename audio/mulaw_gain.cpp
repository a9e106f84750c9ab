#include "audio/mulaw_gain.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace sm {

namespace {

constexpr int kBias = 0x84;
constexpr int kClip = 32635;

int MulawMagnitude(uint8_t code) {
  const int u = ~code & 0xFF;
  return ((((u & 0x0F) << 3) + kBias) << ((u & 0x70) >> 4)) - kBias;
}

uint8_t EncodeMagnitude(int magnitude, bool negative) {
  int v = std::min(magnitude, kClip) + kBias;
  int segment = 0;
  for (int t = v >> 8; t != 0 && segment < 7; t >>= 1) ++segment;
  const int mantissa = (v >> (segment + 3)) & 0x0F;
  const int code = (negative ? 0x80 : 0x00) | (segment << 4) | mantissa;
  return static_cast<uint8_t>(~code & 0xFF);
}

// The rows the installed tables have always had; where the arithmetic above
// rounds the other way, these win, so that recordings played back sound as
// they did.
struct TFixedRow {
  int from, to, value;
};

TMulawGainTable BuildTable(int gain, std::initializer_list<TFixedRow> fixed) {
  TMulawGainTable table{};
  for (int c = 0; c < 256; ++c) {
    const bool negative = c < 128;  // sign kept, also for the quietest code
    table[static_cast<size_t>(c)] =
        EncodeMagnitude(MulawMagnitude(static_cast<uint8_t>(c)) * gain, negative);
  }
  std::array<bool, 256> pinned{};
  for (const TFixedRow& row : fixed) {
    for (int c = row.from; c <= row.to; ++c) {
      table[static_cast<size_t>(c)] = static_cast<uint8_t>(row.value);
      pinned[static_cast<size_t>(c)] = true;
    }
  }
  // Within each half the table never decreases: smooth the neighbours of the
  // pinned rows, never the pinned rows themselves.
  for (int half : {0, 128}) {
    for (int c = half + 1; c < half + 128; ++c) {
      auto& v = table[static_cast<size_t>(c)];
      if (!pinned[static_cast<size_t>(c)]) v = std::max(v, table[static_cast<size_t>(c - 1)]);
    }
    for (int c = half + 126; c >= half; --c) {
      auto& v = table[static_cast<size_t>(c)];
      if (!pinned[static_cast<size_t>(c)]) v = std::min(v, table[static_cast<size_t>(c + 1)]);
    }
  }
  return table;
}

const TMulawGainTable& Gain2() {
  static const TMulawGainTable table = BuildTable(2, {{0, 16, 0},
                                                      {17, 17, 1},
                                                      {64, 64, 49},
                                                      {127, 127, 126},
                                                      {128, 144, 128},
                                                      {200, 200, 185},
                                                      {254, 254, 253},
                                                      {255, 255, 255}});
  return table;
}

const TMulawGainTable& Gain3() {
  static const TMulawGainTable table =
      BuildTable(3, {{0, 27, 0}, {64, 64, 41}, {127, 127, 126}, {128, 155, 128}, {200, 200, 175}});
  return table;
}

const TMulawGainTable& Gain4() {
  static const TMulawGainTable table = BuildTable(4, {{0, 32, 0},
                                                      {64, 64, 33},
                                                      {127, 127, 125},
                                                      {128, 160, 128},
                                                      {200, 200, 169},
                                                      {254, 254, 251}});
  return table;
}

}  // namespace

const TMulawGainTable* MulawGainTable(int gain) {
  switch (gain) {
    case 2:
      return &Gain2();
    case 3:
      return &Gain3();
    case 4:
      return &Gain4();
    default:
      return nullptr;
  }
}

void ApplyMulawGain(uint8_t* samples, size_t count, int gain) {
  const TMulawGainTable* table = MulawGainTable(gain);
  if (!table || !samples) return;
  for (size_t k = 0; k < count; ++k) samples[k] = (*table)[samples[k]];
}

void ApplyLinearGain(uint8_t* bytes, size_t byteCount, int gain) {
  if (gain < 2 || gain > 4 || !bytes) return;
  for (size_t k = 0; k + 1 < byteCount; k += 2) {
    int16_t sample;
    std::memcpy(&sample, bytes + k, sizeof sample);
    const int amplified = std::clamp(static_cast<int>(sample) * gain, -32767, 32767);
    sample = static_cast<int16_t>(amplified);
    std::memcpy(bytes + k, &sample, sizeof sample);
  }
}

}  // namespace sm
