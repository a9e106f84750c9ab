#include "util/date_time.h"

#include <array>
#include <cstdio>

namespace sm {

std::tm LocalTime(SystemClock::time_point when) {
  const std::time_t t = SystemClock::to_time_t(when);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::string ShortDateText(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  return buf;
}

std::string LongTimeText(const std::tm& t) {
  int hour = t.tm_hour % 12;
  if (hour == 0) hour = 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", hour, t.tm_min, t.tm_sec,
                t.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

std::string Time24Text(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string DateTimeText(const std::tm& t) {
  if (t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0) return ShortDateText(t);
  return ShortDateText(t) + " " + LongTimeText(t);
}

std::string LogStamp(SystemClock::time_point when) {
  return DateTimeText(LocalTime(when));
}

std::string DayName(const std::tm& t) {
  static constexpr std::array<const char*, 7> kNames = {
      "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return kNames.at(static_cast<size_t>(t.tm_wday % 7));
}

std::string TodayName() {
  return DayName(LocalTime(SystemClock::now()));
}

uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace sm
