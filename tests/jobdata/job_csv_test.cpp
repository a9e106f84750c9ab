// A job's CSV line: twenty fields in a fixed order, dates that stand for
// "none" left empty with their times, and text that would break the line
// quoted.
#include "jobdata/job_csv.h"

#include <gtest/gtest.h>

#include <functional>

#include "jobdata/tables.h"
#include "table_test_support.h"

namespace sm {
namespace {

// Gives every field of a job a distinct value. Each case starts from this row and edits only what
// it tests, so its expected line differs from the first case only where the edit shows. PartNo is
// filled but never appears in a CSV line.
TJobCsvRow Filed() {
  TJobCsvRow row;
  row.SiteID = "MAIN";
  row.Job = 1000;
  row.PartNo = 1;
  row.Status = "T";
  row.Priority = "2";
  row.Wt = "3";
  row.Subject = "S77";
  row.PatientID = "P42";
  row.Length = "61";
  row.RecdDt = "03/07/2026";
  row.RecdTm = "09:15:00";
  row.DEndDt = "03/07/2026";
  row.DEndTm = "09:14:02";
  row.Author = "1234";
  row.PrevJob = "999";
  row.TranID = "77";
  row.TEndDt = "03/08/2026";
  row.TEndTm = "10:00:00";
  row.TurnTime = "24.77";
  return row;
}

// The author's name is passed beside the row rather than held in it. It always comes out quoted in
// the fourteenth field, between Author and PrevJob, and a missing name gives "". The seventeenth
// field is always empty.
TEST(JobCsvLine, FieldsInOrderWithNoneDatesAndRiskyTextHandled) {
  struct Case {
    const char* what;
    std::function<void(TJobCsvRow&)> edit;
    std::optional<std::string> author;
    const char* line;
  };
  const Case cases[] = {
      {"a transcribed job", [](TJobCsvRow&) {}, "Dr Author",
       "MAIN,1000,T,2,3,S77,P42,61,03/07/2026,09:15:00,03/07/2026,09:14:02,1234,\"Dr Author\","
       "999,77,,03/08/2026,10:00:00,24.77"},
      {"author not on file, no previous job", [](TJobCsvRow& r) { r.PrevJob.clear(); },
       std::nullopt,
       "MAIN,1000,T,2,3,S77,P42,61,03/07/2026,09:15:00,03/07/2026,09:14:02,1234,\"\","
       ",77,,03/08/2026,10:00:00,24.77"},
      {"the zero date and the no-transcription date",
       [](TJobCsvRow& r) {
         // Each of these dates empties both its own field and the time that goes with it, although
         // the time fields still hold 09:15:00 and 10:00:00.
         r.RecdDt = "12/30/1899";
         r.TEndDt = "01/01/1900";
       },
       "Dr Author",
       "MAIN,1000,T,2,3,S77,P42,61,,,03/07/2026,09:14:02,1234,\"Dr Author\",999,77,,,,24.77"},
      {"dates never written",
       [](TJobCsvRow& r) {
         // An empty RecdDt or TEndDt drops its time as well. An empty DEndDt leaves DEndTm in the
         // line, as 09:14:02 here.
         r.RecdDt.clear();
         r.TEndDt.clear();
         r.DEndDt.clear();
       },
       "Dr Author", "MAIN,1000,T,2,3,S77,P42,61,,,,09:14:02,1234,\"Dr Author\",999,77,,,,24.77"},
      {"text that would break the line",
       [](TJobCsvRow& r) {
         // A comma, a double quote or a line break makes a field quoted, with each inner quote
         // doubled. The CR LF inside SiteID stays in the quoted field.
         r.Subject = "Smith, John";
         r.PatientID = "5\"9";
         r.SiteID = "A\r\nB";
       },
       "Dr \"Doc\" Author",
       "\"A\r\nB\",1000,T,2,3,\"Smith, John\",\"5\"\"9\",61,03/07/2026,09:15:00,03/07/2026,"
       "09:14:02,1234,\"Dr \"\"Doc\"\" Author\",999,77,,03/08/2026,10:00:00,24.77"},
  };
  // Every case is rebuilt from Filed, so one case's edits never reach the next.
  for (const Case& c : cases) {
    TJobCsvRow row = Filed();
    c.edit(row);
    EXPECT_EQ(CsvLine(row, c.author), c.line) << c.what;
  }
}

class JobCsvRow : public test::TableTest {};

// Columns never set come out empty: site, priority, subject, patient, the received date and time,
// and the transcriptionist. A prevjob of 0 also gives an empty field, and t_end_dt 01/01/1900
// empties itself and its time. The turntime 1.5 stays "1.5" rather than being padded to two
// decimals.
TEST_F(JobCsvRow, IsReadFromTheStoredRow) {
  Jobs_Table jobs(Log);
  jobs.Setup(Engine);
  jobs.AppendRec();
  jobs.SetInteger("job", 7);
  jobs.SetInteger("partno", 2);
  jobs.SetText("status", "W");
  jobs.SetInteger("wt", 4);
  jobs.SetInteger("length", 30);
  jobs.SetDate("d_end_dt", "11/02/2026");
  jobs.SetText("d_end_tm", "08:00:00");
  jobs.SetDate("t_end_dt", "01/01/1900");
  jobs.SetText("t_end_tm", "00:00:00");
  jobs.SetInteger("prevjob", 0);
  jobs.SetFloat("turntime", 1.5);
  jobs.SetText("author", "1234");
  jobs.PostRec();

  const TJobCsvRow row = ReadJobCsvRow(jobs);
  EXPECT_EQ(row.PartNo, 2);
  EXPECT_EQ(CsvLine(row, std::nullopt), ",7,W,,4,,,30,,,11/02/2026,08:00:00,1234,\"\",,,,,,1.5");
}

}  // namespace
}  // namespace sm
