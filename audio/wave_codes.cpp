#include "audio/wave_codes.h"

#include "audio/audio_file.h"

namespace sm {
namespace {

TWaveFormat Record(uint16_t tag, uint32_t rate, uint32_t byteRate, uint16_t align, uint16_t bits) {
  TWaveFormat format;
  format.FormatTag = tag;
  format.Channels = 1;
  format.SamplesPerSec = rate;
  format.AvgBytesPerSec = byteRate;
  format.BlockAlign = align;
  format.BitsPerSample = bits;
  return format;
}

bool SameRecord(const TWaveFormat& file, const TWaveFormat& wanted) {
  return file.FormatTag == wanted.FormatTag && file.Channels == wanted.Channels &&
         file.SamplesPerSec == wanted.SamplesPerSec &&
         file.AvgBytesPerSec == wanted.AvgBytesPerSec && file.BlockAlign == wanted.BlockAlign &&
         file.BitsPerSample == wanted.BitsPerSample &&
         file.ExtraBytes.substr(0, wanted.ExtraBytes.size()) == wanted.ExtraBytes;
}

}  // namespace

TWaveFormat WaveFormatForCode(int code) {
  switch (code) {
    case kWaveFormatMulaw:
      return Record(kWaveFormatMulaw, 8000, 8000, 1, 8);
    case kWaveFormatGsm: {
      TWaveFormat gsm = Record(kWaveFormatGsm, 8000, 1625, 65, 0);
      gsm.ExtraSize = 2;
      AppendLe16(gsm.ExtraBytes, 320);
      return gsm;
    }
    case 112:
      return Record(112, 8000, 600, 12, 16);
    case 113:
      return Record(113, 8000, 1850, 37, 16);
    case 114:
      return Record(114, 8000, 2312, 37, 16);
    case 115:
      return Record(115, 8000, 2687, 43, 16);
    case kWaveFormatRhetorex:
      return Record(kWaveFormatRhetorex, 8000, 4000, 1, 4);
    case kWaveCodePcm16:
      return Record(kWaveFormatPcm, 8000, 16000, 2, 16);
    case kWaveCodePcm16At11025:
      return Record(kWaveFormatPcm, 11025, 22050, 2, 16);
    default:
      return Record(kWaveFormatPcm, 8000, 8000, 1, 8);
  }
}

bool IsWaveFormat(const fs::path& path, int code) {
  std::string message;
  TWaveHeader header;
  const TAudioFile file = OpenWaveFileStrict(path, message, header, true);
  if (!file.IsOpen()) return false;
  if (SameRecord(header.Format, WaveFormatForCode(code))) return true;
  return code == kWaveFormatPcm && SameRecord(header.Format, WaveFormatForCode(kWaveCodePcm16));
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
