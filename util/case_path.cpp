#include "util/case_path.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace sm {

namespace {

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The entry of `dir` whose name equals `name` ignoring case, or empty.
fs::path FindInFolder(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) return {};
  for (const auto& entry : it) {
    const std::string candidate = entry.path().filename().string();
    if (SameTextIgnoreCase(candidate, name)) return dir / candidate;
  }
  return {};
}

}  // namespace

bool SameTextIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

fs::path ResolvePath(const fs::path& path) {
  std::error_code ec;
  if (path.empty() || fs::exists(fs::symlink_status(path, ec))) return path;
  fs::path resolved;
  bool searching = true;
  for (const auto& part : path) {
    const std::string name = part.string();
    if (resolved.empty() && (part == path.root_path() || part.has_root_name() || name == "/")) {
      resolved = part;
      continue;
    }
    fs::path next = resolved / part;
    if (searching && !fs::exists(fs::symlink_status(next, ec)) && name != "." && name != "..") {
      fs::path found = FindInFolder(resolved, name);
      if (found.empty()) {
        searching = false;
      } else {
        next = found;
      }
    }
    resolved = std::move(next);
  }
  return resolved;
}

bool PathExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(ResolvePath(path), ec);
}

bool FileExists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(ResolvePath(path), ec);
}

bool DirectoryExists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(ResolvePath(path), ec);
}

bool HasWildcards(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") return true;
  // Iterative match with one back-tracking point: linear for practical
  // patterns and never recursive, whatever a dropped file is called.
  size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace sm
