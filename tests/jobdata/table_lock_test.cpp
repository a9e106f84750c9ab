// Locks between processes and threads: an edit waits for another process's
// write transaction, once a second up to the limit; readers never block the
// server's writes and never see half a row; two table objects on two
// threads never lose each other's updates.
#include <gtest/gtest.h>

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

class Locks : public TableTest {
 protected:
  // The sqlite3 tool takes the write lock, says so through a marker file,
  // and keeps it for the given time.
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
};

TEST_F(Locks, EditWaitsForAnotherProcessAndGivesUpAfterTheLimit) {
  Jobs_Table jobs(Log, 2);
  jobs.Setup(Engine);
  jobs.AppendRec();
  jobs.SetInteger("job", 4711);
  jobs.PostRec();

  // Released after about 1.5 seconds: the edit waits and succeeds.
  {
    auto holder = HoldWriteLock(1.5);
    const auto start = std::chrono::steady_clock::now();
    jobs.Edit();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(jobs.AsText("dept"), "OUT");  // read again under the lock
    jobs.SetText("status", "I");
    jobs.PostRec();
    EXPECT_EQ(holder->Wait(10s), 0);
  }
  EXPECT_EQ(Sqlite(DbFile(), "SELECT status, dept FROM SM6JOBS"), "I|OUT");

  // Held past the limit: attempts at 0, 1, 2 and 3 seconds, then the error.
  auto holder = HoldWriteLock(8);
  const auto start = std::chrono::steady_clock::now();
  try {
    jobs.Edit();
    FAIL() << "edit succeeded";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "RLock: Unable to lock record for table: SM6JOBS after 2 seconds. Key=4711");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 6s);
  EXPECT_EQ(jobs.State(), TTableState::Browse);
  try {
    jobs.AppendRec();
    FAIL() << "append succeeded";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Unable to do Append for table: SM6JOBS after 2 seconds");
  }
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
  // One reader polls the table as a monitoring tool does; another keeps a
  // read transaction open for a while in between.
  const std::filesystem::path polled = Dir / "polled.txt";
  const std::string db = ShellQuote(DbFile().string());
  ChildProcess poller({"/bin/sh", "-c",
                       "for i in $(seq 150); do sqlite3 -batch " + db +
                           " 'SELECT Chan, Text, Caller, Answered FROM SM6CHAN'; done"},
                      polled.string());
  ChildProcess longReader(
      {"/bin/sh", "-c",
       "printf 'BEGIN;\\nSELECT count(*) FROM SM6CHAN;\\n.shell sleep 2\\nCOMMIT;\\n' | sqlite3 " +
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
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start));
  }
  EXPECT_EQ(longReader.Wait(10s), 0);
  ASSERT_EQ(poller.Wait(60s), 0);
  EXPECT_GT(writes, 20);
  EXPECT_LT(slowest, 500ms) << "a write waited for a reader";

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

TEST_F(Locks, TwoTableObjectsOnTwoThreadsLoseNoUpdate) {
  {
    Jobs_Table jobs(Log);
    jobs.Setup(Engine);
    jobs.AppendRec();
    jobs.SetInteger("job", 1);
    jobs.SetInteger("length", 0);
    jobs.PostRec();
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

}  // namespace
}  // namespace sm
