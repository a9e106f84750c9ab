#include "audio/record_gain.h"

#include <spandsp.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace sm {

namespace {

// A byte whose entry the installed tables have always had. The computed
// table rounds some samples the other way; recordings filed before must
// keep sounding as they did, so these rows win.
struct TPinnedRow {
  uint8_t First, Last, Value;
};

// Full scale of each half (0x00 loudest negative, 0x80 loudest positive) is
// reached from `fullScaleUpTo` on down; silence (0xFF) stays silence.
TRecordGainTable Build(int gain, uint8_t fullScaleUpTo, std::initializer_list<TPinnedRow> rows) {
  TRecordGainTable table{};
  std::array<std::optional<uint8_t>, 256> pinned{};
  for (int code = 0; code < 256; ++code) {
    const int louder = ulaw_to_linear(static_cast<uint8_t>(code)) * gain;
    const int held = std::clamp(louder, static_cast<int>(std::numeric_limits<int16_t>::min()),
                                static_cast<int>(std::numeric_limits<int16_t>::max()));
    table[static_cast<size_t>(code)] = linear_to_ulaw(held);
  }
  const auto pin = [&](int first, int last, uint8_t value) {
    for (int code = first; code <= last; ++code) pinned[static_cast<size_t>(code)] = value;
  };
  pin(0x00, fullScaleUpTo, 0x00);
  pin(0x80, 0x80 + fullScaleUpTo, 0x80);
  pin(0xFF, 0xFF, 0xFF);
  for (const TPinnedRow& row : rows) pin(row.First, row.Last, row.Value);
  for (size_t code = 0; code < 256; ++code) {
    if (pinned[code]) table[code] = *pinned[code];
  }
  // Only the inputs named reach full scale: the one below rounds to the
  // loudest code but one, not to the loudest.
  for (size_t code = size_t{fullScaleUpTo} + 1; code < 128; ++code) {
    if (!pinned[code]) table[code] = std::max<uint8_t>(table[code], 0x01);
    if (!pinned[code + 128]) table[code + 128] = std::max<uint8_t>(table[code + 128], 0x81);
  }
  // Each half must never get quieter as the input gets quieter. A computed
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

const TRecordGainTable& Gain2() {
  static const TRecordGainTable table = Build(2, 0x10,
                                              {{0x40, 0x40, 0x31},
                                               {0x60, 0x60, 0x54},
                                               {0x70, 0x70, 0x68},
                                               {0x7F, 0x7F, 0x7E},
                                               {0xC0, 0xC0, 0xB1},
                                               {0xE0, 0xE0, 0xD4},
                                               {0xF0, 0xF0, 0xE8},
                                               {0xFE, 0xFE, 0xFD}});
  return table;
}

const TRecordGainTable& Gain3() {
  static const TRecordGainTable table = Build(3, 0x1B,
                                              {{0x40, 0x40, 0x29},
                                               {0x60, 0x60, 0x4C},
                                               {0x70, 0x70, 0x60},
                                               {0x7F, 0x7F, 0x7E},
                                               {0xC0, 0xC0, 0xA9},
                                               {0xE0, 0xE0, 0xCC},
                                               {0xF0, 0xF0, 0xE1},
                                               {0xFE, 0xFE, 0xFC}});
  return table;
}

const TRecordGainTable& Gain4() {
  static const TRecordGainTable table = Build(4, 0x20,
                                              {{0x40, 0x40, 0x21},
                                               {0x60, 0x60, 0x46},
                                               {0x70, 0x70, 0x5C},
                                               {0x7F, 0x7F, 0x7D},
                                               {0xC0, 0xC0, 0xA1},
                                               {0xE0, 0xE0, 0xC6},
                                               {0xF0, 0xF0, 0xDC},
                                               {0xFE, 0xFE, 0xFB}});
  return table;
}

}  // namespace

const TRecordGainTable* RecordGainTable(int gain) {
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

void ApplyRecordGain(uint8_t* samples, size_t count, int gain) {
  const TRecordGainTable* table = RecordGainTable(gain);
  if (!table || !samples) return;
  std::transform(samples, samples + count, samples, [table](uint8_t s) { return (*table)[s]; });
}

}  // namespace sm
