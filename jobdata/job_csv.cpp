/*
 * Turns a jobs-table row into one CSV line in two steps. ReadJobCsvRow copies the needed columns
 * of the row at the table's cursor into a plain TJobCsvRow. CsvLine then joins them with commas
 * and quotes only where needed. CsvLine reads no table, so the line can be built after the table
 * has moved on, once the author's name has been looked up elsewhere.
 */
#include "jobdata/job_csv.h"

namespace sm {

namespace {

// The values that stand for "no date" in rows written by older programs.
constexpr const char* kZeroDate = "12/30/1899";
// Both markers are compared with the text AsDate returns. A received or transcription date equal
// to one of them is treated as absent, so its date and time fields are left empty.
constexpr const char* kNoTranscriptionDate = "01/01/1900";

// Wraps the text in double quotes and doubles each inner quote; for example a"b becomes "a""b".
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Quotes only text holding a comma, a double quote, a CR or an LF. For example, Smith, J becomes
// "Smith, J", while Smith is written bare.
std::string Field(const std::string& text) {
  return text.find_first_of(",\"\r\n") == std::string::npos ? text : Quoted(text);
}

}  // namespace

TJobCsvRow ReadJobCsvRow(const TKolAdsTable& table) {
  TJobCsvRow row;
  row.Job = static_cast<int>(table.AsInteger("job"));
  row.PartNo = static_cast<int>(table.AsInteger("partno"));
  row.SiteID = table.AsText("siteID");
  row.Status = table.AsText("status");
  row.Priority = table.AsText("priority");
  row.Wt = table.AsText("wt");
  row.Subject = table.AsText("subject");
  row.PatientID = table.AsText("patientid");
  row.Length = table.AsText("length");
  row.RecdDt = table.AsDate("recd_dt");
  row.RecdTm = table.AsText("recd_tm");
  row.DEndDt = table.AsDate("d_end_dt");
  row.DEndTm = table.AsText("d_end_tm");
  row.Author = table.AsText("author");
  // A prevjob of 0 means there is no earlier job, so the field is written empty instead of as 0.
  row.PrevJob = table.AsInteger("prevjob") == 0 ? std::string() : table.AsText("prevjob");
  row.TranID = table.AsText("tranID");
  row.TEndDt = table.AsDate("t_end_dt");
  row.TEndTm = table.AsText("t_end_tm");
  row.TurnTime = table.AsText("turntime");
  return row;
}

std::string CsvLine(const TJobCsvRow& row, const std::optional<std::string>& authorName) {
  // Dates are written unquoted as AsDate gives them. Times are dropped together with their dates.
  const bool received = !row.RecdDt.empty() && row.RecdDt != kZeroDate;
  const bool transcribed = !row.TEndDt.empty() && row.TEndDt != kNoTranscriptionDate;
  // The order here is the column order of the file. The seventeenth field is always written empty.
  const std::string fields[] = {
      Field(row.SiteID),
      std::to_string(row.Job),
      Field(row.Status),
      Field(row.Priority),
      Field(row.Wt),
      Field(row.Subject),
      Field(row.PatientID),
      Field(row.Length),
      received ? row.RecdDt : std::string(),
      received ? Field(row.RecdTm) : std::string(),
      Field(row.DEndDt),
      Field(row.DEndTm),
      Field(row.Author),
      Quoted(authorName.value_or("")),
      Field(row.PrevJob),
      Field(row.TranID),
      std::string(),
      transcribed ? row.TEndDt : std::string(),
      transcribed ? Field(row.TEndTm) : std::string(),
      Field(row.TurnTime),
  };
  std::string line;
  for (const std::string& field : fields) {
    // Compares addresses, not text, so every field but the first gets a leading comma, even when
    // an earlier field holds the same text as the first.
    if (&field != &fields[0]) line += ',';
    line += field;
  }
  return line;
}

}  // namespace sm
