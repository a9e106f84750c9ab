#pragma once
// IMA (DVI) ADPCM in WAV blocks (tag 17), 4 bits per sample. Every block
// starts, for each channel, with a 4-byte header (the first sample as a
// 16-bit value, the step index 0 to 88, a reserved byte); then the channels
// take turns with 4 bytes (8 samples) each, low nibble first. Each block is
// decoded on its own: the headers restart the predictor.
#include <memory>

#include "audio/codec.h"

namespace sm {

// Samples per channel in a block of `blockAlign` bytes.
size_t ImaSamplesPerBlock(uint16_t blockAlign, uint16_t channels);

// Needs 4 bits per sample and a block align that holds the headers and a
// whole number of 4-byte groups per channel. A block whose step index lies
// beyond the table fails the conversion.
std::unique_ptr<TDecoder> MakeImaAdpcmDecoder(const TWaveFormat& format);

}  // namespace sm
