#pragma once
// Reading the comma-separated files that other systems drop into the import
// folders (authors, worktypes): a line at a time with a bound on its length,
// shown in the logs without control bytes, and the time suffix a file gets
// when it is moved to its folder's Done.
#include <cstddef>
#include <ctime>
#include <istream>
#include <string>

namespace sm {

// An import line is a few dozen characters; anything far longer is not one,
// and is neither kept in memory whole nor copied into the logs.
constexpr size_t kMaxImportLineBytes = 1024;
constexpr int kMaxImportLines = 100000;

// One line of the file without its line end (LF or CR LF). Bytes past
// kMaxImportLineBytes are skipped and the line marked overlong. False at the
// end of the file.
bool ReadImportLine(std::istream& in, std::string& line, bool& overlong);

// A line as the logs may show it: control bytes become "?", and a long line
// is cut.
std::string ShownLine(const std::string& line);

// True when the line holds control bytes other than tabs (binary junk).
bool HasControlBytes(const std::string& line);

// ".YYYYMMDD_HHMMSS" of a local time: what a file moved to Done gets.
std::string DoneSuffix(const std::tm& t);

}  // namespace sm
