// The export's format codes: which files already have the wanted format and
// the names the export log gives the codes.
#include "audio/wave_codes.h"

#include <gtest/gtest.h>

#include "audio/wave_bytes.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sm::test {
namespace {

std::string MonoWave(uint16_t tag, uint32_t rate, uint16_t bits) {
  return Riff({Chunk("fmt ", FormatRecord(tag, rate, bits) + Le16(0)),
               Chunk("data", std::string(64, '\x55'))});
}

TEST(IsWaveFormat, ComparesTheCodeWithTheFilesFormat) {
  TempDir dir;
  WriteAll(dir / "mulaw.wav", MonoWave(7, 8000, 8));
  WriteAll(dir / "pcm16.wav", MonoWave(1, 8000, 16));
  WriteAll(dir / "pcm8.wav", MonoWave(1, 8000, 8));
  WriteAll(dir / "adpcm.wav", MonoWave(256, 8000, 4));
  WriteAll(dir / "text.wav", "not a wave file at all, but long enough to be read");
  WriteAll(dir / "empty.wav", "");
  struct Case {
    const char* file;
    int code;
    bool expected;
  };
  const Case cases[] = {
      {"mulaw.wav", 7, true},
      {"mulaw.wav", 256, false},
      {"mulaw.wav", 4097, false},
      {"mulaw.wav", 0, false},
      // 4097 asks for 16-bit PCM, whatever the tag alone says.
      {"pcm16.wav", 4097, true},
      {"pcm8.wav", 4097, false},
      // Code 1 is the PCM tag itself, any sample size.
      {"pcm16.wav", 1, true},
      {"pcm8.wav", 1, true},
      {"adpcm.wav", 256, true},
      {"adpcm.wav", 7, false},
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
