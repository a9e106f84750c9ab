// The input amplification tables of filing: the rows the installed tables
// have always had, full scale where it must be reached and nowhere else,
// no half that gets quieter as the input gets louder, and no sample made
// quieter or moved to the other sign.
#include "audio/record_gain.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <cstdlib>
#include <vector>

namespace sm {
namespace {

struct PinnedRow {
  uint8_t Input;
  uint8_t Gain2, Gain3, Gain4;
};

const std::vector<PinnedRow> kRows = {
    {0x40, 0x31, 0x29, 0x21}, {0x60, 0x54, 0x4C, 0x46}, {0x70, 0x68, 0x60, 0x5C},
    {0x7F, 0x7E, 0x7E, 0x7D}, {0xC0, 0xB1, 0xA9, 0xA1}, {0xE0, 0xD4, 0xCC, 0xC6},
    {0xF0, 0xE8, 0xE1, 0xDC}, {0xFE, 0xFD, 0xFC, 0xFB}, {0xFF, 0xFF, 0xFF, 0xFF},
};

struct GainCase {
  int Gain;
  int FullScaleUpTo;  // in each half, the inputs up to here reach full scale
};
const std::vector<GainCase> kGains = {{2, 0x10}, {3, 0x1B}, {4, 0x20}};

uint8_t Expected(const PinnedRow& row, int gain) {
  return gain == 2 ? row.Gain2 : gain == 3 ? row.Gain3 : row.Gain4;
}

TEST(RecordGainTest, TablesHoldTheInstalledRows) {
  for (const GainCase& g : kGains) {
    const TRecordGainTable* table = RecordGainTable(g.Gain);
    ASSERT_NE(table, nullptr) << g.Gain;
    for (const PinnedRow& row : kRows) {
      EXPECT_EQ((*table)[row.Input], Expected(row, g.Gain))
          << "gain " << g.Gain << " input " << std::hex << int{row.Input};
    }
  }
}

TEST(RecordGainTest, FullScaleIsReachedExactlyForTheLoudestInputs) {
  for (const GainCase& g : kGains) {
    const TRecordGainTable& table = *RecordGainTable(g.Gain);
    for (int code = 0; code < 128; ++code) {
      const bool full = code <= g.FullScaleUpTo;
      EXPECT_EQ(table[code] == 0x00, full) << "gain " << g.Gain << " input " << code;
      EXPECT_EQ(table[code + 128] == 0x80, full) << "gain " << g.Gain << " input " << code + 128;
    }
  }
}

TEST(RecordGainTest, HalvesNeverDecreaseAndSamplesGetLouderWithTheirSign) {
  for (const GainCase& g : kGains) {
    const TRecordGainTable& table = *RecordGainTable(g.Gain);
    for (int code = 0; code < 256; ++code) {
      const auto in = static_cast<uint8_t>(code);
      const uint8_t out = table[in];
      EXPECT_EQ(out < 0x80, in < 0x80) << "gain " << g.Gain << " input " << code;
      if (code % 128 != 0) {
        EXPECT_GE(out, table[in - 1]) << "gain " << g.Gain << " input " << code;
      }
      EXPECT_GE(std::abs(ulaw_to_linear(out)), std::abs(ulaw_to_linear(in)))
          << "gain " << g.Gain << " input " << code;
    }
  }
}

TEST(RecordGainTest, ApplyUsesTheGainsTableAndLeavesOtherGainsAlone) {
  const std::vector<uint8_t> original = {0x10, 0x40, 0x90, 0xFF, 0x7F};
  for (int gain : {0, 1, 5, -2}) {
    std::vector<uint8_t> bytes = original;
    ApplyRecordGain(bytes.data(), bytes.size(), gain);
    EXPECT_EQ(bytes, original) << gain;
    EXPECT_EQ(RecordGainTable(gain), nullptr) << gain;
  }
  std::vector<uint8_t> bytes = original;
  ApplyRecordGain(bytes.data(), bytes.size(), 4);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x21, 0x80, 0xFF, 0x7D}));
}

}  // namespace
}  // namespace sm
