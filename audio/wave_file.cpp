#include "audio/wave_file.h"

#include <algorithm>
#include <cstring>

namespace sm {

namespace {

std::string Id(const uint8_t* bytes) {
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

// A data chunk announcing more audio than the file holds is refused: the
// audio and anything placed after it (the job metadata) would be read from
// beyond the end of the file.
constexpr const char* kDataTooLarge = " - \"data\" chunk is larger than the file";

void FillFormat(const uint8_t* bytes, size_t count, TWaveFormat& format) {
  uint8_t record[kMaxFormatChunk] = {};
  std::memcpy(record, bytes, std::min<size_t>(count, sizeof record));
  format.FormatTag = ReadLe16(record);
  format.Channels = ReadLe16(record + 2);
  format.SamplesPerSec = ReadLe32(record + 4);
  format.AvgBytesPerSec = ReadLe32(record + 8);
  format.BlockAlign = ReadLe16(record + 12);
  format.BitsPerSample = ReadLe16(record + 14);
  format.ExtraSize = ReadLe16(record + 16);
  format.ExtraBytes =
      count > 18 ? std::string(reinterpret_cast<const char*>(record) + 18, count - 18) : "";
}

void FillStart(const uint8_t* start, TWaveHeader& header) {
  header.RiffId = Id(start);
  header.RiffSize = ReadLe32(start + 4);
  header.WaveId = Id(start + 8);
  header.FirstChunkId = Id(start + 12);
  header.FirstChunkSize = ReadLe32(start + 16);
}

enum class THeaderRead { Ok, Short, Error };

// One 8-byte chunk header into header.ChunkId and header.DataSize.
THeaderRead ReadChunkHeader(TAudioFile& file, TWaveHeader& header) {
  uint8_t bytes[8];
  const int64_t got = file.Read(bytes, sizeof bytes);
  if (got < 0) return THeaderRead::Error;
  if (got < 8) return THeaderRead::Short;
  header.ChunkId = Id(bytes);
  header.DataSize = ReadLe32(bytes + 4);
  return THeaderRead::Ok;
}

TAudioFile OpenFor(const fs::path& path, bool readOnly, std::string& message) {
  TAudioFile file = readOnly ? TAudioFile::OpenRead(path) : TAudioFile::OpenReadWrite(path);
  if (!file.IsOpen())
    message = "Unable to open:" + path.string() + " Error:" + std::to_string(file.Error());
  return file;
}

// Skips the payload of an optional chunk and reads the header after it;
// the empty text on success, otherwise the failure's text.
std::string SkipChunk(TAudioFile& file, TWaveHeader& header, const std::string& a,
                      const std::string& b, const std::string& c) {
  if (!file.Skip(header.DataSize)) return a;
  switch (ReadChunkHeader(file, header)) {
    case THeaderRead::Error:
      return b;
    case THeaderRead::Short:
      return c;
    case THeaderRead::Ok:
      break;
  }
  return {};
}

std::string SkipNamedChunk(TAudioFile& file, TWaveHeader& header, const std::string& name) {
  const std::string bad = " - bad \"" + name + "\" chunk ";
  return SkipChunk(file, header, bad + "(a)", bad + "(b)", bad + "(c)");
}

// The DEED chunk's payload becomes the extra text.
std::string ReadDeedChunk(TAudioFile& file, TWaveHeader& header, std::string& text) {
  if (header.DataSize > file.Remaining()) return " -  bad \"DEED\" chunk (b)";
  text.resize(header.DataSize);
  const int64_t got = file.Read(text.data(), text.size());
  if (got < 0) return " - bad \"DEED\" chunk (a)";
  if (static_cast<uint64_t>(got) < text.size()) return " -  bad \"DEED\" chunk (b)";
  switch (ReadChunkHeader(file, header)) {
    case THeaderRead::Error:
      return " - bad \"DEED\" chunk (c)";
    case THeaderRead::Short:
      return " - bad \"DEED\" chunk (d)";
    case THeaderRead::Ok:
      break;
  }
  return {};
}

// The tolerant walk; the empty text on success.
std::string WalkTolerant(TAudioFile& file, TWaveInfo& info) {
  TWaveHeader& header = info.Header;
  uint8_t start[20];
  const int64_t got = file.Read(start, sizeof start);
  if (got < 0) return " - Missing RIFF or WAVEfmt (a)";
  if (got < 20) return " - Missing RIFF or WAVEfmt (b)";
  FillStart(start, header);
  if (header.RiffId != "RIFF") return " - Missing \"RIFF\" Chunk";
  if (header.WaveId != "WAVE") return " - Missing \"WAVEfmt\" Chunk";

  uint32_t formatSize = header.FirstChunkSize;
  if (header.FirstChunkId == "CSC ") {
    const uint32_t cscSize = header.FirstChunkSize;
    if (cscSize > kMaxCscChunk) return " WAVECSC missing wfmt (a)";
    std::string csc(cscSize + 1, '\0');
    const int64_t read = file.Read(csc.data(), csc.size());
    if (read < 0) return " WAVECSC missing wfmt (b)";
    if (static_cast<size_t>(read) < csc.size()) return " WAVECSC missing wfmt (c)";
    csc.resize(cscSize);
    std::replace(csc.begin(), csc.end(), '\0', ' ');
    info.ExtraText = csc;
    info.Kind = TWaveKind::Csc;
    const THeaderRead next = ReadChunkHeader(file, header);
    if (next == THeaderRead::Error) return " WAVECSC missing wfmt (d)";
    if (next == THeaderRead::Short || header.ChunkId != "fmt ")
      return " - WAVECSC missing wfmt (e)";
    formatSize = header.DataSize;
  } else if (header.FirstChunkId != "fmt ") {
    return " Missing \"WAVEfmt\" or \"WAVECSC\" Chunk";
  }

  if (formatSize > kMaxFormatChunk) return " - WAVEfmt missing wfmt (a)";
  uint8_t record[kMaxFormatChunk];
  const int64_t read = file.Read(record, formatSize);
  if (read < 0) return " - WAVEfmt missing wfmt (b)";
  if (read < formatSize) return " - WAVEfmt missing wfmt (c)";
  FillFormat(record, formatSize, header.Format);

  switch (ReadChunkHeader(file, header)) {
    case THeaderRead::Error:
      return " - is not a WAV file - 6";
    case THeaderRead::Short:
      return " - is not a WAV file - 7";
    case THeaderRead::Ok:
      break;
  }
  std::string failure;
  if (header.ChunkId == "fact" && !(failure = SkipNamedChunk(file, header, "fact")).empty())
    return failure;
  if (header.ChunkId == "dviw") {
    info.Kind = TWaveKind::Dviw;
    if (!(failure = SkipNamedChunk(file, header, "dviw")).empty()) return failure;
  }
  if (header.ChunkId == "DEED") {
    info.Kind = TWaveKind::Deed;
    if (!(failure = ReadDeedChunk(file, header, info.ExtraText)).empty()) return failure;
  }
  if (header.ChunkId == "info" && !(failure = SkipNamedChunk(file, header, "info")).empty())
    return failure;
  if (header.ChunkId != "data") return " - Missing \"data\" chunk";
  if (header.DataSize > file.Remaining()) return kDataTooLarge;
  return {};
}

std::string WalkStrict(TAudioFile& file, TWaveHeader& header) {
  uint8_t start[20];
  const int64_t got = file.Read(start, sizeof start);
  if (got < 0) return " - is not a WAV file - 1";
  if (got < 20) return " - is not a WAV file - 2";
  FillStart(start, header);
  if (header.RiffId != "RIFF" || header.WaveId != "WAVE" || header.FirstChunkId != "fmt ")
    return " - is not a WAV file - 3";
  const uint32_t formatSize = header.FirstChunkSize;
  if (formatSize > kMaxFormatChunk) return " - is not a WAV file - 3a";
  uint8_t record[kMaxFormatChunk];
  const int64_t read = file.Read(record, formatSize);
  if (read < 0) return " - is not a WAV file - 4";
  if (read < formatSize) return " - is not a WAV file - 5";
  FillFormat(record, formatSize, header.Format);
  switch (ReadChunkHeader(file, header)) {
    case THeaderRead::Error:
      return " - is not a WAV file - 6";
    case THeaderRead::Short:
      return " - is not a WAV file - 7";
    case THeaderRead::Ok:
      break;
  }
  for (const char* optional : {"fact", "dviw"}) {
    if (header.ChunkId != optional) continue;
    std::string failure = SkipChunk(file, header, " - is not a WAV file - 7a",
                                    " - is not a WAV file - 7b", " - is not a WAV file - 7c");
    if (!failure.empty()) return failure;
  }
  if (header.ChunkId != "data") return " - is not a WAV file - 8";
  if (header.DataSize > file.Remaining()) return kDataTooLarge;
  return {};
}

}  // namespace

TAudioFile OpenWaveFile(const fs::path& path, std::string& message, TWaveInfo& info,
                        bool readOnly) {
  info = TWaveInfo{};
  message = "OK";
  TAudioFile file = OpenFor(path, readOnly, message);
  if (!file.IsOpen()) return file;
  const std::string failure = WalkTolerant(file, info);
  if (failure.empty()) return file;
  message = "Input file :" + path.string() + failure;
  return TAudioFile{};
}

TAudioFile OpenWaveFileStrict(const fs::path& path, std::string& message, TWaveHeader& header,
                              bool readOnly) {
  header = TWaveHeader{};
  message = "OK";
  TAudioFile file = OpenFor(path, readOnly, message);
  if (!file.IsOpen()) return file;
  const std::string failure = WalkStrict(file, header);
  if (failure.empty()) return file;
  message = "Input file :" + path.string() + failure;
  return TAudioFile{};
}

std::string WaveFileHeader(uint32_t riffSize, const TWaveFormat& format, bool withExtra,
                           uint32_t dataSize) {
  std::string header = "RIFF";
  AppendLe32(header, riffSize);
  header += "WAVEfmt ";
  AppendLe32(header, withExtra ? 18 + static_cast<uint32_t>(format.ExtraBytes.size()) : 16);
  AppendLe16(header, format.FormatTag);
  AppendLe16(header, format.Channels);
  AppendLe32(header, format.SamplesPerSec);
  AppendLe32(header, format.AvgBytesPerSec);
  AppendLe16(header, format.BlockAlign);
  AppendLe16(header, format.BitsPerSample);
  if (withExtra) {
    AppendLe16(header, static_cast<uint16_t>(format.ExtraBytes.size()));
    header += format.ExtraBytes;
  }
  header += "data";
  AppendLe32(header, dataSize);
  return header;
}

bool GetWaveFormat(const fs::path& path, std::string& message, TWaveFormat& format) {
  TWaveInfo info;
  TAudioFile file = OpenWaveFile(path, message, info, true);
  if (!file.IsOpen()) return false;
  format = info.Header.Format;
  format.ExtraBytes.clear();
  return true;
}

uint16_t GetWaveFormatTag(const fs::path& path, std::string& message) {
  TWaveHeader header;
  TAudioFile file = OpenWaveFileStrict(path, message, header, true);
  return file.IsOpen() ? header.Format.FormatTag : 0;
}

}  // namespace sm
