#pragma once
// Reading the comma-separated files that other systems drop into the import
// folders (authors, worktypes): a line at a time with a bound on its length,
// shown in the logs without control bytes, and the time suffix a file gets
// when it is moved to its folder's Done.
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <set>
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
// Where a file of folder goes once taken: folder/Done/<name>.YYYYMMDD_HHMMSS
// of the time now, the name shortened where the whole would pass the
// longest name a folder takes.
std::filesystem::path DonePath(const std::filesystem::path& folder, const std::string& name);

// The first entry of the folder matching the mask (ignoring case), in name
// order: the same file first on every pass, so that a file still being
// written is the one looked at again. Entries of every type are listed (a
// link is not followed): see PlainImportFile. Names in `later` (files that
// could not be taken before) come only when no other entry matches, so
// that one file never holds up the rest.
std::optional<std::filesystem::path> FirstFileByName(const std::filesystem::path& folder,
                                                     const std::string& mask,
                                                     const std::set<std::string>* later = nullptr);
// Whether the entry is a plain file an import may read. Anything else under
// an import's name (a link, which could point at any file of the machine, a
// folder, a FIFO that never yields a byte) is moved unread into the folder's
// Bad subfolder, with one line to error.
bool PlainImportFile(const std::filesystem::path& file,
                     const std::function<void(const std::string&)>& error);

// What became of one line handed to an import's own work.
enum class TLineResult { Taken, Unparsed, Failed };

struct TImportTally {
  int Good = 0;
  int Bad = 0;
  // More lines followed the last one read (kMaxImportLines).
  bool LinesLeft = false;
};

// Where the messages of ImportLines go.
struct TImportLineSinks {
  // The general log: a line too long or with binary bytes in it.
  std::function<void(const std::string&)> Log;
  // The import's own log: "Import <kind>: Unable to Parse:" + line.
  std::function<void(const std::string&)> Unparsed;
};

// Reads an import file line by line (a byte order mark before the first
// line dropped, blank lines passed over) and hands each readable line to
// take with where = " (<file name> line <n>)" for its messages. Lines take
// does not parse, and unreadable ones, are logged with the line as
// "Import " + kind + ": Unable to Parse:"; they and the failed ones count as
// bad. None when the file cannot be opened.
std::optional<TImportTally> ImportLines(
    const std::filesystem::path& file, const std::string& name, const std::string& kind,
    const TImportLineSinks& sinks,
    const std::function<TLineResult(const std::string& line, const std::string& where)>& take);

}  // namespace sm
