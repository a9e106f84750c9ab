#pragma once
// The audio format codes of an export's WAV_FORMAT: the format record each
// code asks of the converter, whether a file already has it (then it is
// copied, not converted) and the names the export log gives the codes.
#include <filesystem>
#include <string>

#include "audio/wave_file.h"

namespace sm {

namespace fs = std::filesystem;

// Code 4097 asks for 16-bit PCM at 8000 samples per second, 4098 for 16-bit
// PCM at 11025; their format tag in the file is PCM (1).
constexpr int kWaveCodePcm16 = 4097;
constexpr int kWaveCodePcm16At11025 = 4098;
constexpr uint16_t kWaveFormatGsm = 49;
constexpr uint16_t kWaveFormatRhetorex = 256;

// The mono format record of a code; a code not in the table gives 8-bit
// PCM at 8000 samples per second. GSM carries 2 extra bytes: 320 samples
// per block.
TWaveFormat WaveFormatForCode(int code);

// True when the file, read with the strict WAV reader, has the whole format
// record the code asks for (tag, channels, rate, byte rate, block align,
// bits and the code's extra bytes). Code 1 also takes 16-bit PCM at 8000
// samples per second, as it always has. False when the file cannot be read
// as WAV.
bool IsWaveFormat(const fs::path& path, int code);

// The display name of a format tag or code: "PCM", "Rhetorex ADPCM 32K bps",
// ..., "Unknown Wave Format (" + code + ")" for the rest.
std::string WaveFormatName(int code);

}  // namespace sm
