#pragma once
// G.711 A-law (tag 6) and mu-law (tag 7), one byte per sample, any number
// of channels, interleaved. The server's own recordings are mu-law.
#include <memory>

#include "audio/codec.h"

namespace sm {

std::unique_ptr<TDecoder> MakeG711Decoder(const TWaveFormat& format);
std::unique_ptr<TEncoder> MakeMuLawEncoder();

}  // namespace sm
