// Field access, queries and the guarded operations of the table wrapper.
#include <gtest/gtest.h>

#include "table_test_support.h"

namespace sm {
namespace {

using test::Sqlite;
using test::TableTest;

// Each test gets a Jobs table that is already set up on the fixture's engine and writes its
// warnings to the fixture's Log.
class Access : public TableTest {
 protected:
  void SetUp() override { Jobs.Setup(Engine); }

  // A null status leaves that column unset, which the queries below treat as empty text. The due
  // time defaults to 08:00:00 so that due order can be set by the date alone.
  void AddJob(int job, const char* priority, const char* status, const char* due,
              const char* dueTime = "08:00:00") {
    Jobs.AppendRec();
    Jobs.SetInteger("job", job);
    Jobs.SetText("priority", priority);
    if (status != nullptr) Jobs.SetText("status", status);
    Jobs.SetDate("due_dt", due);
    Jobs.SetText("due_tm", dueTime);
    Jobs.PostRec();
  }

  // Joins the job numbers with single spaces in the order the rows came back, so a test can check
  // both which rows were chosen and their order.
  static std::string Numbers(const std::vector<TTableRecord>& rows) {
    std::string out;
    for (const auto& row : rows) out += (out.empty() ? "" : " ") + row.AsText("job");
    return out;
  }

  // Messages name the table as the database file path, a colon and SM6JOBS.
  std::string Where() const { return DbFile().string() + ":SM6JOBS"; }

  Jobs_Table Jobs{Log};
};

// Returns "(no error)" when nothing is thrown. Exceptions other than EDatabaseError pass through
// and fail the test.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(no error)";
}

// Routine and field names appear upper-cased in these messages. Edit with no current record has
// its own message.
TEST_F(Access, MisuseRaisesMessagesNamingTheTable) {
  EXPECT_EQ(MessageOf([&] { Jobs.PostRec(); }),
            "Dataset not in edit mode. Routine=POSTREC Table=" + Where());
  EXPECT_EQ(MessageOf([&] { Jobs.SetText("status", "W"); }),
            "Dataset not in edit mode. Routine=SETFIELD Field=STATUS Table=" + Where());
  EXPECT_EQ(MessageOf([&] { Jobs.Edit(); }), "Edit: No current record. Table=" + Where());
  // Once the table is closed, every operation listed refuses with its own name in the message.
  Jobs.CloseTable();
  struct Case {
    const char* operation;
    std::function<void()> action;
  } cases[] = {
      {"Edit", [&] { Jobs.Edit(); }},           {"PostRec", [&] { Jobs.PostRec(); }},
      {"DeleteRec", [&] { Jobs.DeleteRec(); }}, {"AppendRec", [&] { Jobs.AppendRec(); }},
      {"RLock", [&] { Jobs.RLock(); }},         {"FindKey", [&] { Jobs.FindKey({1}); }},
      {"Select", [&] { Jobs.Select({}); }},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf(c.action), std::string("Cannot perform this operation (") + c.operation +
                                       ") on a closed dataset (" + Where() + ")");
  // Before it was set up, the class stands in for the table.
  Channels_Table fresh(Log);
  EXPECT_EQ(MessageOf([&] { fresh.Edit(); }),
            "Cannot perform this operation (Edit) on a closed dataset (Channels_Table)");
}

// SetIndexName trims the name and ignores case; an empty name means PRIMARY. "natural" leaves no
// index, which puts job 7 first because it was inserted first. Choosing an index moves to the
// first row in that order: SMJOBS2 puts the priority-1 job 7 first, and the primary key puts 5
// first.
TEST_F(Access, IndexesAreSelectedByName) {
  AddJob(7, "1", "W", "03/09/2026");
  AddJob(5, "2", "W", "03/08/2026");
  struct Case {
    const char* requested;
    const char* selected;
    int first;
  } cases[] = {
      {"smjobs2", "SMJOBS2", 7},
      {"", "PRIMARY", 5},
      {" natural ", "", 7},
      {"Primary", "PRIMARY", 5},
  };
  for (const auto& c : cases) {
    Jobs.SetIndexName(c.requested);
    EXPECT_EQ(Jobs.IndexName(), c.selected) << c.requested;
    EXPECT_EQ(Jobs.AsInteger("job"), c.first) << c.requested;
  }
  // An unknown name is refused, and the message gives it upper-cased.
  EXPECT_EQ(MessageOf([&] { Jobs.SetIndexName("SMJobs99"); }),
            "SetIndexName: Table " + Where() + " does not have an index named: SMJOBS99");
}

// Set converts each value for its column. Text is cut to the column length with trailing blanks
// dropped and leading ones kept. Numbers given as text are trimmed, turntime is rounded to two
// decimals, and dates are stored as YYYY-MM-DD but read back as MM/DD/YYYY. A value out of range
// or not parseable is refused with a message that names the column.
TEST_F(Access, ValuesAreConvertedForTheirColumns) {
  struct Case {
    const char* column;
    TFieldValue value;
    const char* stored;  // as the sqlite3 tool shows it; empty when refused
    const char* read;
  } cases[] = {
      {"author", "ABCDEFGHIJK", "ABCDEFGH", "ABCDEFGH"},  // cut to C 8
      {"subject", "  12 34   ", "  12 34", "  12 34"},    // padding dropped
      {"m1", "note\r\n", "note\r\n", "note\r\n"},         // line ends are text
      {"prevjob", int64_t{9999999999}, "9999999999", "9999999999"},
      {"partno", "  42 ", "42", "42"},
      {"turntime", 3.456, "3.46", "3.46"},
      {"turntime", "-999.99", "-999.99", "-999.99"},
      {"d_end_dt", "03/07/2026", "2026-03-07", "03/07/2026"},
      {"d_end_dt", "3/7/2026", "2026-03-07", "03/07/2026"},
      {"d_end_dt", "", "", ""},
      {"wt", 123456, nullptr, "wt"},
      {"prevjob", int64_t{10000000000}, nullptr, "prevjob"},
      {"turntime", 10000.0, nullptr, "turntime"},
      {"partno", "4x", nullptr, "partno"},
      {"d_end_dt", "02/30/2026", nullptr, "d_end_dt"},
      {"d_end_dt", "2026/03/07", nullptr, "d_end_dt"},
  };
  AddJob(1, "2", "W", "03/09/2026");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.value.Describe());
    ASSERT_TRUE(Jobs.FindKey({1}));
    Jobs.Edit();
    // A refusal leaves the record in edit mode, so Cancel ends that edit before the next case's
    // FindKey.
    if (c.stored == nullptr) {
      const std::string message = MessageOf([&] { Jobs.Set(c.column, c.value); });
      EXPECT_NE(message.find(std::string("field ") + c.read + " "), std::string::npos) << message;
      Jobs.Cancel();
      continue;
    }
    Jobs.Set(c.column, c.value);
    Jobs.PostRec();
    // The '|' marks where the stored value ends, so a trailing blank or line end kept or dropped
    // shows in the comparison.
    EXPECT_EQ(
        Sqlite(DbFile(), std::string("SELECT ifnull(") + c.column + ", '') || '|' FROM SM6JOBS"),
        std::string(c.stored) + "|");
    EXPECT_EQ(Jobs.AsText(c.column), c.read);
  }
}

// The columns' lengths are priority 1, author 8, patientid 20 and m1 250. AsText already shows the
// cut value before PostRec, so the cut happens when the value is set, not when it is written.
TEST_F(Access, TextIsCutExactlyAtItsColumnLength) {
  // One character short, exactly the length and one character over, for
  // the narrowest, a middle and a wide text column.
  struct Case {
    const char* column;
    std::string value;
    std::string stored;
  } cases[] = {
      {"priority", "", ""},
      {"priority", "1", "1"},
      {"priority", "12", "1"},
      {"author", "ABCDEFG", "ABCDEFG"},
      {"author", "ABCDEFGH", "ABCDEFGH"},
      {"author", "ABCDEFGHI", "ABCDEFGH"},
      {"author", "ABCDEFG X", "ABCDEFG"},  // the cut leaves a blank: padding
      {"patientid", std::string(19, 'p'), std::string(19, 'p')},
      {"patientid", std::string(20, 'p'), std::string(20, 'p')},
      {"patientid", std::string(20, 'p') + "q", std::string(20, 'p')},
      {"m1", std::string(249, 'm'), std::string(249, 'm')},
      {"m1", std::string(250, 'm'), std::string(250, 'm')},
      {"m1", std::string(250, 'm') + "n", std::string(250, 'm')},
  };
  AddJob(1, "2", "W", "03/09/2026");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " of " + std::to_string(c.value.size()));
    ASSERT_TRUE(Jobs.FindKey({1}));
    Jobs.Edit();
    Jobs.SetText(c.column, c.value);
    EXPECT_EQ(Jobs.AsText(c.column), c.stored);
    Jobs.PostRec();
    EXPECT_EQ(Sqlite(DbFile(), std::string("SELECT ifnull(") + c.column + ", '') FROM SM6JOBS"),
              c.stored);
  }
}

// The six jobs differ in priority, status (one never set) and due date and time, so that each
// query below separates them.
TEST_F(Access, QueriesSelectAndOrderWithBoundValues) {
  AddJob(10, "2", "W", "03/09/2026", "09:00:00");
  AddJob(11, "1", "W", "03/10/2026");
  AddJob(12, "2", "W", "03/09/2026", "07:30:00");
  AddJob(13, "1", "T", "03/01/2026");
  AddJob(14, "2", nullptr, "03/01/2026");  // never given a status
  AddJob(15, "2", "C", "03/01/2026");
  // Waiting jobs in priority and due order.
  EXPECT_EQ(Numbers(Jobs.Select(TQuery(Eq("status", "W")).OrderByIndex("SMJobs2"))), "11 12 10");
  // An empty column counts as empty text.
  EXPECT_EQ(Numbers(Jobs.Select(TQuery(Ne("status", "C") && Ne("status", "W")))), "13 14");
  // Only job 14, whose status was never set, matches the empty text.
  EXPECT_EQ(Numbers(Jobs.Select(TQuery(Eq("status", "")))), "14");
  // Dates compare as dates, across months and years.
  EXPECT_EQ(Numbers(Jobs.Select(TQuery(Ge("due_dt", "03/09/2026") && Lt("job", 12)))), "10 11");
  // The last match: the highest job number.
  ASSERT_TRUE(Jobs.Locate(TQuery(Eq("priority", "2") && Ne("status", "C")).Descending()));
  EXPECT_EQ(Jobs.AsInteger("job"), 14);
  // Jobs 11 and 13 have priority 1, and job 15 has status C: three rows.
  EXPECT_EQ(Jobs.Count(Eq("priority", "1") || Eq("status", "C")), 3);
  // In primary order, the first job whose priority is not 2 is 11.
  EXPECT_EQ(Numbers(Jobs.Select(TQuery(!Eq("priority", "2")).Limit(1))), "11");
  // Text from outside is a value, never SQL.
  EXPECT_EQ(Jobs.Count(Eq("author", "x' OR '1'='1")), 0);
  EXPECT_EQ(Jobs.Count(Eq("author", "x\"; DROP TABLE SM6JOBS; --")), 0);
  EXPECT_EQ(Jobs.Count(), 6);
  // This message names the table without the file path.
  EXPECT_EQ(MessageOf([&] { Jobs.Count(Eq("nosuch", 1)); }),
            "Field not found: nosuch Table=SM6JOBS");
  // FindNearest lands on the next key, and past the end on none.
  EXPECT_TRUE(Jobs.FindNearest({int64_t{12}}));
  EXPECT_EQ(Jobs.AsInteger("job"), 12);
  EXPECT_FALSE(Jobs.FindNearest({int64_t{99}}));
  EXPECT_FALSE(Jobs.HasRecord());
}

// Cancel restores the values in memory, and the tranID that was never posted stays NULL in the
// file.
TEST_F(Access, EditPostCancelAndDeleteAreSeenByOtherReaders) {
  AddJob(20, "2", "W", "03/09/2026");
  Jobs_Table other(Log);
  other.Setup(Engine);
  ASSERT_TRUE(Jobs.FindKey({20}));
  Jobs.Edit();
  Jobs.SetText("status", "I");
  Jobs.SetText("tranID", "TX1");
  Jobs.Cancel();
  EXPECT_EQ(Jobs.AsText("status"), "W");
  Jobs.Edit();
  Jobs.SetText("status", "I");
  Jobs.PostRec();
  ASSERT_TRUE(other.FindKey({20}));
  EXPECT_EQ(other.AsText("status"), "I");
  EXPECT_EQ(Sqlite(DbFile(), "SELECT status, ifnull(tranID, '-') FROM SM6JOBS"), "I|-");
  // An edit that is never posted is rolled back when the object moves on.
  other.Edit();
  other.SetText("status", "U");
  other.First();
  // Moving other to First rolls back its unposted edit, so the file still holds the status posted
  // by Jobs.
  EXPECT_EQ(Sqlite(DbFile(), "SELECT status FROM SM6JOBS"), "I");
  // Edit writes back the row as it is now, not as it was read.
  ASSERT_EQ(Sqlite(DbFile(), "UPDATE SM6JOBS SET dept = 'RAD'"), "");
  // Edit fetches the stored row again, so the dept changed outside, RAD, survives this PostRec.
  Jobs.Edit();
  Jobs.SetText("tranID", "TX2");
  Jobs.PostRec();
  EXPECT_EQ(Sqlite(DbFile(), "SELECT dept, tranID FROM SM6JOBS"), "RAD|TX2");
  // After the delete, Jobs has no current record and the table is empty.
  Jobs.DeleteRec();
  EXPECT_FALSE(Jobs.HasRecord());
  EXPECT_EQ(Sqlite(DbFile(), "SELECT count(*) FROM SM6JOBS"), "0");
  // The other object's row is gone now.
  EXPECT_EQ(MessageOf([&] { other.Edit(); }),
            "Edit: The record was deleted by another user. Table=" + Where());
  Jobs.DeleteRec();  // nothing left: nothing happens
}

// Each way of leaving an edited row writes exactly one warning, naming the operation and the key,
// and leaves the stored status at W.
TEST_F(Access, MovingOffAnUnpostedEditRollsItBackWithAWarning) {
  AddJob(1, "2", "W", "03/09/2026");
  AddJob(2, "2", "W", "03/09/2026");
  // The second argument, 1, is passed as it stands.
  Jobs_Table other(Log, 1);
  other.Setup(Engine);
  struct Case {
    const char* operation;
    std::function<void()> move;
  } cases[] = {
      {"First", [&] { Jobs.First(); }},
      {"Last", [&] { Jobs.Last(); }},
      {"FindKey", [&] { Jobs.FindKey({2}); }},
      {"FindNearest", [&] { Jobs.FindNearest({int64_t{2}}); }},
      {"Locate", [&] { Jobs.Locate(TQuery(Eq("job", 2))); }},
      {"AppendRec", [&] { Jobs.AppendRec(); }},
      {"DeleteWhere", [&] { Jobs.DeleteWhere(Eq("job", 99)); }},
      {"CloseTable", [&] { Jobs.CloseTable(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // The CloseTable case leaves the table closed, so it is reopened before the next case.
    if (!Jobs.Active()) Jobs.OpenTable();
    ASSERT_TRUE(Jobs.FindKey({1}));
    Jobs.Edit();
    Jobs.SetText("status", "X");
    const size_t before = Log.Lines().size();
    c.move();
    const auto lines = Log.Lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), std::string("WARNING ") + c.operation +
                                ": Unposted edit of table SM6JOBS rolled back. Key=1");
    EXPECT_EQ(Sqlite(DbFile(), "SELECT status FROM SM6JOBS WHERE job = 1"), "W");
    // The record was given back with the edit.
    ASSERT_TRUE(other.FindKey({1}));
    other.Edit();
    other.Cancel();
    // The AppendRec case leaves a new record pending, and Cancel clears it before the next case.
    if (Jobs.State() == TTableState::Insert) Jobs.Cancel();
  }
  // A new record with values, left unposted, is named as such; an edit
  // that changed nothing loses nothing and moves on quietly.
  Jobs.OpenTable();
  // A new record with a value set, left unposted, gets its own warning and is not written.
  Jobs.AppendRec();
  Jobs.SetInteger("job", 3);
  Jobs.First();
  EXPECT_EQ(Log.Lines().back(), "WARNING First: Unposted new record of table SM6JOBS discarded");
  const size_t before = Log.Lines().size();
  // An edit that changed nothing, and an appended record with no values, are both left without a
  // warning. The row count stays at 2.
  Jobs.Edit();
  Jobs.FindKey({2});
  Jobs.AppendRec();
  Jobs.First();
  EXPECT_EQ(Log.Lines().size(), before);
  EXPECT_EQ(Sqlite(DbFile(), "SELECT count(*) FROM SM6JOBS"), "2");
}

// Patients uses a key of two fields, Partition and OrderNo, which shows how composite keys are
// joined into text and how a bookmark survives suspension.
TEST_F(Access, KeysBookmarksAndSuspension) {
  Patients_Table patients(Log);
  patients.Setup(Engine);
  for (const char* order : {"ORD1", "ORD2"}) {
    patients.AppendRec();
    patients.SetText("Partition", "7");
    patients.SetText("OrderNo", order);
    patients.SetText("PatientID", std::string("P-") + order);
    patients.PostRec();
  }
  ASSERT_TRUE(patients.FindKey({"7", "ORD2"}));
  // The key fields of the current index are joined into one text, "7   ORD2" here.
  EXPECT_EQ(patients.CurrentKeyText(), "7   ORD2");
  patients.AppendRec();
  // A pending new record has no key text. Cancel then returns to the row that was current before,
  // ORD2.
  EXPECT_EQ(patients.CurrentKeyText(), "");
  patients.Cancel();
  EXPECT_EQ(patients.AsText("OrderNo"), "ORD2");

  patients.SetIndexName("SMMP2");
  ASSERT_TRUE(patients.FindKey({"7", "P-ORD2"}));
  // Suspending closes the table. Resuming reopens it with the same index and moves back to the
  // bookmarked row.
  patients.SuspendTable();
  EXPECT_FALSE(patients.Active());
  patients.ResumeTable();
  EXPECT_EQ(patients.IndexName(), "SMMP2");
  EXPECT_EQ(patients.AsText("OrderNo"), "ORD2");
  // A row deleted meanwhile cannot be gone back to.
  patients.SuspendTable();
  ASSERT_EQ(Sqlite(DbFile(), "DELETE FROM SM6MP WHERE OrderNo = 'ORD2'"), "");
  // The bookmarked row has been deleted from the file, so resuming throws.
  EXPECT_EQ(MessageOf([&] { patients.ResumeTable(); }), "Could not go to bookmark for table SM6MP");

  // After PostRec, the job just added is the current record, so its key text is 4711.
  AddJob(4711, "2", "W", "03/09/2026");
  EXPECT_EQ(Jobs.CurrentKeyText(), "4711");
}

}  // namespace
}  // namespace sm
