#pragma once
// The files remote transcription stations drop into Public/Requests and
// Public/Returns. Those folders are shared with the whole network, so an
// entry there may be anything: a link to a file of the installation, a FIFO
// that never yields a byte, a folder, an endless line. Nothing here follows
// a link or waits on a file; whatever is not a plain file with one short
// line is for the caller to set aside.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/durable_file.h"

namespace sm {

namespace fs = std::filesystem;

// A station's line is a few fields; anything longer is not one of theirs.
constexpr size_t kMaxStationLine = 4096;

// The names of the entries of folder (of any type) that end in extension,
// ignoring case, sorted by their bytes: the order the files are taken in.
std::vector<std::string> StationFileNames(const fs::path& folder, std::string_view extension);

enum class TStationRead {
  Line,        // line holds the first line (without its line end)
  Gone,        // the entry went away meanwhile
  NotRegular,  // a link, FIFO, folder, device or socket
  CannotOpen,  // a plain file this process may not open (error says why)
  TooLong,     // no line end within kMaxStationLine bytes
};

// A station's file taken for acting on: its name in its folder and its
// first line, and its size and modification time (nanoseconds) as they were
// before the line was read, which tell it from a later file of its name.
struct TStationFile {
  std::string Name;
  fs::path Path;
  std::string Line;
  uintmax_t Size = 0;
  int64_t Modified = 0;
};

// Reads the first line of a station's file, opened without following a
// link and without blocking.
TStationRead ReadStationLine(const fs::path& file, std::string& line, int& error);

// What a result says in a log line.
std::string StationReadText(TStationRead result, int error);

// Moves the entry (whatever its type; a link is moved, not followed) into
// the Bad subfolder of its folder, created when missing, under its own name
// or, when that is taken, its name + "." + a number: nothing in Bad is ever
// replaced. badPath says where it went.
TFileResult SetAsideStationFile(const fs::path& file, fs::path& badPath);

}  // namespace sm
