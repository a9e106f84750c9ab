#include "audio/dvi_header.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/audio_file.h"
#include "config/xml.h"

namespace sm {

namespace {

std::string Id(const uint8_t* bytes) {
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

// Text fields of the header are zero-padded.
std::string TextAt(const TDviHeader& header, size_t offset, size_t length) {
  const auto* begin = reinterpret_cast<const char*>(header.data() + offset);
  return std::string(begin, strnlen(begin, length));
}

// Recorders keep identifiers (author, subject, worktype) in these fields:
// a whole number is written out in full, as "1.23456789012346E15" would
// lose its last digits and name another author or patient.
std::string FloatAt(const TDviHeader& header, size_t offset) {
  double value = 0;
  std::memcpy(&value, header.data() + offset, sizeof value);
  if (std::isfinite(value) && value != 0 && value == std::trunc(value)) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
  }
  return XmlFloatText(value);
}

// Reads a chunk header; false at the end of the file or on an error.
bool ReadChunk(TAudioFile& file, std::string& id, uint32_t& size) {
  uint8_t bytes[8];
  if (file.Read(bytes, sizeof bytes) != 8) return false;
  id = Id(bytes);
  size = ReadLe32(bytes + 4);
  return true;
}

}  // namespace

uint64_t FindDviwOffset(const fs::path& path) {
  TAudioFile file = TAudioFile::OpenRead(path);
  if (!file.IsOpen()) return 0;
  uint8_t start[12];
  if (file.Read(start, sizeof start) != 12 || Id(start) != "RIFF" || Id(start + 8) != "WAVE")
    return 0;
  std::string id;
  uint32_t size = 0;
  if (!ReadChunk(file, id, size) || id != "fmt " || !file.Skip(size)) return 0;
  if (!ReadChunk(file, id, size)) return 0;
  if (id == "fact" && (!file.Skip(size) || !ReadChunk(file, id, size))) return 0;
  if (id != "dviw") return 0;
  const int64_t at = file.Position();
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}

bool ReadDVIHeader(const fs::path& path, TDviHeader& header, std::string& message) {
  message = "OK";
  TAudioFile file = TAudioFile::OpenRead(path);
  if (!file.IsOpen()) {
    message =
        "ReadDVIHeader: Unable to open:" + path.string() + " Error:" + std::to_string(file.Error());
    return false;
  }
  uint8_t start[4];
  if (file.Read(start, sizeof start) != 4) {
    message = "ReadDVIHeader: " + path.string() + " is too short";
    return false;
  }
  uint64_t offset = 0;
  if (Id(start) == "RIFF") {
    offset = FindDviwOffset(path);
    // Offset 0 would read the RIFF header itself as a DVI header.
    if (offset == 0) {
      message = "ReadDVIHeader: " + path.string() + " has no \"dviw\" chunk";
      return false;
    }
  } else if (Id(start) != "DVI7") {
    message = "ReadDVIHeader: " + path.string() + " is neither a DVI nor a WAV file";
    return false;
  }
  if (!file.SeekTo(static_cast<int64_t>(offset)) ||
      file.Read(header.data(), header.size()) != static_cast<int64_t>(header.size())) {
    message = "ReadDVIHeader: " + path.string() + " holds no whole DVI header";
    return false;
  }
  return true;
}

TBriefDviHeader BriefDviHeader(const TDviHeader& header) {
  TBriefDviHeader brief;
  brief.Id = TextAt(header, 0, 8);
  brief.Value12 = static_cast<int32_t>(ReadLe32(header.data() + 12));
  brief.Value16 = static_cast<int32_t>(ReadLe32(header.data() + 16));
  brief.Byte22 = header[22];
  brief.Byte46 = header[46];
  for (size_t i = 0; i < brief.Floats270.size(); ++i)
    brief.Floats270[i] = FloatAt(header, 270 + 8 * i);
  brief.Text350 = TextAt(header, 350, 40);
  for (size_t i = 0; i < brief.Floats734.size(); ++i)
    brief.Floats734[i] = FloatAt(header, 734 + 8 * i);
  return brief;
}

bool GetBriefDVIVoxHeader(const fs::path& path, TBriefDviHeader& brief, std::string& message) {
  TDviHeader header{};
  if (!ReadDVIHeader(path, header, message)) return false;
  brief = BriefDviHeader(header);
  return true;
}

}  // namespace sm
