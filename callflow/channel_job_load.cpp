// A stored job made ready for playback: its job file found in the job store
// or the archive, its audio copied into the channel's recording (converted
// to 8000 Hz mu-law when stored in anything else), and the call's read-back
// values taken from the metadata that follows the audio.
#include <mutex>

#include "audio/audio_file.h"
#include "audio/audio_stream.h"
#include "audio/convert_wave.h"
#include "callflow/channel.h"
#include "config/xml.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr size_t kCopyBlock = 2048;
constexpr size_t kChunkHeader = 8;
// A job's metadata is a few kilobytes; a length beyond this is damage.
constexpr uint32_t kMaxMetadata = 1u << 20;

uint32_t LittleEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// What the telephone sends as it is: mu-law, 8000 samples a second, mono.
// The job store keeps imported audio as it came (PCM at any rate, mu-law
// at 16 kHz, ADPCM), so everything else is converted for playback; copied
// unchanged it would be refused or play at the wrong speed. The bits field
// of mu-law is not looked at: such jobs always played as they are.
bool PlaysAsItIs(const TWaveFormat& format) {
  return format.FormatTag == kWaveFormatMulaw && format.SamplesPerSec == 8000 &&
         format.Channels == 1;
}

// Empty when a decoder takes the format, else why not.
std::string Undecodable(const TWaveFormat& format) {
  try {
    MakeDecoder(format);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

bool TChannel::LoadJob(const std::string& jobNumber) {
  const std::string name = "J" + jobNumber + ".wav";
  ChannelLog(LOG_NORMAL, "Load Job:" + name);
  AuthorLog("Load Job:" + name);
  std::filesystem::path path = PathOf("Jobs/" + name);
  if (!FileExists(path)) path = PathOf("Archive/" + name);
  if (!FileExists(path)) {
    ChannelLog(LOG_NORMAL, "Job Not on File:" + name);
    PlayPrompt("JOB_NOT_ON_FILE");
    return false;
  }
  std::string metadata;
  if (!WavToVox(ResolvePath(path), RecordingName_, metadata)) {
    LogChannelError("LoadJob - Could not load file:" + name);
    PlayPrompt("JOB_NOT_ON_FILE");
    return false;
  }
  Worktype_ = Job_.Worktype >= 1 ? Job_.Worktype : XmlGetInt("WORKTYPE", metadata, 1);
  Subject_ = XmlGetString("SUBJID", metadata, "");
  if (Job_.AuthorID.empty()) Job_.AuthorID = XmlGetString("AUTHORID", metadata, "");
  Job_.Length = XmlGetInt("LENGTH", metadata, 0);
  Job_.EndTM = XmlGetString("ENDTM", metadata, "00:00:00");
  Job_.EndDT = XmlGetString("ENDDT", metadata, "00/00/0000");
  Job_.Assoc = XmlGetString("ASSOC", metadata, "");
  Job_.PrevJobID = XmlGetInt("PREVJOBID", metadata, 0);
  Job_.Partition = XmlGetInt("PARTITION", metadata, 0);
  JobNumber_ = ParseInt(jobNumber).value_or(0);
  return true;
}

bool TChannel::WavToVox(const std::filesystem::path& wavPath, const std::string& recordingName,
                        std::string& metadata) {
  metadata.clear();
  const std::string source = wavPath.string();
  const std::filesystem::path target = CurrentPath_ / recordingName;
  std::string message;
  TWaveInfo info;
  TAudioFile in = OpenWaveFile(wavPath, message, info, true);
  if (!in.IsOpen()) {
    LogChannelError("WavToVox:" + source + ":" + message);
    return false;
  }
  auto fail = [this](const std::string& text) {
    LogChannelError(text);
    return false;
  };

  // The metadata follows the audio: both sizes are held to what the file
  // really has before anything is skipped, allocated or read.
  const int64_t audioStart = in.Position();
  if (audioStart < 0) return fail("WavToVox:SetFilePointer" + source);
  const uint32_t audioSize = info.Header.DataSize;
  if (!in.Skip(audioSize)) return fail("WavToVox:No XML - 1" + source);
  char chunk[kChunkHeader];
  const int64_t got = in.Read(chunk, kChunkHeader);
  if (got < 0) return fail("WavToVox:No XML - 2" + source);
  if (got < static_cast<int64_t>(kChunkHeader)) return fail("WavToVox:No XML - 3" + source);
  if (std::string(chunk, 4) != "SXML") return fail("WavToVox:No XML - 4" + source);
  const uint32_t metadataSize = LittleEndian32(chunk + 4);
  if (metadataSize > kMaxMetadata || metadataSize > in.Remaining())
    return fail("WavToVox:No XML - 6" + source);
  std::string text(metadataSize, '\0');
  const int64_t read = in.Read(text.data(), text.size());
  if (read < 0) return fail("WavToVox:No XML - 5" + source);
  if (read < static_cast<int64_t>(metadataSize)) return fail("WavToVox:No XML - 6" + source);
  if (!in.SeekTo(audioStart)) return fail("WavToVox:SetFilePointer - 2" + source);

  const TWaveFormat& format = info.Header.Format;
  const std::string tagText = std::to_string(format.FormatTag);
  const bool convert = !PlaysAsItIs(format);
  if (convert) {
    const std::string why = Undecodable(format);
    if (!why.empty())
      return fail("WavToVox: Illegal WAV format[" + tagText + "]: " + source + ": " + why);
  }
  const std::filesystem::path output =
      convert ? std::filesystem::path(target.string() + ".temp") : target;

  bool copied = false;
  {
    TAudioOutput out;
    if (!out.Open(output)) return fail("WavToVox:Create OutFile:" + output.string());
    switch (CopyBytes(in, out.File(), audioSize, kCopyBlock)) {
      case TCopyResult::Done: {
        std::string failure;
        copied = out.Commit(failure);
        if (!copied) LogChannelError("WavToVox:Can not write file: " + output.string());
        break;
      }
      case TCopyResult::ReadError:
      case TCopyResult::EndOfFile:
        LogChannelError("WavToVox:Can not read file: " + source);
        break;
      case TCopyResult::WriteError:
        LogChannelError("WavToVox:Can not write file: " + output.string());
        break;
    }
  }
  ChannelLog(LOG_NORMAL, "WavToVox: wFormatTag " + tagText);
  if (!copied) return false;
  metadata = std::move(text);
  if (!convert) return true;

  const int rc = ConvertToMuLaw(output, target, format);
  ChannelLog(LOG_NORMAL, "After Converstion rc=" + std::to_string(rc));
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  if (rc != 0) {
    metadata.clear();
    return fail("WavToVox: Can not convert file: " + output.string());
  }
  ChannelLog(LOG_NORMAL, "After Converstion: wFormatTag " + tagText);
  return true;
}

int TChannel::ConvertToMuLaw(const std::filesystem::path& source,
                             const std::filesystem::path& target, const TWaveFormat& format) {
  ChannelLog(LOG_NORMAL, "Converting:" + source.string() + " to:" + target.string() +
                             " From:" + std::to_string(format.FormatTag) + " at " +
                             std::to_string(format.SamplesPerSec) + " Hz");
  try {
    std::string status;
    {
      // One conversion at a time across the channels.
      std::lock_guard guard(Data_.Locks.SpareLock);
      status = ConvertRawToMuLaw(source, target, format);
    }
    if (status == "OK") return 0;
    LogChannelError("ConvertToMuLaw:" + status + " " + source.string());
  } catch (const std::exception& e) {
    LogChannelError(std::string("Exception - HMSConvert:") + e.what());
  }
  return 1;
}

}  // namespace sm
