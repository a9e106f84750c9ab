// Voice servers whose tables live on a table server: two of them on one
// database draw job numbers that never meet and keep their own System rows
// and channel boards; a table server out of reach stops the start.
#include <gtest/gtest.h>

#include <set>

#include "service/job_numbers.h"
#include "service/job_table_support.h"
#include "util/durable_file.h"

namespace sm::test {
namespace {

class TableServerTest : public JobTableTest {
 protected:
  // A second installation on the same database.
  std::unique_ptr<TDataModule1> StartSecond() {
    CopyDemoConfiguration(SecondDir.Path());
    WriteAll(SecondDir / "DB/SM6.INI",
             ReadAll(SecondDir / "DB/SM6.INI") + "\r\n[TableServer]\r\nHOST=127.0.0.1\r\nPORT=" +
                 std::to_string(TableServer->Port) + "\r\nDATABASE=" + TableServer->Database +
                 "\r\nUSER=solmerad\r\nSSLMODE=disable\r\nSERVER_NAME=voice2\r\n");
    auto data = std::make_unique<TDataModule1>(SecondDir.Path());
    EXPECT_TRUE(data->DataStart()) << ReadAll(SecondDir / "Logs/Solmerad.Err");
    return data;
  }
  std::string Rows(const std::string& sql) {
    return TPostgresCluster::Shared()->Psql(TableServer->Database, sql);
  }
  TempDir SecondDir;
};

TEST_F(TableServerTest, TwoServersDrawNumbersThatNeverMeetAndKeepTheirOwnRows) {
  UseTableServer();
  EditFile(Dir / "DB/SM6.INI", "SSLMODE=disable\r\n", "SSLMODE=disable\r\nSERVER_NAME=voice1\r\n");
  std::filesystem::create_directories(Dir / "Jobs");
  WriteAll(Dir / "Jobs/J3000.wav", "");
  TDataModule1& first = Start();
  EXPECT_NE(ReadAll(Dir / "Logs/Solmerad.log").find("Table engine: PostgreSQL "),
            std::string::npos);
  // The second server knows no job, and still draws after the first's.
  const auto second = StartSecond();
  std::set<int> drawn;
  int previous = 0;
  for (int i = 0; i < 20; ++i) {
    const int n = DrawJobNumber(i % 2 == 0 ? first : *second);
    EXPECT_GT(n, 3100);
    EXPECT_GT(n, previous);
    EXPECT_TRUE(drawn.insert(n).second) << n;
    previous = n;
  }
  first.SetChannelCount(4);
  second->SetChannelCount(2);
  EXPECT_EQ(Rows("select server, channels from sm6system order by server"), "voice1|4\nvoice2|2");

  // A restarted server raises the counter only when it knows more.
  Data.reset();
  EXPECT_GT(DrawJobNumber(Start()), previous);
}

TEST_F(TableServerTest, AStartingServerGivesBackOnlyItsOwnJobsInProgress) {
  UseTableServer();
  EditFile(Dir / "DB/SM6.INI", "SSLMODE=disable\r\n", "SSLMODE=disable\r\nSERVER_NAME=voice1\r\n");
  TDataModule1& first = Start();
  const auto second = StartSecond();
  for (int number = 1; number <= 3; ++number) {
    JobRec job = DictatedJob(number);
    first.AddJob(job, false, false, "", false);
  }
  auto take = [](TDataModule1& data, const std::string& tranId) {
    int partition = 0, worktype = 0;
    JobRec job;
    return data.GetAJob(tranId, partition, false, {}, std::nullopt, job, 0, worktype);
  };
  const int mine = take(first, "91");
  const int theirs = take(*second, "92");
  ASSERT_GT(mine, 0);
  ASSERT_GT(theirs, 0);
  EXPECT_EQ(Job(mine, "Server"), "voice1");
  EXPECT_EQ(Job(theirs, "Server"), "voice2");
  // Taken before servers were told apart: nobody's, so given back.
  const int unclaimed = 6 - mine - theirs;
  Exec("UPDATE SM6JOBS SET status = 'I', tranID = '93' WHERE job = " + std::to_string(unclaimed));

  // The first server stops while its transcriptionist works and starts again.
  Data.reset();
  Start().ResetJobStatus();
  EXPECT_EQ(Job(mine, "status"), "U");
  EXPECT_EQ(Job(unclaimed, "status"), "U");
  EXPECT_EQ(Job(theirs, "status || tranID"), "I92") << "the other server's transcriptionist";
  EXPECT_EQ(Occurrences(WarningLog(), "ResetJobStatus: Found In Progress Job#"), 2);
}

TEST_F(TableServerTest, ATableServerOutOfReachStopsTheStartWithoutFallingBack) {
  // A port where nothing listens.
  WriteAll(Dir / "DB/SM6.INI", ReadAll(Dir / "DB/SM6.INI") +
                                   "\r\n[TableServer]\r\nHOST=127.0.0.1\r\nPORT=1\r\n"
                                   "DATABASE=jobs\r\nUSER=solmerad\r\nSSLMODE=disable\r\n");
  {
    TDataModule1 data(Dir.Path());
    EXPECT_FALSE(data.DataStart());
    EXPECT_NE(ErrorLog().find("Unable to open database postgresql://solmerad@127.0.0.1:1/jobs: "),
              std::string::npos)
        << ErrorLog();
    EXPECT_FALSE(std::filesystem::exists(Db()));
  }

  // The marker keeps the local file.
  WriteAll(Dir / "UseLocalDB", "");
  TDataModule1 local(Dir.Path());
  EXPECT_TRUE(local.DataStart()) << ErrorLog();
  EXPECT_TRUE(std::filesystem::exists(Db()));
}

}  // namespace
}  // namespace sm::test
