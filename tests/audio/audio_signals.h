#pragma once
// Test audio for the converter: deterministic signals, WAV files around
// them, the data chunk of a result, and sox as an outside reference.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/wave_bytes.h"

namespace sm::test {

// Speech-like: two tones and noise, peaks near 12000.
inline std::vector<int16_t> TestSignal(size_t count, uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 1500.0);
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i);
    const double value = 6000 * std::sin(t * 0.071) + 3000 * std::sin(t * 0.53) + noise(random);
    samples[i] = static_cast<int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
  }
  return samples;
}

inline std::vector<int16_t> Sine(size_t count, double hz, double rate, double amplitude) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
  return samples;
}

inline std::string Pcm16Bytes(const std::vector<int16_t>& samples) {
  std::string bytes;
  for (const int16_t s : samples) bytes += Le16(static_cast<uint16_t>(s));
  return bytes;
}

inline std::vector<int16_t> Samples16(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return samples;
}

// The 16-byte record of any format, with optional extra bytes (then 18 +).
inline std::string Record(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate,
                          uint16_t align, uint16_t bits, const std::string& extra = "") {
  std::string record =
      Le16(tag) + Le16(channels) + Le32(rate) + Le32(byteRate) + Le16(align) + Le16(bits);
  if (!extra.empty()) record += Le16(static_cast<uint16_t>(extra.size())) + extra;
  return record;
}

inline std::string Wave(const std::string& record, const std::string& data) {
  return Riff({Chunk("fmt ", record), Chunk("data", data)});
}

inline std::string Pcm16Wave(const std::vector<int16_t>& samples, uint32_t rate = 8000,
                             uint16_t channels = 1) {
  return Wave(Record(1, channels, rate, rate * 2 * channels, 2 * channels, 16),
              Pcm16Bytes(samples));
}

// The payload of the first "data" chunk (its size field as it stands, cut
// to what the file holds); empty when there is none.
inline std::string DataOf(const std::string& file) {
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::string id = file.substr(at, 4);
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<uint8_t>(file[at + 4 + i]);
    if (id == "data") return file.substr(at + 8, size);
    at += 8 + size;
  }
  return "";
}

inline bool HaveSox() {
  return std::system("sox --version >/dev/null 2>&1") == 0;
}

// `sox -D` with the arguments (paths in a test folder); true when it ran.
inline bool Sox(const std::string& arguments) {
  return std::system(("sox -D " + arguments + " 2>/dev/null").c_str()) == 0;
}

inline std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace sm::test

#define SKIP_WITHOUT_SOX()    \
  if (!::sm::test::HaveSox()) \
  GTEST_SKIP() << "sox is not installed: the comparison with sox is skipped"
