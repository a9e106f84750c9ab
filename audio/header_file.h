#pragma once
// What the two sidecar header formats (the caret-separated ".HED" line and
// the key=value ".TXT" text) share: values kept on their line, headers
// written whole under a temporary name and then renamed, and header files
// read within a bounded size and only when they are text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sm {

namespace fs = std::filesystem;

// A header is a few hundred bytes; anything far larger is not one.
constexpr uint64_t kMaxHeaderFileBytes = 1024 * 1024;

// The value with CR and LF as blanks, so that it cannot end its line early
// or start a line of its own.
std::string OneLineValue(std::string_view value);

// The text cut to what a job record keeps of a text field.
std::string CutJobText(std::string text);

// True when the name names a file directly inside a folder: not empty, no
// "/" or "\", no ".." and no control bytes.
bool IsPlainFileName(std::string_view name);

// Writes text to tempPath, then renames it over finalPath. The messages
// start with the operation's name: "<op> - Error:" + errno + " Unable to
// rename:" + tempPath when the rename fails (the temporary file is then
// removed), "<op>: " + why for other failures; "OK" on success.
bool WriteHeaderFile(const fs::path& tempPath, const fs::path& finalPath, const std::string& text,
                     const std::string& operation, std::string& message);

enum class THeaderRead { Ok, CannotOpen, TooLarge, NotText };

// The bytes of a header file, refused when it is larger than
// kMaxHeaderFileBytes or holds control bytes other than tab, CR, LF, form
// feed and the end-of-file mark (0x1A) of old text files.
THeaderRead ReadHeaderFile(const fs::path& path, std::string& bytes);
// For a file too large or not text: message := operation + ": File too
// large:" (or ": Not a text file:") + path, and true.
bool RefusedHeader(THeaderRead read, const std::string& operation, const fs::path& path,
                   std::string& message);

}  // namespace sm
