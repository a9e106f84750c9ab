// Giving transcriptionists jobs, checked in the tables as a monitoring tool
// reads them: which job each selection takes, what the taken row looks like,
// and that a selection without a job changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "service/job_table_support.h"
#include "service/work_pool_filter.h"

namespace sm {
namespace {

class JobSelection : public test::OnBothEngines<test::JobTableTest> {
 protected:
  // A waiting job of partition 1, worktype 1, priority 2, with more columns
  // set as a tool would ("priority = '1', routedID = '12'").
  void Waiting(int number, const std::string& columns = "") {
    JobRec job = test::DictatedJob(number);
    Data->AddJob(job, false, false, "", false);
    if (!columns.empty())
      Exec("UPDATE SM6JOBS SET " + columns + " WHERE job = " + std::to_string(number));
  }
  // Every row as a monitoring tool sees it.
  std::string AllRows() {
    std::string columns;
    for (const char* column :
         {"status", "tranID", "routedID", "t_start_tm", "t_start_dt", "m1", "m2", "m3", "m4"})
      columns += std::string(", ") + column;
    return Rows("SELECT job" + columns + " FROM SM6JOBS ORDER BY job");
  }
  void ExpectTaken(int number, const std::string& tranId, const std::string& note) {
    SCOPED_TRACE(number);
    const std::tm now = LocalTime(SystemClock::now());
    EXPECT_EQ(Job(number, "status || '|' || tranID || '|' || t_start_dt"),
              "I|" + tranId + "|" + DateToStored(now));
    EXPECT_EQ(Job(number, "length(t_start_tm)"), "8");
    EXPECT_NE(Notes(number).find(note), std::string::npos) << Notes(number);
  }
  int Any(const std::string& tranId, int selector = 0, const std::vector<int>& skip = {},
          const std::optional<TCondition>& pool = std::nullopt) {
    int partition = 0, worktype = 0;
    JobRec job;
    return Data->GetAJob(tranId, partition, false, skip, pool, job, selector, worktype);
  }
};

TEST_P(JobSelection, AJobGoesByPrioritySelectorAndUrgency) {
  auto& data = Start();
  Waiting(10);
  Waiting(11, "priority = '1'");
  Waiting(12, "due_dt = '2020-01-01'");  // due long ago: first of the normal jobs
  Waiting(13, "priority = '1', partno = 2, wt = 4");

  int partition = 0, worktype = 0;
  JobRec job;
  const int first = data.GetAJob("77", partition, false, {}, std::nullopt, job, 1, worktype);
  EXPECT_EQ(first, 11);
  EXPECT_EQ(job.JobID, 11);
  EXPECT_EQ(partition, 1);
  ExpectTaken(11, "77", "Waiting Job - TranID:77 Set Status to: I");
  EXPECT_NE(JobsLog().find("GetAJob: TranID77 PartNo:0 WorkType:0TransPrior1"), std::string::npos);
  EXPECT_NE(JobsLog().find("GetAJob: Found Job# 11"), std::string::npos);

  // Selector 1 never gives a normal job; the next priority job is in
  // partition 2, and the out partition and worktype follow it.
  partition = 0;
  worktype = 0;
  EXPECT_EQ(data.GetAJob("78", partition, true, {}, std::nullopt, job, 1, worktype), 13);
  EXPECT_EQ(partition, 2);
  EXPECT_EQ(worktype, 4);
  ExpectTaken(13, "78", "REMOTE Waiting Job - TranID:78 Set Status to: I");
  EXPECT_EQ(Any("78", 1), 0);

  // Selector 2 takes normal jobs, most urgent first; a partition restricts.
  partition = 2;
  worktype = 0;
  EXPECT_EQ(data.GetAJob("79", partition, false, {}, std::nullopt, job, 2, worktype), 0);
  EXPECT_EQ(Any("79", 2), 12);
  EXPECT_EQ(Any("79", 2), 10);
  EXPECT_EQ(Any("79", 0), 0);
}

TEST_P(JobSelection, ARoutedJobReachesOnlyItsTranscriptionistHoweverHeKeysHisID) {
  auto& data = Start();
  auto partitionPool = [](int partition) {
    ItemRec item;
    item.Defined = true;
    item.PartNo = partition;
    return BuildItemFilter(item, SystemClock::now());
  };
  const auto pool = partitionPool(1);
  const auto otherPool = partitionPool(5);
  auto routed = [&](const std::string& id) {
    JobRec job;
    return data.GetRoutedJob(id, job, {});
  };
  struct Case {
    const char* who;
    std::function<int(const std::string&)> select;
    int expected;
  } cases[] = {
      {"34", routed, 0},
      {"34", [&](const std::string& id) { return Any(id, 0, {}, pool); }, 21},
      {"34", [&](const std::string& id) { return Any(id, 0, {}, otherPool); }, 0},
      {"34", [&](const std::string& id) { return Any(id); }, 21},
      {"12", routed, 20},
      {"0012", routed, 20},
      // His routed job comes whatever the pool selects.
      {"0012", [&](const std::string& id) { return Any(id, 0, {}, otherPool); }, 20},
      {"0012", [&](const std::string& id) { return Any(id, 0, {21}); }, 20},
      {"", routed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    Exec("DELETE FROM SM6JOBS");
    Waiting(20, "routedID = '12', due_dt = '2020-01-01'");
    Waiting(21, "routedID = NULL");
    EXPECT_EQ(c.select(c.who), c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(Job(c.expected, "status || tranID"), std::string("I") + c.who);
    }
  }
  // An empty routing (NULL or blank) is no routing.
  Exec("DELETE FROM SM6JOBS");
  Waiting(22, "routedID = ''");
  Waiting(23, "routedID = NULL");
  EXPECT_EQ(Any("34", 0, {}, pool), 22);
  EXPECT_EQ(Any("34", 0, {}, pool), 23);
}

TEST_P(JobSelection, SavedWorkResumesStrictlyAboveTheLastJobInJobOrder) {
  auto& data = Start();
  for (const int number : {600, 100, 500, 300, 700}) Waiting(number, "status = 'S', tranID = '77'");
  Waiting(650, "status = 'S', tranID = '88'");
  Waiting(550, "status = 'W', tranID = '77'");
  struct Case {
    int lowest;
    std::vector<int> skip;
    int expected;
  } cases[] = {{500, {}, 600}, {500, {600}, 700}, {0, {100, 300}, 500}, {700, {}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lowest);
    Exec("UPDATE SM6JOBS SET status = 'S' WHERE tranID = '77' AND job <> 550");
    int partition = 0, worktype = 0;
    JobRec job;
    EXPECT_EQ(data.GetSavedJob("77", partition, c.skip, job, c.lowest, worktype), c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(partition, 1);
      ExpectTaken(c.expected, "77", "Saved Job - TranID:77 Set Status to: I");
    }
  }
  EXPECT_EQ(Job(650, "status"), "S");
  const std::string log = JobsLog();
  EXPECT_NE(log.find("GetSavedJob: TranID77 PartNo:0 WorkType:0OrigJobID500"), std::string::npos);
  EXPECT_LT(log.find("GetSavedJob: Looking at Job# 100"),
            log.find("GetSavedJob: Looking at Job# 300"));
  EXPECT_NE(log.find("GetSavedJob: Found Job# 600"), std::string::npos);
}

TEST_P(JobSelection, UnsignedAndSpecificAuthorWorkTakeTheirJobs) {
  auto& data = Start();
  Waiting(30, "status = 'U', tranID = '77'");
  Waiting(31, "status = 'U', tranID = ''");
  Waiting(40, "author = '555', subject = 'P1'");
  Waiting(41, "author = '555', subject = 'P2', partno = 2, wt = 7");
  Waiting(42, "author = '666', subject = 'P2'");
  JobRec job;
  EXPECT_EQ(data.GetUnsignedJob("88", job), 0);
  EXPECT_EQ(data.GetUnsignedJob("", job), 0);  // a job nobody holds is nobody's
  EXPECT_EQ(data.GetUnsignedJob("77", job), 30);
  ExpectTaken(30, "77", "Unsigned Job - TranID:77 Set Status to: I");

  struct Case {
    const char* partition;
    const char* author;
    const char* subject;
    const char* worktype;
    int expected;
  } cases[] = {
      {"", "555", "P2", "", 41}, {"2", "", "P2", "7", 0},  // taken by the row before
      {"", "", "P2", "", 42},    {"1", "555", "", "", 40},
      {"", "555", "", "", 0},    {"x", "", "", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.author) + "/" + c.subject);
    EXPECT_EQ(
        data.GetSpecificAuthorSubject("77", c.partition, job, c.author, c.subject, c.worktype),
        c.expected);
    if (c.expected > 0)
      ExpectTaken(c.expected, "77", "GetSpecific Author - TranID:77 Set Status to: I");
  }
  EXPECT_NE(ErrorLog().find("GetSpecificAuthorSubject:Partition is no number [x]"),
            std::string::npos);
}

TEST_P(JobSelection, WithoutAMatchingJobEachSelectionSaysSoAndChangesNothing) {
  auto& data = Start();
  Waiting(50, "status = 'T', tranID = '77'");
  Waiting(51, "routedID = '99'");
  Waiting(52, "status = 'S', tranID = '88'");
  Waiting(53, "status = 'U', tranID = '88'");
  Waiting(54, "priority = '1'");
  const std::string before = AllRows();
  JobRec job;
  int partition = 0, worktype = 0;
  struct Case {
    const char* line;
    std::function<int()> select;
  } cases[] = {
      {"GetAJob: No jobs in Queue",
       [&] { return data.GetAJob("77", partition, false, {54}, std::nullopt, job, 0, worktype); }},
      {"GetRouteJob: No routed jobs", [&] { return data.GetRoutedJob("77", job, {}); }},
      {"GetUnsignedJob: No Unsigned jobs", [&] { return data.GetUnsignedJob("77", job); }},
      {"GetSavedJob: No jobs in Queue",
       [&] { return data.GetSavedJob("77", partition, {}, job, 0, worktype); }},
      {"GetSpecificAuthorSubject: No jobs in Queue",
       [&] { return data.GetSpecificAuthorSubject("77", "", job, "1234", "S50", ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.select(), 0);
    EXPECT_NE(JobsLog().find(c.line), std::string::npos);
    EXPECT_EQ(AllRows(), before);
  }
}

TEST_P(JobSelection, APoolFilterBuiltAtTheCallCountsTheAgeFromThen) {
  Start();
  Waiting(60);  // dictation ended an hour ago
  ItemRec item;
  item.Defined = true;
  item.PartNo = 0;
  item.UseTime = true;
  item.TimeComp = ">";
  item.Time = 2;
  const auto now = SystemClock::now();
  EXPECT_EQ(Any("77", 0, {}, BuildItemFilter(item, now)), 0);
  EXPECT_EQ(Job(60, "status"), "W");
  EXPECT_EQ(Any("77", 0, {}, BuildItemFilter(item, now + std::chrono::hours(2))), 60);
  EXPECT_NE(JobsLog().find("GetAJob - Filter:"), std::string::npos);
}

TEST_P(JobSelection, AKeyedJobIsTakenUnlessInProgressOrCancelled) {
  auto& data = Start();
  struct Case {
    const char* status;
    bool taken;
  } cases[] = {{"W", true},  {"U", true},  {"S", true}, {"T", true},
               {"I", false}, {"C", false}, {"N", false}};
  int number = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Waiting(++number, std::string("status = '") + c.status + "', tranID = '55'");
    const std::string before = Job(number, "*");
    JobRec job;
    std::string status;
    EXPECT_EQ(data.TakeJobNumber(number, "77", job, status), c.taken);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(job.JobID, number);
    if (c.taken)
      ExpectTaken(number, "77", "TranID: 77 Set Status to: I");
    else
      EXPECT_EQ(Job(number, "*"), before);
  }
  JobRec job;
  std::string status = "x";
  EXPECT_FALSE(data.TakeJobNumber(999, "77", job, status));
  EXPECT_EQ(status, "");
}

// The row a selection found is read again under its record lock: one that
// another server took or changed meanwhile so that it no longer matches is
// passed over for the next match.
TEST_P(JobSelection, ARowChangedBetweenTheQueryAndItsLockIsNotTaken) {
  auto& data = Start();
  Waiting(20, "priority = '1'");
  Waiting(21, "priority = '1'");
  Waiting(22, "priority = '1'");
  struct Case {
    int Found;           // changed when the selection finds it
    const char* Change;  // as the other server leaves it
    int Taken;
  } cases[] = {
      {20, "status = 'I', tranID = '88'", 21},  // taken by another
      {22, "priority = '2'", 0},                // no longer urgent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Change);
    bool changed = false;
    data.SelectionFoundHook = [&](int64_t job) {
      if (job != c.Found || changed) return;
      changed = true;
      Exec("UPDATE SM6JOBS SET " + std::string(c.Change) + " WHERE job = " + std::to_string(job));
    };
    EXPECT_EQ(Any("77", 1), c.Taken);
    EXPECT_TRUE(changed);
    data.SelectionFoundHook = nullptr;
  }
  EXPECT_EQ(Job(20, "status || tranID"), "I88");
  EXPECT_EQ(Job(22, "status || priority"), "W2");
}

// The jobs table keeps six characters of a transcriptionist's ID; an
// eight-digit transcriptionist finds his own jobs by that form.
TEST_P(JobSelection, ATranscriptionistWithALongIdGetsHisOwnJobsBack) {
  auto& data = Start();
  Waiting(20);
  Waiting(21);
  Waiting(22, "status = 'U', tranID = '123499'");  // another's, not his
  const std::string id = "12345678";
  EXPECT_EQ(Any(id), 20);
  EXPECT_EQ(Any(id), 21);
  EXPECT_EQ(data.CountInProgress(id), 2);
  // His own decisions from the telephone are his to write.
  const std::tm start = test::HoursAgo(0);
  EXPECT_EQ(data.SetJobStatus(20, id, "S", false, start, false, true),
            TDataModule1::TStatusWrite::Written);
  EXPECT_EQ(data.SetJobStatus(21, id, "U", false, start, false, true),
            TDataModule1::TStatusWrite::Written);
  EXPECT_EQ(Job(20, "status || tranID"), "S123456");

  JobRec job;
  int partition = 0, worktype = 0;
  EXPECT_EQ(data.GetUnsignedJob(id, job), 21);
  EXPECT_EQ(data.GetSavedJob(id, partition, {}, job, 0, worktype), 20);
  EXPECT_EQ(data.GetUnsignedJob("1234", job), 0);
  EXPECT_EQ(Job(22, "status"), "U");
}

// A telephone session's decision is written only while the job is still
// its own, or back in the queue untaken.
TEST_P(JobSelection, ASessionsStatusWriteIsRefusedOnceTheJobMovedOn) {
  auto& data = Start();
  struct Case {
    const char* Row;  // the row when the decision comes
    TDataModule1::TStatusWrite Result;
    const char* After;
  } cases[] = {
      {"status = 'I', tranID = '77'", TDataModule1::TStatusWrite::Written, "T77"},
      {"status = 'W', tranID = '88'", TDataModule1::TStatusWrite::Written, "T77"},
      {"status = 'I', tranID = '88'", TDataModule1::TStatusWrite::TakenElsewhere, "I88"},
      {"status = 'U', tranID = '88'", TDataModule1::TStatusWrite::TakenElsewhere, "U88"},
      {"status = 'S', tranID = '88'", TDataModule1::TStatusWrite::TakenElsewhere, "S88"},
      {"status = 'T', tranID = '88'", TDataModule1::TStatusWrite::TakenElsewhere, "T88"},
      {"status = 'X', tranID = '77'", TDataModule1::TStatusWrite::TakenElsewhere, "X77"},
      {"status = 'C', tranID = ''", TDataModule1::TStatusWrite::TakenElsewhere, "C"},
  };
  int number = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Row);
    Waiting(++number, c.Row);
    const std::string notes = Notes(number);
    EXPECT_EQ(data.SetJobStatus(number, "77", "T", false, test::HoursAgo(0), false, true),
              c.Result);
    EXPECT_EQ(Job(number, "status || tranID"), c.After);
    if (c.Result != TDataModule1::TStatusWrite::Written) {
      EXPECT_EQ(Notes(number), notes);
    }
  }
  EXPECT_NE(WarningLog().find("SetJobStatus - TranID: 77 Job #103 not set to \"T\": the job is I "
                              "for TranID 88"),
            std::string::npos);
  // A write not from a session (a remote return, a tool) is not checked;
  // a job that is gone is a failure.
  EXPECT_EQ(data.SetJobStatus(103, "77", "T", true, test::HoursAgo(0), false),
            TDataModule1::TStatusWrite::Written);
  EXPECT_EQ(data.SetJobStatus(999, "77", "T", false, test::HoursAgo(0), false, true),
            TDataModule1::TStatusWrite::Failed);
}

// A keyed job that turns out unplayable goes back to what it was; one
// transcribed before keeps its transcription's times and is not counted
// again.
TEST_P(JobSelection, AGivenBackJobKeepsWhatItWas) {
  auto& data = Start();
  Waiting(90,
          "status = 'T', tranID = '55', t_end_dt = '2026-01-02', t_end_tm = '10:00:00', "
          "turntime = 3.5");
  const std::string times = "t_end_dt || '|' || t_end_tm || '|' || turntime";
  const std::string before = Job(90, times);
  const auto counted = Counters().TranJobs;
  JobRec job;
  std::string status;
  ASSERT_TRUE(data.TakeJobNumber(90, "77", job, status));
  data.GiveBackJob(90, "77", status, "TranID: 77: Could not load J90.wav, given back as T");
  EXPECT_EQ(Job(90, "status"), "T");
  EXPECT_EQ(Job(90, times), before);
  EXPECT_EQ(Counters().TranJobs, counted);
  EXPECT_NE(Notes(90).find("given back as T"), std::string::npos) << Notes(90);

  // A job that is no longer there is an error line, nothing else.
  data.GiveBackJob(999, "77", "W", "gone");
  EXPECT_NE(ErrorLog().find("GiveBackJob: Unable to Find Job #999"), std::string::npos);
}

SOLMERAD_ON_BOTH_ENGINES(JobSelection);

}  // namespace
}  // namespace sm
