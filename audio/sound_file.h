#pragma once
// Audio from phone apps and pocket recorders (MP3, FLAC, Ogg Vorbis and
// Opus, WAV in all its variants), read through libsndfile. The format is
// told from the content, never from the name. The result is what the
// server's own converter reads: a 16-bit PCM WAV file, mono, at the
// source's rate; the rate conversion and the job store's encoding are left
// to the converter, as for every other import.
#include <cstdint>
#include <filesystem>
#include <string>

namespace sm {

namespace fs = std::filesystem;

struct TSoundInfo {
  std::string Format;  // as libsndfile names it ("MPEG Layer 3", "FLAC", ...)
  uint32_t Rate = 0;
  uint16_t Channels = 0;
  uint64_t Frames = 0;  // decoded, per channel
};

// Decodes `source` into the WAV file `target` (written under a temporary
// name, renamed when complete). Returns "OK", or one line saying what was
// wrong: not a sound file libsndfile reads, a rate or channel count out of
// bounds, a stream that breaks off or ends before the length its header
// gives. Links are not followed: the caller has checked `source` is a
// regular file. On failure the target is left as it was.
std::string DecodeSoundFile(const fs::path& source, const fs::path& target, TSoundInfo& info);

}  // namespace sm
