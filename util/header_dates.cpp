#include "util/header_dates.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

#include "util/case_path.h"
#include "util/date_time.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr int64_t kDaySeconds = 86400;

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDaysIn[month - 1];
}

// Fields a calendar date and a time of day can hold; the years are those
// every host represents.
bool ValidFields(const std::tm& t) {
  const int year = t.tm_year + 1900;
  const int month = t.tm_mon + 1;
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && t.tm_mday >= 1 &&
         t.tm_mday <= DaysInMonth(year, month) && t.tm_hour >= 0 && t.tm_hour <= 23 &&
         t.tm_min >= 0 && t.tm_min <= 59 && t.tm_sec >= 0 && t.tm_sec <= 59;
}

bool SameWallClock(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

std::optional<long> OffsetAt(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  return local.tm_gmtoff;
}

// "h:mm[:ss]" with an optional AM or PM into t; false when it is not a time.
bool ParseTimeOfDay(std::string_view text, std::tm& t) {
  size_t pos = 0;
  const auto hour = ReadDigits(text, pos, 2);
  if (!hour || pos >= text.size() || text[pos] != ':') return false;
  ++pos;
  const auto minute = ReadDigits(text, pos, 2);
  if (!minute) return false;
  int second = 0;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    const auto s = ReadDigits(text, pos, 2);
    if (!s) return false;
    second = *s;
  }
  int h = *hour;
  const std::string rest = UpperCase(TrimText(text.substr(pos)));
  if (!rest.empty()) {
    if ((rest != "AM" && rest != "PM") || h < 1 || h > 12) return false;
    h = h % 12 + (rest == "PM" ? 12 : 0);
  }
  t.tm_hour = h;
  t.tm_min = *minute;
  t.tm_sec = second;
  return true;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos > start) words.emplace_back(text.substr(start, pos - start));
  }
  return words;
}

int MonthNumber(std::string_view name) {
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (SameTextIgnoreCase(name, kMonths[i])) return static_cast<int>(i) + 1;
  return 0;
}

}  // namespace

int64_t TimeZoneBiasSeconds(int64_t unixSeconds) {
  return -static_cast<int64_t>(OffsetAt(unixSeconds).value_or(0));
}

int64_t TimeZoneBiasSeconds() {
  return TimeZoneBiasSeconds(static_cast<int64_t>(std::time(nullptr)));
}

std::optional<int64_t> LocalToUnixTime(const std::tm& local) {
  if (!ValidFields(local)) return std::nullopt;
  std::tm fields{};
  fields.tm_year = local.tm_year;
  fields.tm_mon = local.tm_mon;
  fields.tm_mday = local.tm_mday;
  fields.tm_hour = local.tm_hour;
  fields.tm_min = local.tm_min;
  fields.tm_sec = local.tm_sec;
  // The wall-clock time read as if it were UTC; the moment is that minus the
  // offset in force then. The offsets a day either side cover any change of
  // the clocks near it.
  const int64_t wall = static_cast<int64_t>(timegm(&fields));
  const auto before = OffsetAt(wall - kDaySeconds);
  const auto after = OffsetAt(wall + kDaySeconds);
  if (!before || !after) return std::nullopt;
  std::optional<int64_t> found;
  for (const long offset : {*before, *after}) {
    const int64_t candidate = wall - offset;
    const auto back = UnixTimeToDateTime(candidate);
    if (back && SameWallClock(*back, local) && (!found || candidate < *found)) found = candidate;
  }
  if (found) return found;
  return wall - *before;
}

std::optional<std::tm> UnixTimeToDateTime(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (!localtime_r(&t, &local) || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999)
    return std::nullopt;
  return local;
}

std::optional<std::tm> ParseLocalDateTime(std::string_view text) {
  const std::string trimmed = TrimText(text);
  const std::string_view view(trimmed);
  std::tm t{};
  size_t pos = 0;
  const auto month = ReadDigits(view, pos, 2);
  if (!month || pos >= view.size() || view[pos] != '/') return std::nullopt;
  ++pos;
  const auto day = ReadDigits(view, pos, 2);
  if (!day || pos >= view.size() || view[pos] != '/') return std::nullopt;
  ++pos;
  const size_t yearStart = pos;
  auto year = ReadDigits(view, pos, 4);
  if (!year || (pos - yearStart != 4 && pos - yearStart != 2)) return std::nullopt;
  if (pos - yearStart == 2) *year += 2000;
  t.tm_year = *year - 1900;
  t.tm_mon = *month - 1;
  t.tm_mday = *day;
  if (pos < view.size()) {
    if (!std::isspace(static_cast<unsigned char>(view[pos]))) return std::nullopt;
    if (!ParseTimeOfDay(TrimText(view.substr(pos)), t)) return std::nullopt;
  }
  if (!ValidFields(t)) return std::nullopt;
  // Weekday and daylight flag as the host has them for that moment.
  if (const auto moment = LocalToUnixTime(t)) {
    if (const auto full = UnixTimeToDateTime(*moment); full && SameWallClock(*full, t)) return full;
  }
  return t;
}

std::string CTimeText(const std::tm& local) {
  std::tm date{};
  date.tm_year = local.tm_year;
  date.tm_mon = local.tm_mon;
  date.tm_mday = local.tm_mday;
  const std::time_t midnight = timegm(&date);
  std::tm utc{};
  gmtime_r(&midnight, &utc);
  const int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays.at(utc.tm_wday % 7),
                kMonths.at(month), local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return buf;
}

std::tm LocalNow() {
  return LocalTime(SystemClock::now());
}

std::tm ParseHeaderDate(std::string_view text) {
  const std::vector<std::string> words = Words(text);
  if (words.size() >= 5) {
    const int month = MonthNumber(words[1]);
    if (month > 0) {
      const std::string joined =
          std::to_string(month) + "/" + words[2] + "/" + words[4] + " " + words[3];
      if (const auto parsed = ParseLocalDateTime(joined)) return *parsed;
    }
  }
  if (text.find('/') != std::string_view::npos) {
    if (const auto parsed = ParseLocalDateTime(text)) return *parsed;
  }
  return LocalNow();
}

std::optional<int64_t> DateTextToUnixTime(std::string_view text, std::string& ctimeText) {
  const auto local = ParseLocalDateTime(text);
  if (!local) return std::nullopt;
  const auto moment = LocalToUnixTime(*local);
  if (!moment) return std::nullopt;
  ctimeText = CTimeText(*local);
  return moment;
}

int64_t TimeTextToSeconds(std::string_view text) {
  const auto part = [&](int index) -> int64_t {
    return ParseInt(TrimText(GetColonField(text, index))).value_or(0);
  };
  return part(0) * 3600 + part(1) * 60 + part(2);
}

std::optional<std::tm> SecondsBefore(const std::tm& local, int64_t seconds) {
  const auto moment = LocalToUnixTime(local);
  if (!moment) return std::nullopt;
  return UnixTimeToDateTime(*moment - seconds);
}

}  // namespace sm
