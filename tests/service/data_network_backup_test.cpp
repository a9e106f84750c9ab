// The daily copy of the installation on the backup share: the weekday's
// folder with the configuration, the authors table, the prompts, the
// programs and the reports; a share out of reach ends the run with one
// error, a subfolder out of reach skips only its own files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "service/job_table_support.h"
#include "util/date_time.h"
#include "util/system_info.h"

namespace sm {
namespace {

using test::DbRow;
using test::Occurrences;
using test::ReadAll;
using test::WriteAll;

class NetworkBackupTest : public test::JobTableTest {
 protected:
  // The backup on, to path (written as an administrator would, with a
  // trailing backslash), a folder beside the installation that is meant to
  // be there.
  void BackUpTo(const fs::path& path, bool on = true) {
    test::EditFile(Dir / "DB/SM6.INI", "NETWORK_BACKUP=0",
                   std::string("NETWORK_BACKUP=") + (on ? "1" : "0"));
    test::EditFile(Dir / "DB/SM6.INI", "NETWORK_BACKUP_PATH=",
                   "NETWORK_BACKUP_LOCAL=1\nNETWORK_BACKUP_PATH=" + path.string() + "\\");
    std::error_code ec;
    if (on) fs::create_directories(path, ec);
    Start();
    test::DbExec(Db(), "INSERT INTO SM6AUTHORS (ID, PartNo, Name) VALUES ('1234', 1, 'Dr Demo')");
  }
  fs::path Share() const { return Dir / "share"; }
  fs::path Day() const { return Share() / ("Backup_" + ComputerNameText()) / TodayName(); }
  std::string GeneralLog() { return ReadAll(Dir / "Logs/Solmerad.log"); }
  void Installed(const std::string& relative, const std::string& bytes) {
    fs::create_directories((Dir / relative).parent_path());
    WriteAll(Dir / relative, bytes);
  }
};

TEST_F(NetworkBackupTest, TheWeekdaysFolderHoldsTheInstallation) {
  BackUpTo(Share());
  Installed("Prompts/AUTHOR.mlw", "author prompt");
  Installed("Prompts/GOODBYE.mlw", "goodbye prompt");
  Installed("Prompts/readme.txt", "not a prompt");
  Installed("bin/solmerad", "the server");
  Installed("bin/libcodec.so", "a library");
  Installed("reports/daily.rsw", "a report");
  Installed("reports/smreports.txt", "the report list");
  Data->NetworkBackup();

  const fs::path day = Day();
  for (const char* name : {"SM6.XML", "FuncXref.xml", "SM6.INI"})
    EXPECT_EQ(ReadAll(day / "DB" / name), ReadAll(Dir / "DB" / name)) << name;
  EXPECT_EQ(DbRow(day / "DB/SM6AUTHORS_BACKUP.adt", "SELECT ID || '|' || Name FROM SM6AUTHORS"),
            "1234|Dr Demo");
  EXPECT_EQ(ReadAll(day / "PROMPTS/AUTHOR.mlw"), "author prompt");
  EXPECT_EQ(ReadAll(day / "PROMPTS/GOODBYE.mlw"), "goodbye prompt");
  EXPECT_FALSE(fs::exists(day / "PROMPTS/readme.txt"));
  EXPECT_EQ(ReadAll(day / "Bin/solmerad"), "the server");
  EXPECT_EQ(ReadAll(day / "Bin/libcodec.so"), "a library");
  EXPECT_EQ(ReadAll(day / "Reports/daily.rsw"), "a report");
  EXPECT_EQ(ReadAll(day / "Reports/smreports.txt"), "the report list");

  const std::string log = GeneralLog();
  EXPECT_NE(log.find("Network Backup in Progress"), std::string::npos);
  EXPECT_NE(
      log.find("NetworkBackup: Backed up 2 Files From:" + (Dir / "Prompts/").string() + "*.mlw"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("NetworkBackup: Backed up 1 Files From:" + (Dir / "bin/").string() + "*.so"),
            std::string::npos);
  EXPECT_NE(log.find("NetworkBackup:Copy File From:" + (Dir / "DB/SM6.XML").string() +
                     " To:" + (day / "DB/SM6.XML").string()),
            std::string::npos);
  // Where the share lies is said at every run; here it is the server's own
  // disk, which is what an unmounted share looks like.
  EXPECT_NE(log.find("NetworkBackup: " + Share().string() + " lies on "), std::string::npos);
  EXPECT_NE(WarningLog().find("lies on the installation's own file system"), std::string::npos);
  // No program of another platform is looked for.
  EXPECT_EQ(ErrorLog().find("Cound not Copy"), std::string::npos) << ErrorLog();

  // The next run replaces what the last one left; a file gone from the
  // installation stays in the old copy.
  Installed("Prompts/AUTHOR.mlw", "new author prompt");
  fs::remove(Dir / "Prompts/GOODBYE.mlw");
  Data->NetworkBackup();
  EXPECT_EQ(ReadAll(day / "PROMPTS/AUTHOR.mlw"), "new author prompt");
  EXPECT_EQ(ReadAll(day / "PROMPTS/GOODBYE.mlw"), "goodbye prompt");
}

TEST_F(NetworkBackupTest, OffWritesNothing) {
  BackUpTo(Share(), false);
  Data->NetworkBackup();
  EXPECT_FALSE(fs::exists(Share()));
  EXPECT_EQ(GeneralLog().find("Network Backup in Progress"), std::string::npos);
}

TEST_F(NetworkBackupTest, AShareOutOfReachEndsTheRunWithOneError) {
  WriteAll(Dir / "plainfile", "");
  BackUpTo(Dir / "plainfile/share");
  Data->NetworkBackup();
  EXPECT_EQ(Occurrences(ErrorLog(), "NetworkBackup: No Network  Directory: " +
                                        (Dir / "plainfile/share").string() + " is not there"),
            1);
  EXPECT_EQ(ErrorLog().find("NetworkBackup: No Network\\"), std::string::npos);
}

TEST_F(NetworkBackupTest, ASubfolderOutOfReachSkipsOnlyItsFiles) {
  BackUpTo(Share());
  Installed("Prompts/AUTHOR.mlw", "author prompt");
  Installed("bin/solmerad", "the server");
  fs::create_directories(Day());
  WriteAll(Day() / "PROMPTS", "in the way");
  Data->NetworkBackup();
  EXPECT_NE(ErrorLog().find("NetworkBackup: No Network\\Backup\\DayofWeek\\Prompts Directory"),
            std::string::npos);
  EXPECT_EQ(ReadAll(Day() / "Bin/solmerad"), "the server");
  EXPECT_TRUE(fs::exists(Day() / "DB/SM6.XML"));
}

TEST_F(NetworkBackupTest, AtMost2001FilesOfAMaskAreCopied) {
  BackUpTo(Share());
  for (int i = 0; i < 2002; ++i) Installed("Prompts/P" + std::to_string(10000 + i) + ".mlw", "p");
  Data->NetworkBackup();
  EXPECT_NE(ErrorLog().find("BackupFiles:*.mlw File Backup Count Exceeded"), std::string::npos);
  int copied = 0;
  for (const auto& entry : fs::directory_iterator(Day() / "PROMPTS"))
    copied += entry.is_regular_file();
  EXPECT_EQ(copied, 2001);
}

}  // namespace
}  // namespace sm
