#include "audio/header_file.h"

#include <system_error>

#include "jobdata/job_rec.h"
#include "util/durable_file.h"
#include "util/text_file.h"

namespace sm {

std::string OneLineValue(std::string_view value) {
  std::string text(value);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string CutJobText(std::string text) {
  if (text.size() > kJobTextCapacity) text.resize(kJobTextCapacity);
  return text;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool WriteHeaderFile(const fs::path& tempPath, const fs::path& finalPath, const std::string& text,
                     const std::string& operation, std::string& message) {
  if (const TFileResult written = WriteFileDurably(tempPath, text); !written) {
    message = operation + ": " + written.Message;
    return false;
  }
  if (const TFileResult renamed = RenameDurably(tempPath, finalPath); !renamed) {
    message = operation + " - Error:" + std::to_string(renamed.Error) +
              " Unable to rename:" + tempPath.string();
    std::error_code ec;
    fs::remove(tempPath, ec);
    return false;
  }
  message = "OK";
  return true;
}

THeaderRead ReadHeaderFile(const fs::path& path, std::string& bytes) {
  if (!ReadFileHead(path, bytes, kMaxHeaderFileBytes + 1)) return THeaderRead::CannotOpen;
  if (bytes.size() > kMaxHeaderFileBytes) return THeaderRead::TooLarge;
  // Recorders pad their text headers with zeros to a whole block: the
  // padding is cut, and a zero with text after it still makes the file
  // no text.
  const size_t last = bytes.find_last_not_of('\0');
  bytes.resize(last == std::string::npos ? 0 : last + 1);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f' && byte != 0x1A)
      return THeaderRead::NotText;
  }
  return THeaderRead::Ok;
}

bool RefusedHeader(THeaderRead read, const std::string& operation, const fs::path& path,
                   std::string& message) {
  if (read == THeaderRead::TooLarge) {
    message = operation + ": File too large:" + path.string();
    return true;
  }
  if (read == THeaderRead::NotText) {
    message = operation + ": Not a text file:" + path.string();
    return true;
  }
  return false;
}

}  // namespace sm
