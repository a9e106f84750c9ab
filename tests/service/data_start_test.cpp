// Start-up of the data module on a real installation folder and database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

#include "service/data_module.h"
#include "support/database.h"
#include "support/files.h"
#include "support/installation.h"
#include "support/killed_write.h"
#include "support/temp_dir.h"
#include "util/durable_file.h"

namespace sm {
namespace {

using test::ReadAll;
using test::WriteAll;

using test::DbRow;

class DataStartTest : public ::testing::Test {
 protected:
  DataStartTest() { test::CopyDemoConfiguration(Dir.Path()); }
  test::TempDir Dir;
  std::filesystem::path Db() const { return Dir / "DB/SM6.db"; }
  std::string GeneralLog() { return ReadAll(Dir / "Logs/Solmerad.log"); }
  std::string ErrorLog() { return ReadAll(Dir / "Logs/Solmerad.Err"); }

  // Starts once to create the tables, then lets the test edit them.
  void CreateTables() {
    TDataModule1 data(Dir.Path());
    ASSERT_TRUE(data.DataStart());
  }
};

// An SM6.INI naming a table server, saved as UTF-16 by an editor: read as
// nothing it would start the server on the embedded file, splitting the
// job store. The start is refused with the reason.
TEST_F(DataStartTest, AnIniThatCannotBeReadStopsTheStart) {
  const std::string ini = ReadAll(Dir / "DB/SM6.INI") + "\r\n[TableServer]\r\nHOST=127.0.0.1\r\n";
  std::string wide = "\xFF\xFE";
  for (const char c : ini) wide += std::string{c, '\0'};
  WriteAll(Dir / "DB/SM6.INI", wide);
  TDataModule1 data(Dir.Path());
  EXPECT_FALSE(data.DataStart());
  EXPECT_NE(ErrorLog().find("SM6.INI is saved as UTF-16"), std::string::npos) << ErrorLog();
  EXPECT_FALSE(std::filesystem::exists(Db()));
}

TEST_F(DataStartTest, FreshInstallationGetsTreeTablesAndStatusRow) {
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.Started());
  ASSERT_TRUE(data.DataStart()) << ErrorLog();
  for (const char* folder : {"Current", "Jobs", "Prompts", "Logs", "Archive", "Changes", "Authors",
                             "Public/Requests", "Public/Returns", "Public/AuthorImport/Done",
                             "Public/WorktypeImport/Done", "Public/Shared", "InComplete", "Backup"})
    EXPECT_TRUE(std::filesystem::is_directory(Dir / folder)) << folder;
  EXPECT_EQ(
      DbRow(Db(), "select count(*) from sqlite_master where type='table' and name like 'SM6%'"),
      "6");
  data.SetChannelCount(4);
  ASSERT_TRUE(data.UpdateSystemStatus());
  EXPECT_EQ(DbRow(Db(), "select substr(Status,1,10) from SM6SYSTEM"), "Running @ ");
  EXPECT_EQ(DbRow(Db(), "select Channels from SM6SYSTEM"), "4");
  EXPECT_EQ(DbRow(Db(), "select LastJob from SM6SYSTEM"), "1100");
  data.SetSystemStatus("Halted");
  EXPECT_EQ(DbRow(Db(), "select substr(Status,1,9) from SM6SYSTEM"), "Halted @ ");
  // The configuration is shared for slaves and the command table is loaded.
  EXPECT_TRUE(std::filesystem::exists(Dir / "Public/Shared/Solm.XML"));
  EXPECT_FALSE(data.SharedCommandTableText().empty());
  EXPECT_EQ(data.ConfiguredChannelCount(), 4);
}

// A slave may be reading the shared copy while the master reloads: the copy
// is replaced by a new file, never rewritten in place, and a failed copy
// leaves the old one and is logged.
TEST_F(DataStartTest, SharedCopyForSlavesIsReplacedNotRewritten) {
  WriteAll(Dir / "Public/Shared/Solm.XML", "stale copy");
  // A reader that has the old file open sees it through this second name.
  std::filesystem::create_hard_link(Dir / "Public/Shared/Solm.XML", Dir / "Public/reading.XML");
  {
    TDataModule1 data(Dir.Path());
    ASSERT_TRUE(data.DataStart()) << ErrorLog();
  }
  EXPECT_EQ(ReadAll(Dir / "Public/Shared/Solm.XML"), ReadAll(Dir / "DB/SM6.XML"));
  EXPECT_EQ(ReadAll(Dir / "Public/reading.XML"), "stale copy");

  WriteAll(Dir / "Public/Shared/Solm.XML", "stale again");
  TDurableFaultScope fault([](TDurableStep step, const std::filesystem::path& file) {
    return step == TDurableStep::Sync && file.filename().string().rfind("Solm.XML", 0) == 0 ? ENOSPC
                                                                                            : 0;
  });
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart()) << ErrorLog();
  EXPECT_EQ(ReadAll(Dir / "Public/Shared/Solm.XML"), "stale again");
  EXPECT_NE(GeneralLog().find("UpdateSystemInfo: Unable to sync "), std::string::npos);
}

TEST_F(DataStartTest, JobNumberIsRaisedOverEverythingFound) {
  CreateTables();
  DbRow(Db(), "update SM6SYSTEM set LastJob = 2500");
  {
    TDataModule1 data(Dir.Path());
    ASSERT_TRUE(data.DataStart());
    EXPECT_NE(GeneralLog().find("DataStart: Increased Job Number to2600"), std::string::npos);
  }
  WriteAll(Dir / "Jobs/J3000.wav", "");
  {
    TDataModule1 data(Dir.Path());
    ASSERT_TRUE(data.DataStart());
    EXPECT_NE(ErrorLog().find("ERROR: DataStart: Last Job  <  Last Job - Jobs Dir"),
              std::string::npos);
    EXPECT_NE(GeneralLog().find("DataStart: Increased Job Number to3100"), std::string::npos);
  }
  DbRow(Db(), "insert into SM6JOBS (job, status) values (5000, 'W')");
  {
    TDataModule1 data(Dir.Path());
    ASSERT_TRUE(data.DataStart());
    EXPECT_NE(ErrorLog().find("ERROR: DataStart: Last Job System Table < Last Job DB"),
              std::string::npos);
    EXPECT_NE(GeneralLog().find("to5100"), std::string::npos);
  }
}

TEST_F(DataStartTest, NonsenseInTheSystemRowIsReadAsZero) {
  CreateTables();
  for (const char* value : {"'abc'", "-40"}) {
    DbRow(Db(), std::string("update SM6SYSTEM set LastJob = ") + value);
    TDataModule1 data(Dir.Path());
    ASSERT_TRUE(data.DataStart());
    EXPECT_NE(GeneralLog().find("DataStart: Last Job - System Table:0"), std::string::npos);
  }
  EXPECT_NE(ReadAll(Dir / "Logs/Warning.log").find("LastJob"), std::string::npos);
}

TEST_F(DataStartTest, InProgressJobsBecomeUnfinished) {
  CreateTables();
  DbRow(Db(), "insert into SM6JOBS (job, status, tranID) values (1201, 'I', 'T7')");
  DbRow(Db(), "insert into SM6JOBS (job, status) values (1202, 'W')");
  // On a server of its own every job in progress is its own, whatever
  // name the row was taken under (the computer may have been renamed).
  DbRow(Db(), "insert into SM6JOBS (job, status, Server) values (1203, 'I', 'oldname')");
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  data.ResetJobStatus();
  EXPECT_EQ(DbRow(Db(), "select status from SM6JOBS where job = 1201"), "U");
  EXPECT_EQ(DbRow(Db(), "select status from SM6JOBS where job = 1202"), "W");
  EXPECT_EQ(DbRow(Db(), "select status from SM6JOBS where job = 1203"), "U");
  EXPECT_NE(DbRow(Db(), "select m1 from SM6JOBS where job = 1201")
                .find("Server: Reset Job In Progress :1201 Set Status to: U"),
            std::string::npos);
  EXPECT_NE(ReadAll(Dir / "Logs/Warning.log")
                .find("ResetJobStatus: Found In Progress Job# 1201 TranID =[T7]"),
            std::string::npos);
}

TEST_F(DataStartTest, BrokenConfigurationOrCommandTableFailsTheStart) {
  struct Case {
    const char* file;
    const char* text;
    const char* error;
  } cases[] = {
      {"DB/SM6.XML", "<SOLMERAD><PORTS></PORTS></SOLMERAD>", "Unable to load Solmerad.XML:"},
      {"DB/FuncXref.xml", "<NOTCOMMANDS></NOTCOMMANDS>", "Verify FuncXref Failed:"},
  };
  for (const auto& c : cases) {
    test::CopyDemoConfiguration(Dir.Path());
    WriteAll(Dir / c.file, c.text);
    TDataModule1 data(Dir.Path());
    EXPECT_FALSE(data.DataStart()) << c.file;
    EXPECT_NE(ErrorLog().find(c.error), std::string::npos) << c.error;
  }
}

TEST_F(DataStartTest, ShortDiskIsReportedAndFlagged) {
  TDataModule1 data(Dir.Path());
  data.FreeSpaceQuery = [](const std::filesystem::path&) { return uint64_t{999} * 1024 * 1024; };
  ASSERT_TRUE(data.DataStart());
  EXPECT_TRUE(data.OutOfDisk());
  EXPECT_NE(ErrorLog().find("Out of Disk Space - Available: 999 MB + Required:1000 MB"),
            std::string::npos);
}

// A kill during a durable write leaves its temporary file: the next start
// removes those of writers that are gone in the folders only this server
// writes, and leaves every other folder and every other file alone.
TEST_F(DataStartTest, TemporariesOfWritesCutShortAreSweptFromTheServersOwnFolders) {
  CreateTables();
  struct TLeft {
    std::string Target;
    bool Swept;
    std::filesystem::path Temporary = {};
  } left[] = {
      {"Current/J1000.wav", true},    {"Changes/1000.chg", true},
      {"InComplete/C0.vox", true},    {"Jobs/J1001.wav", true},
      {"Archive/J1002.wav", true},    {"Public/Export/J1003.wav", false},
      {"Public/CSV/1003.csv", false},
  };
  for (TLeft& l : left) {
    std::filesystem::create_directories((Dir / l.Target).parent_path());
    l.Temporary = test::KilledWrite(Dir / l.Target);
    ASSERT_FALSE(l.Temporary.empty()) << l.Target;
  }
  // A writer that is still running (process 1 always is), and names that
  // only look like temporaries.
  const char* kept[] = {"Current/J1004.wav.1-3.tempfile", "Current/notes.tempfile",
                        "Changes/1005.chg.x1-2.tempfile", "Current/J1006.wav.-2.tempfile"};
  for (const char* name : kept) WriteAll(Dir / name, "kept");
  std::filesystem::create_directories(Dir / "Jobs/J1007.wav.99999999-1.tempfile");

  CreateTables();
  for (const TLeft& l : left) {
    EXPECT_NE(std::filesystem::exists(l.Temporary), l.Swept) << l.Temporary;
    EXPECT_EQ(GeneralLog().find("temporary file of a write cut short: " + l.Temporary.string()) !=
                  std::string::npos,
              l.Swept)
        << l.Temporary;
  }
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(Dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(Dir / "Jobs/J1007.wav.99999999-1.tempfile"));
}

TEST_F(DataStartTest, SecondServerOnTheSameInstallationDoesNotStart) {
  TDataModule1 first(Dir.Path());
  ASSERT_TRUE(first.DataStart());
  TDataModule1 second(Dir.Path());
  EXPECT_FALSE(second.DataStart());
  EXPECT_NE(ErrorLog().find("Installation in use by another server"), std::string::npos);
}

TEST_F(DataStartTest, ReloadsOnRefCountAndCommandTableChanges) {
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  auto loads = [&] {
    const std::string log = GeneralLog();
    size_t n = 0;
    for (size_t at = log.find("Loading Solmerad.XML"); at != std::string::npos;
         at = log.find("Loading Solmerad.XML", at + 1))
      ++n;
    return n;
  };
  data.UpdateSystemStatus();     // creates the row
  data.CheckForSystemUpdates();  // the first check always reloads
  const size_t before = loads();
  data.CheckForSystemUpdates();
  EXPECT_EQ(loads(), before);
  DbRow(Db(), "update SM6SYSTEM set RefCount = coalesce(RefCount, 0) + 1");
  data.CheckForSystemUpdates();
  EXPECT_EQ(loads(), before + 1);

  const std::string good = data.SharedCommandTableText();
  const auto touch = [&](const std::string& text) {
    WriteAll(Dir / "DB/FuncXref.xml", text);
    std::filesystem::last_write_time(
        Dir / "DB/FuncXref.xml",
        std::filesystem::last_write_time(Dir / "DB/FuncXref.xml") + std::chrono::seconds(5));
  };
  touch("<COMMANDS><NOMATRIX/></COMMANDS>");
  data.CheckForSystemUpdates();
  EXPECT_NE(GeneralLog().find("ReLoading:" + (Dir / "DB/FuncXref.xml").string()),
            std::string::npos);
  EXPECT_NE(ErrorLog().find("Unable to Load FuncXref:"), std::string::npos);
  EXPECT_EQ(data.SharedCommandTableText(), good);
}

TEST_F(DataStartTest, ChannelRowWrittenOnlyWhenItsStatusChanged) {
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  {
    std::lock_guard guard(data.Locks.ChannelLock);
    auto& board = data.Shared.Board[2];
    board.StatusCode = 3;
    board.StatusText = "Idle";
    board.UpdateSeq = 1;
    board.AuthorID = "1234";
    board.Caller = "sip:doc@example";
  }
  data.UpdatePortsTable(2);
  EXPECT_EQ(
      DbRow(Db(), "select Text || '|' || AuthorID || '|' || Author from SM6CHAN where Chan = 2"),
      "Idle|1234|1234");
  {
    std::lock_guard guard(data.Locks.ChannelLock);
    data.Shared.Board[2].StatusText = "Changed without a new status";
  }
  data.UpdatePortsTable(2);
  EXPECT_EQ(DbRow(Db(), "select Text from SM6CHAN where Chan = 2"), "Idle");
  data.UpdatePortsTable(101);  // outside the board: ignored
  EXPECT_EQ(DbRow(Db(), "select count(*) from SM6CHAN"), "1");
}

TEST_F(DataStartTest, AnEarlierInstallationsRowsAreTakenOverNotDuplicated) {
  CreateTables();
  // Rows written before they named their server.
  DbRow(Db(), "update SM6SYSTEM set Server = NULL, LastJob = 2500");
  DbRow(Db(), "insert into SM6CHAN (Chan, Text) values (2, 'Old')");
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  EXPECT_NE(GeneralLog().find("DataStart: Increased Job Number to2600"), std::string::npos);
  data.SetChannelCount(4);
  {
    std::lock_guard guard(data.Locks.ChannelLock);
    data.Shared.Board[2].StatusText = "Idle";
    data.Shared.Board[2].UpdateSeq = 1;
  }
  data.UpdatePortsTable(2);
  const std::string server = data.ServerName();
  EXPECT_EQ(DbRow(Db(), "select count(*) || '|' || Server || '|' || Channels from SM6SYSTEM"),
            "1|" + server + "|4");
  EXPECT_EQ(DbRow(Db(), "select count(*) || '|' || Server || '|' || Text from SM6CHAN"),
            "1|" + server + "|Idle");
}

TEST_F(DataStartTest, SilenceTimeoutFollowsPartitionAndAuthor) {
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  EXPECT_EQ(data.SilenceTimeout(""), 5);  // no author found yet
  const int partitionSilence =
      data.WithConfig([](const TSystem& c) { return c.Partitions[1].Silence; });
  data.SetLastAuthor({1, 0});
  int expected = partitionSilence < 1 ? 5 : partitionSilence;
  while (expected > 60) expected /= 60;
  EXPECT_EQ(data.SilenceTimeout(""), expected);
  data.SetLastAuthor({1, 7});
  EXPECT_EQ(data.SilenceTimeout(""), 7);
  data.SetLastAuthor({1, 300});  // seconds above an hour's worth of minutes
  EXPECT_EQ(data.SilenceTimeout(""), 5);
}

}  // namespace
}  // namespace sm
