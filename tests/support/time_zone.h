#pragma once
// Runs a test in a given time zone (TZ) and restores the previous one.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace sm::test {

class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) Old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZoneScope() {
    if (Old_)
      ::setenv("TZ", Old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TimeZoneScope(const TimeZoneScope&) = delete;
  TimeZoneScope& operator=(const TimeZoneScope&) = delete;

 private:
  std::optional<std::string> Old_;
};

}  // namespace sm::test
