/*
 * Tests the XML helpers of the config code: XmlParseElement splits text into the first element's
 * name, its content and the text after it, and reports an error message with a 1-based position;
 * XmlNextTag is the tag scanner behind that split. The typed readers, the writers, entity
 * escaping, the field-list record and ValidateCommandTable are then checked on exact strings. The
 * writers end each line with CRLF, and the readers must read their output back.
 */
#include "config/xml.h"

#include <gtest/gtest.h>

namespace sm {
namespace {

// One parser input with the expected message and outputs; on any failure all three outputs are
// expected to be empty.
struct ParseCase {
  const char* text;
  const char* message;
  const char* name;
  const char* content;
  const char* rest;
};

TEST(XmlParseElement, MessagesAndPositions) {
  const ParseCase cases[] = {
      {"<A><B>x</B></A>tail", "OK", "A", "<B>x</B>", "tail"},
      {"<a> <b>1</B> </A>", "OK", "A", " <b>1</B> ", ""},
      {"abc<A></A>", "OK", "A", "", ""},
      {"<A><B></A>", "Un Matched Tags, Open:B Close:A", "", "", ""},
      {"<A><B>", "XML End Of File ", "", "", ""},
      {"<A>x", "XML End Of File ", "", "", ""},
      {"<A></A", "XML End Of File ", "", "", ""},
      {"<A>x>y</A>", "XML Right Before Left Error at 5", "", "", ""},
      {"<R><A<B></R>", "XML Left Before Right 6", "", "", ""},
      {"a>b<A></A>", "No Opening Tag", "", "", ""},
      {"", "No Opening Tag", "", "", ""},
      {"   \r\n ", "No Opening Tag", "", "", ""},
      {"</A>", "No Opening Tag", "", "", ""},
      // Declarations and comments are not part of the language.
      {"<?xml version=\"1.0\"?><A></A>", "XML End Of File ", "", "", ""},
      {"<!-- c --><A></A>", "XML End Of File ", "", "", ""},
  };
  for (const auto& c : cases) {
    // Seeding the outputs with "stale" shows that the parser overwrites them even when it fails.
    std::string name = "stale", content = "stale", rest = "stale", message;
    XmlParseElement(c.text, name, content, rest, message);
    EXPECT_EQ(message, c.message) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(content, c.content) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(XmlParseElement, LongTagsAndLimits) {
  std::string message, name, content, rest;
  // 256 characters of tag text are allowed; the name is cut to 255.
  const std::string name256(256, 'N');
  // The opening tag keeps 255 of its 256 characters, so a closing tag of 255 characters matches
  // it.
  XmlParseElement("<" + name256 + "></" + name256.substr(1) + ">", name, content, rest, message);
  EXPECT_EQ(message, "OK");
  EXPECT_EQ(name.size(), 255u);

  const std::string name257(257, 'N');
  XmlParseElement("<A><" + name257 + ">", name, content, rest, message);
  EXPECT_EQ(message, "XML Name To Long 263");

  // Deep nesting is refused with a message, not a stack overflow.
  std::string deep;
  // Each "<A>" is 3 characters, so the 101st tag starts at index 300, which is reported 1-based as
  // 301.
  for (int i = 0; i < 100; ++i) deep += "<A>";
  XmlParseElement(deep + "<A>", name, content, rest, message);
  EXPECT_EQ(message, "XML Nesting Too Deep 301");
  std::string hundred = deep;
  for (int i = 0; i < 100; ++i) hundred += "</A>";
  XmlParseElement(hundred, name, content, rest, message);
  // Exactly 100 levels, all closed, are still accepted.
  EXPECT_EQ(message, "OK");

  // Siblings that never close the outer element exhaust the tag budget.
  std::string many = "<A>";
  // This gives 50000 sibling tags plus the outer pair; the tag budget does not cover that, while
  // one sibling fewer stays within it.
  for (int i = 0; i < 25000; ++i) many += "<B></B>";
  XmlParseElement(many + "</A>", name, content, rest, message);
  EXPECT_EQ(message, "Infinite Loop:50000");
  XmlParseElement(many.substr(0, many.size() - 7) + "</A>", name, content, rest, message);
  EXPECT_EQ(message, "OK");
}

TEST(XmlNextTag, ReportsPositionsAndCodes) {
  // Positions are 1-based: '<' at index 2 gives start 3, '>' at index 6 gives end 7, and scanning
  // resumes at 8; the name is trimmed and upper-cased.
  size_t position = 1, start = 0, end = 0;
  std::string name;
  EXPECT_EQ(XmlNextTag(position, "ab< x >cd</y >", start, end, name), kXmlOpeningTag);
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(end, 7u);
  EXPECT_EQ(position, 8u);
  EXPECT_EQ(name, "X");
  EXPECT_EQ(XmlNextTag(position, "ab< x >cd</y >", start, end, name), kXmlClosingTag);
  EXPECT_EQ(name, "Y");
  EXPECT_EQ(XmlNextTag(position, "ab< x >cd</y >", start, end, name), kXmlEndOfText);
  position = 1;
  // Empty input has its own code, separate from reaching the end of the text.
  EXPECT_EQ(XmlNextTag(position, "", start, end, name), kXmlEmptyText);
}

TEST(XmlReaders, DefaultsAndExactNames) {
  const std::string text =
      "<DESC></DESC><N>12a</N><M>-42</M><Y>1</Y><T> yes </T><F>2.5</F><G>x</G><S> a </S>";
  // Empty content falls back to the default, just like a missing tag.
  EXPECT_EQ(XmlGetString("DESC", text, "UNKNOWN"), "UNKNOWN");
  EXPECT_EQ(XmlGetString("MISSING", text, "d"), "d");
  EXPECT_EQ(XmlGetString("S", text, "d"), " a ");
  // "12a" is not wholly a number, so the default is returned; the overflowing value on 110 behaves
  // the same way.
  EXPECT_EQ(XmlGetInt("N", text, 5), 5);
  EXPECT_EQ(XmlGetInt("M", text, 5), -42);
  // Only yes-words count as true, so "1" reads false even when the default is true.
  EXPECT_FALSE(XmlGetBool("Y", text, true));
  EXPECT_TRUE(XmlGetBool("T", text, false));
  EXPECT_TRUE(XmlGetBool("MISSING", text, true));
  EXPECT_DOUBLE_EQ(XmlGetFloat("F", text, 0), 2.5);
  EXPECT_DOUBLE_EQ(XmlGetFloat("G", text, 7), 7);
  // The readers look for the exact tag; the parser's upper-casing does not help them.
  EXPECT_EQ(XmlGetInt("B", " <b>1</B> ", 7), 7);
  // The first occurrence wins; a closing tag before the opening one reads as missing.
  EXPECT_EQ(XmlGetString("A", "<A>1</A><A>2</A>", ""), "1");
  EXPECT_EQ(XmlGetString("A", "</A><A>1</A>", "none"), "none");
  EXPECT_EQ(XmlGetInt("A", "<A>99999999999</A>", 3), 3);
}

TEST(XmlReaders, IsYesAndSafeStrToInt) {
  // IsYes trims blanks and ignores case, and accepts only Y, YES and TRUE.
  for (const char* yes : {"Y", "yes", " TRUE ", "true"}) EXPECT_TRUE(IsYes(yes)) << yes;
  for (const char* no : {"1", "N", "FALSE", "", "YESS"}) EXPECT_FALSE(IsYes(no)) << no;
  EXPECT_EQ(SafeStrToInt("12"), 12);
  EXPECT_EQ(SafeStrToInt("x"), 0);
}

TEST(XmlWriters, ExactBytes) {
  // The true form has a space before CRLF and the false form does not; these tests compare bytes,
  // so that difference is kept.
  EXPECT_EQ(XmlBoolElement("A", true), "<A>TRUE</A> \r\n");
  EXPECT_EQ(XmlBoolElement("A", false), "<A>FALSE</A>\r\n");
  EXPECT_EQ(XmlIntElement("N", -3), "<N>-3</N>\r\n");
  EXPECT_EQ(XmlStringElement("E", ""), "<E></E>\r\n");
  EXPECT_EQ(XmlFloatElement("T", 0), "<T>0</T>\r\n");
  EXPECT_EQ(XmlFloatText(1.5), "1.5");
  EXPECT_EQ(XmlFloatText(24), "24");
  EXPECT_EQ(XmlFloatText(0.1), "0.1");
  // Exponents use an upper-case E with no plus sign and no leading zeros.
  EXPECT_EQ(XmlFloatText(1e20), "1E20");
  EXPECT_EQ(XmlFloatText(1e-5), "1E-5");
}

TEST(XmlEscape, RoundTripsEntitiesInOrder) {
  const std::string line = XmlStringElement("X", "a<b & 'c'");
  EXPECT_EQ(line, "<X>a&lt;b &amp; &apos;c&apos;</X>\r\n");
  EXPECT_EQ(XmlGetString("X", line, ""), "a<b & 'c'");
  // Text that already looks like an entity survives the round trip.
  for (const char* value : {"&lt;", "&amp;amp;", "\"q\" > p", "&&;;"}) {
    EXPECT_EQ(XmlGetString("X", XmlStringElement("X", value), ""), value) << value;
  }
}

TEST(XmlRecord, FieldListRoundTrip) {
  XmlFieldList fields = {{"JOBID", "12"}, {"DESC", "a&b"}, {"EMPTY", ""}};
  const std::string text = RecordToXml(fields, "ROW");
  EXPECT_EQ(text,
            "<ROW>\r\n<JOBID>12</JOBID>\r\n<DESC>a&amp;b</DESC>\r\n<EMPTY></EMPTY>\r\n</ROW>\r\n");
  XmlFieldList back = {{"JOBID", "x"}, {"DESC", "x"}, {"MISSING", "x"}};
  // The count is 3 even though MISSING is absent; the absent field is cleared to empty rather than
  // left as "x".
  EXPECT_EQ(XmlToRecord(back, text), 3);
  EXPECT_EQ(back[0].second, "12");
  EXPECT_EQ(back[1].second, "a&b");
  EXPECT_EQ(back[2].second, "");
}

// The root must be COMMANDS, in any case, and its first child must be MATRIX; errors from the
// parser are passed through unchanged.
TEST(ValidateCommandTable, Messages) {
  struct Case {
    const char* text;
    bool ok;
    const char* message;
  } cases[] = {
      {"<COMMANDS><MATRIX><TYPE>DICTATE</TYPE></MATRIX></COMMANDS>", true, "OK"},
      {"<commands> <matrix></matrix></commands>", true, "OK"},
      {"<CMDS><MATRIX></MATRIX></CMDS>", false, "Missing COMMANDS Tag"},
      {"<COMMANDS><TABLE></TABLE></COMMANDS>", false, "Missing Tag"},
      {"<COMMANDS></COMMANDS>", false, "No Opening Tag"},
      {"<COMMANDS><MATRIX>", false, "XML End Of File "},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(ValidateCommandTable(c.text, message), c.ok) << c.text;
    EXPECT_EQ(message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace sm
