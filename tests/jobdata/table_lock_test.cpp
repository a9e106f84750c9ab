// Locks between processes and threads: an edit locks its record, not the
// database, so one thread can edit rows of two tables at once; a record held
// by another thread or process makes an edit wait, once a second up to the
// limit; a post waits for the database's write lock the same way; readers
// never block the server's writes and never see half a row; two editors of
// one record never lose each other's updates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/process.h"
#include "table_test_support.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ShellQuote;
using test::Sqlite;
using test::TableTest;
using test::WaitUntil;

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(no error)";
}

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

class Locks : public TableTest {
 protected:
  void AddJob(Jobs_Table& jobs, int job) {
    jobs.AppendRec();
    jobs.SetInteger("job", job);
    jobs.SetInteger("length", 0);
    jobs.PostRec();
  }

  // The sqlite3 tool takes the database's write lock, says so through a
  // marker file, and keeps it for the given time.
  std::unique_ptr<ChildProcess> HoldWriteLock(double seconds) {
    const std::filesystem::path marker = Dir / "locked";
    std::filesystem::remove(marker);
    const std::string script = "BEGIN IMMEDIATE;\nUPDATE SM6JOBS SET dept = 'OUT';\n.shell touch " +
                               marker.string() + "\n.shell sleep " + std::to_string(seconds) +
                               "\nCOMMIT;\n";
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        "printf %s " + ShellQuote(script) + " | sqlite3 -batch " + ShellQuote(DbFile().string())});
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }, 10s));
    return child;
  }

  // Another server process edits the job and keeps its record lock for the
  // given time, then posts dept = OUT.
  std::unique_ptr<ChildProcess> HoldRecord(int job, double seconds) {
    const std::filesystem::path marker = Dir / "holding";
    std::filesystem::remove(marker);
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{LOCK_HOLDER, "hold", DbFile().string(), std::to_string(job),
                                 std::to_string(seconds), marker.string()},
        (Dir / "holder.txt").string());
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }, 10s))
        << test::ReadAll(Dir / "holder.txt");
    return child;
  }
};

TEST_F(Locks, NestedEditsOfTwoTablesInOneThreadCompleteAtOnce) {
  // A short limit: were the first edit to block the others, they would fail
  // after three seconds instead of waiting a minute.
  Jobs_Table jobs(Log, 2);
  jobs.Setup(Engine);
  Jobs_Table otherJobs(Log, 2);
  otherJobs.Setup(Engine);
  System_Table system(Log, 2);
  system.Setup(Engine);
  Patients_Table patients(Log, 2);
  patients.Setup(Engine);
  AddJob(jobs, 1);
  AddJob(jobs, 2);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(jobs.FindKey({1}));
  jobs.Edit();
  jobs.SetText("status", "T");
  {
    // The job operations write the counters and a patient row meanwhile.
    system.AppendRec();
    system.SetInteger("LastJob", 1);
    system.PostRec();
    system.Edit();
    system.SetInteger("DictJobs", 5);
    {
      patients.AppendRec();
      patients.SetText("Partition", "1");
      patients.SetText("OrderNo", "ORD1");
      patients.PostRec();
      ASSERT_TRUE(otherJobs.FindKey({2}));
      otherJobs.Edit();  // another row of the same table
      otherJobs.SetText("status", "W");
      otherJobs.PostRec();
    }
    system.PostRec();
  }
  jobs.PostRec();
  EXPECT_LT(Since(start), 1s);
  EXPECT_EQ(Sqlite(DbFile(), "SELECT group_concat(job || status, ' ') FROM SM6JOBS"), "1T 2W");
  EXPECT_EQ(Sqlite(DbFile(), "SELECT LastJob, DictJobs FROM SM6SYSTEM"), "1|5");
  EXPECT_EQ(Sqlite(DbFile(), "SELECT OrderNo FROM SM6MP"), "ORD1");

  // The same row through a second object of the same thread can never be
  // given back while this thread waits: it is refused at once.
  ASSERT_TRUE(jobs.FindKey({1}));
  jobs.Edit();
  ASSERT_TRUE(otherJobs.FindKey({1}));
  const auto refused = std::chrono::steady_clock::now();
  EXPECT_EQ(MessageOf([&] { otherJobs.Edit(); }),
            "RLock: Unable to lock record for table: SM6JOBS, this thread edits it through "
            "another table object. Key=1");
  EXPECT_LT(Since(refused), 1s);
  EXPECT_EQ(otherJobs.State(), TTableState::Browse);
  jobs.Cancel();
  otherJobs.Edit();  // given back by the cancel
  otherJobs.Cancel();
}

TEST_F(Locks, SecondThreadWaitsForTheRecordAndSeesTheFirstPost) {
  Jobs_Table first(Log, 5);
  first.Setup(Engine);
  AddJob(first, 1);
  AddJob(first, 2);
  ASSERT_TRUE(first.FindKey({1}));
  first.Edit();
  first.SetText("status", "I");

  std::atomic<bool> posted{false};
  std::atomic<bool> edited{false};
  bool sawPost = false;
  std::string statusSeen;
  std::thread second([&] {
    Jobs_Table jobs(Log, 5);
    jobs.Setup(Engine);
    // Another row is free at once.
    ASSERT_TRUE(jobs.FindKey({2}));
    jobs.Edit();
    jobs.Cancel();
    ASSERT_TRUE(jobs.FindKey({1}));
    jobs.Edit();
    sawPost = posted.load();
    edited = true;
    statusSeen = jobs.AsText("status");
    jobs.SetText("tranID", "TX");
    jobs.PostRec();
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(edited.load()) << "the second edit did not wait";
  posted = true;
  first.PostRec();
  second.join();
  EXPECT_TRUE(sawPost);
  EXPECT_EQ(statusSeen, "I");  // read again under the lock
  EXPECT_EQ(Sqlite(DbFile(), "SELECT status, tranID FROM SM6JOBS WHERE job = 1"), "I|TX");
}

TEST_F(Locks, TwoTableObjectsOnTwoThreadsLoseNoUpdate) {
  {
    Jobs_Table jobs(Log);
    jobs.Setup(Engine);
    AddJob(jobs, 1);
  }
  constexpr int kRounds = 100;
  auto worker = [&] {
    Jobs_Table jobs(Log, 5);
    jobs.Setup(Engine);
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(jobs.FindKey({1}));
      jobs.Edit();
      jobs.SetInteger("length", jobs.AsInteger("length") + 1);
      jobs.PostRec();
    }
  };
  std::thread a(worker);
  std::thread b(worker);
  a.join();
  b.join();
  EXPECT_EQ(Sqlite(DbFile(), "SELECT length FROM SM6JOBS"), std::to_string(2 * kRounds));
}

TEST_F(Locks, TwoProcessesLoseNoUpdate) {
  Jobs_Table jobs(Log, 5);
  jobs.Setup(Engine);
  AddJob(jobs, 1);
  constexpr int kRounds = 60;
  ChildProcess other({LOCK_HOLDER, "count", DbFile().string(), "1", std::to_string(kRounds)},
                     (Dir / "count.txt").string());
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(jobs.FindKey({1}));
    jobs.Edit();
    const int64_t length = jobs.AsInteger("length");
    std::this_thread::sleep_for(1ms);  // the other process reads meanwhile
    jobs.SetInteger("length", length + 1);
    jobs.PostRec();
  }
  ASSERT_EQ(other.Wait(60s), 0) << test::ReadAll(Dir / "count.txt");
  EXPECT_EQ(Sqlite(DbFile(), "SELECT length FROM SM6JOBS"), std::to_string(2 * kRounds));
}

TEST_F(Locks, EditWaitsForAnotherProcessAndGivesUpAfterTheLimit) {
  Jobs_Table jobs(Log, 2);
  jobs.Setup(Engine);
  AddJob(jobs, 4711);
  AddJob(jobs, 4712);

  // Released after about 1.5 seconds: the edit waits and succeeds.
  {
    auto holder = HoldRecord(4711, 1.5);
    // Only that record waits: another row is edited and posted at once.
    ASSERT_TRUE(jobs.FindKey({4712}));
    auto start = std::chrono::steady_clock::now();
    jobs.Edit();
    jobs.SetText("status", "W");
    jobs.PostRec();
    EXPECT_LT(Since(start), 1s);

    ASSERT_TRUE(jobs.FindKey({4711}));
    start = std::chrono::steady_clock::now();
    jobs.Edit();
    EXPECT_GE(Since(start), 1s);
    EXPECT_EQ(jobs.AsText("dept"), "OUT");  // read again under the lock
    jobs.SetText("status", "I");
    jobs.PostRec();
    EXPECT_EQ(holder->Wait(10s), 0);
  }
  EXPECT_EQ(Sqlite(DbFile(), "SELECT status, dept FROM SM6JOBS WHERE job = 4711"), "I|OUT");

  // Held past the limit: attempts at 0, 1, 2 and 3 seconds, then the error.
  {
    auto holder = HoldRecord(4711, 8);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([&] { jobs.Edit(); }),
              "RLock: Unable to lock record for table: SM6JOBS after 2 seconds. Key=4711");
    EXPECT_GE(Since(start), 3s);
    EXPECT_LT(Since(start), 6s);
    EXPECT_EQ(jobs.State(), TTableState::Browse);
    EXPECT_EQ(jobs.LockedRow(), 0);
    // A holder that dies gives its record back at once.
    holder->Signal(SIGKILL);
    EXPECT_NE(holder->Wait(10s), 0);
    const auto after = std::chrono::steady_clock::now();
    jobs.Edit();
    EXPECT_LT(Since(after), 1s);
    jobs.Cancel();
  }
}

TEST_F(Locks, PostWaitsForTheDatabaseWriteLockAndGivesUpAfterTheLimit) {
  Jobs_Table jobs(Log, 2);
  jobs.Setup(Engine);
  AddJob(jobs, 4711);

  // Released after about 1.5 seconds: the edit does not wait (it takes no
  // database lock), the post does and then succeeds.
  {
    auto holder = HoldWriteLock(1.5);
    ASSERT_TRUE(jobs.FindKey({4711}));
    auto start = std::chrono::steady_clock::now();
    jobs.Edit();
    EXPECT_LT(Since(start), 1s);
    jobs.SetText("status", "I");
    start = std::chrono::steady_clock::now();
    jobs.PostRec();
    EXPECT_GE(Since(start), 1s);
    EXPECT_EQ(holder->Wait(10s), 0);
  }
  EXPECT_EQ(Sqlite(DbFile(), "SELECT status, dept FROM SM6JOBS"), "I|OUT");

  // Held past the limit: the post, a new record's post and a delete give up
  // after attempts at 0, 1, 2 and 3 seconds; each gives its record back.
  Jobs_Table other(Log, 2);
  other.Setup(Engine);
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* message;
  } cases[] = {
      {"post",
       [&] {
         ASSERT_TRUE(jobs.FindKey({4711}));
         jobs.Edit();
         jobs.SetText("status", "T");
         jobs.PostRec();
       },
       "Unable to do Post for table: SM6JOBS after 2 seconds"},
      {"append",
       [&] {
         jobs.AppendRec();
         jobs.SetInteger("job", 4712);
         jobs.PostRec();
       },
       "Unable to do Append for table: SM6JOBS after 2 seconds"},
      {"delete",
       [&] {
         ASSERT_TRUE(jobs.FindKey({4711}));
         jobs.DeleteRec();
       },
       "Unable to do Delete for table: SM6JOBS after 2 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = HoldWriteLock(4.5);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf(c.action), c.message);
    EXPECT_GE(Since(start), 3s);
    EXPECT_LT(Since(start), 6s);
    EXPECT_EQ(jobs.State(), TTableState::Browse);
    EXPECT_EQ(jobs.LockedRow(), 0);
    ASSERT_TRUE(other.FindKey({4711}));
    other.Edit();  // the record is free
    other.Cancel();
    EXPECT_EQ(holder->Wait(10s), 0);
  }
  EXPECT_EQ(Sqlite(DbFile(), "SELECT group_concat(job || status) FROM SM6JOBS"), "4711I");
}

TEST_F(Locks, ReadersNeverBlockWritesNorSeeHalfARow) {
  Channels_Table channels(Log, 2);
  channels.Setup(Engine);
  for (int chan = 0; chan < 4; ++chan) {
    channels.AppendRec();
    channels.SetInteger("Chan", chan);
    channels.SetText("Text", "0");
    channels.SetText("Caller", "0");
    channels.SetInteger("Answered", 0);
    channels.PostRec();
  }
  // One reader polls the table as a monitoring tool does (with a busy
  // time-out, as such tools set); another keeps a read transaction open
  // for longer than the writes go on, so a write that waited for it would
  // take seconds, far beyond any fsync on a loaded machine.
  const std::filesystem::path polled = Dir / "polled.txt";
  const std::string db = ShellQuote(DbFile().string());
  ChildProcess poller({"/bin/sh", "-c",
                       "for i in $(seq 150); do sqlite3 -batch -cmd '.timeout 5000' " + db +
                           " 'SELECT Chan, Text, Caller, Answered FROM SM6CHAN'; done"},
                      polled.string());
  ChildProcess longReader(
      {"/bin/sh", "-c",
       "printf 'BEGIN;\\nSELECT count(*) FROM SM6CHAN;\\n.shell sleep 4\\nCOMMIT;\\n' | sqlite3 " +
           db},
      (Dir / "long.txt").string());

  auto slowest = 0ms;
  int writes = 0;
  for (const auto end = std::chrono::steady_clock::now() + 3s;
       std::chrono::steady_clock::now() < end; ++writes) {
    const std::string n = std::to_string(writes + 1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(channels.FindKey({writes % 4}));
    channels.Edit();
    channels.SetText("Text", n);
    channels.SetText("Caller", n);
    channels.SetInteger("Answered", writes + 1);
    channels.PostRec();
    slowest = std::max(slowest, Since(start));
  }
  EXPECT_EQ(longReader.Wait(10s), 0);
  ASSERT_EQ(poller.Wait(60s), 0);
  EXPECT_GT(writes, 20);
  EXPECT_LT(slowest, 2s) << "a write waited for a reader";

  std::ifstream in(polled);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string chan, text, caller, answered;
    std::getline(fields, chan, '|');
    std::getline(fields, text, '|');
    std::getline(fields, caller, '|');
    std::getline(fields, answered, '|');
    EXPECT_EQ(text, caller) << line;
    EXPECT_EQ(text, answered) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 150 * 4);
}

}  // namespace
}  // namespace sm
