#include "util/text_fields.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "util/case_path.h"

namespace sm {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Splits at the separator; with quoting, double quotes group a field and are
// removed.
std::string FieldAt(std::string_view text, int index, char separator, bool quoting) {
  if (index < 0) return {};
  int current = 0;
  std::string field;
  bool inQuotes = false;
  for (char c : text) {
    if (quoting && c == '"') {
      inQuotes = !inQuotes;
      continue;
    }
    if (c == separator && !inQuotes) {
      if (current == index) return field;
      ++current;
      field.clear();
      continue;
    }
    field.push_back(c);
  }
  return current == index ? field : std::string();
}

}  // namespace

std::string TrimLeft(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(0, e));
}

void DropByteOrderMark(std::string& firstLine) {
  if (firstLine.starts_with("\xEF\xBB\xBF")) firstLine.erase(0, 3);
}

std::string TrimText(std::string_view text) {
  return TrimLeft(TrimRight(text));
}

std::optional<int32_t> ParseInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  int32_t value = 0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  if (first == last) return std::nullopt;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

std::string Strip(char mode, char character, std::string_view text) {
  if (TrimRight(text).empty()) return {};
  std::string out(text);
  switch (std::toupper(static_cast<unsigned char>(mode))) {
    case 'A': {
      std::string kept;
      for (char c : out)
        if (c != character) kept.push_back(c);
      return kept;
    }
    case 'L': {
      const auto b = out.find_first_not_of(character);
      return b == std::string::npos ? std::string() : out.substr(b);
    }
    case 'R': {
      const auto e = out.find_last_not_of(character);
      return e == std::string::npos ? std::string() : out.substr(0, e + 1);
    }
    case 'B':
      return Strip('R', character, Strip('L', character, out));
    default:
      return out;
  }
}

std::string WordAt(std::string_view text, int n, char separator) {
  if (n < 1 || n > 100) return {};
  return FieldAt(text, n - 1, separator, false);
}

std::string GetCaretField(std::string_view text, int index) {
  return FieldAt(text, index, '^', false);
}
int GetCaretFieldInt(std::string_view text, int index) {
  return ParseInt(GetCaretField(text, index)).value_or(0);
}
std::string GetColonField(std::string_view text, int index) {
  return FieldAt(text, index, ':', false);
}
std::string GetCsvField(std::string_view text, int index) {
  return FieldAt(text, index, ',', true);
}
std::string GetBarField(std::string_view text, int index) {
  return FieldAt(text, index, '|', true);
}
std::string GetDashField(std::string_view text, int index) {
  return FieldAt(text, index, '-', true);
}

std::string GetHashValue(std::string_view key, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find('#', pos), text.size());
    const std::string_view item = text.substr(pos, end - pos);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && SameTextIgnoreCase(item.substr(0, eq), key))
      return std::string(item.substr(eq + 1));
    pos = end + 1;
  }
  return {};
}

std::string GetKeyLine(std::string_view text, std::string_view key) {
  if (key.empty()) return {};
  const std::string upper = UpperCase(text);
  const auto at = upper.find(UpperCase(key));
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  const size_t end = std::min(text.find_first_of("\r\n", from), text.size());
  return std::string(text.substr(from, end - from));
}

int GetKeyInt(std::string_view text, std::string_view key) {
  return ParseInt(TrimText(GetKeyLine(text, key))).value_or(0);
}

int TrimmedTextToInt(std::string_view text) {
  return ParseInt(TrimRight(text)).value_or(0);
}

bool IsAllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

std::string NormalizeNumberText(std::string_view text) {
  const auto value = ParseInt(text);
  return value ? std::to_string(*value) : std::string(text);
}

int IntegerPart(std::string_view text) {
  return ParseInt(text.substr(0, std::min(text.find('.'), text.size()))).value_or(0);
}

std::string ZeroPad(std::string_view text, size_t width) {
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), '0') + std::string(text);
}

std::string YesNoLetter(bool flag) {
  return flag ? "Y" : "N";
}

std::string HexToText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (ec != std::errc() || ptr != text.data() + i + 2) break;
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::string NumberBetween(std::string_view text, char opening, char closing) {
  const auto open = text.find(opening);
  if (open == std::string_view::npos) return {};
  std::string digits;
  for (size_t i = open + 1; i < text.size() && text[i] != closing; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return digits.empty() ? "" : digits;
    digits.push_back(text[i]);
  }
  return digits;
}

size_t ContainsText(std::string_view a, std::string_view b) {
  const std::string needle = UpperCase(TrimText(a));
  // An empty text would be "found" at the start of every text: a blank
  // setting must not match everything.
  if (needle.empty()) return 0;
  const std::string hay = UpperCase(TrimText(b));
  const auto at = hay.find(needle);
  return at == std::string::npos ? 0 : at + 1;
}

std::string FloatToText(double value, int digits) {
  const int shown = digits == 255 ? 15 : std::max(0, std::min(digits, 30));
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.*f", shown, value);
  std::string out = TrimLeft(buf);
  if (digits == 255 && out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  return out;
}

int DigitMask(char key) {
  switch (std::toupper(static_cast<unsigned char>(key))) {
    case '1':
      return 2;
    case '2':
      return 4;
    case '3':
      return 8;
    case '4':
      return 16;
    case '5':
      return 32;
    case '6':
      return 64;
    case '7':
      return 128;
    case '8':
      return 256;
    case '9':
      return 512;
    case '0':
      return 1024;
    case '*':
      return 2048;
    case '#':
      return 4096;
    case 'A':
      return 8192;
    case 'B':
      return 16384;
    case 'C':
      return 32768;
    case 'D':
      return 1;
    default:
      return 0;
  }
}

std::optional<int> ReadDigits(std::string_view text, size_t& pos, size_t maxDigits) {
  const size_t start = pos;
  int value = 0;
  while (pos < text.size() && pos - start < maxDigits &&
         std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

std::string EncodeNamePart(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool dotDot = byte == '.' && ((i + 1 < text.size() && text[i + 1] == '.') ||
                                        (i > 0 && text[i - 1] == '.'));
    if (byte == '%' || byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7F || dotDot) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string DecodeNamePart(std::string_view name) {
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && digit(name[i + 1]) >= 0 &&
        digit(name[i + 2]) >= 0) {
      out += static_cast<char>(digit(name[i + 1]) * 16 + digit(name[i + 2]));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::string SafeNamePart(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    const bool dotDot = out[i] == '.' && i + 1 < out.size() && out[i + 1] == '.';
    if (out[i] == '/' || out[i] == '\\' || byte < 0x20 || byte == 0x7F || dotDot) out[i] = '_';
  }
  return out;
}

std::string ControlCharactersQuoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace sm
