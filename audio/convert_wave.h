#pragma once
// The converter of exported audio: a WAV file of any format the codecs know
// into one of the export's output formats (the WAV_FORMAT codes), with the
// job's metadata chunk when asked. The data module holds one instance
// ("SACMConvert") and the export runs every conversion through it, one at a
// time.
//
// Output file: "RIFF", size, "WAVE", "fmt ", F, the F-byte output format
// record, "data", T, the T converted bytes, and optionally "SXML", X and
// the X bytes of metadata. F is 16 for PCM (no extra-size field) and 18
// plus the extra bytes otherwise; the RIFF size is the file length minus 8.
#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/codec.h"
#include "audio/wave_file.h"
#include "jobdata/job_rec.h"

namespace sm {

namespace fs = std::filesystem;

class TConvertWave {
 public:
  TConvertWave();

  // Converts one file; the result is in Status(): "OK" or why it failed.
  // The output is written under a temporary name in the target's folder and
  // renamed over the target when complete, so a failed run leaves whatever
  // was there before (also when the output is the input itself). With
  // `yield` the thread gives up its time slice after each block. With
  // `writeMetadata` the job's LENGTH is set from the output and the job's
  // metadata follows the audio.
  void Execute(const fs::path& input, const fs::path& output, bool yield, bool writeMetadata,
               JobRec& job, int code);
  // The output format record of an export code.
  void SetOutputFormat(int code);

  const std::string& Status() const { return Status_; }
  const TWaveFormat& InputFormat() const { return InputFormat_; }
  const TWaveFormat& OutputFormat() const { return OutputFormat_; }
  // Audio bytes of the last input and converted bytes written.
  uint64_t StartBytes() const { return StartBytes_; }
  uint64_t TotalBytes() const { return TotalBytes_; }

 private:
  void Run(const fs::path& input, const fs::path& output, bool yield, bool writeMetadata,
           JobRec& job, int code);

  TWaveFormat InputFormat_;
  TWaveFormat OutputFormat_;
  uint64_t StartBytes_ = 0;
  uint64_t TotalBytes_ = 0;
  std::string Status_ = "OK";
};

// The output header for a format record, T audio bytes and, when
// `metadataSize` is given, the metadata chunk that follows them.
std::string ConvertedWaveHeader(const TWaveFormat& format, uint32_t dataSize,
                                int64_t metadataSize = -1);

// Raw audio of the given format (no header) into raw mu-law at 8000
// samples per second, mono: what playback needs of a stored job in another
// format. Each call has its own codec state, so channel threads may call it
// at the same time. Returns "OK" or the failure; on failure the target is
// left as it was.
std::string ConvertRawToMuLaw(const fs::path& source, const fs::path& target,
                              const TWaveFormat& format);

}  // namespace sm
