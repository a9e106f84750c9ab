// Finding jobs and authors: the newest open job of a partition, the jobs in
// progress, and the author record of a login with its defaults.
#include <gtest/gtest.h>

#include "service/job_table_support.h"

namespace sm {
namespace {

using test::HoursAgo;

// Fixture whose FileJobs gives every lookup below the same six rows. They are filed through AddJob
// with all four trailing options off, so each expected result can be read off the row table.
class JobLookups : public test::JobTableTest {
 protected:
  // Jobs 101..106 of partition 1 (106 in partition 2), all for subject
  // "SUBJ", patient "00000123", author "1234", worktype 1 unless changed.
  void FileJobs(TDataModule1& data) {
    // The status mix is what the lookups probe. Jobs 104 (C) and 105 (D) are newer than 103, yet
    // the tests expect 103 as the newest found job. Job 102 (T, worktype 2) is still found when
    // searching before 103.
    struct Row {
      int job;
      const char* status;
      int partition;
      int worktype;
    } rows[] = {{101, "W", 1, 1}, {102, "T", 1, 2}, {103, "W", 1, 1},
                {104, "C", 1, 1}, {105, "D", 1, 1}, {106, "W", 2, 1}};
    for (const auto& r : rows) {
      JobRec job = test::DictatedJob(r.job, r.status);
      job.Partition = r.partition;
      job.Worktype = r.worktype;
      job.SubjID = "SUBJ";
      job.PatientID = "00000123";
      data.AddJob(job, false, false, "", false);
    }
  }
};

TEST_F(JobLookups, TheNewestOpenJobOfThePartitionBeforeTheOldJob) {
  // The patient length must be set before Start reads the configuration. With it, patient "123" is
  // zero filled to the eight characters "00000123" and matches the stored patient.
  test::EditFile(Dir / "DB/SM6.XML", "<PAT_LEN>0</PAT_LEN>", "<PAT_LEN>8</PAT_LEN>");
  auto& data = Start();
  FileJobs(data);
  using Lookup = std::function<int(JobRec&, int)>;
  // oldJob limits the search to jobs below it. For worktype 1 and SUBJ before 103, job 102 is
  // passed over for its worktype 2 and 101 comes back. Before 101 nothing is left and 0 comes
  // back.
  struct Case {
    const char* name;
    Lookup lookup;
    int oldJob;
    int expected;
  } cases[] = {
      {"subject", [&](JobRec& r, int old) { return data.GetJobSubject(1, "SUBJ", r, old); }, 0,
       103},
      {"subject before 103",
       [&](JobRec& r, int old) { return data.GetJobSubject(1, "SUBJ", r, old); }, 103, 102},
      {"subject before 101",
       [&](JobRec& r, int old) { return data.GetJobSubject(1, "SUBJ", r, old); }, 101, 0},
      {"subject of partition 2",
       [&](JobRec& r, int old) { return data.GetJobSubject(2, "SUBJ", r, old); }, 0, 106},
      {"unknown subject", [&](JobRec& r, int old) { return data.GetJobSubject(1, "NONE", r, old); },
       0, 0},
      {"worktype 2", [&](JobRec& r, int old) { return data.GetJobWorktype(1, 2, r, old); }, 0, 102},
      {"worktype and subject",
       [&](JobRec& r, int old) { return data.GetJobWorktypeSubject(1, 1, "SUBJ", r, old); }, 103,
       101},
      {"author", [&](JobRec& r, int old) { return data.GetJobAuthor(1, "1234", r, old); }, 0, 103},
      {"patient zero filled",
       [&](JobRec& r, int old) { return data.GetJobPatient(1, "123", r, old); }, 0, 103},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobRec record;
    // A stale author name must be cleared by a successful lookup, as the empty AuthorName check
    // below requires.
    record.AuthorName = "left over";
    EXPECT_EQ(c.lookup(record, c.oldJob), c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(record.JobID, c.expected);
      EXPECT_EQ(record.SubjID, "SUBJ");
      EXPECT_EQ(record.PatientID, "00000123");
      EXPECT_EQ(record.AuthorID, "1234");
      EXPECT_TRUE(record.AuthorName.empty());
      EXPECT_EQ(record.RecdDT, ShortDateText(LocalTime(SystemClock::now())));
    }
  }
  EXPECT_NE(JobsLog().find("GetJobPatient - Zero Filled Patient:00000123"), std::string::npos);
  EXPECT_NE(JobsLog().find("GetJobSubject: Found Job# 103"), std::string::npos);
}

TEST_F(JobLookups, StatusOfAJobAndItsTranscriptionist) {
  auto& data = Start();
  FileJobs(data);
  // 102 is set to status S by transcriptionist TR4567. GetJobStatus then returns the job number
  // and fills both the status text and the record, here with worktype 2.
  data.SetJobStatus(102, "TR4567", "S", false, HoursAgo(1), false);
  JobRec record;
  std::string status = "?";
  EXPECT_EQ(data.GetJobStatus(102, record, status), 102);
  EXPECT_EQ(status, "S");
  EXPECT_EQ(record.Worktype, 2);
  // An unknown job returns 0 and the status is cleared to empty rather than left at S.
  EXPECT_EQ(data.GetJobStatus(4242, record, status), 0);
  EXPECT_EQ(status, "");
  std::string tranId;
  // With a third argument of 3 the test expects the first three characters of TR4567, giving TR4.
  EXPECT_EQ(data.GetJobStatusTranID(102, tranId, 3, status), 102);
  EXPECT_EQ(tranId + "|" + status, "TR4|S");
}

TEST_F(JobLookups, InProgressCountStopsAtTwentyOne) {
  auto& data = Start();
  for (int n = 1; n <= 25; ++n) {
    JobRec job = test::DictatedJob(n, n % 2 != 0 ? "I" : "U");
    data.AddJob(job, false, false, "", false);
    test::DbExec(Db(), "UPDATE SM6JOBS SET tranID = '" + std::string(n <= 23 ? "T1" : "T2") +
                           "' WHERE job = " + std::to_string(n));
  }
  EXPECT_EQ(data.CountInProgress("T1"), 21);
  EXPECT_EQ(data.CountInProgress("T2"), 2);
  EXPECT_EQ(data.CountInProgress("T3"), 0);
}

TEST_F(JobLookups, JobsHeldPastTheirPartitionsLimitReturnToWaiting) {
  test::EditFile(Dir / "DB/SM6.XML", "<IN_PROGRESS>FALSE</IN_PROGRESS>",
                 "<IN_PROGRESS>TRUE</IN_PROGRESS>");
  test::EditFile(Dir / "DB/SM6.XML", "<PROGRESS_MAX>0</PROGRESS_MAX>",
                 "<PROGRESS_MAX>2</PROGRESS_MAX>");
  auto& data = Start();
  struct Case {
    int job;
    const char* status;
    int partition;  // partition 2 is not configured: limit 0
    double startedHoursAgo;
    const char* after;
  } cases[] = {{1, "I", 1, 3, "W|"},
               {2, "U", 1, 3, "W|"},
               {3, "I", 1, 1, "I|R1"},
               {4, "I", 2, 3, "I|R1"},
               {5, "S", 1, 3, "S|R1"}};
  for (const auto& c : cases) {
    JobRec job = test::DictatedJob(c.job, c.status);
    job.Partition = c.partition;
    data.AddJob(job, false, false, "", false);
    const std::tm start = HoursAgo(c.startedHoursAgo);
    // The routing ID and the start date and time are written straight into the row. This sets each
    // job's age exactly, and a cleared routedID shows which jobs were returned.
    test::DbExec(Db(), "UPDATE SM6JOBS SET routedID = 'R1', t_start_dt = '" + DateToStored(start) +
                           "', t_start_tm = '" + Time24Text(start) +
                           "' WHERE job = " + std::to_string(c.job));
  }
  // Jobs 1 (I) and 2 (U), started 3 hours ago against a limit of 2, go back to W with routedID
  // cleared. Job 3 is within the limit, job 4's partition has limit 0 and is skipped, and job 5's
  // status S is left alone.
  data.CheckInProgress();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    EXPECT_EQ(Job(c.job, "status||'|'||routedID"), c.after);
  }
  EXPECT_NE(Notes(1).find("CheckInProgress - Job:1 Set Status to: W"), std::string::npos);
  EXPECT_NE(JobsLog().find("CheckInProgress: Skipping Job, Limit < 1"), std::string::npos);
}

TEST_F(JobLookups, AuthorRecordsWithTheirDefaultsAndPartitions) {
  auto& data = Start();
  // Columns: ID, PartNo, Name, FastFwd, Silence, WorkPool, PW, RLO, LI,
  // ListPart, Compress, DigitMask, UseMask, SiteID.
  test::DbExec(Db(),
               "INSERT INTO SM6AUTHORS (ID, PartNo, Name, WorkType, FastFwd, Silence, WorkPool, "
               "PW, RLO, LI, ListPart, Compress, DigitMask, UseMask, SiteID) VALUES "
               "(10, 1, 'Full', 3, 7, 9, ' 12 ', 'N', 'Y', 'L', 'P', 'U', '$00FF', 'Y', ' S1 '),"
               "(11, 2, 'Empty', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
               "NULL, NULL),"
               "(12, 1, 'Unreadable', 1, 'fast', 'quiet', 'abc', 'x', 'x', 'T', '', NULL, "
               "'$ZZZZ', 'Y', ''),"
               "(13, 0, 'Partition zero', 1, 1, 1, '', 'Y', 'N', 'N', 'H', 'D', '$1234', 'N', "
               "'')");
  // Rows 11 to 13 fix the defaults. A NULL or unreadable column, such as FastFwd 'fast', WorkPool
  // 'abc' or DigitMask '$ZZZZ', gives FastFwd 10, Silence 5, WorkPool 0, ListPart H, Compress D
  // and mask 0xFFFF with no digit mask, even where UseMask is Y.
  struct Case {
    const char* id;
    int partition;
    bool found;
    int partNo;
    int fastFwd, silence, workPool, workType;
    bool pw, rlo, liEnabled, liModeL, liModeT, hasMask;
    uint16_t mask;
    const char* listPart;
    const char* compress;
    const char* site;
  } cases[] = {
      {"10", 1, true, 1, 7, 9, 12, 3, false, true, true, true, false, true, 0x00FF, "P", "U", "S1"},
      {"10", kAnyPartition, true, 1, 7, 9, 12, 3, false, true, true, true, false, true, 0x00FF, "P",
       "U", "S1"},
      {"10", 2, false, 2, 10, 5, 0, -1, true, false, true, false, false, false, 0xFFFF, "H", "D",
       ""},
      {"11", kAnyPositivePartition, true, 2, 10, 5, 0, 0, true, false, true, false, false, false,
       0xFFFF, "H", "D", ""},
      {"12", 1, true, 1, 10, 5, 0, 1, true, false, true, false, true, false, 0xFFFF, "H", "D", ""},
      {"13", kAnyPositivePartition, false, kAnyPositivePartition, 10, 5, 0, -1, true, false, true,
       false, false, false, 0xFFFF, "H", "D", ""},
      {"13", kAnyPartition, true, 0, 1, 1, 0, 1, true, false, false, false, false, false, 0xFFFF,
       "H", "D", ""},
  };
  // Row 10 asked for in partition 2 is not found, and neither is row 13 asked for in any positive
  // partition. The record's fields are still reset to the defaults, and PartNo keeps the value
  // asked for.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " in " + std::to_string(c.partition));
    AuthorRec author;
    author.ID = c.id;
    author.PartNo = c.partition;
    author.FastFwd = 99;  // left over from an earlier login
    EXPECT_EQ(data.FindAuthor(author), c.found);
    EXPECT_EQ(author.PartNo, c.partNo);
    EXPECT_EQ(author.FastFwd, c.fastFwd);
    EXPECT_EQ(author.Silence, c.silence);
    EXPECT_EQ(author.WorkPool, c.workPool);
    EXPECT_EQ(author.WorkType, c.workType);
    EXPECT_EQ(author.PW, c.pw);
    EXPECT_EQ(author.RLO, c.rlo);
    EXPECT_EQ(author.LIEnabled, c.liEnabled);
    EXPECT_EQ(author.LIModeL, c.liModeL);
    EXPECT_EQ(author.LIModeT, c.liModeT);
    // Row 10's '$00FF' is read as hexadecimal 0x00FF. Row 13's '$1234' is not used because its
    // UseMask is N.
    EXPECT_EQ(author.HasDigitMask, c.hasMask);
    EXPECT_EQ(author.DigitMask, c.mask);
    EXPECT_EQ(author.ListPart, c.listPart);
    EXPECT_EQ(author.Compress, c.compress);
    EXPECT_EQ(author.SiteID, c.site);
    EXPECT_EQ(author.Rewind, 10);
    EXPECT_EQ(author.DTMFSen, "N");
  }
  const std::string log = test::ReadAll(Dir / "Logs/authors.log");
  EXPECT_NE(log.find("FindAuthorRecord:ID = 10 and PartNo = 2"), std::string::npos);
  EXPECT_NE(log.find("FindAuthorRecord:ID = 11 and PartNo > 0"), std::string::npos);
  EXPECT_NE(log.find("FindAuthorRecord: Not on File"), std::string::npos);
  EXPECT_NE(log.find("DigitMask:$00FF"), std::string::npos);
}

TEST_F(JobLookups, TheOrderNumberOfThePatientIndex) {
  auto& data = Start();
  test::DbExec(Db(),
               "INSERT INTO SM6MP (\"Partition\", OrderNo, JobID) VALUES ('1', 'ORD1', '4711'), "
               "('2', 'ORD1', '4712'), ('1', 'ORD2', 'bad')");
  // A matching partition and order give the stored JobID as a number. No matching row gives 0, and
  // a JobID that is not a number, 'bad', gives -1.
  EXPECT_EQ(data.GetJobOrderNo(1, "ORD1"), 4711);
  EXPECT_EQ(data.GetJobOrderNo(2, "ORD1"), 4712);
  EXPECT_EQ(data.GetJobOrderNo(3, "ORD1"), 0);
  EXPECT_EQ(data.GetJobOrderNo(1, "ORD2"), -1);
}

}  // namespace
}  // namespace sm
