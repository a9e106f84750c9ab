#pragma once
// The pieces a conversion is built from: a decoder turns the bytes of one
// wave format into 16-bit samples, an encoder turns samples into the bytes
// of another. Both keep their state for the whole file: bytes arrive in
// pieces of any size (the converter reads 2048 at a time) and a piece that
// ends inside a codec block is kept until the rest arrives, so converting a
// file piece by piece gives exactly what converting it whole gives.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/wave_file.h"

namespace sm {

// Raised by the converter and its codecs; the text is the conversion's
// status as the export logs it.
class EACMConvertor : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No codec here handles the format pair: the text that has always told the
// operator a codec driver is missing.
inline constexpr const char* kNoDriverMessage =
    "acmStreamOpen: A suitable driver is not available to provide valid format selections.";
// A format record no codec can take as it stands (no channels, block align
// 0, a rate no recorder uses).
inline constexpr const char* kBadFormatMessage =
    "acmStreamOpen: At least one parameter is invalid.";
// Audio that breaks its codec's rules in the middle of a file.
inline constexpr const char* kBadAudioMessage =
    "acmStreamConvert: At least one parameter is invalid.";

// Limits every input format is held to. A sample rate outside them is no
// recording and would only make the resampler allocate without bound.
inline constexpr uint32_t kMinSampleRate = 1000;
inline constexpr uint32_t kMaxSampleRate = 384000;
inline constexpr uint16_t kMaxAudioChannels = 8;

[[noreturn]] void ThrowNoDriver();
// Throws kBadFormatMessage unless `valid`.
void RequireValidFormat(bool valid);
// The checks every decoder shares: channels 1 to kMaxAudioChannels and a rate
// within the limits. Codecs that only know mono refuse more channels as a
// missing driver.
void RequireChannelsAndRate(const TWaveFormat& format, bool monoOnly);

// Samples out are interleaved by channel, whole frames only.
class TDecoder {
 public:
  virtual ~TDecoder() = default;
  virtual uint16_t Channels() const = 0;
  virtual void Decode(std::span<const uint8_t> bytes, std::vector<int16_t>& out) = 0;
  // The end of the input: whatever a partial last block still holds.
  virtual void Finish(std::vector<int16_t>& out) {}
};

// Samples in are mono.
class TEncoder {
 public:
  virtual ~TEncoder() = default;
  virtual void Encode(std::span<const int16_t> samples, std::string& out) = 0;
  // The end of the input: a partly filled codec block is completed.
  virtual void Finish(std::string& out) {}
};

// Extends `out` by `count` elements and returns where they start, for codecs
// that write a whole run of samples or bytes through one pointer.
int16_t* GrowBy(std::vector<int16_t>& out, size_t count);
char* GrowBy(std::string& out, size_t count);

// A decoder whose codec works on blocks of a fixed byte count. It collects
// the bytes into whole blocks and carries the rest to the next call.
class TBlockDecoder : public TDecoder {
 public:
  TBlockDecoder(size_t blockSize, uint16_t channels) : BlockSize_(blockSize), Channels_(channels) {}
  uint16_t Channels() const override { return Channels_; }
  void Decode(std::span<const uint8_t> bytes, std::vector<int16_t>& out) final;
  void Finish(std::vector<int16_t>& out) final;

 protected:
  virtual void DecodeBlock(const uint8_t* block, std::vector<int16_t>& out) = 0;
  // `count` whole blocks in a row. Codecs whose block is a single frame
  // decode the run in one loop instead of one call per frame.
  virtual void DecodeBlocks(const uint8_t* blocks, size_t count, std::vector<int16_t>& out);
  // A block cut short by the end of the file; dropped unless the codec can
  // still read part of it.
  virtual void DecodePartialBlock(std::span<const uint8_t> bytes, std::vector<int16_t>& out) {}

 private:
  size_t BlockSize_;
  uint16_t Channels_;
  std::vector<uint8_t> Pending_;
};

}  // namespace sm
