// Any text taken as a header date gives a valid local date-time; a text that
// reads as a date-time converts to Unix seconds and back to the same
// moment, in a zone whose clocks change.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "util/header_dates.h"

namespace {

using sm::fuzz::Check;

bool SameWallClock(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::tm parsed = sm::ParseHeaderDate(text);
  Check(parsed.tm_year >= 1 - 1900 && parsed.tm_year <= 9999 - 1900);
  Check(parsed.tm_mon >= 0 && parsed.tm_mon < 12 && parsed.tm_mday >= 1 && parsed.tm_mday <= 31);
  // Its own text form reads back as the same wall-clock time.
  Check(SameWallClock(sm::ParseHeaderDate(sm::CTimeText(parsed)), parsed));

  std::string ctime;
  if (const auto unix = sm::DateTextToUnixTime(text, ctime)) {
    const auto local = sm::UnixTimeToDateTime(*unix);
    Check(local.has_value());
    const auto again = sm::LocalToUnixTime(*local);
    Check(again.has_value());
    // The same wall-clock time, at most a repeated hour earlier.
    const auto back = sm::UnixTimeToDateTime(*again);
    Check(back && SameWallClock(*back, *local) && *unix - *again >= 0 && *unix - *again <= 3600);
  }
  (void)sm::TimeTextToSeconds(text);
  return 0;
}
