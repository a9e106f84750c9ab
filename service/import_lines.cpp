#include "service/import_lines.h"

#include <algorithm>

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

}  // namespace sm
