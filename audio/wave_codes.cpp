#include "audio/wave_codes.h"

#include "audio/wave_file.h"

namespace sm {

bool IsWaveFormat(const fs::path& path, int code) {
  std::string message;
  TWaveHeader header;
  const TAudioFile file = OpenWaveFileStrict(path, message, header, true);
  if (!file.IsOpen()) return false;
  if (code == kWaveCodePcm16)
    return header.Format.FormatTag == kWaveFormatPcm && header.Format.BitsPerSample == 16;
  return header.Format.FormatTag == code;
}

std::string WaveFormatName(int code) {
  switch (code) {
    case 1:
      return "PCM";
    case 16:
      return "WAVE_FORMAT_OKI_ADPCM";
    case 17:
      return "WAVE_FORMAT_DVI_ADPCM";
    case 23:
      return "WAVE_FORMAT_DIALOGIC_OKI_ADPCM";
    case 112:
      return "Lernout Hauspie 4.8K bps";
    case 113:
      return "Lernout Hauspie 8K bps";
    case 114:
      return "Lernout Hauspie 12K bps";
    case 115:
      return "Lernout Hauspie 16K bps";
    case 256:
      return "Rhetorex ADPCM 32K bps";
    case kWaveCodePcm16:
      return "PCM 16 bit 128K bps";
    default:
      return "Unknown Wave Format (" + std::to_string(code) + ")";
  }
}

}  // namespace sm
