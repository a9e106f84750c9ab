#pragma once
// One conversion from an input wave format to an output wave format: the
// input's codec decodes to 16-bit samples, more than one channel is mixed
// down to one, a resampler bridges differing rates and the output's codec
// encodes. State lives for the whole stream; feed it the audio bytes in
// pieces of any size, then Finish once.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/codec.h"
#include "audio/resampler.h"

namespace sm {

// The decoder of an input format (tag and record) or EACMConvertor.
std::unique_ptr<TDecoder> MakeDecoder(const TWaveFormat& format);
// The encoder of an output format of the export's table, or EACMConvertor.
std::unique_ptr<TEncoder> MakeEncoder(const TWaveFormat& format);

// Frames of interleaved samples to mono: the mean of the channels, rounded
// toward zero.
void MixToMono(std::span<const int16_t> frames, uint16_t channels, std::vector<int16_t>& mono);

class TAudioStream {
 public:
  // Throws EACMConvertor when no codec takes one of the formats or a format
  // record is not usable.
  TAudioStream(const TWaveFormat& in, const TWaveFormat& out);
  // Appends the output bytes of this piece to `out`.
  void Convert(std::span<const uint8_t> bytes, std::string& out);
  void Finish(std::string& out);

 private:
  void Pass(std::string& out);

  std::unique_ptr<TDecoder> Decoder_;
  std::unique_ptr<TEncoder> Encoder_;
  std::optional<TResampler> Resampler_;
  std::vector<int16_t> Decoded_;
  std::vector<int16_t> Mono_;
  std::vector<int16_t> Resampled_;
};

}  // namespace sm
