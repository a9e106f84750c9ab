#include "audio/dvi_vox.h"

#include <limits>

#include "audio/audio_file.h"
#include "audio/dvi_header.h"
#include "audio/wave_codes.h"

namespace sm {

namespace {

std::string ErrorText(int error) {
  return "Error = " + std::to_string(error);
}

}  // namespace

bool DVIVoxToWav(const fs::path& dviPath, const fs::path& wavPath, std::string& message, int kind) {
  message = "OK";
  const std::string dviName = dviPath.string();
  const std::string wavName = wavPath.string();
  TAudioFile in = TAudioFile::OpenRead(dviPath);
  if (!in.IsOpen()) {
    message = "Could not open file:" + dviName + ErrorText(in.Error());
    return false;
  }
  TAudioOutput out;
  if (!out.Open(wavPath)) {
    message = "Could not open file:" + wavName + ErrorText(out.Error());
    return false;
  }
  const int64_t size = in.Size();
  if (size < static_cast<int64_t>(kDviHeaderSize)) {
    message = "File Size < DVI Header:" + dviName;
    return false;
  }
  const uint64_t audio = static_cast<uint64_t>(size) - kDviHeaderSize;
  if (audio + 38 > std::numeric_limits<uint32_t>::max()) {
    message = "Could not write to file:" + wavName + ErrorText(EFBIG);
    return false;
  }
  if (!in.SeekTo(static_cast<int64_t>(kDviHeaderSize))) {
    message = "Could not SetFilePointer:" + dviName + ErrorText(in.Error());
    return false;
  }

  const TWaveFormat format = WaveFormatForCode(kind == kDviKindMulaw ? 7 : 256);
  const std::string header =
      WaveFileHeader(static_cast<uint32_t>(audio + 38), format, true, static_cast<uint32_t>(audio));
  if (!out.File().Write(header)) {
    message = "Could not write to file:" + wavName + ErrorText(out.File().Error());
    return false;
  }

  switch (CopyBytes(in, out.File(), audio, 4096)) {
    case TCopyResult::Done:
      break;
    case TCopyResult::ReadError:
      message = "Could not read file:" + dviName + ErrorText(in.Error());
      return false;
    case TCopyResult::WriteError:
      message = "Could not write to file:" + wavName + ErrorText(out.File().Error());
      return false;
    case TCopyResult::EndOfFile:
      message = "Unable To Read/Write:" + std::to_string(in.Error());
      return false;
  }
  return out.Commit(message);
}

}  // namespace sm
