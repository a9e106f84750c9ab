/*
 * Reads, rewrites and extends the four note columns m1..m4 of the jobs row at the table's cursor.
 * AddJobNote reads all four, lets AddJobNoteLine place the new dated line, and writes all four
 * back. It therefore needs the table in edit or insert mode, as MarkInProgress does, since it
 * builds on it.
 */
#include "jobdata/job_notes.h"

#include "util/date_time.h"

namespace sm {

namespace {
constexpr const char* kNoteColumns[] = {"m1", "m2", "m3", "m4"};
}  // namespace

JobNotes ReadJobNotes(const TKolAdsTable& table) {
  JobNotes notes;
  // Column i of kNoteColumns fills slot i, so the notes keep their column order.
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

void MarkInProgress(TKolAdsTable& table, const std::string& tranId, const std::string& server,
                    const std::string& note, const std::tm& now) {
  // Each SetText raises unless the caller has put the row into edit mode first.
  table.SetText("status", "I");
  table.SetText("tranID", tranId);
  table.SetText("t_start_tm", Time24Text(now));
  table.SetDate("t_start_dt", now);
  table.SetText("Server", server);
  AddJobNote(table, note, now);
}

}  // namespace sm
