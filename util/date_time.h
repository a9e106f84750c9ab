#pragma once
// Local date and time in the formats the installation's files and tables
// use: short date "MM/DD/YYYY", long time "h:mm:ss AM" (English, United
// States), and the log stamp that joins them.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace sm {

using SystemClock = std::chrono::system_clock;

std::tm LocalTime(SystemClock::time_point when);

std::string ShortDateText(const std::tm& t);  // 03/07/2026
std::string LongTimeText(const std::tm& t);   // 9:05:03 PM
std::string Time24Text(const std::tm& t);     // 21:05:03
// Date and time as in log lines; exactly midnight gives the date alone.
std::string DateTimeText(const std::tm& t);
std::string LogStamp(SystemClock::time_point when = SystemClock::now());

// "Sunday" .. "Saturday"
std::string DayName(const std::tm& t);
std::string TodayName();

// Milliseconds from a monotonic clock, wrapping at 32 bits like the
// host tick count the timing rules were written for.
uint32_t TickCount();

}  // namespace sm
