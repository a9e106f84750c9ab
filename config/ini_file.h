#pragma once
// Private-profile (INI) files: "[Section]" headers and "key=value" lines.
// Sections and keys are found without regard to case, the first occurrence
// wins, values are trimmed and lose one pair of surrounding quotes. Writing
// a key replaces its line in place or adds it at the end of its section
// (the section is added at the end of the file when missing); every other
// line of the file is kept as it was.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sm {

namespace fs = std::filesystem;

class TIniFile {
 public:
  // Reads the file when it exists (found without regard to case). A
  // UTF-8 byte-order mark is skipped.
  explicit TIniFile(const fs::path& path);

  bool Exists() const { return Exists_; }
  // Why the file was not read (saved as UTF-16, a NUL byte, unreadable):
  // every value is then its default, and the file is never written back.
  // Empty when it was read, or does not exist.
  const std::string& Problem() const { return Problem_; }
  // False when the file is longer than is read (kMaxTextFileLines lines or
  // kMaxTextFileBytes): only its beginning counts, and it is never written
  // back.
  bool Complete() const { return Complete_; }
  bool HasSection(std::string_view section) const;
  // The "key=value" lines whose value holds " ;" and more: a comment
  // written after a value is part of the value.
  std::vector<std::string> CommentedValues() const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // Decimal (or "0x" hexadecimal); def when missing, empty or not a number.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  // The number a value holds as ReadInteger takes it; none when it is none.
  static std::optional<int> IntegerOf(const std::string& value);
  bool HasKey(std::string_view section, std::string_view key) const;
  // True for any non-zero integer.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Line breaks in a value are dropped: they would end the line and could
  // plant other keys in the file.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  // Writes the lines back (CR LF) through a temporary file. Throws
  // std::runtime_error when the file cannot be written, or was not read
  // whole.
  void UpdateFile() const;

 private:
  // Index of the header line of the section, or -1.
  long FindSection(std::string_view section) const;
  // Index of the key's line within the section starting at header, or -1.
  long FindKey(long header, std::string_view key) const;

  fs::path Path_;
  std::vector<std::string> Lines_;
  bool Exists_ = false;
  bool Complete_ = true;
  std::string Problem_;
};

}  // namespace sm
