// The table wrapper on each engine: the embedded database file and the
// shared PostgreSQL server behave alike for everything the server does:
// tables made, checked and repaired, values and orders, record locks seen
// by another server, copies of a table.
#include <gtest/gtest.h>

#include "jobdata/record_xml.h"
#include "table_test_support.h"

namespace sm {
namespace {

using test::EngineTest;
using test::TEngineKind;

// Counts the log lines that contain the piece anywhere in them. The tests use it to check how many
// tables were created or reindexed.
int CountLines(test::TRecordingLog& log, const std::string& piece) {
  int count = 0;
  for (const auto& line : log.Lines())
    if (line.find(piece) != std::string::npos) ++count;
  return count;
}

// Runs the action and returns the text of the EDatabaseError it throws, or "(no error)" if it
// throws nothing. Other exception types pass through to the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(no error)";
}

// Each TEST_P below runs once for every engine kind given to INSTANTIATE_TEST_SUITE_P at the end.
class Engines : public EngineTest {};

TEST_P(Engines, TheTablesAreMadeOnceAndThenFoundAsTheyAre) {
  {
    TJobDataTables tables(Log, 2);
    tables.OpenAll(*Engine);
    tables.CloseAll();
  }
  EXPECT_EQ(CountLines(Log, "CreateDB: Created table "), 6);
  EXPECT_EQ(CountLines(Log, "Reindex: Rebuilt "), 5);  // the System table has none
  // Remembers how long the log is, so that only the lines written by the second open are checked
  // below.
  const size_t lines = Log.Lines().size();

  // Another server opens the same tables: nothing to repair.
  auto other = NewEngine();
  TJobDataTables again(Log, 2);
  again.OpenAll(*other);
  // rfind(x, 0) == 0 is a prefix test. Every line the second open logs must start with "Opening ",
  // so any create, restructure or reindex message fails the test.
  for (size_t i = lines; i < Log.Lines().size(); ++i)
    EXPECT_EQ(Log.Lines()[i].rfind("Opening ", 0), 0u) << Log.Lines()[i];
  auto conn = other->Connect();
  for (const char* table : {"SM6JOBS", "SM6CHAN", "SM6AUTHORS", "SM6SYSTEM", "SM6MP", "SM6USER"})
    EXPECT_TRUE(conn->TableExists(table)) << table;
  // The server's column count must equal the wrapper's field count, so the first open neither
  // added nor lost a column.
  EXPECT_EQ(conn->TableColumns("SM6JOBS").size(), again.JobsTable.Fields().Size());
}

TEST_P(Engines, AnOldLayoutIsRestructuredWithItsRowsAndAMissingIndexRebuilt) {
  {
    auto conn = Engine->Connect();
    // Builds an older three-column SM6USER by hand, with one row, so Setup finds a layout that
    // differs from the wrapper's.
    conn->CreateTable("SM6USER", {{"ID", TFieldType::Char, 6, 0},
                                  {"Name", TFieldType::Char, 10, 0},
                                  {"Hippa", TFieldType::Numeric, 2, 0}});
    auto insert =
        conn->Prepare("INSERT INTO \"SM6USER\" (\"ID\", \"Name\", \"Hippa\") VALUES (?, ?, ?)");
    insert->Bind(1, std::string("U7"));
    insert->Bind(2, std::string("Ann Lee"));
    insert->Bind(3, int64_t{3});
    insert->Step();
  }
  Users_Table users(Log);
  users.Setup(*Engine);
  EXPECT_TRUE(Log.Contains("Restructure: ")) << Log.Lines().back();
  ASSERT_TRUE(users.FindKey({"U7"}));
  EXPECT_EQ(users.AsText("Name"), "Ann Lee");
  EXPECT_EQ(users.AsInteger("Hippa"), 3);
  // A column added by the restructure reads as empty text for the old row.
  EXPECT_EQ(users.AsText("Password"), "");
  users.AppendRec();
  users.SetText("ID", "U8");
  users.PostRec();
  EXPECT_EQ(users.Count(), 2);
  users.CloseTable();

  auto conn = Engine->Connect();
  // The restructure keeps the old table under the _SAVED name.
  EXPECT_TRUE(conn->TableExists("SM6USER_SAVED"));
  // The primary index is dropped behind the wrapper's back, so the next open must detect it and
  // rebuild it.
  conn->DropIndex("SM6USER", "PRIMARY");
  users.OpenTable();
  EXPECT_TRUE(Log.Contains("has index problems (missing PRIMARY)"));
  bool found = false;
  for (const auto& index : conn->TableIndexes("SM6USER")) found |= index.Name == "PRIMARY";
  EXPECT_TRUE(found);
}

TEST_P(Engines, ValuesComeBackAsWrittenAndTextSortsByItsBytes) {
  Jobs_Table jobs(Log);
  jobs.Setup(*Engine);
  // Authors get jobs 1 to 6 in this order. Job 2 is "B", job 3 is "a" and job 6 is "A1".
  const char* authors[] = {"b", "B", "a", "Z", "\xc3\xa9", "A1"};
  // Bytes that are no UTF-8 (a scrambled password) are kept as they are.
  const std::string scrambled = "\xbc\x9e\xff\x80";
  int job = 0;
  for (const char* author : authors) {
    jobs.AppendRec();
    jobs.SetInteger("job", ++job);
    jobs.SetText("author", author);
    jobs.SetFloat("turntime", 3.456);
    jobs.SetDate("d_end_dt", "3/7/2026");
    // 9999999999 is larger than 32 bits, so it checks that the column keeps 64-bit integers.
    jobs.SetInteger("prevjob", int64_t{9999999999});
    jobs.SetText("m1", "note, \"quoted\"\r\n");
    jobs.SetText("subject", "  12 34   ");
    jobs.SetText("user1", scrambled);
    jobs.PostRec();
  }
  // Read by another server.
  auto other = NewEngine();
  Jobs_Table reader(Log);
  reader.Setup(*other);
  ASSERT_TRUE(reader.FindKey({2}));
  EXPECT_EQ(reader.AsText("author"), "B");
  // 3.456 reads back as 3.46, both as text and as a float, so the column keeps two decimals.
  EXPECT_EQ(reader.AsText("turntime"), "3.46");
  EXPECT_EQ(reader.AsFloat("turntime"), 3.46);
  // "3/7/2026" comes back with zero padding as "03/07/2026".
  EXPECT_EQ(reader.AsDate("d_end_dt"), "03/07/2026");
  EXPECT_EQ(reader.AsInteger("prevjob"), 9999999999);
  EXPECT_EQ(reader.AsText("m1"), "note, \"quoted\"\r\n");
  // Trailing spaces are dropped, while leading and inner spaces are kept.
  EXPECT_EQ(reader.AsText("subject"), "  12 34");
  EXPECT_EQ(reader.AsText("user1"), scrambled);
  // An equality test against the stored bytes matches all six rows, so the bytes are compared as
  // written, not re-encoded.
  EXPECT_EQ(reader.Select(TQuery(Eq("user1", scrambled))).size(), 6u);
  EXPECT_TRUE(reader.Fields().IsNull("t_end_dt"));
  EXPECT_EQ(reader.AsDate("t_end_dt"), "");

  std::string order;
  // Ordering by SMJobs3 follows the author's bytes. Upper case and "A1" come before lower case,
  // and the two-byte author comes last because its first byte is above 0x7F.
  for (const auto& row : reader.Select(TQuery().OrderByIndex("SMJobs3")))
    order += row.AsText("author") + " ";
  EXPECT_EQ(order, "A1 B Z a b \xc3\xa9 ");
  std::string like;
  // "a%" matches both "a" and "A1", so LIKE ignores case on both engines. The PRIMARY order puts
  // job 3 before job 6.
  for (const auto& row : reader.Select(TQuery(Like("author", "a%")).OrderByIndex("PRIMARY")))
    like += row.AsText("author") + " ";
  EXPECT_EQ(like, "a A1 ");
  // t_end_dt was never set, so IsEmpty matches every row.
  EXPECT_EQ(reader.Select(TQuery(TCondition::IsEmpty("t_end_dt"))).size(), 6u);
  // All rows share the date, and only jobs 5 and 6 are above 4.
  EXPECT_EQ(reader.Select(TQuery(Eq("d_end_dt", "03/07/2026") && Gt("job", 4))).size(), 2u);
  // Deletes jobs 1 and 2 and returns how many rows went.
  EXPECT_EQ(reader.DeleteWhere(Lt("job", 3)), 2);
  EXPECT_EQ(reader.Count(), 4);
  ASSERT_TRUE(reader.FindKey({5}));
  // The XML export writes the date in the same padded MM/DD/YYYY form.
  EXPECT_NE(RecordToXml(reader, "SOLM_XML").find("<D_END_DT>03/07/2026</D_END_DT>"),
            std::string::npos);
}

TEST_P(Engines, ARecordInEditOnOneServerWaitsForItOnAnother) {
  // The second argument shows up in the lock error as the wait ("after 1 seconds" below).
  Jobs_Table jobs(Log, 1);
  jobs.Setup(*Engine);
  jobs.AppendRec();
  jobs.SetInteger("job", 1);
  jobs.SetText("status", "W");
  jobs.PostRec();

  auto other = NewEngine();
  Jobs_Table second(Log, 1);
  second.Setup(*other);
  ASSERT_TRUE(jobs.FindKey({1}));
  ASSERT_TRUE(second.FindKey({1}));
  jobs.Edit();
  // Only the prefix is checked, since the message goes on after the wait.
  EXPECT_EQ(ErrorOf([&] {
              second.Edit();
            }).rfind("RLock: Unable to lock record for table: SM6JOBS after 1 seconds", 0),
            0u);
  jobs.SetText("status", "I");
  jobs.PostRec();
  // Given back: the other server edits the row as it is now.
  second.Edit();
  EXPECT_EQ(second.AsText("status"), "I");
  second.SetText("status", "T");
  second.PostRec();
  ASSERT_TRUE(jobs.FindKey({1}));
  EXPECT_EQ(jobs.AsText("status"), "T");
}

TEST_P(Engines, ATableIsCopiedToAFileOfItsOwn) {
  Authors_Table authors(Log);
  authors.Setup(*Engine);
  authors.AppendRec();
  authors.SetText("ID", "1234");
  authors.SetInteger("PartNo", 1);
  authors.SetText("Name", "Dr Demo");
  authors.PostRec();
  // The file keeps a .adt name, but below it is read as an SQLite database.
  const auto file = Dir / "copy" / "SM6AUTHORS_BACKUP.adt";
  std::filesystem::create_directories(file.parent_path());
  Engine->CopyTableToFile("SM6AUTHORS", file);
  // The copy holds the table under its own name, with its row and a primary index named
  // SM6AUTHORS_PRIMARY.
  EXPECT_EQ(test::Sqlite(file, "SELECT ID || '|' || PartNo || '|' || Name FROM SM6AUTHORS"),
            "1234|1|Dr Demo");
  EXPECT_NE(test::Sqlite(file, "SELECT name FROM sqlite_master WHERE type = 'index'")
                .find("SM6AUTHORS_PRIMARY"),
            std::string::npos);
  // A second copy onto an existing file throws instead of overwriting it.
  EXPECT_THROW(Engine->CopyTableToFile("SM6AUTHORS", file), EDbEngineError);
}

// test::EngineName gives each instance a readable suffix in place of an index.
INSTANTIATE_TEST_SUITE_P(, Engines, ::testing::Values(TEngineKind::Embedded, TEngineKind::Postgres),
                         test::EngineName);

// The shared server restarted under a running voice server: the next
// statement finds the connection gone, opens it again and goes on.
TEST(PostgresEngine, ARestartedServerIsReachedAgain) {
  test::TPostgresCluster* cluster = test::TPostgresCluster::Shared();
  // The test fails at once when no shared cluster is available.
  ASSERT_NE(cluster, nullptr);
  test::TRecordingLog log;
  const TPostgresSettings settings = cluster->NewDatabase();
  TPostgresEngine engine(settings, log);
  Jobs_Table jobs(log, 2);
  jobs.Setup(engine);
  jobs.AppendRec();
  jobs.SetInteger("job", 7);
  jobs.PostRec();
  // The restart cuts the engine's connection. FindKey is the first statement after it and must
  // reconnect.
  ASSERT_TRUE(cluster->Restart());
  ASSERT_TRUE(jobs.FindKey({7}));
  jobs.Edit();
  jobs.SetText("status", "H");
  jobs.PostRec();
  EXPECT_TRUE(log.Contains("was lost and has been opened again"));
  // A monitoring tool names the table and its columns in any case.
  EXPECT_EQ(cluster->Psql(settings.Database, "SELECT Job, STATUS, tranID FROM sm6Jobs"), "7|H|");
  EXPECT_FALSE(engine.ServerVersion().empty());
}

// The session that holds a server's record locks is cut while a record is
// in edit (the table server dropped it): another server takes the record
// and changes it; the first server's post must not overwrite that change.
TEST(PostgresEngine, AnEditWhoseLockWasLostIsNotPosted) {
  test::TPostgresCluster* cluster = test::TPostgresCluster::Shared();
  ASSERT_NE(cluster, nullptr);
  test::TRecordingLog log;
  const TPostgresSettings settings = cluster->NewDatabase();
  // Two engines on one database stand for two servers, each with a session of its own.
  TPostgresEngine first(settings, log), second(settings, log);
  Jobs_Table mine(log, 1), theirs(log, 1);
  mine.Setup(first);
  theirs.Setup(second);
  mine.AppendRec();
  mine.SetInteger("job", 7);
  mine.SetText("status", "W");
  mine.PostRec();

  ASSERT_TRUE(mine.FindKey({7}));
  mine.Edit();
  // Ends every backend that holds an advisory lock. Exactly one is expected: the session holding
  // mine's record lock.
  EXPECT_EQ(cluster->Psql(settings.Database,
                          "SELECT count(pg_terminate_backend(pid)) FROM pg_locks "
                          "WHERE locktype = 'advisory'"),
            "1");
  ASSERT_TRUE(theirs.FindKey({7}));
  // The lock went with the ended session, so this edit does not wait.
  theirs.Edit();
  theirs.SetText("status", "I");
  theirs.SetText("tranID", "B");
  theirs.PostRec();

  mine.SetText("status", "I");
  mine.SetText("tranID", "A");
  // The post is refused because its lock is gone, which keeps it from overwriting theirs' change.
  EXPECT_EQ(ErrorOf([&] { mine.PostRec(); }).rfind("PostRec: The record lock was lost", 0), 0u);
  EXPECT_EQ(cluster->Psql(settings.Database, "SELECT status, tranID FROM sm6jobs"), "I|B");
  // The session is opened again: the next edit locks and posts as usual.
  ASSERT_TRUE(mine.FindKey({7}));
  mine.Edit();
  mine.SetText("status", "T");
  mine.PostRec();
  // T comes from mine and B stays from theirs, so the new edit reread the row under a fresh lock.
  EXPECT_EQ(cluster->Psql(settings.Database, "SELECT status, tranID FROM sm6jobs"), "T|B");
}

TEST(PostgresEngine, PlaceholdersBecomeNumberedAndLikeIgnoresCase) {
  int count = 0;
  // A ? inside quotes is left alone, and only the bare ones become $1 and $2. Quoted identifiers
  // are lower-cased, string literals are kept, and LIKE becomes ILIKE.
  EXPECT_EQ(
      PostgresStatementText("SELECT \"A?\" FROM t WHERE x = ? AND y LIKE ? AND z = 'Q?'", count),
      "SELECT \"a?\" FROM t WHERE x = $1 AND y ILIKE $2 AND z = 'Q?'");
  EXPECT_EQ(count, 2);
  // LIKE inside an identifier is not rewritten. count is set again to 0 because there are no
  // placeholders.
  EXPECT_EQ(PostgresStatementText("SELECT \"LIKE\", \"UNLIKELY\" FROM t", count),
            "SELECT \"like\", \"unlikely\" FROM t");
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace sm
