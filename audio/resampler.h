#pragma once
// Sample-rate conversion of mono 16-bit audio by libsoxr, streamed: the
// filter state is kept from one piece to the next, so a file converted
// piece by piece equals the file converted whole. The output of n input
// samples is exactly round(n * out / in) samples (the filter's delay is
// flushed at the end and the count trimmed or completed with silence),
// so the length of a dictation in seconds does not change.
#include <soxr.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sm {

class TResampler {
 public:
  // Throws EACMConvertor when the ratio is outside what the converter takes.
  TResampler(uint32_t inRate, uint32_t outRate);
  void Process(std::span<const int16_t> in, std::vector<int16_t>& out);
  void Finish(std::vector<int16_t>& out);

 private:
  // Converts `in`; an empty span with `last` drains the filter.
  void Run(std::span<const int16_t> in, bool last);
  void Emit(uint64_t upTo, std::vector<int16_t>& out);

  struct TSoxrFree {
    void operator()(soxr_t state) const { soxr_delete(state); }
  };
  std::unique_ptr<struct soxr, TSoxrFree> State_;
  uint32_t InRate_;
  uint32_t OutRate_;
  uint64_t InCount_ = 0;
  uint64_t OutCount_ = 0;
  std::vector<int16_t> Out_;
  // Converted samples not handed out yet: never more than the input so far
  // is due, so the final count can always be met exactly.
  std::vector<int16_t> Held_;
};

}  // namespace sm
