#include "util/job_note.h"

#include <cstdio>

namespace sm {

void AddJobNoteLine(JobNotes& notes, const std::string& text, const std::tm& when) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d", when.tm_mon + 1, when.tm_mday,
                when.tm_year % 100, when.tm_hour, when.tm_min, when.tm_sec);
  std::string line = std::string(stamp) + " " + text + "\r\n";
  if (line.size() > 80) line = line.substr(0, 80) + "\r\n";
  const size_t n = line.size();
  auto& [m1, m2, m3, m4] = notes;
  if (m1.size() + n <= 249 && m2.empty()) {
    m1 += line;
  } else if (m2.size() + n < 250 && m3.empty()) {
    m2 += line;
  } else if (m3.size() + n <= 249 && m4.empty()) {
    m3 += line;
  } else if (m4.size() + n < 250) {
    m4 += line;
  } else {
    m1 = m2;
    m2 = m3;
    m3 = m4;
    m4 = line;
  }
}

}  // namespace sm
