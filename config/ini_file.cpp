#include "config/ini_file.h"

#include <algorithm>
#include <stdexcept>

#include "util/case_path.h"
#include "util/text_fields.h"
#include "util/text_file.h"

namespace sm {

namespace {

bool IsSectionHeader(std::string_view line) {
  const std::string trimmed = TrimText(line);
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.find(']') != std::string::npos;
}

std::string SectionName(std::string_view line) {
  const std::string trimmed = TrimText(line);
  return TrimText(std::string_view(trimmed).substr(1, trimmed.find(']') - 1));
}

}  // namespace

TIniFile::TIniFile(const fs::path& path) : Path_(ResolvePath(path)) {
  if (!FileExists(Path_)) return;
  Exists_ = true;
  std::string bytes;
  if (!ReadFileHead(Path_, bytes, kMaxTextFileBytes + 1)) {
    Problem_ = "cannot be read";
    return;
  }
  // Editors on Windows save with a byte-order mark, or as UTF-16 when told
  // to save as "Unicode": the mark is nothing, UTF-16 (where every other
  // byte of a setting is a NUL) cannot be read as settings at all.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    Problem_ = "is saved as UTF-16: save it as plain text (UTF-8 or ANSI)";
    return;
  }
  if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
    const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<long>(nul), '\n');
    Problem_ = "holds a NUL byte in line " + std::to_string(line) +
               (bytes.size() > 1 && bytes[1] == '\0' ? " (saved as UTF-16?)" : "") +
               ": save it as plain text";
    return;
  }
  bool complete = bytes.size() <= kMaxTextFileBytes;
  if (!complete) bytes.resize(kMaxTextFileBytes);
  bool allLines = true;
  Lines_ = TextLinesOf(bytes, &allLines);
  Complete_ = complete && allLines;
}

bool TIniFile::HasSection(std::string_view section) const {
  return FindSection(section) >= 0;
}

std::vector<std::string> TIniFile::CommentedValues() const {
  std::vector<std::string> found;
  for (const std::string& line : Lines_) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || IsSectionHeader(line)) continue;
    const std::string trimmed = TrimLeft(line);
    if (trimmed.empty() || trimmed.front() == ';') continue;
    const size_t comment = line.find(" ;", equals);
    if (comment != std::string::npos && !TrimText(line.substr(comment + 2)).empty())
      found.push_back(TrimText(line));
  }
  return found;
}

long TIniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < Lines_.size(); ++i)
    if (IsSectionHeader(Lines_[i]) && SameTextIgnoreCase(SectionName(Lines_[i]), TrimText(section)))
      return static_cast<long>(i);
  return -1;
}

long TIniFile::FindKey(long header, std::string_view key) const {
  for (size_t i = static_cast<size_t>(header) + 1; i < Lines_.size(); ++i) {
    const std::string& line = Lines_[i];
    if (IsSectionHeader(line)) break;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string trimmed = TrimLeft(line);
    if (!trimmed.empty() && trimmed.front() == ';') continue;
    if (SameTextIgnoreCase(TrimText(std::string_view(line).substr(0, equals)), TrimText(key)))
      return static_cast<long>(i);
  }
  return -1;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
  const long header = FindSection(section);
  if (header < 0) return std::string(def);
  const long at = FindKey(header, key);
  if (at < 0) return std::string(def);
  const std::string& line = Lines_[static_cast<size_t>(at)];
  std::string value = TrimText(std::string_view(line).substr(line.find('=') + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

std::optional<int> TIniFile::IntegerOf(const std::string& value) {
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    try {
      size_t used = 0;
      const long number = std::stol(value.substr(2), &used, 16);
      if (used == value.size() - 2 && number >= INT32_MIN && number <= INT32_MAX)
        return static_cast<int>(number);
    } catch (...) {
    }
    return std::nullopt;
  }
  return ParseInt(value);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  return IntegerOf(ReadString(section, key, "")).value_or(def);
}

bool TIniFile::HasKey(std::string_view section, std::string_view key) const {
  const long header = FindSection(section);
  return header >= 0 && FindKey(header, key) >= 0;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  for (char c : value)
    if (c != '\r' && c != '\n') line += c;
  long header = FindSection(section);
  if (header < 0) {
    Lines_.push_back("[" + std::string(section) + "]");
    Lines_.push_back(line);
    return;
  }
  if (const long at = FindKey(header, key); at >= 0) {
    Lines_[static_cast<size_t>(at)] = line;
    return;
  }
  // After the last key of the section, before blank lines that separate it
  // from the next one.
  size_t end = static_cast<size_t>(header) + 1;
  size_t insert = end;
  for (; end < Lines_.size() && !IsSectionHeader(Lines_[end]); ++end)
    if (!TrimText(Lines_[end]).empty()) insert = end + 1;
  Lines_.insert(Lines_.begin() + static_cast<long>(insert), line);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::UpdateFile() const {
  // Written back from what was read: a file read only in part (or not at
  // all) would lose the rest.
  if (!Problem_.empty())
    throw std::runtime_error(Path_.string() + " " + Problem_ + "; it is not written");
  if (!Complete_)
    throw std::runtime_error(Path_.string() + " is longer than " +
                             std::to_string(kMaxTextFileLines) +
                             " lines or 32 MB and was read only in part; it is not written, so "
                             "that its end is not lost");
  std::string text;
  for (const auto& line : Lines_) text += line + "\r\n";
  WriteTextFile(Path_, text);
}

}  // namespace sm
