#pragma once
// The tag language of every structured text of the server (configuration,
// command tables, job metadata, exchanged table rows): elements only, no
// attributes, declarations, comments or self-closing tags, five entities.
//
// Two halves work together: XmlParseElement isolates one element and
// reports the first structural fault; the readers then pick named children
// out of its content by plain text search. The readers match the exact
// (upper-case) tag; the parser ignores case.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sm {

// Results of XmlNextTag.
enum : int {
  kXmlOpeningTag = 1,
  kXmlClosingTag = 2,
  kXmlEmptyText = 3,
  kXmlEndOfText = 4,
  kXmlRightBeforeLeft = 5,
  kXmlLeftBeforeRight = 7,
  kXmlNameTooLong = 8,
};

// Deepest nesting the parser follows; documents of the server use four.
constexpr int kXmlMaxDepth = 100;
// Tags examined by one parse before the element is given up.
constexpr int kXmlTagBudget = 50000;

// From the 1-based position, finds the next tag. On opening and closing
// tags the position is past the ">" and tagStart/tagEnd are the 1-based
// positions of "<" and ">"; tagName is cut to 255 characters, trimmed and
// upper-cased. On 5 and 7 the position is left on the offending character.
int XmlNextTag(size_t& position, std::string_view text, size_t& tagStart, size_t& tagEnd,
               std::string& tagName);

// One element taken apart without copying: content and rest view the text
// handed to the parser.
struct XmlElementView {
  std::string Name;
  std::string_view Content;
  std::string_view Rest;
};

// Parses the first complete element; returns "OK" or the fault message.
// The views are only filled on success.
std::string XmlParseElement(std::string_view text, XmlElementView& element);
// The same with copies: name (upper case), content between the outer tags,
// rest after the closing tag. All three are cleared first, filled on success.
void XmlParseElement(std::string_view text, std::string& name, std::string& content,
                     std::string& rest, std::string& message);

// Readers: name is the exact tag, text the content to search.
std::string XmlGetElementText(std::string_view name, std::string_view text);
std::string XmlGetString(std::string_view name, std::string_view text, std::string_view def);
int XmlGetInt(std::string_view name, std::string_view text, int def);
double XmlGetFloat(std::string_view name, std::string_view text, double def);
bool XmlGetBool(std::string_view name, std::string_view text, bool def);
bool IsYes(std::string_view text);
int SafeStrToInt(std::string_view text);

// Writers: one element per line, CR LF.
std::string XmlStringElement(std::string_view name, std::string_view value);
std::string XmlIntElement(std::string_view name, long long value);
std::string XmlFloatElement(std::string_view name, double value);
// A true value carries one blank before CR LF; readers of these files have
// always accepted both, and the written bytes are kept as they were.
std::string XmlBoolElement(std::string_view name, bool value);
// Up to 15 significant digits, shortest form ("0", "1.5", "1E20").
std::string XmlFloatText(double value);

std::string XmlEscape(std::string_view value);
std::string XmlUnescape(std::string_view value);

// A table row as a small document: one string element per field, in field
// order. The table classes hand their current row over as name/value pairs.
using XmlFieldList = std::vector<std::pair<std::string, std::string>>;
std::string RecordToXml(const XmlFieldList& fields, std::string_view elementName);
// Sets every field's value from the text (missing elements give empty
// values); returns the number of fields visited.
int XmlToRecord(XmlFieldList& fields, std::string_view text);

// The command-table file: outer COMMANDS whose first element is MATRIX.
bool ValidateCommandTable(std::string_view text, std::string& message);

}  // namespace sm
