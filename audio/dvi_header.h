#pragma once
// The 972-byte header of DVI recorders ("DVI7" first): at the start of a DVI
// file, followed by raw audio, or as the payload of a "dviw" chunk in a WAV
// file. What its fields mean to a job is the import's business; here they
// are only found and handed on.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace sm {

namespace fs = std::filesystem;

constexpr size_t kDviHeaderSize = 972;
using TDviHeader = std::array<uint8_t, kDviHeaderSize>;

// The fields of the header that the import reads.
struct TBriefDviHeader {
  std::string Id;  // bytes 0..7, up to the first zero byte
  int32_t Value12 = 0;
  int32_t Value16 = 0;
  uint8_t Byte22 = 0;
  uint8_t Byte46 = 0;
  std::array<std::string, 6> Floats270;  // offsets 270, 278, ... 310
  std::string Text350;                   // 40 bytes, up to the first zero byte
  std::array<std::string, 4> Floats734;  // offsets 734, 742, 750, 758
};

// The file offset of the payload of a "dviw" chunk that follows the "fmt "
// chunk directly or after one "fact" chunk; 0 when there is none there.
uint64_t FindDviwOffset(const fs::path& path);

// The header of a DVI file, or of a WAV file's "dviw" chunk. Any other file,
// a WAV file without the chunk, or fewer than 972 bytes fail; the message
// then names the file and the reason.
bool ReadDVIHeader(const fs::path& path, TDviHeader& header, std::string& message);
bool GetBriefDVIVoxHeader(const fs::path& path, TBriefDviHeader& brief, std::string& message);

// The fields taken from a header already read.
TBriefDviHeader BriefDviHeader(const TDviHeader& header);

}  // namespace sm
