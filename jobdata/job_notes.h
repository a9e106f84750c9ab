#pragma once
// The history notes of the job row a jobs table stands on (m1..m4).
#include <ctime>
#include <string>

#include "jobdata/kol_ads_table.h"
#include "util/job_note.h"

namespace sm {

JobNotes ReadJobNotes(const TKolAdsTable& table);
void WriteJobNotes(TKolAdsTable& table, const JobNotes& notes);
// Adds one dated line to the notes of the row being edited; the caller posts.
void AddJobNote(TKolAdsTable& table, const std::string& text, const std::tm& when);

}  // namespace sm
