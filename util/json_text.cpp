#include "util/json_text.h"

#include <cstdint>
#include <cstdio>

namespace sm {

namespace {

void AppendEscape(std::string& out, uint32_t unit) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
  out += escape;
}

// The code point of the UTF-8 sequence at text[pos] and its length, or
// length 0 when the bytes there are not one (overlong forms, surrogates
// and values beyond U+10FFFF included).
uint32_t DecodeUtf8(std::string_view text, size_t pos, size_t& length) {
  length = 0;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  size_t extra = 0;
  uint32_t code = 0, minimum = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    extra = 1, code = lead & 0x1fu, minimum = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    extra = 2, code = lead & 0x0fu, minimum = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    extra = 3, code = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (pos + extra >= text.size()) return 0;
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(pos + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(pos + i) & 0x3fu);
  }
  if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  length = extra + 1;
  return code;
}

}  // namespace

std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<uint8_t>(text[pos]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++pos;
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++pos;
    } else if (c < 0x80) {
      AppendEscape(out, c);  // control characters and DEL
      ++pos;
    } else {
      size_t length = 0;
      const uint32_t code = DecodeUtf8(text, pos, length);
      if (length == 0) {
        AppendEscape(out, c);  // a Latin-1 byte
        ++pos;
      } else if (code >= 0x10000) {
        AppendEscape(out, 0xd800 + ((code - 0x10000) >> 10));
        AppendEscape(out, 0xdc00 + ((code - 0x10000) & 0x3ff));
        pos += length;
      } else {
        AppendEscape(out, code);
        pos += length;
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace sm
