// The job WAV writer of filing: the raw recording, amplified as the port
// asks, framed by the job file's header and followed by its metadata.
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "audio/audio_file.h"
#include "audio/job_wav.h"
#include "audio/record_gain.h"
#include "callflow/channel.h"
#include "callflow/filing_fault.h"
#include "util/case_path.h"

namespace sm {

namespace {

std::mutex& FaultLock() {
  static std::mutex lock;
  return lock;
}

TFilingFault& FaultSlot() {
  static TFilingFault fault;
  return fault;
}

constexpr size_t kCopyBlock = 4096;
constexpr uint32_t kBytesPerSecond = 8000;

// "RIFF" .. "data" and the audio size: 46 bytes before the audio.
std::string JobWavHeader(uint32_t audioBytes, uint32_t xmlBytes) {
  std::string header = "RIFF";
  AppendLe32(header, 46 + audioBytes + xmlBytes);
  header += "WAVEfmt ";
  AppendLe32(header, 18);
  AppendLe16(header, 7);  // mu-law
  AppendLe16(header, 1);
  AppendLe32(header, kBytesPerSecond);
  AppendLe32(header, kBytesPerSecond);
  AppendLe16(header, 1);
  AppendLe16(header, 8);
  AppendLe16(header, 0);
  header += "data";
  AppendLe32(header, audioBytes);
  return header;
}

// One write through the fault seam; errno holds the failure.
bool WriteBlock(TAudioFile& file, const fs::path& path, const void* data, size_t count) {
  if (const int fault = FilingFault(TFilingStep::Write, path); fault != 0) {
    errno = fault;
    return false;
  }
  if (file.Write(data, count)) return true;
  errno = file.Error();
  return false;
}

// One read through the fault seam: the bytes read, -1 with errno on failure.
int64_t ReadBlock(TAudioFile& file, const fs::path& path, void* data, size_t count) {
  if (const int fault = FilingFault(TFilingStep::Read, path); fault != 0) {
    errno = fault;
    return -1;
  }
  const int64_t got = file.Read(data, count);
  if (got < 0) errno = file.Error();
  return got;
}

// Removes an existing file of the target's name (in any case), so that the
// target is created new and written by this writer alone.
void RemoveExisting(const fs::path& target) {
  std::error_code ignored;
  if (FileExists(target)) fs::remove(ResolvePath(target), ignored);
}

}  // namespace

void SetFilingFault(TFilingFault fault) {
  std::lock_guard guard(FaultLock());
  FaultSlot() = std::move(fault);
}

int FilingFault(TFilingStep step, const fs::path& file) {
  TFilingFault fault;
  {
    std::lock_guard guard(FaultLock());
    fault = FaultSlot();
  }
  return fault ? fault(step, file) : 0;
}

// Never raises: every failure is an error line and false, with errno set
// to the failing call's error for the caller's own report.
bool TChannel::CreateWAV(const std::filesystem::path& source, const std::filesystem::path& target,
                         JobRec& job) {
  const int gain = Task_.GainFactor.load();
  if (gain >= 2 && gain <= 4) {
    ChannelLog(LOG_NORMAL, "CreateWAV - " + std::to_string(gain) + "X Amplification");
  } else {
    ChannelLog(LOG_NORMAL, "CreateWAV - No Amplification");
  }
  const auto fail = [&](const std::string& text, int error) {
    LogChannelError(text + "Error = " + std::to_string(error));
    errno = error;
    return false;
  };
  TAudioFile in = TAudioFile::OpenRead(source);
  if (!in.IsOpen()) return fail("CreateWav: Could not open file:" + source.string(), in.Error());
  RemoveExisting(target);
  TAudioFile out = TAudioFile::CreateNew(target);
  if (!out.IsOpen()) return fail("CreateWav: Could not open file:" + target.string(), out.Error());

  const int64_t size = in.Size();
  job.Length = static_cast<int32_t>(std::max<int64_t>(size, 0) / kBytesPerSecond);
  const std::string xml = BuildJobXml(job);
  // The RIFF size field counts both; a recording of more than 4 GB (about
  // 149 hours) cannot be framed and is refused rather than written wrong.
  if (size < 0 || static_cast<uint64_t>(size) + xml.size() + kJobWavOverhead >
                      std::numeric_limits<uint32_t>::max())
    return fail("CreateWav: Could not read file:" + source.string(), size < 0 ? in.Error() : EFBIG);
  const auto audioBytes = static_cast<uint32_t>(size);
  const std::string header = JobWavHeader(audioBytes, static_cast<uint32_t>(xml.size()));
  if (!WriteBlock(out, target, header.data(), header.size()))
    return fail("CreateWav: Could not write to file:" + target.string(), errno);

  std::vector<uint8_t> block(kCopyBlock);
  for (uint64_t remaining = audioBytes; remaining > 0;) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(remaining, kCopyBlock));
    const int64_t got = ReadBlock(in, source, block.data(), wanted);
    if (got < 0) return fail("CreateWav: Could not read file:" + source.string(), errno);
    const auto count = static_cast<size_t>(got);
    ApplyRecordGain(block.data(), count, gain);
    if (!WriteBlock(out, target, block.data(), count))
      return fail("CreateWav2: Could not write to file:" + target.string(), errno);
    remaining -= count;
    // The recording shrank while it was copied: the file would not hold
    // the audio its header announces.
    if (count < wanted) {
      LogChannelError("CreateWav:Unable To Read/Write:0");
      errno = 0;
      return false;
    }
  }

  const int fault = FilingFault(TFilingStep::Write, target);
  int error = 0;
  if (fault != 0 || !WriteSolmeradXMLString(out, xml)) {
    error = fault != 0 ? fault : out.Error();
    LogChannelError("CreateWav: Could not WriteSolmeradXMLString:" + target.string() +
                    "Error = " + std::to_string(error));
  } else if (const int syncFault = FilingFault(TFilingStep::Sync, target);
             syncFault != 0 || !out.Sync() || !out.Close()) {
    // A job file reported written must be on the disk, or a power cut after
    // the recording is deleted would lose the dictation.
    error = syncFault != 0 ? syncFault : out.Error();
    LogChannelError("CreateWav: Could not write to file:" + target.string() +
                    "Error = " + std::to_string(error));
  }
  in.Close();
  out.Close();
  ChannelLog(LOG_NORMAL, "WAVE Datasize:" + std::to_string(audioBytes));
  errno = error;
  return error == 0;
}

}  // namespace sm
