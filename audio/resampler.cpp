#include "audio/resampler.h"

#include <algorithm>

#include "audio/codec.h"

namespace sm {

namespace {

// Band-limited sinc interpolation with about 97 dB of stop-band rejection:
// the fastest sinc variant lets more aliasing through the 4 kHz band of a
// telephone recording, and the best one costs twice the time for nothing a
// listener hears on dictation audio.
constexpr int kConverter = SRC_SINC_MEDIUM_QUALITY;

}  // namespace

TResampler::TResampler(uint32_t inRate, uint32_t outRate)
    : InRate_(inRate), OutRate_(outRate), Ratio_(static_cast<double>(outRate) / inRate) {
  if (inRate == 0 || !src_is_valid_ratio(Ratio_)) throw EACMConvertor(kBadFormatMessage);
  int error = 0;
  State_.reset(src_new(kConverter, 1, &error));
  if (!State_) throw EACMConvertor("acmStreamOpen: The system is unable to allocate resources.");
}

void TResampler::Run(std::span<const float> in, bool last) {
  SRC_DATA data{};
  do {
    Out_.resize(static_cast<size_t>(static_cast<double>(in.size()) * Ratio_) + 256);
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = Out_.data();
    data.output_frames = static_cast<long>(Out_.size());
    data.end_of_input = last ? 1 : 0;
    data.src_ratio = Ratio_;
    const int error = src_process(State_.get(), &data);
    if (error != 0) throw EACMConvertor(std::string("acmStreamConvert: ") + src_strerror(error));
    Held_.insert(Held_.end(), Out_.begin(), Out_.begin() + data.output_frames_gen);
    in = in.subspan(static_cast<size_t>(data.input_frames_used));
  } while (!in.empty() || (last && data.output_frames_gen > 0));
}

void TResampler::Emit(uint64_t upTo, std::vector<int16_t>& out) {
  const size_t count = static_cast<size_t>(std::min<uint64_t>(Held_.size(), upTo - OutCount_));
  const size_t at = out.size();
  out.resize(at + count);
  src_float_to_short_array(Held_.data(), out.data() + at, static_cast<int>(count));
  Held_.erase(Held_.begin(), Held_.begin() + static_cast<std::ptrdiff_t>(count));
  OutCount_ += count;
}

void TResampler::Process(std::span<const int16_t> in, std::vector<int16_t>& out) {
  if (in.empty()) return;
  In_.resize(in.size());
  src_short_to_float_array(in.data(), In_.data(), static_cast<int>(in.size()));
  InCount_ += in.size();
  Run(In_, false);
  Emit(InCount_ * OutRate_ / InRate_, out);
}

void TResampler::Finish(std::vector<int16_t>& out) {
  Run({}, true);
  const uint64_t total = (InCount_ * OutRate_ + InRate_ / 2) / InRate_;
  Emit(total, out);
  if (OutCount_ < total) out.resize(out.size() + static_cast<size_t>(total - OutCount_), 0);
  OutCount_ = total;
  Held_.clear();
}

}  // namespace sm
