#pragma once
// The audio format codes of an export's WAV_FORMAT: whether a file already
// has the wanted format (then it is copied, not converted) and the names
// the export log gives them.
#include <filesystem>
#include <string>

namespace sm {

namespace fs = std::filesystem;

// Code 4097 asks for 16-bit PCM at 8000 samples per second; its format tag
// in the file is PCM (1).
constexpr int kWaveCodePcm16 = 4097;

// True when the file, read with the strict WAV reader, has the format the
// code asks for: for 4097 PCM with 16 bits per sample, for any other code a
// format tag equal to the code. False when the file cannot be read as WAV.
bool IsWaveFormat(const fs::path& path, int code);

// The display name of a format tag or code: "PCM", "Rhetorex ADPCM 32K bps",
// ..., "Unknown Wave Format (" + code + ")" for the rest.
std::string WaveFormatName(int code);

}  // namespace sm
