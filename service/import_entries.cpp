#include "service/import_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/case_path.h"
#include "util/durable_file.h"

namespace sm {

int RecFormatOfTag(uint16_t tag) {
  switch (tag) {
    case 1:
      return 1;
    case 7:
      return 2;
    case 16:
      return 6;
    case 256:
      return 11;
    default:
      return -1;
  }
}

std::vector<std::string> SourcePatterns(int format) {
  switch (format) {
    case 2:
      return {"*WAV.SMF"};
    case 5:
      return {"*.*"};
    case 3:
    case kBareAudioImport:
      // The content tells the format; the name only which files are audio.
      return {"*.WAV", "*.MP3", "*.FLAC", "*.OGG", "*.OGA", "*.OPUS"};
    default:
      return {"*.WAV"};
  }
}

std::string KeepPrefix(int format) {
  switch (format) {
    case 3:
    case 5:
      return "DVI_";
    case 4:
      return "DICT_";
    case 6:
      return "SM_";
    default:
      return "";
  }
}

bool ListSources(const fs::path& folder, const std::string& pattern,
                 std::vector<TSourceEntry>& entries, std::string& message) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    message = "Unable to read " + folder.string() + ": " + ec.message();
    return false;
  }
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!MatchesWildcard(name, pattern)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) continue;
    entries.push_back({name, S_ISREG(st.st_mode) ? static_cast<uintmax_t>(st.st_size) : 0});
  }
  std::sort(entries.begin(), entries.end(),
            [](const TSourceEntry& a, const TSourceEntry& b) { return a.Name < b.Name; });
  return true;
}

bool EntryExists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularEntry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

size_t NameMax(const fs::path& folder) {
  const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<size_t>(max) : 255;
}

std::string FitName(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  const size_t dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
  return name.substr(0, max - extension.size()) + extension;
}

std::string FreeName(const fs::path& folder, const std::string& name) {
  const size_t max = NameMax(folder);
  const std::string fitted = FitName(name, max);
  std::string stem = fitted, extension;
  if (const size_t dot = fitted.rfind('.'); dot != std::string::npos && dot > 0) {
    extension = fitted.substr(dot);
    stem.resize(dot);
  }
  std::string candidate = fitted;
  for (int n = 1; EntryExists(folder / candidate) && n < 100000; ++n) {
    const std::string suffix = "~" + std::to_string(n);
    const size_t room =
        max > suffix.size() + extension.size() ? max - suffix.size() - extension.size() : 0;
    candidate = stem.substr(0, room) + suffix + extension;
  }
  return candidate;
}

bool MoveEntry(const fs::path& from, const fs::path& to) {
  const TFileResult moved = RenameDurably(from, to);
  if (moved) return true;
  if (moved.Error != EXDEV || !IsRegularEntry(from)) return false;
  if (!CopyFileDurably(from, to)) return false;
  return static_cast<bool>(RemoveDurably(from));
}

std::string ReplaceFirstIgnoringCase(const std::string& name, const std::string& ext,
                                     const std::string& by) {
  const std::string upper = UpperCase(name);
  const size_t at = upper.find(UpperCase(ext));
  if (at == std::string::npos) return name;
  return name.substr(0, at) + by + name.substr(at + ext.size());
}

}  // namespace sm
