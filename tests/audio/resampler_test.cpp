// The resampler at the rates the server meets: the telephone band kept flat,
// everything above the lower rate's Nyquist frequency held far down (tones
// stepped across the band), exact output counts and pieces that give the
// whole stream's result.
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "audio/audio_signals.h"
#include "audio/codec.h"

namespace sm::test {
namespace {

struct Rates {
  uint32_t in;
  uint32_t out;
};
// Imports of recorder and PCM files (to 8000) and the 11025 Hz export.
const Rates kServerRates[] = {{11025, 8000}, {16000, 8000}, {22050, 8000},
                              {44100, 8000}, {48000, 8000}, {8000, 11025}};

std::string Name(const Rates& r) {
  return std::to_string(r.in) + " to " + std::to_string(r.out);
}

// The telephone band, and what is held of the tone's level within it and
// beyond the lower rate's Nyquist frequency.
constexpr double kTelephoneBandHz = 3400;
constexpr double kPassBandDb = 0.1;
constexpr double kStopBandDb = -90;
constexpr double kAmplitude = 16000;

std::vector<int16_t> Resample(const Rates& r, const std::vector<int16_t>& in) {
  TResampler resampler(r.in, r.out);
  std::vector<int16_t> out;
  resampler.Process(in, out);
  resampler.Finish(out);
  return out;
}

// The amplitude of the component at `hz` in the middle half of `samples`
// (the filter's start and end left out), by a Blackman-Harris window: its
// side lobes stay below -92 dB, so a tone elsewhere does not leak into the
// measurement.
double AmplitudeAt(const std::vector<int16_t>& samples, double hz, double rate) {
  const size_t from = samples.size() / 4;
  const size_t n = samples.size() / 2;
  std::complex<double> sum;
  double weights = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1);
    const double w =
        0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    const double phase = 2 * M_PI * hz * static_cast<double>(from + i) / rate;
    sum += w * samples[from + i] * std::polar(1.0, -phase);
    weights += w;
  }
  return 2 * std::abs(sum) / weights;
}

double Db(double amplitude) {
  return 20 * std::log10(amplitude / kAmplitude);
}

// Where a tone of `hz` lands when sampled at `rate`.
double Folded(double hz, double rate) {
  const double f = std::fmod(hz, rate);
  return f <= rate / 2 ? f : rate - f;
}

// Half a second of each tone: 100 Hz to 3400 Hz keep their level within
// 0.1 dB.
TEST(Resampler, TelephoneBandIsFlat) {
  for (const Rates& r : kServerRates) {
    for (double hz = 100; hz <= kTelephoneBandHz; hz += 100) {
      const std::vector<int16_t> out = Resample(r, Sine(r.in / 2, hz, r.in, kAmplitude));
      EXPECT_NEAR(Db(AmplitudeAt(out, hz, r.out)), 0.0, kPassBandDb)
          << Name(r) << ", " << hz << " Hz";
    }
  }
}

// Going down: tones from the output's Nyquist frequency to the input's,
// stepped by 50 Hz, each measured where it folds into the output. Going
// up: the images of tones from the telephone band to just below the
// input's Nyquist frequency, measured above that frequency where they
// appear.
TEST(Resampler, AboveTheLowerNyquistFrequencyIsAtLeast90DbDown) {
  for (const Rates& r : kServerRates) {
    const double lowNyquist = std::min(r.in, r.out) / 2.0;
    double worst = -1000;
    double worstHz = 0;
    const auto check = [&](double toneHz, double measuredHz) {
      const std::vector<int16_t> out = Resample(r, Sine(r.in / 2, toneHz, r.in, kAmplitude));
      ASSERT_EQ(out.size(), static_cast<size_t>(std::llround(r.out / 2.0))) << Name(r);
      // Silence (all samples rounded to zero) measures as minus infinity.
      const double level = Db(AmplitudeAt(out, measuredHz, r.out));
      ASSERT_FALSE(std::isnan(level)) << Name(r) << ", " << toneHz << " Hz";
      if (level > worst) {
        worst = level;
        worstHz = toneHz;
      }
    };
    if (r.out < r.in) {
      for (double hz = lowNyquist + 50; hz < r.in / 2.0; hz += 50) check(hz, Folded(hz, r.out));
    } else {
      // Images at in - f: the tone and its image at least 400 Hz apart, so
      // the window keeps them apart.
      for (double hz = r.in - r.out / 2.0 + 50; hz <= lowNyquist - 200; hz += 50)
        check(hz, r.in - hz);
    }
    EXPECT_LE(worst, kStopBandDb) << Name(r) << ": " << worstHz << " Hz comes through at " << worst
                                  << " dB";
  }
}

// round(n * out / in) samples for any n, and pieces of any size (one sample
// included) give exactly what the whole stream gives.
TEST(Resampler, ExactCountAndPiecesGiveTheWholeStream) {
  const std::vector<int16_t> signal = TestSignal(30011, 5);
  for (const Rates& r : kServerRates) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{441}, size_t{30011}}) {
      const std::vector<int16_t> in(signal.begin(),
                                    signal.begin() + static_cast<std::ptrdiff_t>(n));
      const std::vector<int16_t> whole = Resample(r, in);
      EXPECT_EQ(whole.size(),
                static_cast<size_t>(std::llround(static_cast<double>(n) * r.out / r.in)))
          << Name(r) << ", " << n << " samples";
      if (n < 441) continue;
      for (const size_t piece : {size_t{1}, size_t{160}, size_t{2048}}) {
        TResampler resampler(r.in, r.out);
        std::vector<int16_t> pieces;
        for (size_t at = 0; at < n; at += piece)
          resampler.Process(std::span(in).subspan(at, std::min(piece, n - at)), pieces);
        resampler.Finish(pieces);
        EXPECT_TRUE(pieces == whole) << Name(r) << ", " << n << " samples in pieces of " << piece;
      }
    }
  }
}

// The filter's delay is taken out: a click comes out where it went in.
TEST(Resampler, KeepsTheTimingOfTheInput) {
  for (const Rates& r : kServerRates) {
    std::vector<int16_t> in(r.in, 0);
    in[r.in / 2] = 30000;
    const std::vector<int16_t> out = Resample(r, in);
    size_t peak = 0;
    for (size_t i = 0; i < out.size(); ++i)
      if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
    EXPECT_NEAR(static_cast<double>(peak), r.out / 2.0, 1.0) << Name(r);
  }
}

TEST(Resampler, RefusesRatesItCannotBridge) {
  EXPECT_THROW(TResampler(0, 8000), EACMConvertor);
  EXPECT_THROW(TResampler(8000, 0), EACMConvertor);
}

}  // namespace
}  // namespace sm::test
