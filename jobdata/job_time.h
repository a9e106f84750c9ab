#pragma once
// Dates and times of a job row: a date column ("mm/dd/yyyy") and its time
// column ("hh:mm:ss", also "h:mm:ss AM") read together as one local moment.
#include <ctime>
#include <optional>
#include <string_view>

namespace sm {

// Seconds after midnight of a time text; none when it is not a time of day.
std::optional<int> TimeOfDaySeconds(std::string_view text);
// The local moment of a short date and a time text; none when either is
// not readable.
std::optional<std::time_t> JoinDateTime(std::string_view shortDate, std::string_view time);

}  // namespace sm
