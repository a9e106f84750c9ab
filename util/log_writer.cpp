#include "util/log_writer.h"

#include "util/date_time.h"
#include "util/text_file.h"

namespace sm {

namespace {

// Messages carry names from outside (files dropped into folders, SIP
// headers): a line break in one would start a forged line of its own, and
// an escape sequence would act on the terminal of whoever reads the log.
// Such bytes are written visibly instead.
std::string OnOneLine(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string FormatLogLine(const std::string& message) {
  return LogStamp() + ":" + OnOneLine(message) + "\r\n";
}

bool WriteLogBlock(const std::filesystem::path& file, const std::string& block, uint64_t limit) {
  try {
    TrimFileTail(file, limit);
    return AppendToFile(file, block);
  } catch (...) {
    return false;
  }
}

bool WriteLogLine(const std::filesystem::path& file, const std::string& message, uint64_t limit) {
  try {
    return WriteLogBlock(file, FormatLogLine(message), limit);
  } catch (...) {
    return false;
  }
}

}  // namespace sm
