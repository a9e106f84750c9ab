// The mu-law gain tables of played-back recordings.
#include <gtest/gtest.h>

#include "audio/mulaw_gain.h"

namespace sm {
namespace {

// Each row gives a run of input codes, from to to inclusive, that the table for one gain maps to a
// single value. For example, the row {2, 128, 144, 128} checks that codes 128 through 144 all read
// 128 in the gain-2 table.
TEST(MulawGain, TablesHoldTheirFixedRows) {
  struct Row {
    int gain, from, to, value;
  };
  const Row rows[] = {
      {2, 0, 16, 0},      {2, 17, 17, 1},     {2, 64, 64, 49},    {2, 127, 127, 126},
      {2, 128, 144, 128}, {2, 200, 200, 185}, {2, 254, 254, 253}, {2, 255, 255, 255},
      {3, 0, 27, 0},      {3, 64, 64, 41},    {3, 127, 127, 126}, {3, 128, 155, 128},
      {3, 200, 200, 175}, {4, 0, 32, 0},      {4, 64, 64, 33},    {4, 127, 127, 125},
      {4, 128, 160, 128}, {4, 200, 200, 169}, {4, 254, 254, 251}};
  for (const Row& r : rows) {
    const TMulawGainTable* table = MulawGainTable(r.gain);
    // ASSERT rather than EXPECT, so that a null table ends the test before it is dereferenced on
    // the next lines.
    ASSERT_NE(table, nullptr);
    for (int c = r.from; c <= r.to; ++c)
      EXPECT_EQ((*table)[static_cast<size_t>(c)], r.value) << "gain " << r.gain << " code " << c;
  }
}

TEST(MulawGain, TablesKeepTheSignSaturateAndNeverDecreaseWithinAHalf) {
  for (int gain : {2, 3, 4}) {
    const TMulawGainTable& t = *MulawGainTable(gain);
    for (int c = 0; c < 256; ++c) {
      // Codes 0 to 127 form one half and 128 to 255 the other, and every output must stay in the
      // half of its input.
      const bool negative = c < 128;
      EXPECT_EQ(t[static_cast<size_t>(c)] < 128, negative) << "gain " << gain << " code " << c;
      // The first code of each half is skipped so that the comparison never crosses halves: code
      // 128 is not compared with code 127.
      if (c % 128 != 0) {
        EXPECT_GE(t[static_cast<size_t>(c)], t[static_cast<size_t>(c - 1)])
            << "gain " << gain << " code " << c;
      }
      // Amplified: never quieter than the input.
      EXPECT_LE(t[static_cast<size_t>(c)], c) << "gain " << gain << " code " << c;
    }
    // The 28 (gain 3) or 33 (gain 4) loudest codes are all saturated; the
    // next is not.
    const int saturated = gain == 2 ? 17 : gain == 3 ? 28 : 33;
    // For gain 2, saturated is 17, so code 17 must not read 0 and code 145 must not read 128. The
    // fixed row {2, 17, 17, 1} gives 1 for code 17.
    EXPECT_NE(t[static_cast<size_t>(saturated)], 0);
    EXPECT_NE(t[static_cast<size_t>(128 + saturated)], 128);
  }
  // Only gains 2, 3 and 4 have tables; the gains on either side of that range give null.
  EXPECT_EQ(MulawGainTable(1), nullptr);
  EXPECT_EQ(MulawGainTable(5), nullptr);
}

}  // namespace
}  // namespace sm
