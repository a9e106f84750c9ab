#include "audio/convert_wave.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#include "audio/audio_file.h"
#include "audio/audio_stream.h"
#include "audio/job_wav.h"
#include "audio/wave_codes.h"

namespace sm {

namespace {

// Bytes converted per step; with `yield` the thread gives up its slice
// after each step, so a long export never holds a core for long.
constexpr size_t kBlockBytes = 2048;
// Bytes per read and per write: the file is read and written in large
// pieces, since a system call per step would cost more than the conversion.
constexpr size_t kFileBytes = 64 * 1024;

[[noreturn]] void Fail(const std::string& step, int error) {
  throw EACMConvertor(step + " Error: " + std::to_string(error));
}

uint32_t FormatSize(const TWaveFormat& format) {
  if (format.FormatTag == kWaveFormatPcm) return 16;
  return 18 + static_cast<uint32_t>(format.ExtraBytes.size());
}

// Streams `count` audio bytes from `in` through `stream` into `out`.
// Returns the bytes written.
uint64_t Pump(TAudioFile& in, uint64_t count, TAudioStream& stream, TAudioFile& out, bool yield) {
  std::vector<uint8_t> chunk(kFileBytes);
  std::string converted;
  uint64_t written = 0;
  const auto put = [&] {
    if (!out.Write(converted)) Fail("Execute: WriteFile", out.Error());
    written += converted.size();
    converted.clear();
  };
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count, kFileBytes));
    const int64_t got = in.Read(chunk.data(), want);
    if (got < 0) Fail("Execute: ReadFile", in.Error());
    if (got == 0) Fail("Execute: End of File", 0);
    const std::span<const uint8_t> bytes(chunk.data(), static_cast<size_t>(got));
    for (size_t at = 0; at < bytes.size(); at += kBlockBytes) {
      stream.Convert(bytes.subspan(at, std::min(kBlockBytes, bytes.size() - at)), converted);
      if (converted.size() >= kFileBytes) put();
      if (yield) std::this_thread::yield();
    }
    count -= static_cast<uint64_t>(got);
  }
  stream.Finish(converted);
  put();
  return written;
}

}  // namespace

std::string ConvertedWaveHeader(const TWaveFormat& format, uint32_t dataSize,
                                int64_t metadataSize) {
  uint64_t riffSize = uint64_t{FormatSize(format)} + dataSize + 20;
  if (metadataSize >= 0) riffSize += 8 + static_cast<uint64_t>(metadataSize);
  return WaveFileHeader(static_cast<uint32_t>(riffSize), format, format.FormatTag != kWaveFormatPcm,
                        dataSize);
}

TConvertWave::TConvertWave() {
  TWaveFormat initial;
  initial.FormatTag = kWaveFormatPcm;
  initial.Channels = 1;
  initial.SamplesPerSec = 22050;
  initial.AvgBytesPerSec = 22050;
  initial.BlockAlign = 1;
  initial.BitsPerSample = 8;
  InputFormat_ = initial;
  OutputFormat_ = initial;
}

void TConvertWave::SetOutputFormat(int code) {
  OutputFormat_ = WaveFormatForCode(code);
}

void TConvertWave::Execute(const fs::path& input, const fs::path& output, bool yield,
                           bool writeMetadata, JobRec& job, int code) {
  Status_ = "OK";
  StartBytes_ = 0;
  TotalBytes_ = 0;
  try {
    Run(input, output, yield, writeMetadata, job, code);
  } catch (const std::exception& e) {
    Status_ = e.what();
  }
}

void TConvertWave::Run(const fs::path& input, const fs::path& output, bool yield,
                       bool writeMetadata, JobRec& job, int code) {
  std::string message;
  TWaveHeader header;
  TAudioFile in = OpenWaveFileStrict(input, message, header, true);
  if (!in.IsOpen()) {
    Status_ = message;
    return;
  }
  InputFormat_ = header.Format;
  StartBytes_ = header.DataSize;
  SetOutputFormat(code);

  TAudioOutput out;
  if (!out.Open(output)) Fail("Execute: CreateFile", out.Error());
  TAudioStream stream(InputFormat_, OutputFormat_);
  if (!out.File().Write(ConvertedWaveHeader(OutputFormat_, 0)))
    Fail("Execute: WriteFile", out.File().Error());
  TotalBytes_ = Pump(in, header.DataSize, stream, out.File(), yield);

  int64_t metadataSize = -1;
  std::string xml;
  if (writeMetadata) {
    const uint32_t rate = OutputFormat_.AvgBytesPerSec != 0 ? OutputFormat_.AvgBytesPerSec : 4000;
    job.Length = static_cast<int32_t>(TotalBytes_ / rate);
    xml = BuildJobXml(job);
    metadataSize = static_cast<int64_t>(xml.size());
  }
  const uint64_t riffSize = 28 + uint64_t{FormatSize(OutputFormat_)} + TotalBytes_ + xml.size();
  if (riffSize > std::numeric_limits<uint32_t>::max()) Fail("Execute: WriteFile", EFBIG);
  if (writeMetadata && !WriteSolmeradXMLString(out.File(), xml))
    Fail("Execute: WriteSolmeradTrailer2", out.File().Error());

  if (!out.File().SeekTo(0)) Fail("WriteOutputHeader: SetFilePointer", out.File().Error());
  if (!out.File().Write(
          ConvertedWaveHeader(OutputFormat_, static_cast<uint32_t>(TotalBytes_), metadataSize)))
    Fail("WriteOutputHeader: WriteFile1", out.File().Error());
  if (!out.Commit(message)) throw EACMConvertor(message);
}

std::string ConvertRawToMuLaw(const fs::path& source, const fs::path& target,
                              const TWaveFormat& format) {
  try {
    TAudioFile in = TAudioFile::OpenRead(source);
    if (!in.IsOpen()) Fail("Execute: OpenFile " + source.string(), in.Error());
    const int64_t size = in.Size();
    if (size < 0) Fail("Execute: ReadFile", in.Error());
    TAudioStream stream(format, WaveFormatForCode(kWaveFormatMulaw));
    TAudioOutput out;
    if (!out.Open(target)) Fail("Execute: CreateFile " + target.string(), out.Error());
    Pump(in, static_cast<uint64_t>(size), stream, out.File(), false);
    std::string message;
    if (!out.Commit(message)) return message;
    return "OK";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace sm
