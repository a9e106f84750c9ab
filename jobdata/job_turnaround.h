#pragma once
// The turnaround of a transcribed job, kept in its row beside its goal.
#include "jobdata/kol_ads_table.h"

namespace sm {

// Writes the hours into turntime of the row being edited (0 when they do
// not fit the column, as for a transcription start that was never set) and
// goalmet: "N" when they pass the row's ttgoal (0 when unreadable), else
// "Y". The caller posts.
void WriteTurnaround(TKolAdsTable& table, double hours);

}  // namespace sm
