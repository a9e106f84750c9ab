// The status rows that monitoring tools read: values wider than their
// columns, and failures of the database while a row is written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "service/data_module.h"
#include "support/database.h"
#include "support/files.h"
#include "support/installation.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/date_time.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::ReadAll;

using test::DbRow;

class DataStatus : public ::testing::Test {
 protected:
  DataStatus() { test::CopyDemoConfiguration(Dir.Path()); }

  std::filesystem::path Db() const { return Dir / "DB/SM6.db"; }
  std::string ErrorLog() { return ReadAll(Dir / "Logs/Solmerad.Err"); }

  // A new status of channel 2 on the board, as SetStatus and the call flow
  // leave it.
  void Publish(TDataModule1& data, const std::string& authorId, int port, int status, int partNo) {
    std::lock_guard guard(data.Locks.ChannelLock);
    auto& board = data.Shared.Board[2];
    board.StatusText = "In call";
    board.AuthorID = authorId;
    board.Port = port;
    board.StatusCode = status;
    board.PartNo = partNo;
    ++board.UpdateSeq;
  }

  test::TempDir Dir;
};

TEST_F(DataStatus, NumbersWiderThanTheirColumnsAreWrittenEmpty) {
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  struct Case {
    const char* name;
    const char* authorId;
    int port;
    int status;
    int partNo;
    const char* row;  // Port|status|AuthorID|PartNo|Author|Text
  } cases[] = {
      {"six-digit author", "123456", 5, 3, 2, "5|3|123456|2|123456|In call"},
      {"eight-digit author", "12345678", 5, 3, 2, "5|3||2|12345678|In call"},
      {"seven-digit author", "1234567", 5, 3, 2, "5|3||2|1234567|In call"},
      {"author not a number", "12AB", 5, 3, 2, "5|3||2|12AB|In call"},
      {"port of three digits", "42", 999, 3, 2, "999|3|42|2|42|In call"},
      {"port of four digits", "42", 1000, 3, 2, "|3|42|2|42|In call"},
      {"status of four places", "42", 5, -999, 2, "5|-999|42|2|42|In call"},
      {"status of five places", "42", 5, -1000, 2, "5||42|2|42|In call"},
      {"partition of five digits", "42", 5, 3, 12345, "5|3|42||42|In call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(data, c.authorId, c.port, c.status, c.partNo);
    data.UpdatePortsTable(2);
    EXPECT_EQ(DbRow(Db(),
                    "select Port, status, AuthorID, PartNo, Author, Text from SM6CHAN "
                    "where Chan = 2"),
              c.row);
  }
  // Nothing was refused, so nothing reached the error log, and passes
  // without a new status write nothing.
  for (int pass = 0; pass < 3; ++pass) data.UpdatePortsTable(2);
  EXPECT_EQ(ErrorLog().find("UpdatePortsTable"), std::string::npos) << ErrorLog();

  // The System row likewise: a job number past LastJob's eight digits.
  {
    std::lock_guard guard(data.Locks.ChannelLock);
    data.Shared.JobNumber = 123456789;
  }
  ASSERT_TRUE(data.UpdateSystemStatus());
  EXPECT_EQ(DbRow(Db(), "select ifnull(LastJob, 'empty'), substr(Status, 1, 9) from SM6SYSTEM"),
            "empty|Running @");
  EXPECT_EQ(ErrorLog().find("UpdateSystemStatus"), std::string::npos) << ErrorLog();
}

TEST_F(DataStatus, RowLostToABusyDatabaseIsWrittenAtTheNextPass) {
  TDataModule1 data(Dir.Path());
  data.TableRetrySeconds = 0;
  ASSERT_TRUE(data.DataStart());
  // An outside tool holds the database's write lock for two seconds.
  const std::filesystem::path marker = Dir / "locked";
  const std::string script =
      "BEGIN IMMEDIATE;\nDELETE FROM SM6CHAN WHERE Chan = 99;\n.shell touch " + marker.string() +
      "\n.shell sleep 2\nCOMMIT;\n";
  test::ChildProcess holder(
      {"/bin/sh", "-c", "printf '%s' \"$0\" | sqlite3 -batch \"$1\"", script, Db().string()},
      (Dir / "holder.txt").string());
  ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(marker); }, 10s));

  Publish(data, "12345678", 5, 3, 2);
  data.UpdatePortsTable(2);
  EXPECT_NE(ErrorLog().find("UpdatePortsTable:Unable to do Append for table: SM6CHAN"),
            std::string::npos)
      << ErrorLog();
  EXPECT_EQ(DbRow(Db(), "select count(*) from SM6CHAN"), "0");
  ASSERT_EQ(holder.Wait(10s), 0) << ReadAll(Dir / "holder.txt");

  // No new status, but the row that was lost is written now.
  data.UpdatePortsTable(2);
  EXPECT_EQ(DbRow(Db(), "select AuthorID, Author from SM6CHAN where Chan = 2"), "|12345678");
}

// The status page's copy: the board as the channels left it, calls in
// progress with their duration, and the queues the process thread counts.
TEST_F(DataStatus, TheStatusPageCopyShowsCallsAndCountsTheQueues) {
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  data.SetStartTime();
  {
    std::lock_guard guard(data.Locks.ChannelLock);
    auto& board = data.Shared.Board[1];
    board.StatusText = "Recording";
    board.AuthorName = "Dr Demo";
    data.Shared.InCall[1] = 1;
    // Connected a minute ago.
    data.Shared.CallConnected[1] =
        std::chrono::duration_cast<std::chrono::seconds>(SystemClock::now().time_since_epoch())
            .count() -
        60;
    data.Shared.Board[2].StatusText = "Disabled";
    data.Shared.Board[3].StatusText = "Idle";
  }
  const std::tm today = LocalTime(SystemClock::now());
  const std::tm earlier = LocalTime(SystemClock::now() - 72h);
  {
    std::lock_guard guard(data.Locks.JobsLock);
    auto& jobs = data.Tables().JobsTable;
    struct Job {
      int job, partition;
      const char* status;
      const std::tm* ended;
    } rows[] = {{1001, 1, "W", nullptr}, {1002, 1, "W", nullptr},  {1003, 1, "I", nullptr},
                {1004, 1, "T", &today},  {1005, 1, "T", &earlier}, {1006, 2, "W", nullptr}};
    for (const Job& row : rows) {
      jobs.AppendRec();
      jobs.SetInteger("job", row.job);
      jobs.SetInteger("partno", row.partition);
      jobs.SetText("status", row.status);
      if (row.ended) jobs.SetDate("t_end_dt", *row.ended);
      jobs.PostRec();
    }
  }
  test::WriteAll(Dir / "Import/a.wav", "x");
  test::WriteAll(Dir / "Import/b.wav", "x");
  data.PublishQueueStatus();

  const TStatusSnapshot s = data.StatusSnapshot();
  EXPECT_EQ(s.Status, "Running");
  EXPECT_FALSE(s.Started.empty());
  ASSERT_EQ(s.Channels, 4);
  ASSERT_EQ(s.Board.size(), 4u);
  EXPECT_EQ(s.CallsInProgress, 1);
  EXPECT_EQ(s.Board[1].State, TChannelState::InCall);
  EXPECT_EQ(s.Board[1].Board.AuthorName, "Dr Demo");
  ASSERT_TRUE(s.Board[1].CallSeconds.has_value());
  EXPECT_GE(*s.Board[1].CallSeconds, 59);
  EXPECT_LE(*s.Board[1].CallSeconds, 75);
  EXPECT_EQ(s.Board[2].State, TChannelState::Disabled);
  EXPECT_EQ(s.Board[3].State, TChannelState::Idle);
  EXPECT_FALSE(s.Board[3].CallSeconds.has_value());

  ASSERT_TRUE(s.Queues.Counted);
  ASSERT_FALSE(s.Queues.Partitions.empty());
  const TPartitionQueue& general = s.Queues.Partitions.front();
  EXPECT_EQ(general.Partition, 1);
  EXPECT_EQ(general.Waiting, 2);
  EXPECT_EQ(general.InProgress, 1);
  EXPECT_EQ(general.DoneToday, 1) << "a job transcribed three days ago is not today's";
  bool importSeen = false;
  for (const TFolderBacklog& folder : s.Queues.Folders) {
    // The demo's other import folders are empty.
    if (folder.Kind != "import" || folder.Path != (Dir / "Import").string()) continue;
    importSeen = true;
    EXPECT_TRUE(folder.Available);
    EXPECT_EQ(folder.Files, 2);
  }
  EXPECT_TRUE(importSeen);
  EXPECT_TRUE(s.Queues.JobStoreFreeBytes.has_value());
}

}  // namespace
}  // namespace sm
