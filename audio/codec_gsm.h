#pragma once
// GSM 06.10 full rate in the packing of WAV files (tag 49): 65-byte blocks,
// each two 20 ms frames, 320 samples.
#include <memory>

#include "audio/codec.h"

namespace sm {

inline constexpr size_t kGsmBlockBytes = 65;
inline constexpr size_t kGsmBlockSamples = 320;

// One channel, block align 65, any rate.
std::unique_ptr<TDecoder> MakeGsmDecoder(const TWaveFormat& format);
// A partly filled last block is completed with silence, so no sample of
// the end of a dictation is lost.
std::unique_ptr<TEncoder> MakeGsmEncoder();

}  // namespace sm
