#pragma once
// DVI recorder files (a 972-byte header, then raw audio) into WAV files of
// the job file's layout without the metadata chunk:
//
//   "RIFF", (size - 972) + 38, "WAVE", "fmt ", 18, the 18-byte record,
//   "data", size - 972, the audio.
#include <filesystem>
#include <string>

namespace sm {

namespace fs = std::filesystem;

// The recorder kind whose audio is mu-law; every other kind records 4-bit
// ADPCM (tag 256), 8000 samples per second.
constexpr int kDviKindMulaw = 2;

// Message "OK" or why the file could not be converted; the target is
// replaced whole or left as it was.
bool DVIVoxToWav(const fs::path& dviPath, const fs::path& wavPath, std::string& message, int kind);

}  // namespace sm
