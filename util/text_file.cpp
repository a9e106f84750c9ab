#include "util/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "util/case_path.h"
#include "util/date_time.h"
#include "util/file_ops.h"

namespace sm {

bool ReadFileBytes(const fs::path& path, std::string& bytes) {
  std::ifstream in(ResolvePath(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::vector<std::string> ReadTextLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return lines;
  std::string line;
  for (size_t i = 0; i < bytes.size() && lines.size() < kMaxTextFileLines; ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty() && lines.size() < kMaxTextFileLines) lines.push_back(std::move(line));
  return lines;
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
  std::ifstream in(ResolvePath(path), std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  if (const auto cr = line.find('\r'); cr != std::string::npos) line.resize(cr);
  return line;
}

void WriteTextFile(const fs::path& path, const std::string& text) {
  const fs::path target = ResolvePath(path);
  fs::path temp = target;
  temp += ".tempfile";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Unable to write " + temp.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) throw std::runtime_error("Unable to write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, target, ec);  // replaces an existing file in one step
  if (ec) {
    fs::remove(temp, ec);
    throw std::runtime_error("Unable to rename " + temp.string() + " to " + target.string());
  }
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
