/*
 * Connects the table wrapper to one SQLite file. Connect opens, repairs and checks a handle and
 * wraps it in a connection. The connection prepares statements that bind and read TDbValue
 * variants, runs transactions and describes stored tables in the definition's terms. DeclaredType
 * and DescribeColumn are inverses: a table created from a definition reads back as the same
 * columns. SQLite result codes are turned into EDbEngineError with a TDbErrorKind, so callers can
 * tell a busy lock from a damaged file.
 */
#include "jobdata/sqlite_engine.h"

#include <sqlite3.h>

#include <system_error>

#include "jobdata/table_error.h"
#include "util/case_path.h"
#include "util/file_ops.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// Masks off the extended part of a result code, which Connect turns on, so every extended code
// maps by its primary code. For example, SQLITE_BUSY_SNAPSHOT (517) & 0xff gives 5, SQLITE_BUSY,
// and is reported as Busy.
TDbErrorKind KindOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return TDbErrorKind::Busy;
    case SQLITE_NOTADB:
      return TDbErrorKind::NotADatabase;
    case SQLITE_CORRUPT:
      return TDbErrorKind::Corrupt;
    case SQLITE_READONLY:
      return TDbErrorKind::ReadOnly;
    case SQLITE_CANTOPEN:
      return TDbErrorKind::CantOpen;
    default:
      return TDbErrorKind::Other;
  }
}

// Prefers the connection's own message; without a handle only the generic text for the code is
// available. An empty context leaves the message unprefixed.
[[noreturn]] void Raise(sqlite3* db, int rc, const std::string& context) {
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw EDbEngineError(KindOf(rc), context.empty() ? text : context + ": " + text, rc);
}

class TSqliteStatement : public TDbStatement {
 public:
  TSqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : Db_(db), Stmt_(stmt) {}
  ~TSqliteStatement() override { sqlite3_finalize(Stmt_); }
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away right after
  // Bind. A std::monostate binds SQL NULL.
  void Bind(int index, const TDbValue& value) override {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<int64_t>(&value)) {
      rc = sqlite3_bind_int64(Stmt_, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(Stmt_, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      rc =
          sqlite3_bind_text(Stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(Stmt_, index);
    }
    if (rc != SQLITE_OK) Raise(Db_, rc, "Bind");
  }

  // Errors are thrown directly rather than through Raise, because the statement has to be reset
  // between reading the message and throwing.
  bool Step() override {
    const int rc = sqlite3_step(Stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // A failed statement must not keep its read snapshot open.
    std::string text = sqlite3_errmsg(Db_);
    // The message is read before this reset, which touches the connection's error state.
    sqlite3_reset(Stmt_);
    throw EDbEngineError(KindOf(rc), text, rc);
  }

  TDbValue Column(int index) const override {
    // TEXT and BLOB both take the default branch and come back as a std::string. The length comes
    // from sqlite3_column_bytes, read after sqlite3_column_text, so embedded zero bytes are kept.
    switch (sqlite3_column_type(Stmt_, index)) {
      case SQLITE_INTEGER:
        return static_cast<int64_t>(sqlite3_column_int64(Stmt_, index));
      case SQLITE_FLOAT:
        return sqlite3_column_double(Stmt_, index);
      case SQLITE_NULL:
        return std::monostate{};
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt_, index));
        return std::string(text != nullptr ? text : "",
                           static_cast<size_t>(sqlite3_column_bytes(Stmt_, index)));
      }
    }
  }

  void Reset() override { sqlite3_reset(Stmt_); }

 private:
  sqlite3* Db_;
  sqlite3_stmt* Stmt_;
};

// Stored column types: the definition's type, length and decimals written
// into the declared type so that the stored table can be checked against the
// definition. The names also give SQLite the right affinity (CHAR: text,
// INTEGER: integer, REAL: real, DATE and LOGICAL: numeric, which keeps
// "2026-03-07" as text and 0/1 as integers).
std::string DeclaredType(const TColumnDef& column) {
  // The final "TEXT" is only reached for a value outside the enum. For example, Numeric with
  // length 8 gives "INTEGER(8)" with 0 decimals, and "REAL(8,2)" with 2 decimals.
  switch (column.Type) {
    case TFieldType::Char:
      return "CHAR(" + std::to_string(column.Length) + ")";
    case TFieldType::Numeric:
      if (column.Decimals == 0) return "INTEGER(" + std::to_string(column.Length) + ")";
      return "REAL(" + std::to_string(column.Length) + "," + std::to_string(column.Decimals) + ")";
    case TFieldType::Date:
      return "DATE";
    case TFieldType::Logical:
      return "LOGICAL";
    case TFieldType::Memo:
      return "TEXT";
    case TFieldType::Binary:
      return "BLOB";
    case TFieldType::AutoInc:
      return "AUTOINC INTEGER";
  }
  return "TEXT";
}

// The reverse of DeclaredType; anything else is reported as an undescribable
// column, which never matches a definition.
TColumnDef DescribeColumn(const std::string& name, const std::string& declared) {
  TColumnDef column;
  column.Name = name;
  std::string type;
  // Upper-casing and dropping spaces lets "AUTOINC INTEGER" be matched as "AUTOINCINTEGER" and
  // "real(8, 2)" as "REAL(8,2)".
  for (char c : UpperCase(declared))
    if (c != ' ') type.push_back(c);
  // Reads one or two integers between the '(' at open and a ')' that must be the last character.
  // Tracing "REAL(8,2)": open 4, close 8, inside "8,2", so a=8 and b=2.
  auto numbers = [&](size_t open, int& a, int& b) {
    const size_t close = type.find(')', open);
    if (close == std::string::npos || close + 1 != type.size()) return false;
    const std::string inside = type.substr(open + 1, close - open - 1);
    const size_t comma = inside.find(',');
    const auto first = ParseInt(inside.substr(0, comma));
    if (!first) return false;
    a = *first;
    if (comma == std::string::npos) return true;
    const auto second = ParseInt(inside.substr(comma + 1));
    if (!second) return false;
    b = *second;
    return true;
  };
  int length = 0;
  int decimals = 0;
  // CHAR and INTEGER accept a second number only when it is 0. The stored decimals must then be 0,
  // matching what DeclaredType writes.
  if (type.rfind("CHAR(", 0) == 0 && numbers(4, length, decimals) && decimals == 0) {
    column.Type = TFieldType::Char;
  } else if (type.rfind("INTEGER(", 0) == 0 && numbers(7, length, decimals) && decimals == 0) {
    column.Type = TFieldType::Numeric;
  } else if (type.rfind("REAL(", 0) == 0 && numbers(4, length, decimals)) {
    column.Type = TFieldType::Numeric;
  } else if (type == "DATE") {
    column.Type = TFieldType::Date;
    length = 8;
  } else if (type == "LOGICAL") {
    column.Type = TFieldType::Logical;
    length = 1;
  } else if (type == "TEXT") {
    column.Type = TFieldType::Memo;
    length = 10;
  } else if (type == "BLOB") {
    column.Type = TFieldType::Binary;
    length = 10;
  } else if (type == "AUTOINCINTEGER") {
    column.Type = TFieldType::AutoInc;
    length = 4;
  } else {
    column.Type = TFieldType::Binary;
    length = -1;
  }
  column.Length = length;
  column.Decimals = decimals;
  return column;
}

class TSqliteConnection : public TDbConnection {
 public:
  explicit TSqliteConnection(sqlite3* db) : Db_(db) {}
  // An open transaction is rolled back before the handle is closed. sqlite3_close_v2 defers the
  // close while statements of this handle remain unfinalized.
  ~TSqliteConnection() override {
    if (InTransaction()) Rollback();
    sqlite3_close_v2(Db_);
  }
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  std::unique_ptr<TDbStatement> Prepare(const std::string& sql) override {
    sqlite3_stmt* stmt = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be reused.
    const int rc = sqlite3_prepare_v3(Db_, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      // On failure stmt is normally null, and finalizing a null statement does nothing.
      sqlite3_finalize(stmt);
      Raise(Db_, rc, "");
    }
    return std::make_unique<TSqliteStatement>(Db_, stmt);
  }

  void Execute(const std::string& sql) override {
    const int rc = sqlite3_exec(Db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Raise(Db_, rc, "");
  }

  bool TryBeginWrite() override {
    // BEGIN IMMEDIATE takes the write lock at once. It first waits out the busy timeout set in
    // Connect, so false means another connection held the lock for the whole busy window.
    const int rc = sqlite3_exec(Db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    if (KindOf(rc) == TDbErrorKind::Busy) return false;
    Raise(Db_, rc, "");
  }

  void Commit() override { Execute("COMMIT"); }

  void Rollback() override {
    // The result is ignored, which keeps the promise that Rollback never raises; the destructor
    // relies on it.
    if (InTransaction()) sqlite3_exec(Db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  // SQLite leaves autocommit mode only inside an explicit transaction.
  bool InTransaction() const override { return sqlite3_get_autocommit(Db_) == 0; }

  std::string RowIdColumn() const override { return "rowid"; }

  bool TableExists(const std::string& table) override {
    // COLLATE NOCASE makes table names match regardless of case, as TTableDef::Find does for
    // columns.
    auto stmt =
        Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE");
    stmt->Bind(1, table);
    return stmt->Step();
  }

  std::vector<TColumnDef> TableColumns(const std::string& table) override {
    std::vector<TColumnDef> columns;
    auto stmt = Prepare("SELECT name, type FROM pragma_table_info(?)");
    stmt->Bind(1, table);
    while (stmt->Step())
      columns.push_back(DescribeColumn(Text(stmt->Column(0)), Text(stmt->Column(1))));
    return columns;
  }

  std::vector<TIndexDef> TableIndexes(const std::string& table) override {
    std::vector<TIndexDef> indexes;
    // Stored names are "<TABLE>_<INDEX>". For example, with table "SM6JOBS" the stored
    // "SM6JOBS_PRIMARY" is reported as "PRIMARY". A name without the prefix is reported as stored.
    const std::string prefix = UpperCase(table) + "_";
    auto list = Prepare("SELECT name, \"unique\", partial FROM pragma_index_list(?)");
    list->Bind(1, table);
    auto info = Prepare("SELECT name FROM pragma_index_info(?) ORDER BY seqno");
    std::vector<std::pair<std::string, bool>> found;
    // The index list is read to its end before any index is described, so the two statements never
    // step at the same time.
    while (list->Step()) {
      const bool plain = Int(list->Column(1)) == 0 && Int(list->Column(2)) == 0;
      found.emplace_back(Text(list->Column(0)), plain);
    }
    for (const auto& [stored, plain] : found) {
      TIndexDef index;
      index.Name = UpperCase(stored).rfind(prefix, 0) == 0 ? UpperCase(stored.substr(prefix.size()))
                                                           : stored;
      // Reset makes the one prepared info statement reusable for the next index.
      info->Reset();
      info->Bind(1, stored);
      while (info->Step()) index.Columns.push_back(Text(info->Column(0)));
      // A unique or partial index is not the one the definition asks for;
      // an empty column marks it as different.
      if (!plain) index.Columns.emplace_back();
      // For example, columns Priority and due_dt give "PRIORITY;DUE_DT". A unique or partial index
      // gives "PRIORITY;DUE_DT;", with the added empty column at the end.
      for (const auto& column : index.Columns)
        index.Expression += (index.Expression.empty() ? "" : ";") + UpperCase(column);
      indexes.push_back(std::move(index));
    }
    return indexes;
  }

  void CreateTable(const std::string& table, const std::vector<TColumnDef>& columns) override {
    // For example, a column JOB of type Char with length 10 gives CREATE TABLE "SM6JOBS" ("JOB"
    // CHAR(10)).
    std::string sql = "CREATE TABLE " + QuoteName(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) sql += ", ";
      sql += QuoteName(columns[i].Name) + " " + DeclaredType(columns[i]);
    }
    Execute(sql + ")");
  }

  std::string ConvertExpression(const std::string& src, const TColumnDef& target) const override {
    switch (target.Type) {
      case TFieldType::Char:
        // NULL stays NULL. Other values are made text, cut to Length characters and stripped of
        // trailing spaces.
        return "CASE WHEN " + src + " IS NULL THEN NULL ELSE rtrim(substr(CAST(" + src +
               " AS TEXT), 1, " + std::to_string(target.Length) + "), ' ') END";
      case TFieldType::Numeric:
        // For example, 2.5 becomes 3 after rounding and the cast. A NULL is kept explicitly,
        // because casting it would still be NULL but the branch keeps the result plain.
        if (target.Decimals == 0)
          return "CASE WHEN " + src + " IS NULL THEN NULL ELSE CAST(round(" + src +
                 ") AS INTEGER) END";
        return "round(" + src + ", " + std::to_string(target.Decimals) + ")";
      case TFieldType::Date:
        // A date kept as text in the short date format becomes sortable.
        return "CASE WHEN " + src + " LIKE '__/__/____' THEN substr(" + src + ", 7, 4) || '-' || " +
               "substr(" + src + ", 1, 2) || '-' || substr(" + src + ", 4, 2) ELSE " + src + " END";
      case TFieldType::Logical:
        // 'T', 'Y' and 'TRUE' in any case give 1. Other values are cast to a number and compared
        // with 0, so 'F' gives 0 and 5 gives 1.
        return "CASE WHEN " + src + " IS NULL THEN NULL WHEN upper(" + src +
               ") IN ('T', 'Y', 'TRUE') THEN 1 ELSE CAST(" + src + " AS INTEGER) <> 0 END";
      default:
        return src;
    }
  }

 private:
  // Doubles and NULL become an empty string; an integer becomes its decimal text.
  static std::string Text(const TDbValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    return {};
  }
  static int64_t Int(const TDbValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    return 0;
  }

  sqlite3* Db_;
};

struct TSqliteCloser {
  // Lets Connect wrap the raw handle so that every throw before release() closes it.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using TSqliteHandle = std::unique_ptr<sqlite3, TSqliteCloser>;

}  // namespace

fs::path DefaultDatabaseFile(const fs::path& applicationPath) {
  return ResolvePath(applicationPath / "DB" / "SM6.db");
}

// Locks_ is initialized from File_, which works because File_ is declared before Locks_ in the
// class. The record locks use the same busy window as SQLite.
TSqliteEngine::TSqliteEngine(fs::path databaseFile, TLogTarget& log,
                             std::chrono::milliseconds busyWindow)
    : File_(std::move(databaseFile)),
      Log_(log),
      BusyWindow_(busyWindow),
      Locks_(File_.string() + "-locks", busyWindow) {}

std::unique_ptr<TDbConnection> TSqliteEngine::Connect() {
  // The path is resolved on every call, and the parent folder is created so that a new
  // installation gets its database file.
  const fs::path file = ResolvePath(File_);
  CreateDirectoryChecked(file.parent_path());
  const std::string name = file.string();

  // A read-only database (or a WAL file left read-only beside it) is made
  // writable: the server must write its tables.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // The empty suffix checks the database file itself.
    const fs::path part = file.string() + suffix;
    if (FileExists(part) && IsReadOnly(part)) {
      if (ClearReadOnly(part)) {
        Log_.Log("Database file " + part.string() + " was read-only: made writable");
      } else {
        throw EDbEngineError(
            TDbErrorKind::ReadOnly,
            "Database file " + part.string() + " is read-only and cannot be made writable",
            SQLITE_READONLY);
      }
    }
  }

  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // The handle is wrapped before rc is checked: sqlite3_open_v2 can hand back a handle even on
  // failure, and Raise reads its message before the wrapper closes it.
  TSqliteHandle db(raw);
  if (rc != SQLITE_OK) Raise(raw, rc, "Unable to open database " + name);
  sqlite3_extended_result_codes(db.get(), 1);
  // This is the wait that TryBeginWrite and every other locked access gets before SQLITE_BUSY is
  // returned.
  sqlite3_busy_timeout(db.get(), static_cast<int>(BusyWindow_.count()));
  // Opening read-write can still give a read-only connection when the file cannot be written. That
  // case is refused here rather than at the first write.
  if (sqlite3_db_readonly(db.get(), "main") == 1)
    throw EDbEngineError(TDbErrorKind::ReadOnly, "Database file " + name + " cannot be written",
                         SQLITE_READONLY);

  // Reading the schema is the first access to the file: a file that is not a
  // database, or a truncated or damaged one, fails here and is left as it is.
  const int check =
      sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (check != SQLITE_OK) {
    const TDbErrorKind kind = KindOf(check);
    if (kind == TDbErrorKind::NotADatabase || kind == TDbErrorKind::Corrupt)
      throw EDbEngineError(
          kind,
          "Database file " + name +
              (kind == TDbErrorKind::NotADatabase ? " is not a database"
                                                  : " is damaged (truncated or malformed)") +
              "; the file has been left as it is",
          check);
    Raise(db.get(), check, "Unable to read database " + name);
  }

  // WAL is remembered in the file; only the first connection to a new file
  // switches it. Another connection switching it at the same moment is fine.
  char* error = nullptr;
  // A busy result is tolerated because another connection may be switching the mode at the same
  // time. The error text from sqlite3_exec is freed unread, since Raise takes the message from the
  // connection.
  const int wal = sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, &error);
  sqlite3_free(error);
  if (wal != SQLITE_OK && KindOf(wal) != TDbErrorKind::Busy)
    Raise(db.get(), wal, "Unable to switch database " + name + " to WAL mode");

  return std::make_unique<TSqliteConnection>(db.release());
}

// The copy is an attached database of the reading connection: the table's
// own statements from the schema (so the copy has the same declared types
// and indexes as the table) are run against it, and the rows go across in
// the same transaction as the schema was read, so they are one moment's.
void TSqliteEngine::CopyTableToFile(const std::string& table, const fs::path& file) {
  // The copy never overwrites anything: an existing file is refused before any connection is
  // opened.
  if (PathExists(file))
    throw EDbEngineError(TDbErrorKind::CantOpen,
                         "Unable to copy table " + table + ": " + file.string() + " exists",
                         SQLITE_CANTOPEN);
  std::unique_ptr<TDbConnection> db = Connect();
  // The file name is bound as a parameter, so it needs no quoting.
  auto attach = db->Prepare("ATTACH DATABASE ? AS tablecopy");
  attach->Bind(1, file.string());
  attach->Step();
  attach.reset();
  // On every exit, thrown or not, an open transaction is rolled back and the copy is detached.
  // After Commit the rollback does nothing. Errors are swallowed because a destructor must not
  // throw. The guard is declared after db, so it runs before the connection closes.
  struct TDetach {
    TDbConnection& Db;
    ~TDetach() {
      try {
        Db.Rollback();
        Db.Execute("DETACH DATABASE tablecopy");
      } catch (const std::exception&) {
      }
    }
  } detach{*db};

  db->Execute("BEGIN");
  std::string stored;
  std::vector<std::string> creates;
  {
    // Sorting by type = 'index' puts the table row, where the expression is 0, before its indexes.
    // Each CREATE TABLE therefore runs first, and stored takes the table's stored spelling. Rows
    // with NULL sql are left out.
    auto schema = db->Prepare(
        "SELECT name, sql FROM main.sqlite_master WHERE tbl_name = ? COLLATE NOCASE AND "
        "sql IS NOT NULL AND type IN ('table', 'index') ORDER BY type = 'index', name");
    schema->Bind(1, table);
    while (schema->Step()) {
      const TDbValue nameValue = schema->Column(0);
      const TDbValue sqlValue = schema->Column(1);
      const auto* name = std::get_if<std::string>(&nameValue);
      const auto* sql = std::get_if<std::string>(&sqlValue);
      if (name == nullptr || sql == nullptr) continue;
      if (stored.empty()) stored = *name;
      // The schema keeps the statements with their first keywords in one
      // spelling: the copy's schema name goes in front of the object name.
      for (const char* head : {"CREATE TABLE ", "CREATE INDEX ", "CREATE UNIQUE INDEX "}) {
        const std::string prefix = head;
        if (sql->compare(0, prefix.size(), prefix) == 0) {
          // For example, CREATE INDEX "SM6JOBS_PRIMARY" ON ... becomes CREATE INDEX
          // tablecopy."SM6JOBS_PRIMARY" ON ..., which puts the index in the attached database. A
          // statement starting otherwise is skipped.
          creates.push_back(prefix + "tablecopy." + sql->substr(prefix.size()));
          break;
        }
      }
    }
  }
  if (creates.empty())
    throw EDbEngineError(TDbErrorKind::Other, "Unable to copy table " + table + ": no such table",
                         SQLITE_ERROR);
  for (const std::string& create : creates) db->Execute(create);
  db->Execute("INSERT INTO tablecopy." + QuoteName(stored) + " SELECT * FROM main." +
              QuoteName(stored));
  db->Commit();
}

}  // namespace sm
