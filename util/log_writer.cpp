#include "util/log_writer.h"

#include "util/date_time.h"
#include "util/text_file.h"

namespace sm {

std::string FormatLogLine(const std::string& message) {
  return LogStamp() + ":" + message + "\r\n";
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
