// Times and dates of a job row read as one moment.
#include "jobdata/job_time.h"

#include <gtest/gtest.h>

#include "support/local_time.h"

namespace sm {
namespace {

// Accepts H:MM with or without seconds, blanks around the text, and an AM/PM suffix in either
// case. With a suffix the hour must be 1 to 12: 12 AM is midnight, 12 PM is noon, and 1 pm is
// 13:00. Any part out of range, an unknown suffix or a three-digit hour gives no value.
TEST(JobTime, TimeTexts) {
  struct Case {
    const char* text;
    int seconds;  // -1: not a time of day
  } cases[] = {
      {"00:00:00", 0},
      {"09:05:03", 9 * 3600 + 5 * 60 + 3},
      {"23:59:59", 86399},
      {" 7:30 ", 7 * 3600 + 30 * 60},
      {"12:00:00 AM", 0},
      {"12:00:01 PM", 12 * 3600 + 1},
      {"1:02:03 pm", 13 * 3600 + 2 * 60 + 3},
      {"24:00:00", -1},
      {"10:60:00", -1},
      {"10:00:60", -1},
      {"13:00:00 PM", -1},
      {"0:00:00 AM", -1},
      {"", -1},
      {"abc", -1},
      {"10", -1},
      {"10:00:00 XM", -1},
      {"100:00:00", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto seconds = TimeOfDaySeconds(c.text);
    // Uses value_or(-1) so that a missing value fails the comparison instead of throwing.
    if (c.seconds < 0)
      EXPECT_FALSE(seconds.has_value());
    else
      EXPECT_EQ(seconds.value_or(-1), c.seconds);
  }
}

// Both MM/DD/YYYY and YYYY-MM-DD are read, and the time goes through the same rules as
// TimeOfDaySeconds. The result is compared against test::LocalTime, so it is a moment in the local
// zone.
TEST(JobTime, DateAndTimeJoinAsLocalMoment) {
  EXPECT_EQ(JoinDateTime("03/07/2026", "10:00:00"), test::LocalTime(2026, 3, 7, 10, 0, 0));
  EXPECT_EQ(JoinDateTime("2026-03-07", "1:02:03 PM"), test::LocalTime(2026, 3, 7, 13, 2, 3));
  EXPECT_EQ(JoinDateTime("12/31/2025", "23:59:59"), test::LocalTime(2025, 12, 31, 23, 59, 59));
  // An empty or impossible date, an empty time or an hour past 23 each make the whole join fail.
  for (const auto& [date, time] : {std::pair{"", "10:00:00"},
                                   {"02/30/2026", "10:00:00"},
                                   {"03/07/2026", ""},
                                   {"03/07/2026", "25:00"}}) {
    SCOPED_TRACE(std::string(date) + " " + time);
    EXPECT_FALSE(JoinDateTime(date, time).has_value());
  }
}

}  // namespace
}  // namespace sm
