// A fresh database folder gets the six tables with their columns in order
// and every index, as an outside tool sees them.
#include <gtest/gtest.h>

#include "table_test_support.h"

namespace sm {
namespace {

using test::Sqlite;
using test::TableTest;

class Schema : public TableTest {};

TEST_F(Schema, FreshFolderGivesSixTablesWithTheirColumnsAndIndexes) {
  TJobDataTables tables(Log);
  tables.OpenAll(Engine);

  EXPECT_EQ(Sqlite(DbFile(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Sqlite(DbFile(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "SM6AUTHORS\nSM6CHAN\nSM6JOBS\nSM6MP\nSM6SYSTEM\nSM6USER");

  struct Expected {
    const char* table;
    int columns;
    const char* firstColumns;  // the first columns, in stored order
    const char* lastColumn;
    std::vector<const char*> indexes;  // in creation order
  } expected[] = {
      {"SM6JOBS",
       56,
       "job|partno|priority|status|oldstatus|author|d_start_dt",
       "Server",
       {"PRIMARY",  "SMJOBS2",  "SMJOBS3",  "SMJOBS4",  "SMJOBS5",  "SMJOBS6",
        "SMJOBS7",  "SMJOBS8",  "SMJOBS9",  "SMJOBS10", "SMJOBS11", "SMJOBS12",
        "SMJOBS13", "SMJOBS14", "SMJOBS15", "SMJOBS16", "SMJOBS17", "SMJOBS18",
        "SMJOBS19", "SMJOBS20", "SMJOBS21", "SMJOBS22", "SMJOBS23", "SMJOBS24"}},
      {"SM6CHAN", 21, "Chan|Port|status|location", "Server", {"PRIMARY"}},
      {"SM6AUTHORS",
       42,
       "ID|PartNo|TranAuth|WorkType|Name",
       "Location",
       {"PRIMARY", "SMAUTHORS2", "SMAUTHORS3"}},
      {"SM6SYSTEM", 35, "LastJob|Channels|DictJobs", "Server", {}},
      {"SM6MP",
       17,
       "Partition|OrderNo|PatientID",
       "Created",
       {"PRIMARY", "SMMP2", "SMMP3", "SMMP4", "SMMP5", "SMMP6", "SMMP7"}},
      {"SM6USER", 18, "ID|Name|Password|Server", "Priority", {"PRIMARY"}},
  };
  for (const auto& t : expected) {
    SCOPED_TRACE(t.table);
    const std::string table = t.table;
    EXPECT_EQ(Sqlite(DbFile(), "SELECT count(*) FROM pragma_table_info('" + table + "')"),
              std::to_string(t.columns));
    const std::string names =
        Sqlite(DbFile(), "SELECT group_concat(name, '|') FROM pragma_table_info('" + table + "')");
    EXPECT_EQ(names.rfind(t.firstColumns, 0), 0u) << names;
    EXPECT_EQ(names.substr(names.rfind('|') + 1), t.lastColumn);
    std::string indexes;
    for (const char* index : t.indexes)
      indexes += (indexes.empty() ? "" : "\n") + table + "_" + index;
    EXPECT_EQ(Sqlite(DbFile(),
                     "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                     "tbl_name = '" +
                         table + "' ORDER BY rowid"),
              indexes);
  }
  // Key columns, types and sizes as the tools see them.
  EXPECT_EQ(
      Sqlite(DbFile(), "SELECT group_concat(name, ';') FROM pragma_index_info('SM6JOBS_SMJOBS2')"),
      "priority;due_dt;due_tm;job");
  EXPECT_EQ(
      Sqlite(DbFile(), "SELECT group_concat(name, ';') FROM pragma_index_info('SM6MP_PRIMARY')"),
      "Partition;OrderNo");
  EXPECT_EQ(Sqlite(DbFile(),
                   "SELECT type FROM pragma_table_info('SM6JOBS') WHERE name IN "
                   "('job', 'priority', 'd_start_dt', 'turntime', 'm1') ORDER BY cid"),
            "INTEGER(10)\nCHAR(1)\nDATE\nCHAR(250)\nREAL(7,2)");

  // Each repair is logged once, on the first open; the other objects of the
  // same table find it in order.
  int creates = 0;
  for (const auto& line : Log.Lines())
    if (line.find("CreateDB: Created table") != std::string::npos) ++creates;
  EXPECT_EQ(creates, 6);
  EXPECT_TRUE(Log.Contains("Opening PatientsNF Table"));
  EXPECT_EQ(tables.JobsTable5.IndexName(), "SMJOBS5");
  EXPECT_EQ(tables.JobsTable2.IndexName(), "SMJOBS2");
  EXPECT_TRUE(tables.JobsTable2.CompoundKey());
  EXPECT_EQ(tables.JobsTableNF.IndexName(), "PRIMARY");
  EXPECT_EQ(tables.SystemTable.IndexName(), "");
}

TEST_F(Schema, ReopeningAnIntactDatabaseRepairsNothing) {
  {
    TJobDataTables tables(Log);
    tables.OpenAll(Engine);
  }
  const size_t before = Log.Lines().size();
  TJobDataTables again(Log);
  again.OpenAll(Engine);
  for (size_t i = before; i < Log.Lines().size(); ++i)
    EXPECT_EQ(Log.Lines()[i].rfind("Opening ", 0), 0u) << Log.Lines()[i];
}

TEST_F(Schema, AFieldOfLengthZeroIsRefusedBeforeAnyFileIsTouched) {
  struct Broken : TKolAdsTable {
    using TKolAdsTable::TKolAdsTable;
    void DefineFields() override { AddFieldDef("Name", 'C', 0, 0); }
  } table(Log);
  try {
    table.SetupTable(Engine, "BROKEN");
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field definition cannot have a length of zero.  Field=Name");
  }
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
}

TEST_F(Schema, ATableWithoutColumnsCannotBeCreated) {
  TKolAdsTable table(Log);
  table.SetupTable(Engine, "EMPTY");
  try {
    table.OpenTable();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "CreateDB: No fields defined");
  }
  EXPECT_FALSE(table.Active());
}

}  // namespace
}  // namespace sm
