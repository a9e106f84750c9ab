/*
 * Parses time-of-day texts into seconds after midnight and combines them with a short date into a
 * local time_t through mktime. TimeOfDaySeconds accepts 24-hour text or 12-hour text with an AM/PM
 * suffix. JoinDateTime relies on it and on ShortDateToStored, and gives none if either part fails.
 */
#include "jobdata/job_time.h"

#include <cctype>
#include <string>

#include "jobdata/table_record.h"
#include "util/text_fields.h"

namespace sm {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

}  // namespace

// Blanks around the text are dropped first, so " 14:05 " reads like "14:05". Seconds are optional:
// "14:05" gives 50700 and "14:05:30" gives 50730.
std::optional<int> TimeOfDaySeconds(std::string_view text) {
  text = Trim(text);
  size_t pos = 0;
  const auto hour = ReadDigits(text, pos, 2);
  // The hour must be followed directly by a colon; "1405" is rejected.
  if (!hour || pos >= text.size() || text[pos] != ':') return std::nullopt;
  ++pos;
  const auto minute = ReadDigits(text, pos, 2);
  if (!minute || *minute > 59) return std::nullopt;
  int second = 0;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    const auto s = ReadDigits(text, pos, 2);
    if (!s || *s > 59) return std::nullopt;
    second = *s;
  }
  int h = *hour;
  const std::string_view rest = Trim(text.substr(pos));
  // With no suffix the hour is a 24-hour value from 0 to 23. With a suffix it must be 1 to 12, and
  // only AM, am, PM or pm is accepted.
  if (rest.empty()) {
    if (h > 23) return std::nullopt;
  } else {
    const bool am = rest == "AM" || rest == "am";
    const bool pm = rest == "PM" || rest == "pm";
    if ((!am && !pm) || h < 1 || h > 12) return std::nullopt;
    // 12 AM maps to hour 0 and 12 PM to hour 12. For example, "12:30:00 AM" gives 1800 seconds,
    // and "01:15 PM" gives 13*3600+15*60 = 47700.
    h = h % 12 + (pm ? 12 : 0);
  }
  return h * 3600 + *minute * 60 + second;
}

std::optional<std::time_t> JoinDateTime(std::string_view shortDate, std::string_view time) {
  const auto stored = ShortDateToStored(shortDate);
  const auto seconds = TimeOfDaySeconds(time);
  // Only a ten-character stored date is used. The year is read from characters 0-3, the month from
  // 5-6 and the day from 8-9.
  if (!stored || stored->size() != 10 || !seconds) return std::nullopt;
  std::tm t{};
  t.tm_year = std::stoi(stored->substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(stored->substr(5, 2)) - 1;
  t.tm_mday = std::stoi(stored->substr(8, 2));
  t.tm_hour = *seconds / 3600;
  t.tm_min = *seconds / 60 % 60;
  t.tm_sec = *seconds % 60;
  // A tm_isdst of -1 lets mktime decide from the local rules whether daylight saving applies on
  // that date.
  t.tm_isdst = -1;
  const std::time_t result = std::mktime(&t);
  // mktime returns -1 for a moment it cannot represent; that is reported as none.
  if (result == static_cast<std::time_t>(-1)) return std::nullopt;
  return result;
}

}  // namespace sm
