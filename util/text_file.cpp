#include "util/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "util/case_path.h"
#include "util/date_time.h"
#include "util/durable_file.h"
#include "util/file_ops.h"

namespace sm {

bool ReadFileBytes(const fs::path& path, std::string& bytes) {
  std::ifstream in(ResolvePath(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ReadFileHead(const fs::path& path, std::string& bytes, uint64_t maxBytes) {
  bytes.clear();
  std::ifstream in(ResolvePath(path), std::ios::binary);
  if (!in) return false;
  char block[65536];
  while (bytes.size() < maxBytes && in) {
    const uint64_t room = maxBytes - bytes.size();
    in.read(block, static_cast<std::streamsize>(std::min<uint64_t>(sizeof block, room)));
    bytes.append(block, static_cast<size_t>(in.gcount()));
  }
  return !in.bad();
}

std::vector<std::string> TextLinesOf(std::string_view bytes, bool* complete) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size() && lines.size() < kMaxTextFileLines) {
    const size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string::npos) {
      lines.emplace_back(bytes.substr(at));
      at = bytes.size();
      break;
    }
    lines.emplace_back(bytes.substr(at, end - at));
    at = end + 1;
    if (bytes[end] == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
  }
  if (complete) *complete = at >= bytes.size();
  return lines;
}

std::vector<std::string> ReadTextLines(const fs::path& path, uint64_t maxBytes) {
  std::string bytes;
  // A text file dropped into an exchange folder may be of any size: only
  // its head is read, then at most kMaxTextFileLines lines of it are kept.
  if (!ReadFileHead(path, bytes, maxBytes)) return {};
  return TextLinesOf(bytes);
}

std::string ReadTextFile(const fs::path& path) {
  std::string out;
  for (const auto& line : ReadTextLines(path)) out += line;
  return out;
}

std::string ReadTextFileWithBreaks(const fs::path& path) {
  std::string out;
  for (const auto& line : ReadTextLines(path)) out += line + "\r\n";
  return out;
}

std::string ReadFirstLine(const fs::path& path) {
  const auto lines = ReadTextLines(path, kMaxFirstLineBytes);
  return lines.empty() ? std::string() : lines.front();
}

void WriteTextFile(const fs::path& path, const std::string& text) {
  if (const TFileResult written = WriteFileDurably(ResolvePath(path), text); !written)
    throw std::runtime_error(written.Message);
}

void WriteTextLine(const fs::path& path, const std::string& text) {
  std::ofstream out(ResolvePath(path), std::ios::binary | std::ios::trunc);
  if (out) out << text << "\r\n";
}

void WriteMarkerFile(const fs::path& path) {
  const std::tm now = LocalTime(SystemClock::now());
  WriteTextLine(path, ShortDateText(now) + " " + LongTimeText(now));
}

void TrimFileTail(const fs::path& path, uint64_t maxSize) {
  const fs::path file = ResolvePath(path);
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size <= maxSize) return;
  const uint64_t keep = maxSize / 2;
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ifstream in(file, std::ios::binary);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!in || !out) return;
    in.seekg(static_cast<std::streamoff>(size - keep));
    char block[10240];
    while (in) {
      in.read(block, sizeof block);
      out.write(block, in.gcount());
    }
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
}

uint64_t GetFileSizeOf(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(ResolvePath(path), ec);
  return ec ? 0 : size;
}

bool AppendToFile(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(ResolvePath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

void WriteCaretLogLine(const fs::path& folder, const std::string& first, const std::string& second,
                       const std::string& third, int kind) {
  if (kind != 1 && kind != 2) kind = 1;
  const std::tm now = LocalTime(SystemClock::now());
  char name[32];
  std::snprintf(name, sizeof name, "%02d%02d%02d.%d", now.tm_year % 100, now.tm_mon + 1,
                now.tm_mday, kind);
  EnsureDirectory(folder);
  std::string cleaned = third;
  for (char& c : cleaned)
    if (c == '\r') c = ' ';
  AppendToFile(ResolvePath(folder) / name, ShortDateText(now) + "^" + Time24Text(now) + "^" +
                                               "solmerad" + "^" + first + "^" + second + "^" +
                                               cleaned + "\r\n");
}

}  // namespace sm
