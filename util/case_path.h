#pragma once
// Names given by the installation are looked up without regard to case:
// other programs drop files as "J1000.WAV" or "j1000.wav", administrators
// create "prompts" or "PROMPTS". An exact match always wins; otherwise each
// missing component is searched for in its folder, ignoring case.
#include <filesystem>
#include <string>
#include <string_view>

namespace sm {

namespace fs = std::filesystem;

// The existing entry that `path` names, ignoring case; when nothing matches,
// the path with as many leading components resolved as exist and the rest
// spelled as given (so that a new file is created beside its siblings).
fs::path ResolvePath(const fs::path& path);

// True when the path names an existing entry, ignoring case.
bool PathExists(const fs::path& path);
bool FileExists(const fs::path& path);
bool DirectoryExists(const fs::path& path);

bool SameTextIgnoreCase(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

// Windows-style wildcard match ("*" any run, "?" one character), ignoring
// case. "*.*" matches every name, as it did on the recorders that drop files.
bool MatchesWildcard(std::string_view name, std::string_view pattern);
bool HasWildcards(std::string_view pattern);

}  // namespace sm
