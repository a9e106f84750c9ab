// Any file handed to the audio readers (WAV readers, job metadata, DVI
// headers, the decoder of MP3, FLAC, Ogg and every WAV variant) yields a
// result, never a crash, an over-read or an allocation beyond the file;
// and what they accept is consistent between them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/dvi_header.h"
#include "audio/job_wav.h"
#include "audio/sound_file.h"
#include "audio/wave_file.h"
#include "fuzz/audio/memory_input.h"

namespace {

namespace fs = std::filesystem;
using sm::fuzz::Check;

}  // namespace

// libsndfile 1.2.0 does not free the Vorbis setup of an Ogg Vorbis file
// whose headers it gives up on (some 6 KB a file, taken by libvorbis's
// vorbis_info_init): a fault of the library, not of the readers here.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:vorbis_info_init\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sm::fuzz::TMemoryInput input;
  input.Set(data, size);
  const fs::path& path = input.Path;

  std::string message;
  sm::TWaveInfo info;
  sm::TAudioFile tolerant = sm::OpenWaveFile(path, message, info);
  if (tolerant.IsOpen()) {
    Check(static_cast<uint64_t>(tolerant.Position()) + info.Header.DataSize <= size);
    Check(info.Header.ChunkId == "data");
  } else {
    Check(message.find(path.string()) != std::string::npos);
  }
  sm::TWaveHeader header;
  sm::TAudioFile strict = sm::OpenWaveFileStrict(path, message, header);
  if (strict.IsOpen()) {
    // What the strict reader takes, the tolerant one takes the same way.
    Check(tolerant.IsOpen());
    Check(strict.Position() == tolerant.Position());
    Check(header.DataSize == info.Header.DataSize);
    Check(header.Format.FormatTag == info.Header.Format.FormatTag);
  }
  sm::TWaveFormat format;
  Check(sm::GetWaveFormat(path, message, format) == tolerant.IsOpen());
  Check((sm::GetWaveFormatTag(path, message) == header.Format.FormatTag) || !strict.IsOpen());

  std::string text;
  if (sm::ReadWavXml(path, text, message)) {
    Check(text.size() + sm::kJobWavOverhead <= size);
  }
  // The block read back from what was written from it gives the same record.
  for (const std::string& block : {text, std::string(reinterpret_cast<const char*>(data), size)}) {
    sm::JobRec job;
    if (!sm::ParseJobXml(block, job, message)) continue;
    const std::string written = sm::BuildJobXml(job);
    sm::JobRec again;
    Check(sm::ParseJobXml(written, again, message));
    Check(sm::BuildJobXml(again) == written);
  }

  int64_t seconds = 0;
  if (sm::JobAudioToVox(path, (input.Folder / "out.vox"), seconds, message)) {
    Check(fs::file_size((input.Folder / "out.vox")) == info.Header.DataSize);
  }

  // A decoded file is a whole mono 16-bit WAV file of what was decoded;
  // a refused one leaves nothing behind. (The decoder follows no link, so
  // it reads a copy in a regular file.)
  const fs::path sound = input.Folder / "sound";
  const fs::path decoded = input.Folder / "decoded.wav";
  {
    FILE* copy = std::fopen(sound.c_str(), "wb");
    Check(copy && std::fwrite(data, 1, size, copy) == size && std::fclose(copy) == 0);
  }
  sm::TSoundInfo decodedInfo;
  if (sm::DecodeSoundFile(sound, decoded, decodedInfo) == "OK") {
    sm::TWaveHeader pcm;
    sm::TAudioFile file = sm::OpenWaveFileStrict(decoded, message, pcm);
    Check(file.IsOpen());
    Check(pcm.Format.FormatTag == sm::kWaveFormatPcm && pcm.Format.Channels == 1);
    Check(pcm.DataSize == 2 * decodedInfo.Frames && decodedInfo.Frames > 0);
    std::error_code ec;
    fs::remove(decoded, ec);
  } else {
    std::error_code ec;
    Check(!fs::exists(decoded, ec));
  }

  const uint64_t offset = sm::FindDviwOffset(path);
  Check(offset <= size);
  sm::TDviHeader dvi{};
  if (sm::ReadDVIHeader(path, dvi, message)) Check(size >= sm::kDviHeaderSize);
  sm::TBriefDviHeader brief;
  sm::GetBriefDVIVoxHeader(path, brief, message);
  return 0;
}
