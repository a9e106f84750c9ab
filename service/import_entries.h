#pragma once
// The directory entries of an import folder as the import handles them:
// listed without following links, moved durably, and given names that fit
// their folder without replacing what is there.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sm {

namespace fs = std::filesystem;

// The import's own code for a folder whose entry takes bare audio files
// (BARE_AUDIO): never a FILE_FORMAT of the configuration, which keeps its
// codes for the recorders' formats.
constexpr int kBareAudioImport = -1;
// The names an import folder of that format takes: several patterns for
// the formats whose audio may come from a phone or a pocket recorder.
std::vector<std::string> SourcePatterns(int format);

// The REC_FORMAT of audio that is stored as it comes; -1 for audio that
// would need a conversion.
int RecFormatOfTag(uint16_t tag);
// The prefix of a source's kept copy by import format.
std::string KeepPrefix(int format);

struct TSourceEntry {
  std::string Name;
  uintmax_t Size = 0;
};

// The folder's entries matching the pattern, sorted by name (the order the
// recorders' own hosts list them in). Folders are left out; links and other
// entries that are no regular files are listed, so that they go to Bad
// without being opened. False when the folder cannot be read.
bool ListSources(const fs::path& folder, const std::string& pattern,
                 std::vector<TSourceEntry>& entries, std::string& message);

// The entry itself (a link is not followed).
bool EntryExists(const fs::path& path);
bool IsRegularEntry(const fs::path& path);

// The longest name the folder's file system takes.
size_t NameMax(const fs::path& folder);
// The name shortened to max; the shortening is taken from the end of the
// stem so that the extension and the start survive.
std::string FitName(const std::string& name, size_t max);
// A name in the folder under which nothing is stored yet ("name~1.ext",
// ...): a rejected file never replaces an earlier one.
std::string FreeName(const fs::path& folder, const std::string& name);

// Moves a directory entry (a link is moved, not followed), durably; across
// file systems a regular file is copied whole before the source goes.
bool MoveEntry(const fs::path& from, const fs::path& to);

// name with the first ext replaced by `by` (ext found ignoring case).
std::string ReplaceFirstIgnoringCase(const std::string& name, const std::string& ext,
                                     const std::string& by);

}  // namespace sm
