#pragma once
// Whole-file text reading and writing, marker files and log trimming.
// Text is handled as bytes; names are looked up without regard to case.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sm {

namespace fs = std::filesystem;

constexpr size_t kMaxTextFileLines = 100000;
// Text files are read only up to this size (about 320 bytes for each of the
// 100,000 lines), so a huge or endless file cannot exhaust the memory.
constexpr uint64_t kMaxTextFileBytes = 32ull * 1024 * 1024;
// A first line (a lock holder, a header's first field) is short.
constexpr uint64_t kMaxFirstLineBytes = 64 * 1024;

// The lines of text (CR LF, LF or CR ends a line), at most 100,000;
// complete, when given, says whether they are all of it.
std::vector<std::string> TextLinesOf(std::string_view bytes, bool* complete = nullptr);
// Lines of a text file (CR LF, LF or CR ends a line), at most 100,000, from
// at most the first maxBytes bytes.
std::vector<std::string> ReadTextLines(const fs::path& path, uint64_t maxBytes = kMaxTextFileBytes);
// The lines joined without line breaks; empty when the file does not exist.
std::string ReadTextFile(const fs::path& path);
// The lines, each followed by CR LF.
std::string ReadTextFileWithBreaks(const fs::path& path);
std::string ReadFirstLine(const fs::path& path);
// The file's bytes exactly as stored; false when it cannot be read.
bool ReadFileBytes(const fs::path& path, std::string& bytes);
// At most the first maxBytes bytes of the file; false when it cannot be read.
bool ReadFileHead(const fs::path& path, std::string& bytes, uint64_t maxBytes);

// Replaces the file through a synced temporary file (see durable_file.h): a
// reader never sees half a file and a power cut leaves the old or the new
// text. Throws std::runtime_error naming the failed step.
void WriteTextFile(const fs::path& path, const std::string& text);
// One line with the current date and time; errors are ignored.
void WriteMarkerFile(const fs::path& path);
// One line holding the text (lock files naming their holder); errors ignored.
void WriteTextLine(const fs::path& path, const std::string& text);

// Keeps the last max/2 bytes of a file larger than max; errors are ignored.
void TrimFileTail(const fs::path& path, uint64_t maxSize);
uint64_t GetFileSizeOf(const fs::path& path);

// Appends bytes to a file (created when missing) in one write, so that lines
// written by different writers do not interleave. False on any failure.
bool AppendToFile(const fs::path& path, const std::string& bytes);

// Appends "mm/dd/yyyy^hh:mm:ss^program^first^second^third" to
// folder/yymmdd.kind (kind 1 or 2; anything else counts as 1).
void WriteCaretLogLine(const fs::path& folder, const std::string& first, const std::string& second,
                       const std::string& third, int kind);

}  // namespace sm
