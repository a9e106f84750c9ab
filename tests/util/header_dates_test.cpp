// Dates of the sidecar header files: local texts and Unix seconds converted
// with the zone rules of the moment itself, in a zone with daylight saving.
#include "util/header_dates.h"

#include <gtest/gtest.h>

#include "support/time_zone.h"
#include "util/date_time.h"

namespace sm {
namespace {

std::string Text(const std::tm& t) {
  return ShortDateText(t) + " " + Time24Text(t);
}

// Whether t lies between two readings of the local clock.
bool IsNow(const std::tm& t, const std::string& before, const std::string& after) {
  const std::string text = Text(t);
  return text == before || text == after;
}

class NewYork : public ::testing::Test {
  test::TimeZoneScope Zone_{"America/New_York"};
};

struct ZoneCase {
  const char* Name;
  const char* Local;
  int64_t Unix;
  const char* CTime;
};

// 2024: clocks go forward on 10 March at 2:00 and back on 3 November at 2:00.
TEST_F(NewYork, LocalTextAndUnixSecondsUseTheRulesOfThatMoment) {
  const ZoneCase cases[] = {
      {"winter", "01/15/2024 12:00:00", 1705338000, "Mon Jan 15 12:00:00 2024"},
      {"summer", "07/15/2024 12:00:00", 1721059200, "Mon Jul 15 12:00:00 2024"},
      {"a minute before clocks go forward", "03/10/2024 01:59:00", 1710053940,
       "Sun Mar 10 01:59:00 2024"},
      {"a minute after", "03/10/2024 03:00:00", 1710054000, "Sun Mar 10 03:00:00 2024"},
      {"repeated hour: its first time", "11/03/2024 01:30:00", 1730611800,
       "Sun Nov 03 01:30:00 2024"},
      {"after clocks went back", "11/03/2024 02:30:00", 1730619000, "Sun Nov 03 02:30:00 2024"},
      {"twelve-hour time", "1/31/2024 2:05:02 PM", 1706727902, "Wed Jan 31 14:05:02 2024"},
  };
  for (const auto& c : cases) {
    std::string ctime;
    const auto unix = DateTextToUnixTime(c.Local, ctime);
    ASSERT_TRUE(unix) << c.Name;
    EXPECT_EQ(*unix, c.Unix) << c.Name;
    EXPECT_EQ(ctime, c.CTime) << c.Name;
    const auto back = UnixTimeToDateTime(c.Unix);
    ASSERT_TRUE(back) << c.Name;
    EXPECT_EQ(CTimeText(*back), c.CTime) << c.Name;
  }
}

TEST_F(NewYork, SkippedHourReadsWithTheOffsetBeforeTheChange) {
  std::string ctime;
  EXPECT_EQ(DateTextToUnixTime("03/10/2024 02:30:00", ctime), 1710055800);  // 03:30 EDT
}

TEST_F(NewYork, BiasFollowsTheMomentNotToday) {
  EXPECT_EQ(TimeZoneBiasSeconds(1705338000), 5 * 3600);
  EXPECT_EQ(TimeZoneBiasSeconds(1721059200), 4 * 3600);
  const int64_t now = std::time(nullptr);
  EXPECT_EQ(TimeZoneBiasSeconds(), TimeZoneBiasSeconds(now));
}

TEST_F(NewYork, SecondsBeforeCountsRealTimeAcrossTheChange) {
  const auto end = ParseLocalDateTime("03/10/2024 03:00:30");
  ASSERT_TRUE(end);
  const auto start = SecondsBefore(*end, 90);
  ASSERT_TRUE(start);
  EXPECT_EQ(Text(*start), "03/10/2024 01:59:00");
}

TEST(HeaderDates, ParseHeaderDateReadsBothFormsAndFallsBackToNow) {
  struct Case {
    const char* Name;
    const char* Text;
    const char* Expected;  // nullptr: the current time
  } cases[] = {
      {"recorder form", "Wed Jan 31 14:05:02 2024", "01/31/2024 14:05:02"},
      {"upper case", "WED JAN 31 14:05:02 2024", "01/31/2024 14:05:02"},
      {"one-digit day, extra blanks", "Thu  Feb  1 09:00:00  2024", "02/01/2024 09:00:00"},
      {"slashes", "1/31/2024 2:05:02 PM", "01/31/2024 14:05:02"},
      {"slashes, date alone", "12/01/2023", "12/01/2023 00:00:00"},
      {"unknown month, no slash", "Wed Foo 31 14:05:02 2024", nullptr},
      {"no such day", "Thu Feb 30 10:00:00 2024", nullptr},
      {"hour 24", "Wed Jan 31 24:05:02 2024", nullptr},
      {"slashes, not a date", "a/b/c", nullptr},
      {"year beyond the calendar", "Wed Jan 31 14:05:02 99999", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    const std::string before = Text(LocalNow());
    const std::tm parsed = ParseHeaderDate(c.Text);
    const std::string after = Text(LocalNow());
    if (c.Expected)
      EXPECT_EQ(Text(parsed), c.Expected) << c.Name;
    else
      EXPECT_TRUE(IsNow(parsed, before, after)) << c.Name << ": " << Text(parsed);
  }
}

TEST(HeaderDates, TimeTextToSecondsCountsMissingPartsAsZero) {
  const struct {
    const char* Text;
    int64_t Seconds;
  } cases[] = {
      {"00:01:30", 90}, {"1:02:03", 3723}, {"1:x:3", 3603},  {"5", 18000},
      {"::7", 7},       {"", 0},           {"10:00", 36000},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeTextToSeconds(c.Text), c.Seconds) << c.Text;
}

TEST(HeaderDates, DateTextThatIsNoDateIsRefused) {
  for (const char* text : {"", "13/01/2024 10:00:00", "01/01/2024 10:60:00", "01/01/2024x",
                           "01/01/2024 13:00:00 PM", "02/29/2023 00:00:00"}) {
    std::string ctime = "unchanged";
    EXPECT_FALSE(DateTextToUnixTime(text, ctime)) << text;
    EXPECT_EQ(ctime, "unchanged") << text;
  }
}

}  // namespace
}  // namespace sm
