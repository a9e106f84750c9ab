#pragma once
// Playback gain on mu-law audio: fixed tables for the gains 2, 3 and 4 that
// map a companded sample to the sample of the same sign amplified by the
// gain, saturating at the loudest code. Codes 0 and 128 are the loudest
// negative and positive samples, 127 and 255 the quietest.
#include <array>
#include <cstddef>
#include <cstdint>

namespace sm {

using TMulawGainTable = std::array<uint8_t, 256>;

// The table of gain 2, 3 or 4; nullptr for any other gain.
const TMulawGainTable* MulawGainTable(int gain);
// In place, through the table; other gains leave the bytes unchanged.
void ApplyMulawGain(uint8_t* samples, size_t count, int gain);
// In place on 16-bit signed native-order samples in a byte buffer: each is
// multiplied and clipped to -32767..32767; a trailing odd byte is left.
void ApplyLinearGain(uint8_t* bytes, size_t byteCount, int gain);

}  // namespace sm
