// Filing jobs and changing their status, checked in the tables as a
// monitoring tool reads them.
#include <gtest/gtest.h>

#include "service/job_table_support.h"

namespace sm {
namespace {

using test::HoursAgo;
using test::Occurrences;

// Parameterised on the engines OnBothEngines provides; the macro at the end of the file
// instantiates every TEST_P here for each of them.
class JobRecords : public test::OnBothEngines<test::JobTableTest> {
 protected:
  // File passes its arguments straight to AddJob, in the same order.
  static void File(TDataModule1& data, JobRec job, bool onlyIfNew, bool imported,
                   const std::string& source, bool exported) {
    data.AddJob(job, onlyIfNew, imported, source, exported);
  }
};

TEST_P(JobRecords, StatusChangesWriteTheirColumnsNotesAndCounters) {
  auto& data = Start();
  const std::string today = DateToStored(LocalTime(SystemClock::now()));
  // One fresh job per status letter. Archived becomes today only for T, D, X and C. Only T counts
  // a transcribed job and writes transcription times, and a remote change puts REMOTE in the note.
  struct Case {
    const char* letter;
    bool remote;
    bool archivedToday;  // else still 2100-01-01 from filing
    bool transcribed;    // transcription times, turnaround and goal
    const char* note;
  } cases[] = {
      {"T", false, true, true, "TranID: 77 Set Status to: T"},
      {"S", false, false, false, "TranID: 77 Set Status to: S"},
      {"U", true, false, false, "REMOTE TranID: 77 Set Status to: U"},
      {"W", false, false, false, "TranID: 77 Skipping Job: Set Status to: W"},
      {"D", true, true, false, "REMOTE TranID: 77 Set Status to: D"},
      {"X", false, true, false, "TranID: 77 Set Status to: X"},
      {"C", false, true, false, "TranID: 77 Set Status to: C"},
  };
  int number = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    ++number;
    // Each case files a new job at status I, so no status change sees another's. Filing sets
    // archived to 2100-01-01.
    File(data, test::DictatedJob(number, "I"), false, false, "", false);
    ASSERT_EQ(Job(number, "status||archived"), "I2100-01-01");
    const int transcribedBefore = Counters().TranJobs;
    const std::tm start = HoursAgo(0.5);
    data.SetJobStatus(number, "77", c.letter, c.remote, start, false);

    EXPECT_EQ(Job(number, "status||'|'||tranID"), std::string(c.letter) + "|77");
    EXPECT_EQ(Job(number, "archived"), c.archivedToday ? today : "2100-01-01");
    EXPECT_NE(Notes(number).find(c.note), std::string::npos) << Notes(number);
    EXPECT_EQ(Counters().TranJobs - transcribedBefore, c.transcribed ? 1 : 0);
    if (c.transcribed) {
      EXPECT_EQ(Job(number, "t_start_tm||' '||t_start_dt"),
                Time24Text(start) + " " + DateToStored(start));
      EXPECT_EQ(Job(number, "t_end_dt"), today);
      // Turnaround runs from the job's own end time, as the goal test below shows with 3.5 hours
      // for an end 3.5 hours ago. The value here therefore comes from the end time DictatedJob
      // gives, not from the start half an hour ago.
      EXPECT_NEAR(std::stod(Job(number, "turntime")), 1.0, 0.02);
      EXPECT_EQ(Job(number, "goalmet"), "Y");  // goal 24 hours
    } else {
      // Columns that a non-T change leaves untouched keep their filing values: 00:00:00,
      // 1900-01-01 dates and goalmet '?'.
      EXPECT_EQ(Job(number, "t_start_tm||' '||t_start_dt||' '||t_end_dt||' '||goalmet"),
                "00:00:00 1900-01-01 1900-01-01 ?");
    }
  }
  // Setting W is logged as skipping the job, while other letters log the change plainly.
  EXPECT_NE(JobsLog().find("SetJobStatus - TranID: 77 Skipping Job - SetJobStatus Job #504 To "
                           "\"W\""),
            std::string::npos);
  EXPECT_NE(JobsLog().find("SetJobStatus - TranID: 77 SetJobStatus Job #501 To \"T\""),
            std::string::npos);
}

TEST_P(JobRecords, TurnaroundGoalIsMetUpToTheGoal) {
  auto& data = Start();
  struct Case {
    double goal;
    const char* met;
  } cases[] = {{4, "Y"}, {3, "N"}};
  int number = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goal);
    JobRec job = test::DictatedJob(++number);
    const std::tm end = HoursAgo(3.5);
    job.EndDT = ShortDateText(end);
    job.EndTM = Time24Text(end);
    data.AddJob(job, false, false, "", false);
    // ttgoal is written after filing, replacing the 24-hour goal that filing gives, so
    // SetJobStatus compares against the case's goal.
    Exec("UPDATE SM6JOBS SET ttgoal = " + std::to_string(c.goal) +
         " WHERE job = " + std::to_string(number));
    data.SetJobStatus(number, "5", "T", false, HoursAgo(1), false);
    EXPECT_NEAR(std::stod(Job(number, "turntime")), 3.5, 0.02);
    EXPECT_EQ(Job(number, "goalmet"), c.met);
  }
}

TEST_P(JobRecords, AnUnknownJobIsReportedAndNothingIsCounted) {
  auto& data = Start();
  // No row exists for 999: the change is reported, no transcribed job is counted and no row is
  // created.
  data.SetJobStatus(999, "77", "T", false, HoursAgo(1), false);
  EXPECT_NE(ErrorLog().find("TranID: 77SetJobStatus: Unable to Find Job #999"), std::string::npos);
  EXPECT_EQ(Counters().TranJobs, 0);
  EXPECT_EQ(Job(999, "status"), "");
}

TEST_P(JobRecords, FilingRefusesJobZeroAndADuplicateOfAFiledJob) {
  auto& data = Start();
  JobRec zero = test::DictatedJob(0);
  // Job number 0 is refused before any row is written or DictJobs is counted.
  data.AddJob(zero, false, false, "", false);
  EXPECT_NE(ErrorLog().find("AddJob: Job ID < 1 [0]"), std::string::npos);
  EXPECT_EQ(Sql("SELECT count(*) FROM SM6JOBS"), "0");
  EXPECT_EQ(Counters().DictJobs, 0);

  JobRec first = test::DictatedJob(700);
  data.AddJob(first, false, false, "", false);
  const std::string filed = Job(700, "*");
  JobRec again = test::DictatedJob(700, "C");
  again.SubjID = "OTHER";
  // A second filing of 700 with status C and subject OTHER is refused and leaves every column as
  // first filed. WS700 is status W followed by the first filing's subject S700.
  data.AddJob(again, false, false, "", false);
  EXPECT_NE(ErrorLog().find("AddJob: Job already in database:700"), std::string::npos);
  EXPECT_EQ(Job(700, "*"), filed);
  EXPECT_EQ(Job(700, "status||subject"), "WS700");

  // Only-if-new leaves an existing row alone without an error and counts
  // nothing.
  const int counted = Counters().DictJobs;
  // With onlyIfNew set, the existing row stays, no second error is logged and DictJobs does not
  // move.
  data.AddJob(again, true, false, "", false);
  EXPECT_EQ(Occurrences(ErrorLog(), "AddJob: Job already in database:700"), 1);
  EXPECT_EQ(Job(700, "*"), filed);
  EXPECT_EQ(Counters().DictJobs, counted);
}

TEST_P(JobRecords, FilingAnIncompleteJobAgainCompletesItsRowAndKeepsItsNotes) {
  auto& data = Start();
  // Status N is accepted for filing even though IsValidJobStatus rejects it. A later filing of the
  // same number with W updates this row instead of being refused as a duplicate.
  JobRec incomplete = test::DictatedJob(800, "N");
  data.AddJob(incomplete, false, false, "", false);
  EXPECT_EQ(Job(800, "status"), "N");
  data.JobComment(800, "Caller hung up");

  JobRec complete = test::DictatedJob(800, "W");
  complete.SubjID = "FINAL";
  complete.Length = 125;
  data.AddJob(complete, false, false, "", false);
  EXPECT_EQ(Job(800, "status||'|'||subject||'|'||length"), "W|FINAL|125");
  const std::string notes = Notes(800);
  EXPECT_NE(notes.find("Incomplete Job - Status: N"), std::string::npos) << notes;
  EXPECT_NE(notes.find("Caller hung up"), std::string::npos) << notes;
  EXPECT_NE(notes.find("New Job - Status : W"), std::string::npos) << notes;
  EXPECT_NE(JobsLog().find("AddJob: Updating Status of InComplete Job:800 to:W"),
            std::string::npos);
  EXPECT_EQ(Sql("SELECT count(*) FROM SM6JOBS"), "1");
  // Both filings count as dictated jobs, so the counter reads 2 for a single row.
  EXPECT_EQ(Counters().DictJobs, 2);
}

TEST_P(JobRecords, FilingWritesTheRecordAndFallsBackPerColumn) {
  auto& data = Start();
  const std::string today = DateToStored(LocalTime(SystemClock::now()));
  JobRec job = test::DictatedJob(900);
  // Each bad field falls back on its own. The unreadable time still yields an 8-character time
  // with a warning, and the unreadable date becomes today without one. Port 1000 becomes 0 with a
  // warning, and Length 9999999 is stored as 10800.
  job.StartTM = "25:99";
  job.StartDT = "13/45/2026";
  job.Port = 1000;       // wider than the column
  job.Length = 9999999;  // wider than the column
  job.PrevJobID = 42;
  job.Dept = "CARDIO";
  job.Location = "WARD 3";
  job.Caller = "sip:1001@host";
  // imported is true with source Import1, and exported is true. The import counter moves instead
  // of DictJobs, export_dt is today, and the notes name the source and the export.
  data.AddJob(job, false, true, "Import1", true);

  EXPECT_EQ(Job(900, "d_start_dt"), today);
  EXPECT_EQ(Job(900, "length(d_start_tm)"), "8");
  EXPECT_NE(WarningLog().find("AddJob: Invalid StartTM:25:99 Job 900"), std::string::npos);
  EXPECT_EQ(Occurrences(WarningLog(), "d_start_dt"), 0);
  EXPECT_EQ(Job(900, "Port||'|'||length"), "0|10800");
  EXPECT_NE(WarningLog().find("AddJob: Invalid Port:1000 Job 900"), std::string::npos);
  EXPECT_EQ(Job(900, "author||'|'||wt||'|'||partno||'|'||subject||'|'||patientid"),
            "1234|1|1|S900|P900");
  EXPECT_EQ(Job(900, "Dept||'|'||loc||'|'||Caller||'|'||prevjob"),
            "CARDIO|WARD 3|sip:1001@host|42");
  EXPECT_DOUBLE_EQ(std::stod(Job(900, "ttgoal")), 24.0);
  EXPECT_EQ(Job(900, "export_dt||'|'||archived||'|'||goalmet||'|'||recd_dt"),
            today + "|2100-01-01|?|" + today);
  const std::string notes = Notes(900);
  EXPECT_NE(notes.find("Imported From: Import1"), std::string::npos);
  EXPECT_NE(notes.find("Exported New Job - Status : W"), std::string::npos);
  EXPECT_NE(notes.find("Note! Job # reasssigned from: 42"), std::string::npos);
  EXPECT_EQ(Counters().ImportJobs, 1);
  EXPECT_EQ(Counters().DictJobs, 0);
}

TEST_P(JobRecords, OrdersBecomeNotesOfAtMostTwentyFiveOrders) {
  auto& data = Start();
  JobRec job = test::DictatedJob(950);
  // Twenty-six ten-digit orders are joined with ^. The 26th, 1000000026, is dropped because at
  // most 25 are kept.
  for (int i = 1; i <= 26; ++i) job.Assoc += (i > 1 ? "^" : "") + std::to_string(1000000000 + i);
  data.AddJob(job, false, false, "", false);
  const std::string notes = Notes(950);
  // Four orders of ten characters pass 38: six full notes and one of one.
  EXPECT_EQ(Occurrences(notes, "Orders: "), 7) << notes;
  EXPECT_NE(notes.find("1000000025"), std::string::npos);
  EXPECT_EQ(notes.find("1000000026"), std::string::npos);
}

TEST_P(JobRecords, ACommandCharacterInAValueIsStoredAsText) {
  auto& data = Start();
  JobRec job = test::DictatedJob(960);
  // A value with quote characters is stored as given and finds the same job again through the
  // subject lookup.
  job.SubjID = "x' OR '1'='1";
  data.AddJob(job, false, false, "", false);
  EXPECT_EQ(Job(960, "subject"), "x' OR '1'='1");
  JobRec found;
  EXPECT_EQ(data.GetJobSubject(1, job.SubjID, found, 0), 960);
}

TEST_P(JobRecords, WithNetworkBackupOnEveryJobChangeLeavesItsChangeRecord) {
  auto& data = Start();
  // Off: nothing is due.
  File(data, test::DictatedJob(1000), false, false, "", false);
  EXPECT_FALSE(std::filesystem::exists(Dir / "Changes/1000.chg"));
  // NETWORK_BACKUP is switched on in the INI and UpdateSystemInfo rereads it. Job 1000, filed
  // before the switch, never gets a change file.
  test::EditFile(Dir / "DB/SM6.INI", "NETWORK_BACKUP=0", "NETWORK_BACKUP=1");
  ASSERT_TRUE(data.UpdateSystemInfo());
  File(data, test::DictatedJob(1001), false, false, "", false);
  File(data, test::DictatedJob(1002), false, false, "", false);
  const std::string marker = test::ReadAll(Dir / "Changes/1001.chg");
  EXPECT_FALSE(marker.empty());
  // A status change of 1001, whose change file still exists, leaves that file's contents as they
  // were.
  data.SetJobStatus(1001, "7", "S", false, HoursAgo(0), true);
  // A marker that waits already is left as it is.
  EXPECT_EQ(test::ReadAll(Dir / "Changes/1001.chg"), marker);
  EXPECT_TRUE(std::filesystem::exists(Dir / "Changes/1002.chg"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "Changes/1000.chg"));
  EXPECT_EQ(ErrorLog().find("CreateChangeRecord"), std::string::npos) << ErrorLog();
}

// N, lower case, empty, space and two-letter values are not statuses. ValidID accepts digits with
// surrounding spaces, but rejects a sign, a decimal point, an inner space or empty text.
TEST_P(JobRecords, StatusLettersAndIdentifiers) {
  for (const char* letter : {"W", "I", "U", "H", "S", "T", "X", "D", "C"})
    EXPECT_TRUE(TDataModule1::IsValidJobStatus(letter)) << letter;
  for (const char* letter : {"N", "", "w", "WW", " ", "Z"})
    EXPECT_FALSE(TDataModule1::IsValidJobStatus(letter)) << letter;
  auto& data = Start();
  for (const char* id : {"0", "123", " 42 "}) EXPECT_TRUE(data.ValidID(id)) << id;
  for (const char* id : {"", "  ", "12a", "-1", "1 2", "1.0"}) EXPECT_FALSE(data.ValidID(id)) << id;
}

SOLMERAD_ON_BOTH_ENGINES(JobRecords);

}  // namespace
}  // namespace sm
