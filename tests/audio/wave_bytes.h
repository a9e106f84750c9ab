#pragma once
// Small builders of RIFF files for the reader tests.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace sm::test {

inline std::string Le32(uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

inline std::string Le16(uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// A chunk whose size field says `size` (the payload's length unless given).
inline std::string Chunk(const std::string& id, const std::string& payload, int64_t size = -1) {
  return id + Le32(size < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(size)) +
         payload;
}

// The 16-byte format record of mono audio.
inline std::string FormatRecord(uint16_t tag, uint32_t rate, uint16_t bits) {
  const uint16_t align = bits <= 8 ? 1 : bits / 8;
  return Le16(tag) + Le16(1) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

inline std::string Riff(std::initializer_list<std::string> chunks) {
  std::string body = "WAVE";
  for (const std::string& chunk : chunks) body += chunk;
  return "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body;
}

}  // namespace sm::test
