// The export's format codes: which files already have the wanted format and
// the names the export log gives the codes.
#include "audio/wave_codes.h"

#include <gtest/gtest.h>

#include "audio/wave_bytes.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sm::test {
namespace {

std::string WaveWith(const std::string& record) {
  return Riff({Chunk("fmt ", record), Chunk("data", std::string(64, '\x55'))});
}

// A format record of any shape: tag, channels, rate, byte rate, block
// align, bits and, when given, the extra bytes after their size.
std::string Record(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate,
                   uint16_t align, uint16_t bits, const std::string& extra = "") {
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(byteRate) + Le16(align) + Le16(bits) +
         Le16(static_cast<uint16_t>(extra.size())) + extra;
}

TEST(IsWaveFormat, ComparesTheWholeFormatRecordOfTheCode) {
  TempDir dir;
  const std::pair<const char*, std::string> files[] = {
      {"mulaw.wav", Record(7, 1, 8000, 8000, 1, 8)},
      {"mulaw11k.wav", Record(7, 1, 11025, 11025, 1, 8)},
      {"mulawstereo.wav", Record(7, 2, 8000, 16000, 2, 8)},
      {"pcm16.wav", Record(1, 1, 8000, 16000, 2, 16)},
      {"pcm16at11k.wav", Record(1, 1, 11025, 22050, 2, 16)},
      {"pcm16stereo.wav", Record(1, 2, 8000, 32000, 4, 16)},
      {"pcm16at44k.wav", Record(1, 1, 44100, 88200, 2, 16)},
      {"pcm8.wav", Record(1, 1, 8000, 8000, 1, 8)},
      {"pcm8at22k.wav", Record(1, 1, 22050, 22050, 1, 8)},
      {"rhetorex.wav", Record(256, 1, 8000, 4000, 1, 4)},
      {"rhetorexbadrate.wav", Record(256, 1, 8000, 8000, 1, 4)},
      {"gsm.wav", Record(49, 1, 8000, 1625, 65, 0, Le16(320))},
      {"gsmnoextra.wav", Record(49, 1, 8000, 1625, 65, 0)},
      {"ima.wav", Record(17, 1, 8000, 4055, 256, 4, Le16(505))},
  };
  for (const auto& [name, record] : files) WriteAll(dir / name, WaveWith(record));
  WriteAll(dir / "text.wav", "not a wave file at all, but long enough to be read");
  WriteAll(dir / "empty.wav", "");
  struct Case {
    const char* file;
    int code;
    bool expected;
  };
  const Case cases[] = {
      {"mulaw.wav", 7, true},
      {"mulaw11k.wav", 7, false},
      {"mulawstereo.wav", 7, false},
      {"mulaw.wav", 256, false},
      {"mulaw.wav", 4097, false},
      {"mulaw.wav", 0, false},
      {"pcm16.wav", 4097, true},
      {"pcm16at11k.wav", 4097, false},
      {"pcm16stereo.wav", 4097, false},
      {"pcm16at44k.wav", 4097, false},
      {"pcm8.wav", 4097, false},
      {"pcm16at11k.wav", 4098, true},
      {"pcm16.wav", 4098, false},
      // Code 1 takes its own 8-bit record and also the 16-bit one.
      {"pcm16.wav", 1, true},
      {"pcm8.wav", 1, true},
      {"pcm16at44k.wav", 1, false},
      {"pcm8at22k.wav", 1, false},
      // Codes outside the table ask for 8-bit PCM, even the IMA tag.
      {"pcm8.wav", 3, true},
      {"ima.wav", 17, false},
      {"pcm8.wav", 17, true},
      {"rhetorex.wav", 256, true},
      {"rhetorexbadrate.wav", 256, false},
      {"gsm.wav", 49, true},
      {"gsmnoextra.wav", 49, false},
      // A file the strict reader refuses is never taken as already converted.
      {"text.wav", 7, false},
      {"empty.wav", 7, false},
      {"missing.wav", 7, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsWaveFormat(dir / c.file, c.code), c.expected) << c.file << " code " << c.code;
}

TEST(WaveFormatName, NamesEveryKnownCodeAndTheRestAsUnknown) {
  const std::pair<int, const char*> cases[] = {
      {1, "PCM"},
      {16, "WAVE_FORMAT_OKI_ADPCM"},
      {17, "WAVE_FORMAT_DVI_ADPCM"},
      {23, "WAVE_FORMAT_DIALOGIC_OKI_ADPCM"},
      {112, "Lernout Hauspie 4.8K bps"},
      {113, "Lernout Hauspie 8K bps"},
      {114, "Lernout Hauspie 12K bps"},
      {115, "Lernout Hauspie 16K bps"},
      {256, "Rhetorex ADPCM 32K bps"},
      {4097, "PCM 16 bit 128K bps"},
      // Codes the converter knows but the names table does not.
      {49, "Unknown Wave Format (49)"},
      {7, "Unknown Wave Format (7)"},
      {4098, "Unknown Wave Format (4098)"},
      {-2, "Unknown Wave Format (-2)"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(WaveFormatName(code), name) << code;
}

}  // namespace
}  // namespace sm::test
