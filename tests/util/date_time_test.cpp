// Date and time texts, pinned with a date whose day and month differ
// (7 March 2026): a day and month swapped anywhere shows.
#include "util/date_time.h"

#include <gtest/gtest.h>

#include "support/local_time.h"
#include "util/job_note.h"

namespace sm {
namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  const std::time_t when = test::LocalTime(year, month, day, hour, minute, second);
  std::tm t{};
  localtime_r(&when, &t);  // with its weekday
  return t;
}

TEST(DateTimeText, EachFormatOnADateWhoseDayAndMonthDiffer) {
  const std::tm evening = At(2026, 3, 7, 21, 5, 3);
  const std::tm midnight = At(2026, 3, 7, 0, 0, 0);
  const std::tm noon = At(2026, 12, 1, 12, 0, 9);
  std::tm copy = evening;
  const SystemClock::time_point eveningTime = SystemClock::from_time_t(std::mktime(&copy));
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  } cases[] = {
      {"short date", ShortDateText(evening), "03/07/2026"},
      {"short date, late in the year", ShortDateText(noon), "12/01/2026"},
      {"long time", LongTimeText(evening), "9:05:03 PM"},
      {"long time at noon", LongTimeText(noon), "12:00:09 PM"},
      {"long time at midnight", LongTimeText(midnight), "12:00:00 AM"},
      {"24-hour time", Time24Text(evening), "21:05:03"},
      {"date and time", DateTimeText(evening), "03/07/2026 9:05:03 PM"},
      {"date alone at midnight", DateTimeText(midnight), "03/07/2026"},
      {"log stamp", LogStamp(eveningTime), "03/07/2026 9:05:03 PM"},
      {"day name", DayName(evening), "Saturday"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST(DateTimeText, JobNoteStampIsMonthDayYear) {
  JobNotes notes;
  AddJobNoteLine(notes, "filed", At(2026, 3, 7, 8, 4, 2));
  EXPECT_EQ(notes[0], "03/07/26 08:04:02 filed\r\n");
}

}  // namespace
}  // namespace sm
