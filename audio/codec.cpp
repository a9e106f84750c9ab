#include "audio/codec.h"

#include <algorithm>

namespace sm {

void ThrowNoDriver() {
  throw EACMConvertor(kNoDriverMessage);
}

void RequireValidFormat(bool valid) {
  if (!valid) throw EACMConvertor(kBadFormatMessage);
}

void RequireChannelsAndRate(const TWaveFormat& format, bool monoOnly) {
  RequireValidFormat(format.Channels >= 1 && format.Channels <= kMaxAudioChannels);
  RequireValidFormat(format.SamplesPerSec >= kMinSampleRate &&
                     format.SamplesPerSec <= kMaxSampleRate);
  if (monoOnly && format.Channels != 1) ThrowNoDriver();
}

void TBlockDecoder::Decode(std::span<const uint8_t> bytes, std::vector<int16_t>& out) {
  if (!Pending_.empty()) {
    const size_t take = std::min(BlockSize_ - Pending_.size(), bytes.size());
    Pending_.insert(Pending_.end(), bytes.begin(), bytes.begin() + take);
    bytes = bytes.subspan(take);
    if (Pending_.size() < BlockSize_) return;
    DecodeBlock(Pending_.data(), out);
    Pending_.clear();
  }
  const size_t blocks = bytes.size() / BlockSize_;
  if (blocks > 0) DecodeBlocks(bytes.data(), blocks, out);
  bytes = bytes.subspan(blocks * BlockSize_);
  Pending_.assign(bytes.begin(), bytes.end());
}

void TBlockDecoder::DecodeBlocks(const uint8_t* blocks, size_t count, std::vector<int16_t>& out) {
  for (size_t i = 0; i < count; ++i) DecodeBlock(blocks + i * BlockSize_, out);
}

int16_t* GrowBy(std::vector<int16_t>& out, size_t count) {
  const size_t at = out.size();
  out.resize(at + count);
  return out.data() + at;
}

char* GrowBy(std::string& out, size_t count) {
  const size_t at = out.size();
  out.resize(at + count);
  return out.data() + at;
}

void TBlockDecoder::Finish(std::vector<int16_t>& out) {
  if (!Pending_.empty()) DecodePartialBlock(Pending_, out);
  Pending_.clear();
}

}  // namespace sm
