#pragma once
// The two WAV readers of the server. Audio comes from its own recorder and
// from other dictation systems whose files carry chunks of their own (a CSC
// description in place of the format chunk, a "dviw" recorder header, a
// "DEED" text header, "fact" and "info"). The tolerant reader walks those
// chunks, hands on the CSC or DEED text and leaves the file at the first
// audio byte; the strict one, used for conversion, accepts only "fact" and
// "dviw" between the format and the data. Both read little-endian RIFF
// files, take the chunk sizes as they stand and expect no pad bytes.
#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/audio_file.h"

namespace sm {

namespace fs = std::filesystem;

// Longest format record the readers accept (the chunk size must be below
// 130) and longest CSC chunk (below 552).
constexpr uint32_t kMaxFormatChunk = 129;
constexpr uint32_t kMaxCscChunk = 551;

// The content of a "fmt " chunk.
struct TWaveFormat {
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SamplesPerSec = 0;
  uint32_t AvgBytesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  uint16_t ExtraSize = 0;
  std::string ExtraBytes;  // whatever followed the 18 bytes, as read
};

// Format tags met by the server.
constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatAlaw = 6;
constexpr uint16_t kWaveFormatMulaw = 7;
constexpr uint16_t kWaveFormatIeeeFloat = 3;
// The format record of wider samples and more channels: the real format is
// named by a GUID in the 22 extra bytes.
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

struct TWaveHeader {
  // The first 20 bytes: "RIFF", its size, "WAVE", the next chunk's id and size.
  std::string RiffId;
  uint32_t RiffSize = 0;
  std::string WaveId;
  std::string FirstChunkId;
  uint32_t FirstChunkSize = 0;
  TWaveFormat Format;
  // The last chunk header read: on success "data" and the audio byte count D.
  std::string ChunkId;
  uint32_t DataSize = 0;
};

// What the tolerant reader found besides the format.
enum class TWaveKind : int { Plain = 0, Dviw = 1, Deed = 2, Csc = 3 };

struct TWaveInfo {
  TWaveHeader Header;
  TWaveKind Kind = TWaveKind::Plain;
  // The CSC chunk with zero bytes shown as blanks, or the DEED chunk.
  std::string ExtraText;
};

// The tolerant reader: the open file positioned at the first audio byte, or
// a closed file and the message ("Input file :" + path + what was wrong;
// "Unable to open:" + path + " Error:" + errno when it cannot be opened).
// Read-only opens for reading; otherwise for reading and writing. Files are
// not locked against other readers or writers: a job file is only ever
// replaced whole (by rename), so a reader keeps the version it opened.
TAudioFile OpenWaveFile(const fs::path& path, std::string& message, TWaveInfo& info,
                        bool readOnly = true);
// The strict reader, same results without kind and extra text.
TAudioFile OpenWaveFileStrict(const fs::path& path, std::string& message, TWaveHeader& header,
                              bool readOnly = true);

// The header of a WAV file as the server writes it: "RIFF", riffSize,
// "WAVE", "fmt " and its size, the format record (16 bytes; with
// `withExtra` 18 plus the extra bytes, their count in the extra-size
// field), "data", dataSize.
std::string WaveFileHeader(uint32_t riffSize, const TWaveFormat& format, bool withExtra,
                           uint32_t dataSize);

// The format record of a file read with the tolerant reader.
bool GetWaveFormat(const fs::path& path, std::string& message, TWaveFormat& format);
// The format tag of a file read with the strict reader, 0 on failure.
uint16_t GetWaveFormatTag(const fs::path& path, std::string& message);

}  // namespace sm
