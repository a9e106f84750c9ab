#include "util/json_text.h"

#include <gtest/gtest.h>

namespace sm {
namespace {

TEST(JsonQuoted, EveryTextBecomesOneAsciiStringLiteral) {
  struct Case {
    const char* name;
    std::string text;
    const char* json;
  } cases[] = {
      {"plain", "Dr Demo 1234", "\"Dr Demo 1234\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control characters", std::string("\x1b[2J\n\t\0x", 8),
       "\"\\u001b[2J\\u000a\\u0009\\u0000x\""},
      {"delete", "\x7f", "\"\\u007f\""},
      {"markup stays text", "</script><b>", "\"</script><b>\""},
      {"UTF-8, two bytes", "M\xc3\xbcller", "\"M\\u00fcller\""},
      {"UTF-8, three bytes", "\xe2\x82\xac", "\"\\u20ac\""},
      {"UTF-8, four bytes: a surrogate pair", "\xf0\x9f\x93\x9e", "\"\\ud83d\\udcde\""},
      {"Latin-1", "M\xfcller", "\"M\\u00fcller\""},
      {"a cut sequence at the end", "a\xe2\x82", "\"a\\u00e2\\u0082\""},
      {"an overlong slash", "\xc0\xaf", "\"\\u00c0\\u00af\""},
      {"an encoded surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonQuoted(c.text), c.json) << c.name;
}

}  // namespace
}  // namespace sm
