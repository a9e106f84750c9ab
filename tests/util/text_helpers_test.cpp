// Field splitters, key lookups, conversions and job notes.
#include <gtest/gtest.h>

#include "util/job_note.h"
#include "util/text_fields.h"

namespace sm {
namespace {

TEST(TextFields, Splitters) {
  EXPECT_EQ(GetCaretField("VOICE^12^^WAV", 0), "VOICE");
  EXPECT_EQ(GetCaretField("VOICE^12^^WAV", 2), "");
  EXPECT_EQ(GetCaretField("VOICE^12^^WAV", 3), "WAV");
  EXPECT_EQ(GetCaretField("VOICE^12^^WAV", 4), "");
  EXPECT_EQ(GetCaretFieldInt("VOICE^12^^WAV", 1), 12);
  EXPECT_EQ(GetCaretFieldInt("VOICE^12^^WAV", 0), 0);
  EXPECT_EQ(GetCsvField("a,\"Smith, John\",c", 1), "Smith, John");
  EXPECT_EQ(GetCsvField("a,\"Smith, John\",c", 2), "c");
  EXPECT_EQ(GetBarField("x|\"a|b\"|y", 1), "a|b");
  EXPECT_EQ(GetDashField("1-2-3", 2), "3");
  EXPECT_EQ(GetColonField("12:34:56", 1), "34");
  EXPECT_EQ(WordAt("a,b,c", 2, ','), "b");
  EXPECT_EQ(WordAt("a,b,c", 4, ','), "");
  EXPECT_EQ(WordAt("a,b,c", 0, ','), "");
}

TEST(TextFields, KeyLookups) {
  EXPECT_EQ(GetHashValue("DOC", "#DOC=123#WT=4#"), "123");
  EXPECT_EQ(GetHashValue("WT", "#DOC=123#WT=4#"), "4");
  EXPECT_EQ(GetHashValue("X", "#DOC=123#"), "");
  const std::string text = "Author: Smith\r\njob= 42 \r\n";
  EXPECT_EQ(GetKeyLine(text, "author:"), " Smith");
  EXPECT_EQ(GetKeyInt(text, "JOB="), 42);
  EXPECT_EQ(GetKeyInt(text, "missing"), 0);
}

TEST(TextFields, Conversions) {
  struct IntCase {
    const char* text;
    int value;
  } ints[] = {{"12", 12}, {"12  ", 12}, {"", 0}, {"x1", 0}, {"-7", -7}, {"99999999999", 0}};
  for (const auto& c : ints) EXPECT_EQ(TrimmedTextToInt(c.text), c.value) << c.text;
  EXPECT_EQ(NormalizeNumberText("007"), "7");
  EXPECT_EQ(NormalizeNumberText("7a"), "7a");
  EXPECT_EQ(IntegerPart("12.5"), 12);
  EXPECT_EQ(IntegerPart("x.5"), 0);
  EXPECT_EQ(ZeroPad("7", 3), "007");
  EXPECT_EQ(ZeroPad("1234", 3), "1234");
  EXPECT_EQ(YesNoLetter(true), "Y");
  EXPECT_EQ(HexToText("414243"), "ABC");
  EXPECT_EQ(NumberBetween("Job[123]", '[', ']'), "123");
  EXPECT_EQ(NumberBetween("Job[x12]", '[', ']'), "");
  EXPECT_EQ(ContainsText(" mon ", "Sunday,MONDAY"), 8u);
  EXPECT_EQ(ContainsText("fri", "Monday"), 0u);
  // A blank setting names no day: it must not be found in every text.
  EXPECT_EQ(ContainsText("", "Sunday,Monday"), 0u);
  EXPECT_EQ(ContainsText("   ", "Sunday,Monday"), 0u);
  EXPECT_EQ(FloatToText(2.5, 2), "2.50");
  EXPECT_EQ(FloatToText(2.5, 255), "2.5");
  EXPECT_EQ(FloatToText(3.0, 255), "3");
}

TEST(TextFields, StripModes) {
  EXPECT_EQ(Strip('A', '0', "100200"), "12");
  EXPECT_EQ(Strip('L', '0', "00120"), "120");
  EXPECT_EQ(Strip('R', '0', "00120"), "0012");
  EXPECT_EQ(Strip('B', '0', "00120"), "12");
  EXPECT_EQ(Strip('A', 'x', "   "), "");
}

TEST(TextFields, DigitMaskOfEveryKey) {
  const std::string keys = "1234567890*#ABCD";
  const int bits[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 1};
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(DigitMask(keys[i]), bits[i]) << keys[i];
  EXPECT_EQ(DigitMask('x'), 0);
}

TEST(JobNotes, FillsFieldsInOrderAndScrolls) {
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 2;
  when.tm_mday = 7;
  when.tm_hour = 9;
  JobNotes notes;
  notes[0] = std::string(200, 'x');
  // 18 characters of stamp and blank, 2 of CR LF: a 10-character text
  // makes a 30-character line, which still fits m1 (230 <= 249).
  AddJobNoteLine(notes, std::string(10, 'a'), when);
  EXPECT_EQ(notes[0].size(), 230u);
  EXPECT_EQ(notes[0].substr(200, 18), "03/07/26 09:00:00 ");
  // A 60-character line no longer fits m1 and goes to m2.
  AddJobNoteLine(notes, std::string(40, 'b'), when);
  EXPECT_EQ(notes[1].size(), 60u);
  // Long texts are cut to 80 characters plus CR LF.
  AddJobNoteLine(notes, std::string(200, 'c'), when);
  EXPECT_EQ(notes[1].size(), 60u + 82u);
  // Full fields shift up.
  JobNotes full{std::string(240, '1'), std::string(240, '2'), std::string(240, '3'),
                std::string(240, '4')};
  AddJobNoteLine(full, "new", when);
  EXPECT_EQ(full[0], std::string(240, '2'));
  EXPECT_EQ(full[3], "03/07/26 09:00:00 new\r\n");
}

}  // namespace
}  // namespace sm
