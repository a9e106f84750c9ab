#include "config/xml.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/case_path.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr size_t kMaxTagText = 256;
constexpr size_t kMaxTagName = 255;

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::string Element(std::string_view name, std::string_view value, std::string_view tail) {
  std::string line;
  line.reserve(name.size() * 2 + value.size() + 8);
  line += '<';
  line += name;
  line += '>';
  line += value;
  line += "</";
  line += name;
  line += '>';
  line += tail;
  return line;
}

}  // namespace

int XmlNextTag(size_t& position, std::string_view text, size_t& tagStart, size_t& tagEnd,
               std::string& tagName) {
  if (text.empty()) return kXmlEmptyText;
  if (position < 1) position = 1;
  // Text between tags is never examined, only stepped over.
  for (;; ++position) {
    if (position > text.size()) return kXmlEndOfText;
    const char c = text[position - 1];
    if (c == '<') break;
    if (c == '>') return kXmlRightBeforeLeft;
  }
  tagStart = position++;
  for (;; ++position) {
    if (position > text.size()) return kXmlEndOfText;
    const char c = text[position - 1];
    if (c == '<') return kXmlLeftBeforeRight;
    if (c == '>') break;
  }
  tagEnd = position++;
  std::string_view inner = text.substr(tagStart, tagEnd - tagStart - 1);
  if (inner.size() > kMaxTagText) return kXmlNameTooLong;
  int result = kXmlOpeningTag;
  if (!inner.empty() && inner.front() == '/') {
    result = kXmlClosingTag;
    inner.remove_prefix(1);
  }
  tagName = UpperCase(TrimText(inner.substr(0, kMaxTagName)));
  return result;
}

std::string XmlParseElement(std::string_view text, XmlElementView& element) {
  element = XmlElementView{};
  size_t position = 1;
  size_t tagStart = 0;
  size_t tagEnd = 0;
  std::string tag;
  if (XmlNextTag(position, text, tagStart, tagEnd, tag) != kXmlOpeningTag) return "No Opening Tag";

  std::array<std::string, kXmlMaxDepth> stack;
  int depth = 0;
  stack[depth++] = tag;
  const size_t contentStart = tagEnd;  // 0-based index just past the ">"

  int count = 0;
  while (count < kXmlTagBudget) {
    ++count;
    switch (XmlNextTag(position, text, tagStart, tagEnd, tag)) {
      case kXmlOpeningTag:
        // A fixed stack keeps a hostile file from exhausting memory or the
        // call stack; real documents are far shallower.
        if (depth == kXmlMaxDepth) return "XML Nesting Too Deep " + std::to_string(tagStart);
        stack[depth++] = tag;
        break;
      case kXmlClosingTag:
        if (tag != stack[depth - 1])
          return "Un Matched Tags, Open:" + stack[depth - 1] + " Close:" + tag;
        if (--depth == 0) {
          element.Name = stack[0];
          element.Content = text.substr(contentStart, tagStart - 1 - contentStart);
          element.Rest = text.substr(tagEnd);
          return "OK";
        }
        break;
      case kXmlEndOfText:
        return "XML End Of File ";
      case kXmlRightBeforeLeft:
        return "XML Right Before Left Error at " + std::to_string(position);
      case kXmlLeftBeforeRight:
        return "XML Left Before Right " + std::to_string(position);
      case kXmlNameTooLong:
        return "XML Name To Long " + std::to_string(position);
      default:
        return "No Opening Tag";
    }
  }
  return "Infinite Loop:" + std::to_string(count);
}

void XmlParseElement(std::string_view text, std::string& name, std::string& content,
                     std::string& rest, std::string& message) {
  name.clear();
  content.clear();
  rest.clear();
  XmlElementView element;
  message = XmlParseElement(text, element);
  if (message != "OK") return;
  name = element.Name;
  content = element.Content;
  rest = element.Rest;
}

std::string XmlGetElementText(std::string_view name, std::string_view text) {
  std::string open;
  open.reserve(name.size() + 3);
  open += '<';
  open += name;
  open += '>';
  std::string close = "</";
  close += name;
  close += '>';
  const size_t from = text.find(open);
  const size_t to = text.find(close);
  if (from == std::string_view::npos || to == std::string_view::npos) return {};
  const size_t start = from + open.size();
  if (start > to) return {};
  return std::string(text.substr(start, to - start));
}

std::string XmlGetString(std::string_view name, std::string_view text, std::string_view def) {
  const std::string raw = XmlGetElementText(name, text);
  if (raw.empty()) return std::string(def);
  return XmlUnescape(raw);
}

int XmlGetInt(std::string_view name, std::string_view text, int def) {
  const std::string raw = XmlGetElementText(name, text);
  if (raw.empty()) return def;
  return ParseInt(raw).value_or(def);
}

double XmlGetFloat(std::string_view name, std::string_view text, double def) {
  const std::string raw = TrimText(XmlGetElementText(name, text));
  if (raw.empty()) return def;
  double value = 0;
  const char* first = raw.data();
  if (*first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, raw.data() + raw.size(), value);
  if (ec != std::errc() || end != raw.data() + raw.size() || !std::isfinite(value)) return def;
  return value;
}

bool XmlGetBool(std::string_view name, std::string_view text, bool def) {
  const std::string raw = XmlGetElementText(name, text);
  if (raw.empty()) return def;
  return IsYes(raw);
}

bool IsYes(std::string_view text) {
  const std::string value = UpperCase(TrimText(text));
  return value == "Y" || value == "YES" || value == "TRUE";
}

int SafeStrToInt(std::string_view text) {
  return ParseInt(text).value_or(0);
}

std::string XmlStringElement(std::string_view name, std::string_view value) {
  return Element(name, XmlEscape(value), "\r\n");
}

std::string XmlIntElement(std::string_view name, long long value) {
  return Element(name, std::to_string(value), "\r\n");
}

std::string XmlFloatText(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0) return "0";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string text = buffer;
  // "1E+20" and "1E-05" are written "1E20" and "1E-5".
  if (const auto e = text.find('E'); e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    std::string sign;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      if (exponent[0] == '-') sign = "-";
      exponent.erase(0, 1);
    }
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    text = mantissa + "E" + sign + exponent;
  }
  return text;
}

std::string XmlFloatElement(std::string_view name, double value) {
  return Element(name, XmlFloatText(value), "\r\n");
}

std::string XmlBoolElement(std::string_view name, bool value) {
  return value ? Element(name, "TRUE", " \r\n") : Element(name, "FALSE", "\r\n");
}

std::string XmlEscape(std::string_view value) {
  std::string text(value);
  // Ampersands first, or the entities made below would be escaped again.
  ReplaceAll(text, "&", "&amp;");
  ReplaceAll(text, "<", "&lt;");
  ReplaceAll(text, ">", "&gt;");
  ReplaceAll(text, "\"", "&quot;");
  ReplaceAll(text, "'", "&apos;");
  return text;
}

std::string XmlUnescape(std::string_view value) {
  std::string text(value);
  // Ampersands last: "&amp;lt;" stands for the text "&lt;", not for "<".
  ReplaceAll(text, "&apos;", "'");
  ReplaceAll(text, "&quot;", "\"");
  ReplaceAll(text, "&gt;", ">");
  ReplaceAll(text, "&lt;", "<");
  ReplaceAll(text, "&amp;", "&");
  return text;
}

std::string RecordToXml(const XmlFieldList& fields, std::string_view elementName) {
  std::string text = "<" + std::string(elementName) + ">\r\n";
  for (const auto& [name, value] : fields) text += XmlStringElement(name, value);
  text += "</" + std::string(elementName) + ">\r\n";
  return text;
}

int XmlToRecord(XmlFieldList& fields, std::string_view text) {
  int visited = 0;
  for (auto& [name, value] : fields) {
    value = XmlGetString(name, text, "");
    ++visited;
  }
  return visited;
}

bool ValidateCommandTable(std::string_view text, std::string& message) {
  try {
    XmlElementView outer;
    message = XmlParseElement(text, outer);
    if (message != "OK") return false;
    if (outer.Name != "COMMANDS") {
      message = "Missing COMMANDS Tag";
      return false;
    }
    XmlElementView inner;
    message = XmlParseElement(outer.Content, inner);
    if (message != "OK") return false;
    if (inner.Name != "MATRIX") {
      message = "Missing Tag";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    message = e.what();
    return false;
  }
}

}  // namespace sm
