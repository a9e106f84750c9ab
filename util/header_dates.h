#pragma once
// Dates of the header files that travel beside exported and imported audio.
// Those files give a moment as local wall-clock text ("mm/dd/yyyy hh:mm:ss",
// or "Wed Jan 31 14:05:02 2024") or as seconds since 1 January 1970 UTC.
// Converting between the two uses the zone's rules for that moment, so a
// winter dictation converted in summer is not an hour off.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace sm {

// UTC minus local time, in seconds, at the given moment (daylight saving
// included when it is in force then); the first form is for now.
int64_t TimeZoneBiasSeconds();
int64_t TimeZoneBiasSeconds(int64_t unixSeconds);

// The moment of a local wall-clock time. A time that occurs twice (the hour
// repeated when clocks go back) is its first occurrence; one that does not
// exist (skipped when clocks go forward) is read with the offset in force
// before the change. None when the date is outside what the host handles.
std::optional<int64_t> LocalToUnixTime(const std::tm& local);

// The local date-time of a Unix time; none when the host cannot represent it.
std::optional<std::tm> UnixTimeToDateTime(int64_t unixSeconds);

// The installation's date-time text: "mm/dd/yyyy" (month and day of one or
// two digits, a four-digit year), optionally followed by "h:mm[:ss]" with an
// optional AM or PM. None when it is not a valid date and time.
std::optional<std::tm> ParseLocalDateTime(std::string_view text);

// "Wed Jan 31 14:05:02 2024": short day name, short month name, two-digit
// day, time, four-digit year.
std::string CTimeText(const std::tm& local);

// The date-time of a "ddd mmm dd hh:mm:ss yyyy" text (month names in any
// case), or of a date-time text with slashes; the current local time when
// neither reads.
std::tm ParseHeaderDate(std::string_view text);

// Seconds since 1 January 1970 UTC of a local date-time text, and the same
// moment as a "ddd mmm dd hh:mm:ss yyyy" text; none when the text is not a
// date-time.
std::optional<int64_t> DateTextToUnixTime(std::string_view text, std::string& ctimeText);

// Hours * 3600 + minutes * 60 + seconds of "h:m:s"; a missing or
// non-numeric part counts as 0.
int64_t TimeTextToSeconds(std::string_view text);

// The local date-time some seconds before another, counted in real time
// (a change of the clocks in between is allowed for); none when the result
// cannot be represented.
std::optional<std::tm> SecondsBefore(const std::tm& local, int64_t seconds);

// The current local date-time.
std::tm LocalNow();

}  // namespace sm
