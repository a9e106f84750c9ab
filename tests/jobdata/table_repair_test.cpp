// Repair on open: missing and damaged indexes are rebuilt, a table whose
// columns differ is restructured with its rows kept, a read-only file is made
// writable, and a file that is no database is reported and left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "table_test_support.h"

namespace sm {
namespace {

using test::ReadAll;
using test::Sqlite;
using test::TableTest;
using test::WriteAll;

class Repair : public TableTest {
 protected:
  void AddAuthor(Authors_Table& authors, int id, const std::string& name, int part) {
    authors.AppendRec();
    authors.SetInteger("ID", id);
    authors.SetText("Name", name);
    authors.SetInteger("PartNo", part);
    authors.SetText("Comments", "likes short prompts");
    authors.PostRec();
  }
  std::string Authors() {
    return Sqlite(DbFile(), "SELECT ID, Name, PartNo, Comments FROM SM6AUTHORS ORDER BY ID");
  }
};

TEST_F(Repair, MissingOrDamagedIndexesAreRebuiltInListOrder) {
  struct Case {
    const char* damage;
    const char* logged;
  } cases[] = {
      {"DROP INDEX SM6JOBS_SMJOBS7", "missing SMJOBS7"},
      {"DROP INDEX SM6JOBS_SMJOBS8; CREATE INDEX SM6JOBS_SMJOBS8 ON SM6JOBS (author)",
       "damaged SMJOBS8"},
      {"DROP INDEX SM6JOBS_PRIMARY; CREATE UNIQUE INDEX SM6JOBS_PRIMARY ON SM6JOBS (job)",
       "damaged PRIMARY"},
  };
  const std::string intact =
      "SELECT group_concat(name || ':' || (SELECT group_concat(name) FROM "
      "pragma_index_info(m.name)),"
      " ' ') FROM sqlite_master m WHERE type = 'index' AND tbl_name = 'SM6JOBS'";
  {
    Jobs_Table jobs(Log);
    jobs.Setup(Engine);
  }
  const std::string expected = Sqlite(DbFile(), intact);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    EXPECT_EQ(Sqlite(DbFile(), c.damage), "");
    Jobs_Table jobs(Log);
    jobs.Setup(Engine);
    EXPECT_TRUE(Log.Contains(c.logged));
    EXPECT_TRUE(Log.Contains("Reindex: Rebuilt 24 indexes of " + DbFile().string() + ":SM6JOBS"));
    // Every index is back, with its key columns, in list order.
    EXPECT_EQ(Sqlite(DbFile(), intact), expected);
  }
}

TEST_F(Repair, ChangedColumnsAreRestructuredWithRowsKeptAndTheSavedCopyBlocksTheNext) {
  {
    Authors_Table authors(Log);
    authors.Setup(Engine);
    AddAuthor(authors, 1001, "Dr Adams", 1);
    AddAuthor(authors, 1002, "Dr O'Brien", 2);
  }
  const std::string rows = Authors();
  ASSERT_EQ(rows, "1001|Dr Adams|1|likes short prompts\n1002|Dr O'Brien|2|likes short prompts");
  // An outside tool rebuilds the table: every column loses its declared size.
  const std::string rebuild =
      "CREATE TABLE t AS SELECT * FROM SM6AUTHORS; DROP TABLE SM6AUTHORS;"
      " ALTER TABLE t RENAME TO SM6AUTHORS;";
  ASSERT_EQ(Sqlite(DbFile(), rebuild), "");
  ASSERT_EQ(Sqlite(DbFile(), "SELECT type FROM pragma_table_info('SM6AUTHORS') WHERE name = 'ID'"),
            "INT");
  {
    Authors_Table authors(Log);
    authors.Setup(Engine);
    EXPECT_TRUE(Log.Contains("Restructured"));
    EXPECT_TRUE(authors.FindKey({1002}));
    EXPECT_EQ(authors.AsText("Name"), "Dr O'Brien");
  }
  EXPECT_EQ(Authors(), rows);
  EXPECT_EQ(Sqlite(DbFile(), "SELECT type FROM pragma_table_info('SM6AUTHORS') WHERE name = 'ID'"),
            "INTEGER(8)");
  EXPECT_EQ(Sqlite(DbFile(),
                   "SELECT count(*) FROM sqlite_master WHERE tbl_name = 'SM6AUTHORS'"
                   " AND type = 'index'"),
            "3");
  // The rows as they were before are kept beside it.
  EXPECT_EQ(Sqlite(DbFile(), "SELECT count(*) FROM SM6AUTHORS_SAVED"), "2");

  // The next change is blocked, the table left as it is, until the copy goes.
  ASSERT_EQ(Sqlite(DbFile(), rebuild), "");
  {
    Authors_Table authors(Log);
    try {
      authors.Setup(Engine);
      FAIL() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(),
                   "Restructure: Table has left over SM6AUTHORS_SAVED.* files from previous "
                   "restructure.");
    }
    EXPECT_FALSE(authors.Active());
  }
  EXPECT_EQ(Authors(), rows);
  ASSERT_EQ(Sqlite(DbFile(), "DROP TABLE SM6AUTHORS_SAVED"), "");
  Authors_Table authors(Log);
  authors.Setup(Engine);
  EXPECT_EQ(Authors(), rows);
}

TEST_F(Repair, RestructureConvertsValuesIntoTheDefinedTypes) {
  {
    Patients_Table patients(Log);
    patients.Setup(Engine);
  }
  // An older layout: dates kept as short-date text, a column too wide, one
  // missing, one extra.
  ASSERT_EQ(Sqlite(DbFile(),
                   "DROP TABLE SM6MP; CREATE TABLE SM6MP (Partition CHAR(10), OrderNo CHAR(20),"
                   " PtName CHAR(80), Created CHAR(10), Extra TEXT);"
                   " INSERT INTO SM6MP VALUES ('0001', 'ORD1', '" +
                       std::string(50, 'x') + "', '03/07/2026', 'gone');"),
            "");
  Patients_Table patients(Log);
  patients.Setup(Engine);
  ASSERT_TRUE(patients.FindKey({"0001", "ORD1"}));
  EXPECT_EQ(patients.AsText("PtName"), std::string(35, 'x'));
  EXPECT_EQ(patients.AsDate("Created"), "03/07/2026");
  EXPECT_EQ(Sqlite(DbFile(), "SELECT Created, PatientID IS NULL FROM SM6MP"), "2026-03-07|1");
  EXPECT_EQ(Sqlite(DbFile(), "SELECT Extra FROM SM6MP_SAVED"), "gone");
}

TEST_F(Repair, AReadOnlyDatabaseFileIsMadeWritable) {
  {
    Channels_Table channels(Log);
    channels.Setup(Engine);
  }
  ASSERT_EQ(::chmod(DbFile().c_str(), 0444), 0);
  Channels_Table channels(Log);
  channels.Setup(Engine);
  struct stat st {};
  ASSERT_EQ(::stat(DbFile().c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_TRUE(Log.Contains("was read-only: made writable"));
  channels.AppendRec();
  channels.SetInteger("Chan", 0);
  channels.PostRec();
  EXPECT_EQ(Sqlite(DbFile(), "SELECT count(*) FROM SM6CHAN"), "1");
}

TEST_F(Repair, AFileThatIsNoDatabaseIsReportedByNameAndKept) {
  // A real database with enough rows to span many pages.
  {
    Jobs_Table jobs(Log);
    jobs.Setup(Engine);
    for (int job = 1; job <= 300; ++job) {
      jobs.AppendRec();
      jobs.SetInteger("job", job);
      jobs.SetText("m1", std::string(240, 'n'));
      jobs.PostRec();
    }
  }
  const std::string good = ReadAll(DbFile());
  ASSERT_GT(good.size(), 100000u);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"text", "These are the notes of the night shift, not a database.\n"},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"only the first bytes", good.substr(0, 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(DbFile(), c.bytes);
    TJobDataTables tables(Log);
    try {
      tables.OpenAll(Engine);
      FAIL() << "opened";
    } catch (const EDatabaseError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("Init SystemTable:Database file " + DbFile().string(), 0), 0u)
          << message;
    }
    EXPECT_FALSE(tables.SystemTable.Active());
    EXPECT_EQ(ReadAll(DbFile()), c.bytes);
  }
}

}  // namespace
}  // namespace sm
