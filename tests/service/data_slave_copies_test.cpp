// What a slave takes over from its master folder: author and user rows
// (written, updated, deleted, or refused without touching another row), the
// master's configuration (replacing SM6.XML only once it loads, with the
// master's file time), the configuration lock file, RefCount, and the
// authors table copy for the network backup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "config/system.h"
#include "service/job_table_support.h"

namespace sm {
namespace {

using test::DbExec;
using test::DbRow;
using test::EditFile;
using test::Occurrences;
using test::ReadAll;
using test::WriteAll;
using namespace std::string_literals;

// Fixture that turns the test server into a slave whose master folder is Dir/Master; Dir, Db(),
// ErrorLog(), WarningLog() and Data are not declared here and come from outside this class.
class SlaveCopiesTest : public test::JobTableTest {
 protected:
  // SM6.INI is edited before any server starts, so the module StartSlave builds reads slave mode
  // on and a master path that ends in a backslash.
  SlaveCopiesTest() {
    fs::create_directories(Master());
    EditFile(Dir / "DB/SM6.INI", "SLAVE_SOLMERAD=0", "SLAVE_SOLMERAD=1");
    EditFile(Dir / "DB/SM6.INI", "MASTER_PATH=", "MASTER_PATH=" + Master().string() + "\\");
    TableRetrySeconds = 0;
  }
  // Each call builds a fresh module over Dir and copies in TableRetrySeconds. A failing DataStart
  // ends only this helper, not the calling test. Pause is replaced with a no-op so the slave's
  // waits return at once.
  void StartSlave() {
    Data = std::make_unique<TDataModule1>(Dir.Path());
    Data->TableRetrySeconds = TableRetrySeconds;
    ASSERT_TRUE(Data->DataStart());
    Data->SlaveFiles().Pause = [](std::chrono::milliseconds) {};
  }
  fs::path Master() const { return Dir / "Master"; }
  std::string SlaveLog() { return ReadAll(Dir / "Logs/slave.log"); }
  std::string GeneralLog() { return ReadAll(Dir / "Logs/Solmerad.log"); }
  // The "0" prefix lets an empty result, from a NULL RefCount or a missing row, parse as 0 instead
  // of making stoll throw; a stored 7 reads as "07", which is 7.
  int64_t RefCount() { return std::stoll("0" + DbRow(Db(), "SELECT RefCount FROM SM6SYSTEM")); }

  int TableRetrySeconds = 0;
};

// Author row file with CRLF line ends and the fixed password "pw"; extra is placed just before the
// closing tag, which is how a case adds a field such as FASTFWD.
std::string AuthorXml(const std::string& id, const std::string& partNo, const std::string& name,
                      const std::string& extra = "") {
  return "<SM6AUTHORS>\r\n<ID>" + id + "</ID>\r\n<PARTNO>" + partNo + "</PARTNO>\r\n<NAME>" + name +
         "</NAME>\r\n<PASSWORD>pw</PASSWORD>\r\n" + extra + "</SM6AUTHORS>\r\n";
}

// User row file on one line with no line breaks, always with JOBS set to Y.
std::string UserXml(const std::string& id, const std::string& name) {
  return "<SM6USER><ID>" + id + "</ID><NAME>" + name + "</NAME><JOBS>Y</JOBS></SM6USER>";
}

// One row file after another on the same tables: what the call returns,
// the rows afterwards, and the error it leaves ("" for none).
struct TRowFileCase {
  // Label shown by SCOPED_TRACE when a check fails.
  const char* Case;
  std::string Name;
  std::string Content;
  // Expected result of ImportMasterAuthors; the user test never checks its import's result, so
  // this field goes unused there.
  bool Written;
  std::string Rows;  // the table's rows as "ID|PartNo|Name" (authors) or "ID|Name" (users)
  // Text that must appear in the error log lines this case adds.
  std::string Error;
};

// The cases run in order on one database, so each Rows holds what every earlier case left. After
// OtherPartition there are two rows, and refused files leave both rows untouched. A delete returns
// false yet removes PartNo 1, so the two delete cases show only the PartNo 2 row.
const std::vector<TRowFileCase> kAuthorFiles = {
    {"Insert", "P1ID1234.author", AuthorXml("1234", "1", "Jane Doe"), true, "1234|1|Jane Doe", ""},
    {"Update", "P1ID1234.author", AuthorXml("1234", "1", "Jane Smith"), true, "1234|1|Jane Smith",
     ""},
    {"OtherPartition", "P2ID1234.author", AuthorXml("1234", "2", "Jane Two"), true,
     "1234|1|Jane Smith;1234|2|Jane Two", ""},
    {"RowOfAnotherAuthor", "P1ID1234.author", AuthorXml("999", "1", "Intruder"), false,
     "1234|1|Jane Smith;1234|2|Jane Two",
     "refused: the row is not that of ID = 1234 and PartNo = 1"},
    {"RowOfAnotherPartition", "P1ID1234.author", AuthorXml("1234", "2", "Intruder"), false,
     "1234|1|Jane Smith;1234|2|Jane Two",
     "refused: the row is not that of ID = 1234 and PartNo = 1"},
    {"NameWithoutKey", "staff.author", AuthorXml("1234", "1", "Intruder"), false,
     "1234|1|Jane Smith;1234|2|Jane Two", "refused: no partition and author in the file name"},
    {"FilterTextInTheName", "P1ID1234 or 1=1.author", "Delete_Author_record", false,
     "1234|1|Jane Smith;1234|2|Jane Two", "refused: no partition and author in the file name"},
    {"BinaryContent", "P1ID1235.author", "\x00\x01\xFF\xFE<ID>\x02"s, false,
     "1234|1|Jane Smith;1234|2|Jane Two",
     "refused: the row is not that of ID = 1235 and PartNo = 1"},
    {"ValueTooWideForItsColumn", "P1ID1234.author",
     AuthorXml("1234", "1", "Wide", "<FASTFWD>12345678</FASTFWD>"), false,
     "1234|1|Jane Smith;1234|2|Jane Two", "refused: Value out of range"},
    {"NotARowButAHugeFile", "P1ID1234.author", std::string(100000, '<'), false,
     "1234|1|Jane Smith;1234|2|Jane Two", "refused: not a row file (100000 bytes)"},
    {"DeleteWithBlanksAndLineBreaks", "P1ID1234.author", " \r\nDelete_Author_record \r\n", false,
     "1234|2|Jane Two", ""},
    {"DeleteOfNoRow", "P1ID1234.author", "Delete_Author_record", false, "1234|2|Jane Two", ""},
};

// Per case: write the file, snapshot the error log, import, and check that the file is gone even
// when it was refused. The rows of ID 1234 in partitions 1 and 2 are joined with ";". Only the
// error text added during this case is compared, which relies on the log only growing.
TEST_F(SlaveCopiesTest, AuthorRowFilesWriteOnlyTheRowTheirNameNames) {
  StartSlave();
  for (const TRowFileCase& c : kAuthorFiles) {
    SCOPED_TRACE(c.Case);
    WriteAll(Master() / c.Name, c.Content);
    const std::string errorsBefore = ErrorLog();
    EXPECT_EQ(Data->ImportMasterAuthors(), c.Written);
    EXPECT_FALSE(fs::exists(Master() / c.Name));
    std::string rows;
    for (const std::string partNo : {"1", "2"}) {
      const std::string row = DbRow(
          Db(), "SELECT ID, PartNo, Name FROM SM6AUTHORS WHERE ID = 1234 AND PartNo = " + partNo);
      if (!row.empty()) rows += (rows.empty() ? "" : ";") + row;
    }
    EXPECT_EQ(rows, c.Rows);
    // No other ID may ever appear, so refused rows such as ID 999 never reach the table.
    EXPECT_EQ(DbRow(Db(), "SELECT count(*) FROM SM6AUTHORS WHERE ID <> 1234"), "0");
    const std::string newErrors = ErrorLog().substr(errorsBefore.size());
    if (c.Error.empty()) {
      EXPECT_EQ(newErrors, "");
    } else {
      EXPECT_NE(newErrors.find(c.Error), std::string::npos) << newErrors;
    }
  }
  // The written row is the file's, password included.
  EXPECT_EQ(DbRow(Db(), "SELECT Password FROM SM6AUTHORS WHERE PartNo = 2"), "pw");
  // The failed delete goes to the slave log, not the error log, which is why the delete cases
  // expect no new errors.
  EXPECT_NE(SlaveLog().find("Unable to Delete Author:ID = 1234 and PartNo = 1\r\n"),
            std::string::npos);
  // With every file consumed, a further pass writes nothing and returns false.
  EXPECT_EQ(Data->ImportMasterAuthors(), false);  // no file left
}

// The ID column keeps 8 characters, so ABCDEFGHIJ is stored as ABCDEFGH, and the same file name
// again updates that row. In the ordered Rows, 4"2 sorts before 42 because '"' (0x22) is below '2'
// (0x32).
const std::vector<TRowFileCase> kUserFiles = {
    {"Insert", "USER_42.user", UserXml("42", "Admin"), true, "42|Admin", ""},
    {"Update", "USER_42.user", UserXml("42", "Admin Two"), true, "42|Admin Two", ""},
    {"KeyLongerThanTheColumnIsCut", "USER_ABCDEFGHIJ.user", UserXml("ABCDEFGHIJ", "Long"), true,
     "42|Admin Two;ABCDEFGH|Long", ""},
    {"SameLongKeyAgainUpdates", "USER_ABCDEFGHIJ.user", UserXml("ABCDEFGHIJ", "Longer"), true,
     "42|Admin Two;ABCDEFGH|Longer", ""},
    {"RowOfAnotherUser", "USER_42.user", UserXml("43", "Intruder"), false,
     "42|Admin Two;ABCDEFGH|Longer", "refused: the row is not that of ID = \"42\""},
    {"NameWithoutKey", "USER_.user", UserXml("", "Nobody"), false, "42|Admin Two;ABCDEFGH|Longer",
     "refused: no user in the file name"},
    {"QuoteInTheKey", "USER_4\"2.user", UserXml("4\"2", "Quoted"), true,
     "4\"2|Quoted;42|Admin Two;ABCDEFGH|Longer", ""},
    {"Delete", "USER_42.user", "Delete_User_record\r\n", false, "4\"2|Quoted;ABCDEFGH|Longer", ""},
};

// Same loop as the author test, but the result of ImportMasterUsers is not checked, only the rows,
// the removed file and the new errors.
TEST_F(SlaveCopiesTest, UserRowFilesWriteOnlyTheRowTheirNameNames) {
  StartSlave();
  for (const TRowFileCase& c : kUserFiles) {
    SCOPED_TRACE(c.Case);
    WriteAll(Master() / c.Name, c.Content);
    const std::string errorsBefore = ErrorLog();
    Data->ImportMasterUsers();
    EXPECT_FALSE(fs::exists(Master() / c.Name));
    EXPECT_EQ(DbRow(Db(),
                    "SELECT group_concat(ID || '|' || Name, ';') FROM "
                    "(SELECT ID, Name FROM SM6USER ORDER BY ID)"),
              c.Rows);
    const std::string newErrors = ErrorLog().substr(errorsBefore.size());
    if (c.Error.empty()) {
      EXPECT_EQ(newErrors, "");
    } else {
      EXPECT_NE(newErrors.find(c.Error), std::string::npos) << newErrors;
    }
  }
}

// While another connection holds the write lock, the import returns false, keeps the file, logs
// that it is kept and writes no row. Once the lock is released, the next pass imports it.
TEST_F(SlaveCopiesTest, ARowFileWaitsWhileTheDatabaseIsBusyAndOnlyOnASlave) {
  StartSlave();
  WriteAll(Master() / "P1ID77.author", AuthorXml("77", "1", "Busy Time"));
  {
    // Another program holds the database's write lock past the retries.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's reserved lock, which blocks every other writer until
    // ROLLBACK.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(Data->ImportMasterAuthors());
    // The lock is released before the retry, so the second import can write.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  EXPECT_TRUE(fs::exists(Master() / "P1ID77.author"));
  EXPECT_NE(ErrorLog().find("kept for the next pass"), std::string::npos);
  EXPECT_EQ(DbRow(Db(), "SELECT count(*) FROM SM6AUTHORS WHERE ID = 77"), "0");
  EXPECT_TRUE(Data->ImportMasterAuthors());
  EXPECT_EQ(DbRow(Db(), "SELECT Name FROM SM6AUTHORS WHERE ID = 77"), "Busy Time");

  // A server that is no slave leaves the master folder alone.
  EditFile(Dir / "DB/SM6.INI", "SLAVE_SOLMERAD=1", "SLAVE_SOLMERAD=0");
  // The test relies on UpdateSystemInfo taking up the edited SM6.INI in the running module,
  // without a restart.
  ASSERT_TRUE(Data->UpdateSystemInfo());
  WriteAll(Master() / "P1ID78.author", AuthorXml("78", "1", "Not Taken"));
  WriteAll(Master() / "USER_78.user", UserXml("78", "Not Taken"));
  EXPECT_FALSE(Data->ImportMasterAuthors());
  Data->ImportMasterUsers();
  EXPECT_TRUE(fs::exists(Master() / "P1ID78.author"));
  EXPECT_TRUE(fs::exists(Master() / "USER_78.user"));
}

// The cases run in order on the same table: 7 becomes 8, NULL becomes 1, and a deleted row comes
// back as one row holding 2.
TEST_F(SlaveCopiesTest, RaiseRefCountAddsOneOrStartsTheRowAtTwo) {
  StartSlave();
  struct TCase {
    const char* Case;
    std::string Setup;
    std::string After;
  };
  const std::vector<TCase> cases = {
      {"Counted", "UPDATE SM6SYSTEM SET RefCount = 7", "8"},
      {"Empty", "UPDATE SM6SYSTEM SET RefCount = NULL", "1"},
      {"NoRow", "DELETE FROM SM6SYSTEM", "2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    DbExec(Db(), c.Setup);
    Data->RaiseRefCount();
    // The count is checked with the value, so RaiseRefCount must never add a second row.
    EXPECT_EQ(DbRow(Db(), "SELECT count(*), RefCount FROM SM6SYSTEM"), "1|" + c.After);
  }
}

// The master's configuration: the demo's with another description for
// worktype 4, dated to an even second in the past.
class MasterCopyTest : public SlaveCopiesTest {
 protected:
  // Text is the demo configuration with worktype 4's description changed. If "<DESC>Letter</DESC>"
  // were absent, find would give npos and replace would throw std::out_of_range. The slave starts
  // on the unchanged configuration.
  MasterCopyTest() {
    Text = ReadAll(Dir / "DB/SM6.XML");
    const std::string from = "<DESC>Letter</DESC>";
    Text.replace(Text.find(from), from.size(), "<DESC>Letter From The Master</DESC>");
    StartSlave();
  }
  // The master's configuration with worktype 4 described as given.
  std::string MasterText(const std::string& letter) const {
    std::string text = Text;
    const std::string from = "<DESC>Letter From The Master</DESC>";
    text.replace(text.find(from), from.size(), "<DESC>" + letter + "</DESC>");
    return text;
  }
  // The master publishes "Solm.XML"; the slave asks for "Solm.xml". Its
  // time is an even second, as the configuration's file time counts.
  void Publish(const std::string& text, int minutesAgo) {
    const fs::path file = Master() / "Solm.XML";
    WriteAll(file, text);
    // Rounding down to an even second: a time ending in 1001 becomes 1000. Access and modification
    // times are both set, with zero nanoseconds.
    time_t when = ::time(nullptr) - minutesAgo * 60;
    when -= when % 2;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  // Returns worktype code from the current configuration, looked up with first argument 1, or an
  // empty string when GetWorkType finds nothing.
  std::string Description(int code) {
    return Data->WithConfig([&](const TSystem& c) {
      WorkRecord w;
      return c.GetWorkType(1, code, w) ? w.Desc : std::string();
    });
  }
  std::string Text;
};

// A good master file replaces SM6.XML with its content and time and raises RefCount by one. The
// lock file and the temporary copy are gone afterwards.
TEST_F(MasterCopyTest, TheMasterFileReplacesTheConfigurationWithItsTime) {
  Publish(Text, 30);
  const int64_t refCount = RefCount();
  Data->CopyMaster2Slave();
  EXPECT_EQ(ReadAll(Dir / "DB/SM6.XML"), Text);
  EXPECT_EQ(fs::last_write_time(Dir / "DB/SM6.XML"), fs::last_write_time(Master() / "Solm.XML"));
  EXPECT_EQ(RefCount(), refCount + 1);
  EXPECT_FALSE(fs::exists(Dir / "ConfigLockFile"));
  EXPECT_FALSE(fs::exists(Dir / "DB/Solm.xml.copy"));
  EXPECT_NE(SlaveLog().find("Done Copying: " + (Master() / "Solm.XML").string()),
            std::string::npos);

  // The reload the raised RefCount causes records the master's file time:
  // the same file is not copied again.
  Data->CheckForSystemUpdates();
  // Shows that the reload took the master's text.
  EXPECT_EQ(Description(4), "Letter From The Master");
  Data->CopyMaster2Slave();
  EXPECT_EQ(Occurrences(SlaveLog(), "Copying: "), 2);  // "Copying" and "Done Copying" once
  EXPECT_EQ(RefCount(), refCount + 1);
}

// Each bad file is published five minutes newer than the last (50, 45, 40), so each has its own
// file time. Two copies per case must give one "does not load" error, and SM6.XML, RefCount and
// the lock file stay as before.
TEST_F(MasterCopyTest, AMasterFileThatDoesNotLoadIsRefusedOncePerFileTime) {
  const std::string before = ReadAll(Dir / "DB/SM6.XML");
  const int64_t refCount = RefCount();
  struct TCase {
    const char* Case;
    std::string Text;
  };
  const std::vector<TCase> cases = {
      {"CaughtHalfWritten", Text.substr(0, Text.size() / 2)},
      {"Empty", ""},
      {"NotAConfiguration", "\x00\x01binary\xFF"s},
  };
  int minutesAgo = 50;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    Publish(c.Text, minutesAgo);
    minutesAgo -= 5;
    const std::string errorsBefore = ErrorLog();
    Data->CopyMaster2Slave();
    Data->CopyMaster2Slave();
    EXPECT_EQ(ReadAll(Dir / "DB/SM6.XML"), before);
    EXPECT_EQ(Occurrences(ErrorLog().substr(errorsBefore.size()), "does not load"), 1);
    EXPECT_EQ(RefCount(), refCount);
    EXPECT_FALSE(fs::exists(Dir / "ConfigLockFile"));
  }
  // The server still starts from its configuration, and takes the master's
  // next good file.
  Data.reset();
  StartSlave();
  Publish(Text, 10);
  Data->CopyMaster2Slave();
  EXPECT_EQ(ReadAll(Dir / "DB/SM6.XML"), Text);
  EXPECT_FALSE(fs::exists(Dir / "DB/Solm.xml.refused"));
}

// The configuration lock file: one left by a crash of this server is
// cleared; one another program holds stops the copy, said once.
TEST_F(MasterCopyTest, TheConfigurationLockFile) {
  // Holder is the lock file's content. The first two holders are this server's own marks, so the
  // lock is cleared, logged as left by an earlier run, and the copy goes ahead. The third stays in
  // place, and two calls warn only once.
  struct TCase {
    const char* Case;
    std::string Holder;
    bool Copied;
  };
  const std::vector<TCase> cases = {
      {"LeftByThisServersCopy", "Solmerad Service - CopyMaster2Slave\r\n", true},
      {"LeftByThisServersImport", "Solmerad Service - Worktype Import in Progress\r\n", true},
      {"HeldByAConfigurationTool", "SM6 Config - Editing\r\n", false},
  };
  int minutesAgo = 50;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    Publish(MasterText(c.Case), minutesAgo);
    minutesAgo -= 5;
    WriteAll(Dir / "ConfigLockFile", c.Holder);
    const std::string warningsBefore = WarningLog();
    Data->CopyMaster2Slave();
    Data->CopyMaster2Slave();
    // Compares against this case's master file, whose description is the case label.
    EXPECT_EQ(ReadAll(Dir / "DB/SM6.XML") == ReadAll(Master() / "Solm.XML"), c.Copied);
    EXPECT_EQ(fs::exists(Dir / "ConfigLockFile"), !c.Copied);
    const std::string warnings = WarningLog().substr(warningsBefore.size());
    EXPECT_EQ(Occurrences(warnings, "Configuration locked by another program"), c.Copied ? 0 : 1)
        << warnings;
    if (c.Copied) {
      EXPECT_NE(
          GeneralLog().find("left by an earlier run: " + c.Holder.substr(0, c.Holder.size() - 2)),
          std::string::npos);
    } else {
      EXPECT_EQ(ReadAll(Dir / "ConfigLockFile"), c.Holder);
    }
  }
}

// The authors table as its own database file, in the target folder of the
// network backup, whatever file system that is on.
TEST_F(SlaveCopiesTest, BackupAuthorTableWritesAStandaloneCopyOfTheRows) {
  StartSlave();
  // Bo''b is SQL quoting, so the stored name is Bo'b, which checks that a quote survives the copy.
  DbExec(Db(), "INSERT INTO SM6AUTHORS (ID, PartNo, Name) VALUES (11, 1, 'Ann'), (12, 2, 'Bo''b')");
  test::TempDir shm;
  std::vector<fs::path> targets = {Dir / "Share"};
  // The TempDir is used only for a unique folder name under /dev/shm. That folder is a second file
  // system target when the machine has it.
  if (fs::is_directory("/dev/shm")) targets.push_back("/dev/shm/" + shm.Path().filename().string());
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    fs::create_directories(target);
    // A copy left in the database folder by an interrupted backup.
    WriteAll(Dir / "DB/SM6AUTHORS_BACKUP.adt", "left over");
    Data->BackupAuthorTable(target);
    const fs::path backup = target / "SM6AUTHORS_BACKUP.adt";
    EXPECT_EQ(DbRow(backup,
                    "SELECT group_concat(ID || ':' || PartNo || ':' || Name, ',') FROM "
                    "(SELECT * FROM SM6AUTHORS ORDER BY ID)"),
              "11:1:Ann,12:2:Bo'b");
    // The copy holds just the authors table with three indexes.
    EXPECT_EQ(DbRow(backup,
                    "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                    "WHERE type = 'table' ORDER BY name)"),
              "SM6AUTHORS");
    EXPECT_EQ(DbRow(backup, "SELECT count(*) FROM sqlite_master WHERE type = 'index'"), "3");
    std::vector<std::string> names;
    // Only the backup file may remain in the target. Since one entry is expected, the listing
    // order does not matter.
    for (const auto& e : fs::directory_iterator(target)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"SM6AUTHORS_BACKUP.adt"});
    EXPECT_FALSE(fs::exists(Dir / "DB/SM6AUTHORS_BACKUP.adt"));
    EXPECT_NE(
        GeneralLog().find("Author Table has been successfully BACKED UP to: " + backup.string()),
        std::string::npos);
  }
  // Removes the /dev/shm folder, which lies outside Dir.
  if (targets.size() > 1) fs::remove_all(targets.back());
}

TEST_F(SlaveCopiesTest, BackupAuthorTableIntoAFolderThatCannotBeWrittenIsAnError) {
  StartSlave();
  // Neither NoSuchShare nor Backup exists, and the backup must fail with an error rather than
  // create them. It must also leave no copy in the database folder.
  Data->BackupAuthorTable(Dir / "NoSuchShare" / "Backup");
  EXPECT_NE(ErrorLog().find("Author Table has NOT been successfully BACKED UP to: "),
            std::string::npos);
  EXPECT_FALSE(fs::exists(Dir / "DB/SM6AUTHORS_BACKUP.adt"));
}

}  // namespace
}  // namespace sm
