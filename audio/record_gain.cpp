#include "audio/record_gain.h"

#include <spandsp.h>

#include <algorithm>
#include <array>
#include <limits>

namespace sm {

namespace {

// The inputs whose entries the installed tables have always had. The
// computed table rounds some of them the other way; recordings filed before
// must keep sounding as they did, so these rows win.
constexpr std::array<uint8_t, 8> kPinnedInputs = {0x40, 0x60, 0x70, 0x7F, 0xC0, 0xE0, 0xF0, 0xFE};

struct TGainRule {
  int Gain;
  // In each half (0x00 loudest negative, 0x80 loudest positive) the inputs
  // up to here reach full scale.
  uint8_t FullScaleUpTo;
  std::array<uint8_t, 8> Pinned;  // the entries of kPinnedInputs
};

constexpr std::array<TGainRule, 3> kRules = {{
    {2, 0x10, {0x31, 0x54, 0x68, 0x7E, 0xB1, 0xD4, 0xE8, 0xFD}},
    {3, 0x1B, {0x29, 0x4C, 0x60, 0x7E, 0xA9, 0xCC, 0xE1, 0xFC}},
    {4, 0x20, {0x21, 0x46, 0x5C, 0x7D, 0xA1, 0xC6, 0xDC, 0xFB}},
}};

TRecordGainTable Build(const TGainRule& rule) {
  TRecordGainTable table{};
  for (int code = 0; code < 256; ++code) {
    const int louder = ulaw_to_linear(static_cast<uint8_t>(code)) * rule.Gain;
    const int held = std::clamp(louder, static_cast<int>(std::numeric_limits<int16_t>::min()),
                                static_cast<int>(std::numeric_limits<int16_t>::max()));
    table[static_cast<size_t>(code)] = linear_to_ulaw(held);
  }
  std::array<bool, 256> pinned{};
  const auto pin = [&](size_t code, uint8_t value) {
    table[code] = value;
    pinned[code] = true;
  };
  for (size_t code = 0; code < 128; ++code) {
    // Only the inputs named reach full scale: the next one rounds to the
    // loudest code but one, not to the loudest.
    const bool full = code <= rule.FullScaleUpTo;
    if (full) {
      pin(code, 0x00);
      pin(code + 128, 0x80);
    } else {
      table[code] = std::max<uint8_t>(table[code], 0x01);
      table[code + 128] = std::max<uint8_t>(table[code + 128], 0x81);
    }
  }
  pin(0xFF, 0xFF);  // silence stays silence
  for (size_t k = 0; k < kPinnedInputs.size(); ++k) pin(kPinnedInputs[k], rule.Pinned[k]);
  // Each half must never get quieter as the input gets louder. A computed
  // entry is held between the entries around it; pinned rows never move.
  for (size_t half : {size_t{0}, size_t{128}}) {
    for (size_t code = half + 1; code < half + 128; ++code) {
      if (!pinned[code]) table[code] = std::max(table[code], table[code - 1]);
    }
    for (size_t code = half + 127; code-- > half;) {
      if (!pinned[code]) table[code] = std::min(table[code], table[code + 1]);
    }
  }
  return table;
}

}  // namespace

const TRecordGainTable* RecordGainTable(int gain) {
  static const std::array<TRecordGainTable, 3> tables = {Build(kRules[0]), Build(kRules[1]),
                                                         Build(kRules[2])};
  for (size_t k = 0; k < kRules.size(); ++k) {
    if (kRules[k].Gain == gain) return &tables[k];
  }
  return nullptr;
}

void ApplyRecordGain(uint8_t* samples, size_t count, int gain) {
  const TRecordGainTable* table = RecordGainTable(gain);
  if (!table || !samples) return;
  std::transform(samples, samples + count, samples, [table](uint8_t s) { return (*table)[s]; });
}

}  // namespace sm
