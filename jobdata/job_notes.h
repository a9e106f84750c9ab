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
// Marks the row being edited as taken in progress ("I") by a
// transcriptionist on this server, with the start time and a note; the
// caller posts.
void MarkInProgress(TKolAdsTable& table, const std::string& tranId, const std::string& server,
                    const std::string& note, const std::tm& now);

}  // namespace sm
