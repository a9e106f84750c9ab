#pragma once
// The one way every log file of the server is written: trim the file to its
// size limit, then append "stamp:message" + CR LF in a single write.
#include <cstdint>
#include <filesystem>
#include <string>

namespace sm {

constexpr uint64_t kLogLimit = 1600000;

// Trims, then appends one line. False when the line could not be written.
// Never throws.
bool WriteLogLine(const std::filesystem::path& file, const std::string& message, uint64_t limit);
// Trims, then appends an already formatted block (buffered logs). Never throws.
bool WriteLogBlock(const std::filesystem::path& file, const std::string& block, uint64_t limit);
// "stamp:message" + CR LF, the message on that one line: its line breaks
// and other control bytes (but tabs) are written as \n, \r and \xNN.
std::string FormatLogLine(const std::string& message);

}  // namespace sm
