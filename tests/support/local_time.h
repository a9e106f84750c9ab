#pragma once
// Fixed local dates and times for tests that pin texts written from them.
#include <ctime>

namespace sm::test {

// The moment of a local date and time (daylight saving as the zone has it).
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

}  // namespace sm::test
