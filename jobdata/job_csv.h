#pragma once
// A job's line in the per-job CSV files that outside reporting tools read:
// 20 comma-separated fields of its SM6JOBS row. The fields are read from
// the row first, under the jobs lock, and the line is made afterwards,
// because the author's name comes from the authors table.
#include <optional>
#include <string>

#include "jobdata/kol_ads_table.h"

namespace sm {

struct TJobCsvRow {
  int Job = 0;
  int PartNo = 0;
  std::string SiteID, Status, Priority, Wt, Subject, PatientID, Length;
  std::string RecdDt, RecdTm, DEndDt, DEndTm, Author, PrevJob, TranID;
  std::string TEndDt, TEndTm, TurnTime;
};

// The fields of the row at the table's cursor. Raises the table's errors.
TJobCsvRow ReadJobCsvRow(const TKolAdsTable& table);

// The line, without its line end. authorName is the author's Name, none
// when the author is not on file. Dates are MM/DD/YYYY; a date that is
// missing or the "no date" value of its column leaves its date and time
// fields empty. Text is written as it is, except that a field holding a
// comma, a double quote or a line break is quoted (inner quotes doubled),
// so that it cannot break the line for a reader; the author's name is
// always quoted.
std::string CsvLine(const TJobCsvRow& row, const std::optional<std::string>& authorName);

}  // namespace sm
