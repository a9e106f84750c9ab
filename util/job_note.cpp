#include "util/job_note.h"

#include <cstdio>
#include <string_view>

namespace sm {

namespace {

constexpr size_t kMaxNoteLine = 80;  // without its CR LF
constexpr size_t kStampLength = 18;  // "mm/dd/yy hh:mm:ss "

}  // namespace

void AddJobNoteLine(JobNotes& notes, const std::string& text, const std::tm& when) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d", when.tm_mon + 1, when.tm_mday,
                when.tm_year % 100, when.tm_hour, when.tm_min, when.tm_sec);
  std::string line = std::string(stamp) + " " + text + "\r\n";
  if (line.size() > kMaxNoteLine) line = line.substr(0, kMaxNoteLine) + "\r\n";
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

std::string LastJobNoteText(const JobNotes& notes) {
  for (auto field = notes.rbegin(); field != notes.rend(); ++field) {
    if (field->empty()) continue;
    std::string_view lines = *field;
    if (lines.ends_with("\r\n")) lines.remove_suffix(2);
    const size_t start = lines.rfind("\r\n");
    const std::string_view last = start == std::string_view::npos ? lines : lines.substr(start + 2);
    return last.size() < kStampLength ? std::string() : std::string(last.substr(kStampLength));
  }
  return {};
}

bool LastJobNoteIs(const JobNotes& notes, const std::string& text) {
  const std::string last = LastJobNoteText(notes);
  return !last.empty() && last == std::string_view(text).substr(0, kMaxNoteLine - kStampLength);
}

}  // namespace sm
