#pragma once
// Linear PCM: 8-bit (unsigned, 128 is silence) and 16-bit (signed,
// little-endian) samples, any number of channels, interleaved.
#include <memory>

#include "audio/codec.h"

namespace sm {

// Tag 1 of 8 or 16 bits per sample; other sample sizes have no codec here.
std::unique_ptr<TDecoder> MakePcmDecoder(const TWaveFormat& format);
std::unique_ptr<TEncoder> MakePcm8Encoder();
std::unique_ptr<TEncoder> MakePcm16Encoder();

}  // namespace sm
