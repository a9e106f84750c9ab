#pragma once
// Sample-rate conversion of mono 16-bit audio by libsamplerate, streamed:
// the filter state is kept from one piece to the next, so a file converted
// piece by piece equals the file converted whole. The output of n input
// samples is exactly round(n * out / in) samples (the filter's delay is
// flushed at the end and the count trimmed or completed with silence),
// so the length of a dictation in seconds does not change.
#include <samplerate.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sm {

class TResampler {
 public:
  // Throws EACMConvertor when the ratio is outside what the library takes.
  TResampler(uint32_t inRate, uint32_t outRate);
  void Process(std::span<const int16_t> in, std::vector<int16_t>& out);
  void Finish(std::vector<int16_t>& out);

 private:
  void Run(std::span<const float> in, bool last);
  void Emit(uint64_t upTo, std::vector<int16_t>& out);

  struct TSrcFree {
    void operator()(SRC_STATE* state) const { src_delete(state); }
  };
  std::unique_ptr<SRC_STATE, TSrcFree> State_;
  uint32_t InRate_;
  uint32_t OutRate_;
  double Ratio_;
  uint64_t InCount_ = 0;
  uint64_t OutCount_ = 0;
  std::vector<float> In_;
  std::vector<float> Out_;
  // Converted samples not handed out yet: never more than the input so far
  // is due, so the final count can always be met exactly.
  std::vector<float> Held_;
};

}  // namespace sm
