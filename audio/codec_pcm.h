#pragma once
// Linear PCM: 8-bit (unsigned, 128 is silence) and 16-, 24- and 32-bit
// (signed, little-endian) samples, IEEE float of 32 or 64 bits, any number
// of channels, interleaved; plain (tags 1 and 3) or in the extensible
// record (tag 0xFFFE) that recorders write for more than 16 bits or two
// channels. Samples wider than 16 bits are rounded to 16.
#include <memory>
#include <string>

#include "audio/codec.h"

namespace sm {

// Tag 1 of 8, 16, 24 or 32 bits, tag 3 of 32 or 64 bits, and tag 0xFFFE
// whose sub-format is one of them. Other sample sizes have no codec here;
// an extensible record of another sub-format is refused with a text that
// names it.
std::unique_ptr<TDecoder> MakePcmDecoder(const TWaveFormat& format);

// What an extensible record holds in place of the tag: the tag its
// sub-format stands for (1 or 3), or 0 when the sub-format is none of
// those, with its GUID in `name` ("" when the record is too short for one).
uint16_t ExtensibleSubFormat(const TWaveFormat& format, std::string& name);
std::unique_ptr<TEncoder> MakePcm8Encoder();
std::unique_ptr<TEncoder> MakePcm16Encoder();

}  // namespace sm
