#include "audio/resampler.h"

#include <algorithm>
#include <string>

#include "audio/codec.h"

namespace sm {

namespace {

// The widest ratio taken: from the lowest rate a format may have to the
// highest and back, with room to spare.
constexpr double kMaxRatio = 512.0;

// Linear-phase filter of 16-bit precision (about 96 dB of stop-band
// rejection from the lower rate's Nyquist frequency on, so nothing aliases
// into the telephone band) with the small roll-off: flat to within 0.01 dB
// up to 91 % of that frequency, which keeps the whole 3.4 kHz telephone
// band of an 8000 Hz recording. Higher precision costs time and buys
// nothing 16-bit output can hold.
soxr_quality_spec_t Quality() {
  return soxr_quality_spec(SOXR_16_BITQ, SOXR_ROLLOFF_SMALL);
}

// 16-bit in and out, rounded without dither: the same input always gives
// the same output, whatever the pieces it comes in.
soxr_io_spec_t Io() {
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  return io;
}

}  // namespace

TResampler::TResampler(uint32_t inRate, uint32_t outRate) : InRate_(inRate), OutRate_(outRate) {
  if (inRate == 0 || outRate == 0) throw EACMConvertor(kBadFormatMessage);
  const double ratio = static_cast<double>(outRate) / inRate;
  if (ratio > kMaxRatio || ratio < 1.0 / kMaxRatio) throw EACMConvertor(kBadFormatMessage);
  const soxr_io_spec_t io = Io();
  const soxr_quality_spec_t quality = Quality();
  // One thread: the converter runs on the caller's thread, as every codec.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  State_.reset(soxr_create(inRate, outRate, 1, &error, &io, &quality, &runtime));
  if (!State_ || error != nullptr)
    throw EACMConvertor("acmStreamOpen: The system is unable to allocate resources.");
}

void TResampler::Run(std::span<const int16_t> in, bool last) {
  const double ratio = static_cast<double>(OutRate_) / InRate_;
  // A null input tells the library the stream has ended, so a piece that is
  // used up still passes a real (empty) buffer.
  const int16_t none = 0;
  for (;;) {
    Out_.resize(static_cast<size_t>(static_cast<double>(in.size()) * ratio) + 256);
    size_t used = 0;
    size_t made = 0;
    const int16_t* from = last ? nullptr : in.empty() ? &none : in.data();
    const soxr_error_t error =
        soxr_process(State_.get(), from, in.size(), &used, Out_.data(), Out_.size(), &made);
    if (error != nullptr) throw EACMConvertor(std::string("acmStreamConvert: ") + error);
    Held_.insert(Held_.end(), Out_.begin(), Out_.begin() + static_cast<std::ptrdiff_t>(made));
    if (!in.empty() && used == 0 && made == 0)
      throw EACMConvertor("acmStreamConvert: the converter took no input");
    in = in.subspan(std::min(used, in.size()));
    // Input not taken yet, or a full output buffer that may have more behind it.
    if (!in.empty() || made == Out_.size()) continue;
    // Draining: until the filter gives nothing more.
    if (last && made > 0) continue;
    return;
  }
}

void TResampler::Emit(uint64_t upTo, std::vector<int16_t>& out) {
  const size_t count = static_cast<size_t>(std::min<uint64_t>(Held_.size(), upTo - OutCount_));
  out.insert(out.end(), Held_.begin(), Held_.begin() + static_cast<std::ptrdiff_t>(count));
  Held_.erase(Held_.begin(), Held_.begin() + static_cast<std::ptrdiff_t>(count));
  OutCount_ += count;
}

void TResampler::Process(std::span<const int16_t> in, std::vector<int16_t>& out) {
  if (in.empty()) return;
  InCount_ += in.size();
  Run(in, false);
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
