/*
 * Builds the default schema statements that TDbConnection runs through Execute, using
 * double-quoted names. Index names are stored with their table's name in front, which is how
 * TableIndexes can strip the prefix again.
 */
#include "jobdata/table_engine.h"

#include "util/case_path.h"

namespace sm {

// For example, a"b becomes "a""b".
std::string QuoteName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

namespace {

// Index names are one namespace for the whole database, and five tables
// each have a "PRIMARY": the stored name is the table's name, "_" and the
// index's name (SM6JOBS_PRIMARY, SM6JOBS_SMJOBS2).
std::string StoredIndexName(const std::string& table, const std::string& index) {
  return UpperCase(table) + "_" + UpperCase(index);
}

std::string CreateIndexStatement(const std::string& table, const TIndexDef& index) {
  std::string sql = "CREATE INDEX " + QuoteName(StoredIndexName(table, index.Name)) + " ON " +
                    QuoteName(table) + " (";
  for (size_t i = 0; i < index.Columns.size(); ++i)
    sql += (i != 0 ? ", " : "") + QuoteName(index.Columns[i]);
  return sql + ")";
}

std::string DropIndexStatement(const std::string& table, const std::string& index) {
  // IF EXISTS makes dropping a missing index or table no error.
  return "DROP INDEX IF EXISTS " + QuoteName(StoredIndexName(table, index));
}

std::string DropTableStatement(const std::string& table) {
  return "DROP TABLE IF EXISTS " + QuoteName(table);
}

std::string RenameTableStatement(const std::string& from, const std::string& to) {
  return "ALTER TABLE " + QuoteName(from) + " RENAME TO " + QuoteName(to);
}

}  // namespace

void TDbConnection::CreateIndex(const std::string& table, const TIndexDef& index) {
  Execute(CreateIndexStatement(table, index));
}
void TDbConnection::DropIndex(const std::string& table, const std::string& index) {
  Execute(DropIndexStatement(table, index));
}
void TDbConnection::DropTable(const std::string& table) {
  Execute(DropTableStatement(table));
}
void TDbConnection::RenameTable(const std::string& from, const std::string& to) {
  Execute(RenameTableStatement(from, to));
}

}  // namespace sm
