#include "audio/job_wav.h"

#include <cstring>
#include <exception>
#include <limits>

namespace sm {

namespace {

std::string ErrorText(int error) {
  return "Error = " + std::to_string(error);
}

// Copy failures end with the block message; the step before it says which
// file failed.
std::string CopyFailure(const std::string& what, int error) {
  return "Vox2SolmeradWav:Unable To Read/Write:" + std::to_string(error) + " - " + what;
}

}  // namespace

bool WriteSolmeradXMLString(TAudioFile& file, const std::string& text) {
  if (text.size() > std::numeric_limits<uint32_t>::max()) return false;
  std::string chunk = "SXML";
  AppendLe32(chunk, static_cast<uint32_t>(text.size()));
  chunk += text;
  return file.Write(chunk);
}

bool ReadWavXml(const fs::path& path, std::string& text, std::string& message) {
  text.clear();
  message = "OK";
  try {
    TWaveInfo info;
    TAudioFile file = OpenWaveFile(path, message, info, true);
    if (!file.IsOpen()) return false;
    const std::string name = path.string();
    if (!file.Skip(info.Header.DataSize)) {
      message = "WAV FILE has no XML(a): " + name;
      return false;
    }
    uint8_t header[8];
    const int64_t got = file.Read(header, sizeof header);
    if (got < 0) {
      message = "WAV FILE has no XML(b): " + name;
      return false;
    }
    if (got < 8) {
      message = "WAV FILE has no XML(c): " + name;
      return false;
    }
    if (std::memcmp(header, "SXML", 4) != 0) {
      message = "WAV FILE missing SXML: " + name;
      return false;
    }
    const uint32_t length = ReadLe32(header + 4);
    // The length field is believed only as far as the file reaches.
    if (length > file.Remaining()) {
      message = "WAV FILE has not enough XML(b): " + name;
      return false;
    }
    std::string read(length, '\0');
    const int64_t count = file.Read(read.data(), read.size());
    if (count < 0) {
      message = "WAV FILE has not enough XML(a): " + name;
      return false;
    }
    if (static_cast<uint64_t>(count) < length) {
      message = "WAV FILE has not enough XML(b): " + name;
      return false;
    }
    text = std::move(read);
    return true;
  } catch (const std::exception& e) {
    text.clear();
    message = std::string("Exception:") + e.what();
    return false;
  }
}

bool Vox2SolmeradWav(const fs::path& rawPath, const fs::path& wavPath, const JobRec& job,
                     std::string& message, TWaveFormat& format) {
  const std::string rawName = rawPath.string();
  const std::string wavName = wavPath.string();
  try {
    format.Channels = 1;
    format.AvgBytesPerSec =
        static_cast<uint32_t>(uint64_t{format.BitsPerSample} * format.SamplesPerSec / 8);
    format.BlockAlign = format.BitsPerSample <= 8 ? 1 : 2;
    format.ExtraSize = 0;
    format.ExtraBytes.clear();

    TAudioFile in = TAudioFile::OpenRead(rawPath);
    if (!in.IsOpen()) {
      message = "Vox2SolmeradWav: Could not open file:" + rawName + ErrorText(in.Error());
      return false;
    }
    TAudioOutput out;
    if (!out.Open(wavPath)) {
      message = "Vox2SolmeradWav: Could not open file:" + wavName + ErrorText(out.Error());
      return false;
    }
    const int64_t audioSize = in.Size();
    if (audioSize < 0) {
      message = "Vox2SolmeradWav: Could not read file:" + rawName + ErrorText(in.Error());
      return false;
    }
    const std::string xml = BuildJobXml(job);
    const uint64_t riffSize = 46 + static_cast<uint64_t>(audioSize) + xml.size();
    if (riffSize > std::numeric_limits<uint32_t>::max()) {
      message = "Vox2SolmeradWav: Too much audio for a WAV file:" + rawName;
      return false;
    }

    const std::string header = WaveFileHeader(static_cast<uint32_t>(riffSize), format, true,
                                              static_cast<uint32_t>(audioSize));
    if (!out.File().Write(header)) {
      message =
          "Vox2SolmeradWav: Could not write to file:" + wavName + ErrorText(out.File().Error());
      return false;
    }

    switch (CopyBytes(in, out.File(), static_cast<uint64_t>(audioSize), 4096)) {
      case TCopyResult::Done:
        break;
      case TCopyResult::ReadError:
        message = CopyFailure(
            "Vox2SolmeradWav: Could not read file:" + rawName + ErrorText(in.Error()), in.Error());
        return false;
      case TCopyResult::EndOfFile:
        // The raw file held fewer bytes than its size said (it shrank, or
        // it is a file whose size is not its content).
        message = CopyFailure(
            "Vox2SolmeradWav: Could not read file:" + rawName + " ended before its size", 0);
        return false;
      case TCopyResult::WriteError:
        message = CopyFailure(
            "Vox2SolmeradWav: Could not write to file:" + wavName + ErrorText(out.File().Error()),
            out.File().Error());
        return false;
    }

    if (!WriteSolmeradXMLString(out.File(), xml)) {
      message = "Vox2SolmeradWav: Could not WriteSolmeradXMLString:" + wavName +
                ErrorText(out.File().Error());
      return false;
    }
    std::string failure;
    if (!out.Commit(failure)) {
      message = "Vox2SolmeradWav: " + failure;
      return false;
    }
    message = "OK";
    return true;
  } catch (const std::exception& e) {
    message = std::string("Vox2SolmeradWav: Exception:") + e.what();
    return false;
  }
}

bool JobAudioToVox(const fs::path& wavPath, const fs::path& rawPath, int64_t& seconds,
                   std::string& message) {
  seconds = 0;
  try {
    std::string openMessage;
    TWaveInfo info;
    TAudioFile in = OpenWaveFile(wavPath, openMessage, info, true);
    if (!in.IsOpen()) {
      message = "WavToVox:" + wavPath.string() + ":" + openMessage;
      return false;
    }
    TAudioOutput out;
    if (!out.Open(rawPath)) {
      message = "WavToVox: Create OutFile" + rawPath.string();
      return false;
    }
    const uint32_t audioSize = info.Header.DataSize;
    // A format record without a byte rate gives no length, not a division
    // by zero.
    const uint32_t rate = info.Header.Format.AvgBytesPerSec;
    seconds = rate > 0 ? audioSize / rate : 0;
    switch (CopyBytes(in, out.File(), audioSize, 2048)) {
      case TCopyResult::Done:
        break;
      case TCopyResult::ReadError:
      case TCopyResult::EndOfFile:
        message = "WavToVox: Can not read file: " + wavPath.string();
        return false;
      case TCopyResult::WriteError:
        message = "WavToVox: Can not write file: " + rawPath.string();
        return false;
    }
    std::string failure;
    if (!out.Commit(failure)) {
      message = "WavToVox: " + failure;
      return false;
    }
    message = "OK";
    return true;
  } catch (const std::exception& e) {
    message = std::string("WavToVox: Exception:") + e.what();
    return false;
  }
}

}  // namespace sm
