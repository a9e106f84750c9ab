// Any file handed to the export's converter, for every output code, gives
// a status and never a crash, an over-read or an unbounded allocation; a
// run that reports success leaves a complete WAV file of the code's format,
// and a failed run leaves no file behind. DVI recorder files likewise.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/convert_wave.h"
#include "audio/dvi_vox.h"
#include "audio/wave_codes.h"
#include "audio/wave_file.h"
#include "fuzz/audio/memory_input.h"

namespace {

namespace fs = std::filesystem;
using sm::fuzz::Check;

constexpr int kCodes[] = {7, 49, 112, 256, 4097, 4098, 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sm::fuzz::TMemoryInput input;
  static sm::TConvertWave convert;
  input.Set(data, size);
  const fs::path out = input.Folder / "out.wav";

  for (const int code : kCodes) {
    sm::JobRec job;
    convert.Execute(input.Path, out, false, code % 2 == 0, job, code);
    std::error_code ec;
    if (convert.Status() != "OK") {
      Check(!fs::exists(out, ec));
      Check(fs::is_empty(input.Folder, ec));
      continue;
    }
    std::string message;
    sm::TWaveHeader header;
    sm::TAudioFile file = sm::OpenWaveFileStrict(out, message, header);
    Check(file.IsOpen());
    Check(header.DataSize == convert.TotalBytes());
    const sm::TWaveFormat wanted = sm::WaveFormatForCode(code);
    Check(header.Format.FormatTag == wanted.FormatTag);
    Check(header.Format.SamplesPerSec == wanted.SamplesPerSec);
    Check(sm::IsWaveFormat(out, code));
    fs::remove(out, ec);
  }

  std::string message;
  if (sm::DVIVoxToWav(input.Path, out, message, size > 0 && data[0] == 2 ? 2 : 1)) {
    Check(size >= 972);
    Check(fs::file_size(out) == size - 972 + 46);
  }
  std::error_code ec;
  fs::remove(out, ec);
  return 0;
}
