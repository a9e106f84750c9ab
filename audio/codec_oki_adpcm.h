#pragma once
// OKI (Dialogic) ADPCM, 4 bits per sample: tag 16 (OKI ADPCM), tag 23
// (Dialogic OKI ADPCM) and tag 256 (the Rhetorex ADPCM of 32 kbit/s). The
// codec works on 12-bit samples, scaled here to and from 16 bits. Each byte
// holds two samples, the earlier in the high nibble: the order of Dialogic
// VOX files, which these recorders write; nothing in a tag-256 file says
// otherwise, and the other order would play as noise.
#include <memory>

#include "audio/codec.h"

namespace sm {

// One channel of 4 bits per sample at any rate; the 3-bit variant has no
// codec here.
std::unique_ptr<TDecoder> MakeOkiAdpcmDecoder(const TWaveFormat& format);
// An odd last sample is completed with silence into a whole byte.
std::unique_ptr<TEncoder> MakeOkiAdpcmEncoder();

}  // namespace sm
