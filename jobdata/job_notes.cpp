#include "jobdata/job_notes.h"

namespace sm {

namespace {
constexpr const char* kNoteColumns[] = {"m1", "m2", "m3", "m4"};
}  // namespace

JobNotes ReadJobNotes(const TKolAdsTable& table) {
  JobNotes notes;
  for (size_t i = 0; i < notes.size(); ++i) notes[i] = table.AsText(kNoteColumns[i]);
  return notes;
}

void WriteJobNotes(TKolAdsTable& table, const JobNotes& notes) {
  for (size_t i = 0; i < notes.size(); ++i) table.SetText(kNoteColumns[i], notes[i]);
}

void AddJobNote(TKolAdsTable& table, const std::string& text, const std::tm& when) {
  JobNotes notes = ReadJobNotes(table);
  AddJobNoteLine(notes, text, when);
  WriteJobNotes(table, notes);
}

}  // namespace sm
