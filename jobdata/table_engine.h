#pragma once
// The boundary between the table wrapper and the database that holds the
// tables. The wrapper and the job operations speak plain SQL with "?"
// placeholders and double-quoted identifiers, which every engine of the
// server understands; everything engine-specific (opening, locking, how a
// definition becomes a stored table, how a stored table is described) lives
// behind these interfaces. The embedded engine is SQLite (sqlite_engine.h);
// a server engine implements the same three classes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jobdata/record_lock.h"
#include "jobdata/table_def.h"

namespace sm {

// A stored value: NULL, integer, floating-point number or text.
using TDbValue = std::variant<std::monostate, int64_t, double, std::string>;

class TDbStatement {
 public:
  virtual ~TDbStatement() = default;
  // Parameters count from 1, in placeholder order.
  virtual void Bind(int index, const TDbValue& value) = 0;
  // True when a row is ready; false at the end. Raises EDbEngineError.
  virtual bool Step() = 0;
  // Columns of the current row count from 0.
  virtual TDbValue Column(int index) const = 0;
  // Ready to run again; bindings are kept until bound anew.
  virtual void Reset() = 0;
};

class TDbConnection {
 public:
  virtual ~TDbConnection() = default;

  virtual std::unique_ptr<TDbStatement> Prepare(const std::string& sql) = 0;
  // Runs statements without results or parameters.
  virtual void Execute(const std::string& sql) = 0;

  // Starts a transaction that holds the database's write lock. False when
  // another connection holds it (the caller retries); raises other errors.
  virtual bool TryBeginWrite() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;  // never raises
  virtual bool InTransaction() const = 0;

  // The name under which a row's stable identity can be selected and
  // compared ("rowid" in SQLite).
  virtual std::string RowIdColumn() const = 0;

  // Schema. Indexes are named as the table definition names them ("PRIMARY",
  // "SMJOBS2"); the engine decides how it stores those names.
  virtual bool TableExists(const std::string& table) = 0;
  // The stored columns in order, described in the definition's terms; a
  // column the engine cannot describe so has the type Binary and length 0.
  virtual std::vector<TColumnDef> TableColumns(const std::string& table) = 0;
  virtual std::vector<TIndexDef> TableIndexes(const std::string& table) = 0;
  virtual void CreateTable(const std::string& table, const std::vector<TColumnDef>& columns) = 0;
  // The statements below, unless an engine needs more.
  virtual void CreateIndex(const std::string& table, const TIndexDef& index);
  virtual void DropIndex(const std::string& table, const std::string& index);
  virtual void DropTable(const std::string& table);
  virtual void RenameTable(const std::string& from, const std::string& to);
  // The expression that turns a column of the old layout into the new one
  // while rows are copied during a restructure (text cut, numbers rounded).
  virtual std::string ConvertExpression(const std::string& quotedSource,
                                        const TColumnDef& target) const = 0;
};

class TTableEngine {
 public:
  virtual ~TTableEngine() = default;
  // A new connection of its own; the table wrapper opens one per table
  // object. Raises EDbEngineError, naming the database, when it cannot.
  virtual std::unique_ptr<TDbConnection> Connect() = 0;
  // What the messages put before a table name to say where it lives, for
  // example "/opt/SM6/DB/SM6.db:".
  virtual std::string TablePrefix() const = 0;
  // The record locks every table object on this database takes for its
  // edits; shared by all connections of the engine.
  virtual TRecordLocks& RecordLocks() = 0;
  // Writes one table, its columns, indexes and rows as read in one read
  // transaction, as a database file of its own at file (which must not
  // exist yet), synced before the call returns; the server's database is
  // only read. Raises EDbEngineError.
  virtual void CopyTableToFile(const std::string& table, const std::filesystem::path& file) = 0;

  // A counter that every server writing this database draws from, so that
  // numbers drawn by two servers never meet. None when the database has
  // one server only (the embedded file): the server counts by itself.
  virtual std::optional<int64_t> DrawSharedNumber(const std::string& /*counter*/) {
    return std::nullopt;
  }
  // Makes the counter's next number come after last (a counter already
  // beyond it is left alone). Nothing for an engine without counters.
  virtual void RaiseSharedNumber(const std::string& /*counter*/, int64_t /*last*/) {}
  // True when other voice servers may write the same tables at the same
  // time, so that a server must leave the others' rows alone.
  virtual bool SharedByServers() const { return false; }
};

// Double-quoted identifier, quotes inside doubled.
std::string QuoteName(const std::string& name);

}  // namespace sm
