#pragma once
// TKolAdsTable: the base of every table class of the server. It holds the
// table's definition in code, repairs the stored table from it when opened,
// retries locks once a second instead of failing at once, turns misuse into
// errors that name the table, and keeps a current record and index order for
// the job operations, which select their rows with parameterised queries.
//
// The class holds no mutex of its own: one table object is used by one
// thread at a time (the data module's locks see to that). Each object has
// its own connection to the database. An edit holds the lock of its record
// from Edit to PostRec (record_lock.h), never the database's write lock:
// the caller may write through other table objects meanwhile, and each post
// is one short transaction of its own.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "jobdata/table_def.h"
#include "jobdata/table_engine.h"
#include "jobdata/table_error.h"
#include "jobdata/table_query.h"
#include "jobdata/table_record.h"
#include "util/log_target.h"

namespace sm {

enum class TTableState { Inactive, Browse, Edit, Insert };

class TKolAdsTable {
 public:
  static constexpr int kDefaultRetryLimit = 60;  // seconds

  // retryLimitSeconds: how long RLock and Edit keep trying for a record
  // lock, and PostRec and DeleteRec for the database's write lock, one
  // attempt a second (at most limit + 2 attempts).
  explicit TKolAdsTable(TLogTarget& log, int retryLimitSeconds = kDefaultRetryLimit);
  virtual ~TKolAdsTable();
  TKolAdsTable(const TKolAdsTable&) = delete;
  TKolAdsTable& operator=(const TKolAdsTable&) = delete;

  // ---- definition
  // Clears nothing itself: the table classes call AddFieldDef once per
  // column, in column order.
  virtual void DefineFields() {}
  void AddFieldDef(const std::string& name, char type, int length, int decimals);
  void AddIndexDef(const std::string& name, const std::string& expression,
                   const std::string& options = "", const std::string& source = "");
  virtual std::string ClassName() const { return "TKolAdsTable"; }

  // ---- opening
  // Prepares the object for the table on the engine; closes it first.
  void SetupTable(TTableEngine& engine, const std::string& tableName);
  // Opens the table, creating, restructuring and reindexing it as needed
  // (each repair is logged), then selects "PRIMARY".
  void OpenTable();
  virtual void CloseTable();
  bool Active() const { return State_ != TTableState::Inactive; }
  TTableState State() const { return State_; }
  const std::string& TableName() const { return TableName_; }
  // Where the table lives, for messages: database + ":" + table name.
  std::string QualifiedName() const;

  // ---- repair pieces (used by OpenTable)
  void CreateDB();
  void Reindex();
  void Restructure();
  bool VerifyStructure();

  // ---- index order
  void SetIndexName(const std::string& name);
  int GetIndexOrder(const std::string& name) const;
  const std::string& IndexName() const { return CurrentIndex_; }  // "" for NATURAL
  bool CompoundKey() const { return Compound_; }
  // The current record's "PRIMARY" key, readable; "" while inserting or
  // when the table has no index.
  std::string CurrentKeyText() const;

  // ---- positioning; each ends an edit that was not posted: it is rolled
  // back, with a warning when it had changes
  bool First();
  bool Last();
  // The first row (in the current index's order) whose leading key columns
  // equal the values.
  bool FindKey(const std::vector<TFieldValue>& key);
  // The first row whose key is at or after the values; none past the end.
  bool FindNearest(const std::vector<TFieldValue>& key);
  // The first row of the query becomes the current record.
  bool Locate(const TQuery& query);
  // A row read by Select becomes the current record.
  void GotoRecord(const TTableRecord& row);
  bool HasRecord() const { return Current_.RowId() != 0 || State_ == TTableState::Insert; }

  // ---- reading without moving
  std::vector<TTableRecord> Select(const TQuery& query);
  int64_t Count(const TCondition& where = {});

  // ---- the current record
  const TTableRecord& Fields() const { return Current_; }
  std::string AsText(std::string_view column) const;
  int64_t AsInteger(std::string_view column) const;
  double AsFloat(std::string_view column) const;
  bool AsBoolean(std::string_view column) const;
  std::string AsDate(std::string_view column) const;
  // Only in edit or insert mode.
  void Set(std::string_view column, const TFieldValue& value);
  // True when Set would take the value for the column.
  bool Fits(std::string_view column, const TFieldValue& value) const;
  void SetText(std::string_view column, std::string_view text) { Set(column, text); }
  void SetInteger(std::string_view column, int64_t number) { Set(column, number); }
  void SetFloat(std::string_view column, double number) { Set(column, number); }
  void SetBoolean(std::string_view column, bool flag) { Set(column, flag); }
  void SetDate(std::string_view column, std::string_view shortDate) { Set(column, shortDate); }
  void SetDate(std::string_view column, const std::tm& date);

  // ---- editing
  // Locks the current record for this object until the edit ends or the
  // cursor moves; another object or process waits (one attempt a second).
  void RLock();
  // Locks the current record and reads it again: what PostRec writes is the
  // row as it is now plus the caller's changes.
  void Edit();
  // A new record; it takes no lock until PostRec stores it.
  virtual void AppendRec();
  virtual void PostRec();
  void Cancel();
  virtual void DeleteRec();
  // The row whose record lock this object holds; 0 for none.
  int64_t LockedRow() const { return LockedRow_; }
  // Deletes every matching row; the number deleted.
  int64_t DeleteWhere(const TCondition& where);

  // ---- bookmarks
  void SaveBookmark();
  virtual void GotoSavedBookmark();
  virtual void SuspendTable();
  virtual void ResumeTable();

  // ---- guards
  void CheckActive(const std::string& operation) const;
  void CheckEditMode(const std::string& routine, const std::string& column = "") const;

 protected:
  virtual void AfterOpen() {}
  virtual void AfterResume() {}
  TLogTarget& Log() { return Log_; }

 private:
  class TStatementUse;
  TDbStatement& Statement(const std::string& sql);
  std::shared_ptr<TTableDef> FreshDefinition();
  void VerifyDefinition() const;
  void Repair();
  std::vector<std::string> IndexProblems();
  // Runs attempt(until) once a second; until is when the next attempt is
  // due (the last one only waits the engine's short window).
  bool TryRepeatedly(const std::function<bool(std::chrono::steady_clock::time_point)>& attempt);
  void LockOrRaise(const std::function<std::string()>& message);
  void ReleaseRecordLock();
  void InWriteTransaction(const std::function<void()>& work);
  void RequireConnection(const std::string& operation) const;
  std::string BuildSelect(const TQuery& query, std::vector<TDbValue>& params) const;
  std::string ResolveColumn(const std::string& name) const;
  void EndPendingEdit(const std::string& operation);
  std::vector<std::string> OrderColumns(const std::optional<std::string>& index) const;
  std::string OrderClause(const std::vector<std::string>& columns, bool descending) const;
  std::vector<TTableRecord> Read(const std::string& sql, const std::vector<TDbValue>& params);
  bool LoadFirst(const std::string& sql, const std::vector<TDbValue>& params);
  bool ReloadCurrent();
  std::string SelectSql() const;

  TLogTarget& Log_;
  const int RetryLimit_;
  TTableEngine* Engine_ = nullptr;
  std::unique_ptr<TDbConnection> Conn_;
  std::unordered_map<std::string, std::unique_ptr<TDbStatement>> Cache_;

  std::shared_ptr<TTableDef> Def_;
  std::vector<TIndexDef> IndexDefs_;
  std::vector<TIndexDef> ActualIndexes_;
  std::string TableName_;
  std::string DefaultIndex_ = "PRIMARY";
  std::string CurrentIndex_;
  std::string SavedIndex_ = std::string(1, '\0');
  std::optional<int64_t> Bookmark_;
  bool Compound_ = false;

  TTableState State_ = TTableState::Inactive;
  int64_t LockedRow_ = 0;
  TTableRecord Current_;
  int64_t RowBeforeInsert_ = 0;
  std::string ColumnList_;  // rowid and the columns, quoted, for SELECT
};

}  // namespace sm
