#pragma once
// History notes of a job: four text fields (m1..m4) of about 250 characters
// that receive dated lines and scroll when full.
#include <array>
#include <string>

#include "util/date_time.h"

namespace sm {

using JobNotes = std::array<std::string, 4>;

// Adds "mm/dd/yy hh:mm:ss text" (cut to 80 characters) + CR LF to the first
// field with room, shifting the fields up when all are full.
void AddJobNoteLine(JobNotes& notes, const std::string& text, const std::tm& when);
// The text of the newest line of the notes (without its date), empty for
// none.
std::string LastJobNoteText(const JobNotes& notes);
// Whether the newest line of the notes is text (as AddJobNoteLine wrote it,
// whenever that was): a step that may be repeated writes its note once.
bool LastJobNoteIs(const JobNotes& notes, const std::string& text);

}  // namespace sm
