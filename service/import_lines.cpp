#include "service/import_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>

#include "service/import_entries.h"
#include "service/station_files.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr size_t kShownLineBytes = 200;

}  // namespace

bool ReadImportLine(std::istream& in, std::string& line, bool& overlong) {
  line.clear();
  overlong = false;
  std::streambuf* buffer = in.rdbuf();
  bool any = false;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxImportLineBytes)
      line.push_back(static_cast<char>(c));
    else
      overlong = true;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

std::string ShownLine(const std::string& line) {
  std::string shown = line.substr(0, kShownLineBytes);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (line.size() > kShownLineBytes) shown += "...";
  return shown;
}

bool HasControlBytes(const std::string& line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t') || b == 0x7F;
  });
}

std::string DoneSuffix(const std::tm& t) {
  char text[32] = {};
  std::strftime(text, sizeof text, ".%Y%m%d_%H%M%S", &t);
  return text;
}

std::filesystem::path DonePath(const std::filesystem::path& folder, const std::string& name) {
  const std::string suffix = DoneSuffix(LocalTime(SystemClock::now()));
  // The name is shortened, never the time that tells two runs apart.
  size_t keep = std::min(name.size(), NAME_MAX - suffix.size());
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  return folder / "Done" / (name.substr(0, keep) + suffix);
}

std::optional<std::filesystem::path> FirstFileByName(const std::filesystem::path& folder,
                                                     const std::string& mask,
                                                     const std::set<std::string>* later) {
  std::optional<std::filesystem::path> first, firstLater;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return first;
  for (const auto& entry : it) {
    // Entries of every type: one that is no plain file is for the caller
    // to set aside, unread.
    const std::filesystem::path& path = entry.path();
    const std::string name = path.filename().string();
    if (!MatchesWildcard(name, mask)) continue;
    auto& slot = later && later->contains(name) ? firstLater : first;
    if (!slot || path < *slot) slot = path;
  }
  return first ? first : firstLater;
}

bool PlainImportFile(const std::filesystem::path& file,
                     const std::function<void(const std::string&)>& error) {
  if (IsRegularEntry(file)) return true;
  std::filesystem::path badPath;
  if (const TFileResult moved = SetAsideStationFile(file, badPath); !moved)
    error("Not a plain file, left unread: " + ShownLine(file.string()) + " (" + moved.Message +
          ")");
  else
    error("Not a plain file, moved unread to " + ShownLine(badPath.string()));
  return false;
}

std::optional<TImportTally> ImportLines(
    const std::filesystem::path& file, const std::string& name, const std::string& kind,
    const TImportLineSinks& sinks,
    const std::function<TLineResult(const std::string& line, const std::string& where)>& take) {
  // Opened without following a link and without waiting on a FIFO: the
  // file was checked before it was moved, but the folder is anybody's.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // The stream reads the very file the descriptor holds.
  std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
  ::close(fd);
  if (!in) return std::nullopt;
  TImportTally tally;
  std::string line;
  bool overlong = false;
  int number = 1;
  for (; number <= kMaxImportLines && ReadImportLine(in, line, overlong); ++number) {
    if (number == 1) DropByteOrderMark(line);
    // Blank lines (a trailing empty line, a gap) hold nothing to import.
    if (!overlong && TrimText(line).empty()) continue;
    const std::string where = " (" + name + " line " + std::to_string(number) + ")";
    TLineResult result = TLineResult::Unparsed;
    if (overlong) {
      sinks.Log("Import " + kind + " Error: Line longer than " +
                std::to_string(kMaxImportLineBytes) + " characters" + where);
    } else if (HasControlBytes(line)) {
      sinks.Log("Import " + kind + " Error: Unreadable characters in line" + where);
    } else {
      result = take(line, where);
    }
    if (result == TLineResult::Taken) {
      ++tally.Good;
      continue;
    }
    if (result == TLineResult::Unparsed)
      sinks.Unparsed("Import " + kind + ": Unable to Parse:" + ShownLine(line) + where);
    ++tally.Bad;
  }
  tally.LinesLeft = number > kMaxImportLines && ReadImportLine(in, line, overlong);
  return tally;
}

}  // namespace sm
