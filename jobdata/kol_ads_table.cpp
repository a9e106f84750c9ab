/*
 * Wraps one SQLite-backed table as a cursor over a single current row (Current_). Moves such as
 * First, FindKey or Locate run a select limited to one row, ordered by the chosen index's columns
 * and then the row id. Field accessors read or write Current_. Edit, AppendRec, PostRec, Cancel
 * and DeleteRec move State_ between Browse, Edit and Insert. An edit takes a per-row lock from the
 * engine's record locks, and each write runs in a short write transaction taken by LockOrRaise,
 * retried once a second up to RetryLimit_. SetupTable must precede OpenTable.
 */
#include "jobdata/kol_ads_table.h"

#include <thread>

#include "util/case_path.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// Trims blanks and control characters (the saved index name starts as one
// NUL character, which trims to nothing).
std::string TrimControl(std::string_view text) {
  return TrimText(text);
}

}  // namespace

// A cached statement bound for one use and reset when the use ends, so that
// no statement keeps a read snapshot of the database open between calls.
class TKolAdsTable::TStatementUse {
 public:
  // Parameters bind from position 1 upward in vector order, matching the ? marks of the SQL from
  // left to right.
  TStatementUse(TKolAdsTable& table, const std::string& sql, const std::vector<TDbValue>& params)
      : Stmt_(table.Statement(sql)) {
    int index = 1;
    for (const auto& value : params) Stmt_.Bind(index++, value);
  }
  // Reset runs on every exit, including a throw out of Step, so the cached statement is ready for
  // its next use.
  ~TStatementUse() { Stmt_.Reset(); }
  TStatementUse(const TStatementUse&) = delete;
  TStatementUse& operator=(const TStatementUse&) = delete;
  TDbStatement* operator->() { return &Stmt_; }

 private:
  // Stmt_ refers to an entry of Cache_. CloseTable clears the cache, so a use must end before the
  // table closes.
  TDbStatement& Stmt_;
};

TKolAdsTable::TKolAdsTable(TLogTarget& log, int retryLimitSeconds)
    : Log_(log), RetryLimit_(retryLimitSeconds) {}

TKolAdsTable::~TKolAdsTable() {
  // CloseTable may roll back and log through EndPendingEdit. Any error it raises is swallowed here
  // so that the destructor does not throw.
  try {
    CloseTable();
  } catch (...) {
    // Closing rolls back and frees; nothing left to report to.
  }
}

// ---------------------------------------------------------------- definition

void TKolAdsTable::AddFieldDef(const std::string& name, char type, int length, int decimals) {
  if (!Def_) Def_ = std::make_shared<TTableDef>();
  Def_->AddColumn(name, type, length, decimals);
}

void TKolAdsTable::AddIndexDef(const std::string& name, const std::string& expression,
                               const std::string& options, const std::string& source) {
  TIndexDef index;
  // Names and expressions are stored trimmed and upper-cased, and the key columns are taken from
  // the expression. The options and source arguments are not kept.
  index.Name = UpperCase(TrimText(name));
  index.Expression = UpperCase(TrimText(expression));
  index.Columns = KeyColumns(index.Expression);
  IndexDefs_.push_back(std::move(index));
}

std::shared_ptr<TTableDef> TKolAdsTable::FreshDefinition() {
  // Records read earlier keep the definition they were read with.
  Def_ = std::make_shared<TTableDef>();
  // Each call rebuilds the definition from DefineFields. SetupTable, OpenTable and the repair
  // steps call it, so the columns always come from code, not from the stored table.
  Def_->Table = TableName_;
  DefineFields();
  return Def_;
}

std::string TKolAdsTable::QualifiedName() const {
  // Before SetupTable has given an engine, the class name stands in, so error texts still name
  // something.
  return Engine_ != nullptr ? Engine_->TablePrefix() + TableName_ : ClassName();
}

// ---------------------------------------------------------------- opening

void TKolAdsTable::SetupTable(TTableEngine& engine, const std::string& tableName) {
  if (Active()) CloseTable();
  Engine_ = &engine;
  TableName_ = UpperCase(TrimRight(tableName));
  IndexDefs_.clear();
  CurrentIndex_.clear();
  // A single NUL trims to nothing in SetIndexName. A ResumeTable without an earlier SuspendTable
  // therefore selects the default index.
  SavedIndex_ = std::string(1, '\0');
  Bookmark_.reset();
  Compound_ = false;
  FreshDefinition();
}

void TKolAdsTable::OpenTable() {
  if (Active()) CloseTable();
  CurrentIndex_.clear();
  if (Engine_ == nullptr)
    throw EDatabaseError("OpenTable: " + ClassName() + " has not been set up");
  // The connection is taken before the definition is rebuilt, since Repair needs both.
  Conn_ = Engine_->Connect();
  try {
    FreshDefinition();
    // The row id comes first in every select, so result column 0 is the row id and definition
    // column i is result column i+1.
    ColumnList_ = Conn_->RowIdColumn();
    for (const auto& column : Def_->Columns()) ColumnList_ += ", " + QuoteName(column.Name);
    Repair();
    // Only stored indexes that the definition also names are kept, in stored order. GetIndexOrder
    // returns positions in this list.
    ActualIndexes_.clear();
    for (auto& actual : Conn_->TableIndexes(TableName_))
      for (const auto& wanted : IndexDefs_)
        if (SameTextIgnoreCase(actual.Name, wanted.Name)) ActualIndexes_.push_back(actual);
  } catch (...) {
    // On any failure the cached statements and the connection are dropped before rethrowing.
    // State_ is not set to Browse, so the table is not left open.
    Cache_.clear();
    Conn_.reset();
    throw;
  }
  State_ = TTableState::Browse;
  Current_ = TTableRecord(Def_);
  AfterOpen();
  // With no usable index the rows are read in row-id order. Otherwise the default index is
  // selected, which also moves to its first row.
  if (ActualIndexes_.empty()) {
    First();
  } else {
    SetIndexName(DefaultIndex_);
  }
}

void TKolAdsTable::CloseTable() {
  // EndPendingEdit needs a connection, because Cancel rolls back and reloads through it.
  if (Conn_) EndPendingEdit("CloseTable");
  ReleaseRecordLock();
  Cache_.clear();
  Conn_.reset();
  State_ = TTableState::Inactive;
  Current_ = TTableRecord();
  CurrentIndex_.clear();
  ActualIndexes_.clear();
  Compound_ = false;
}

// ---------------------------------------------------------------- guards

void TKolAdsTable::CheckActive(const std::string& operation) const {
  if (Active()) return;
  throw EDatabaseError("Cannot perform this operation (" + operation + ") on a closed dataset (" +
                       QualifiedName() + ")");
}

void TKolAdsTable::CheckEditMode(const std::string& routine, const std::string& column) const {
  // Only Edit and Insert allow writing fields. Browse and Inactive raise, naming the routine and,
  // if given, the field.
  if (State_ == TTableState::Edit || State_ == TTableState::Insert) return;
  std::string message = "Dataset not in edit mode. Routine=" + UpperCase(routine);
  if (!column.empty()) message += " Field=" + UpperCase(column);
  throw EDatabaseError(message + " Table=" + QualifiedName());
}

void TKolAdsTable::RequireConnection(const std::string& operation) const {
  // This passes whenever a connection exists, even before State_ becomes Browse. The repair steps
  // rely on this when OpenTable calls them.
  if (!Conn_) CheckActive(operation);
}

// ---------------------------------------------------------------- statements

TDbStatement& TKolAdsTable::Statement(const std::string& sql) {
  // The cache key is the SQL text. Values are always bound as ? parameters, so the same query with
  // other values reuses one prepared statement.
  auto it = Cache_.find(sql);
  if (it == Cache_.end()) it = Cache_.emplace(sql, Conn_->Prepare(sql)).first;
  return *it->second;
}

std::string TKolAdsTable::SelectSql() const {
  return "SELECT " + ColumnList_ + " FROM " + QuoteName(TableName_);
}

std::vector<TTableRecord> TKolAdsTable::Read(const std::string& sql,
                                             const std::vector<TDbValue>& params) {
  std::vector<TTableRecord> rows;
  TStatementUse use(*this, sql, params);
  const size_t count = Def_->Size();
  while (use->Step()) {
    TTableRecord row(Def_);
    row.SetRowId(std::get<int64_t>(use->Column(0)));
    // Each loaded row shares the current definition, Def_.
    for (size_t i = 0; i < count; ++i) row.Load(i, use->Column(static_cast<int>(i) + 1));
    rows.push_back(std::move(row));
  }
  return rows;
}

bool TKolAdsTable::LoadFirst(const std::string& sql, const std::vector<TDbValue>& params) {
  TStatementUse use(*this, sql, params);
  if (!use->Step()) return false;
  TTableRecord row(Def_);
  row.SetRowId(std::get<int64_t>(use->Column(0)));
  const size_t count = Def_->Size();
  for (size_t i = 0; i < count; ++i) row.Load(i, use->Column(static_cast<int>(i) + 1));
  Current_ = std::move(row);
  return true;
}

bool TKolAdsTable::ReloadCurrent() {
  const int64_t rowId = Current_.RowId();
  // A row id of 0 marks an empty record, which has nothing to read back.
  if (rowId == 0) return false;
  return LoadFirst(SelectSql() + " WHERE " + Conn_->RowIdColumn() + " = ?", {rowId});
}

std::string TKolAdsTable::ResolveColumn(const std::string& name) const {
  const int index = Def_->Find(name);
  if (index < 0) throw EDatabaseError("Field not found: " + name + " Table=" + QualifiedName());
  return Def_->Column(static_cast<size_t>(index)).Name;
}

std::vector<std::string> TKolAdsTable::OrderColumns(const std::optional<std::string>& index) const {
  // With no argument, the current index is used. An argument that trims to nothing selects the
  // default index. An empty name or "NATURAL" gives no key columns, so ordering falls back to the
  // row id alone.
  std::string name = index ? UpperCase(TrimControl(*index)) : CurrentIndex_;
  if (index && name.empty()) name = DefaultIndex_;
  if (name.empty() || name == "NATURAL") return {};
  const auto& key = ActualIndexes_.at(static_cast<size_t>(GetIndexOrder(name)));
  return key.Columns;
}

std::string TKolAdsTable::OrderClause(const std::vector<std::string>& columns,
                                      bool descending) const {
  // Rows with equal keys keep their stored order, as in the index.
  const char* direction = descending ? " DESC" : "";
  // For example, key columns A and B with descending set give ORDER BY A DESC, B DESC, followed by
  // the row-id column DESC.
  std::string clause = " ORDER BY ";
  for (const auto& column : columns) clause += QuoteName(column) + direction + ", ";
  return clause + Conn_->RowIdColumn() + direction;
}

std::string TKolAdsTable::BuildSelect(const TQuery& query, std::vector<TDbValue>& params) const {
  std::string sql = SelectSql();
  // An empty condition adds no WHERE. Rendering appends its values to params in the order of their
  // ? marks.
  if (!query.Condition().All()) sql += " WHERE " + query.Condition().Render(*Def_, params);
  std::vector<std::string> order;
  if (!query.Columns().empty()) {
    // Explicit query columns take precedence over any index. Each is resolved to its defined name,
    // and an unknown column raises.
    for (const auto& column : query.Columns()) order.push_back(ResolveColumn(column));
  } else {
    order = OrderColumns(query.Index());
  }
  sql += OrderClause(order, query.IsDescending());
  if (query.RowLimit()) {
    sql += " LIMIT ?";
    // The limit is pushed after the condition's values, so it binds to the last ? in the SQL.
    params.emplace_back(*query.RowLimit());
  }
  return sql;
}

// ---------------------------------------------------------------- index order

int TKolAdsTable::GetIndexOrder(const std::string& name) const {
  // Names compare without regard to case. An unknown name raises instead of returning a position.
  for (size_t i = 0; i < ActualIndexes_.size(); ++i)
    if (SameTextIgnoreCase(ActualIndexes_[i].Name, name)) return static_cast<int>(i);
  throw EDatabaseError("GetIndexOrder: Indexname not found in IndexDefs: " + name);
}

void TKolAdsTable::SetIndexName(const std::string& requested) {
  CheckActive("SetIndexName");
  // A table without stored indexes ignores index selection and stays in row-id order.
  if (ActualIndexes_.empty()) return;
  std::string name = UpperCase(TrimControl(requested));
  if (name.empty()) name = DefaultIndex_;
  if (name == "NATURAL") {
    Compound_ = false;
    CurrentIndex_.clear();
    First();
    return;
  }
  // Only a changed name is looked up. An unknown name's error is replaced by one naming the table.
  // Compound_ is set when the index has more than one key column.
  if (name != CurrentIndex_) {
    try {
      Compound_ = ActualIndexes_.at(static_cast<size_t>(GetIndexOrder(name))).Columns.size() > 1;
    } catch (const std::exception&) {
      throw EDatabaseError("SetIndexName: Table " + QualifiedName() +
                           " does not have an index named: " + name);
    }
  }
  CurrentIndex_ = name;
  // Even reselecting the current index moves to the first row, so the previous position is lost.
  First();
}

std::string TKolAdsTable::CurrentKeyText() const {
  // There is no key text without indexes, while inserting, or when no row is current.
  if (ActualIndexes_.empty() || State_ == TTableState::Insert || Current_.RowId() == 0) return {};
  const TIndexDef* primary = nullptr;
  for (const auto& index : ActualIndexes_)
    if (SameTextIgnoreCase(index.Name, DefaultIndex_)) primary = &index;
  if (primary == nullptr) return {};
  // The key as the index holds it: text columns at their full width, one
  // after the other, numbers and dates as they read.
  std::string key;
  for (size_t i = 0; i < primary->Columns.size(); ++i) {
    const int position = Def_->Find(primary->Columns[i]);
    if (position < 0) continue;
    const TColumnDef& column = Def_->Column(static_cast<size_t>(position));
    std::string part = Current_.AsText(column.Name);
    // Every text column but the last is padded to its defined length. For example, with an index
    // on a ten-character AUTHOR and JOB, author AB and job 12 give "AB        12". Trailing blanks
    // are then trimmed.
    if (column.Type == TFieldType::Char && i + 1 < primary->Columns.size())
      part.resize(std::max(part.size(), static_cast<size_t>(column.Length)), ' ');
    key += part;
  }
  return TrimRight(key);
}

// ---------------------------------------------------------------- positioning

void TKolAdsTable::EndPendingEdit(const std::string& operation) {
  // Outside Edit and Insert there is nothing to roll back, but a record lock taken by RLock alone
  // is still given back.
  if (State_ != TTableState::Edit && State_ != TTableState::Insert) {
    ReleaseRecordLock();
    return;
  }
  // A caller that moves on without posting has lost its changes: roll them
  // back as before, but say so, since nobody else will notice.
  if (Current_.AnyModified()) {
    if (State_ == TTableState::Insert) {
      Log_.LogWarning(operation + ": Unposted new record of table " + TableName_ + " discarded");
    } else {
      Log_.LogWarning(operation + ": Unposted edit of table " + TableName_ +
                      " rolled back. Key=" + CurrentKeyText());
    }
  }
  // Cancel rolls back, releases the record lock and reads the row again, so the caller's unposted
  // values are gone.
  Cancel();
}

bool TKolAdsTable::First() {
  CheckActive("First");
  EndPendingEdit("First");
  // An empty result leaves an empty record, so HasRecord gives false.
  if (!LoadFirst(SelectSql() + OrderClause(OrderColumns(std::nullopt), false) + " LIMIT 1", {}))
    Current_ = TTableRecord(Def_);
  return HasRecord();
}

bool TKolAdsTable::Last() {
  CheckActive("Last");
  EndPendingEdit("Last");
  // The same query in descending order, row id included, returns the row that First would reach
  // last.
  if (!LoadFirst(SelectSql() + OrderClause(OrderColumns(std::nullopt), true) + " LIMIT 1", {}))
    Current_ = TTableRecord(Def_);
  return HasRecord();
}

bool TKolAdsTable::FindKey(const std::vector<TFieldValue>& key) {
  CheckActive("FindKey");
  EndPendingEdit("FindKey");
  const auto columns = OrderColumns(std::nullopt);
  if (columns.empty()) throw EDatabaseError("FindKey: No index selected. Table=" + QualifiedName());
  // Fewer key values than index columns match a prefix of the index. For example, with an index on
  // A, B, C and one value x, the first row with A = x in index order is found. Too many values
  // raise.
  if (key.empty() || key.size() > columns.size())
    throw EDatabaseError("FindKey: " + std::to_string(key.size()) + " key values for index " +
                         CurrentIndex_ + ". Table=" + QualifiedName());
  TCondition where;
  for (size_t i = 0; i < key.size(); ++i) where = where && Eq(columns[i], key[i]);
  std::vector<TDbValue> params;
  const std::string sql = SelectSql() + " WHERE " + where.Render(*Def_, params) +
                          OrderClause(columns, false) + " LIMIT 1";
  // When nothing matches, LoadFirst returns false and Current_ keeps the row it had.
  return LoadFirst(sql, params);
}

bool TKolAdsTable::FindNearest(const std::vector<TFieldValue>& key) {
  CheckActive("FindNearest");
  EndPendingEdit("FindNearest");
  const auto columns = OrderColumns(std::nullopt);
  if (columns.empty())
    throw EDatabaseError("FindNearest: No index selected. Table=" + QualifiedName());
  if (key.empty() || key.size() > columns.size())
    throw EDatabaseError("FindNearest: " + std::to_string(key.size()) + " key values for index " +
                         CurrentIndex_ + ". Table=" + QualifiedName());
  std::string left = "(";
  std::string right = "(";
  std::vector<TDbValue> params;
  for (size_t i = 0; i < key.size(); ++i) {
    const TColumnDef& column = Def_->Column(static_cast<size_t>(Def_->Find(columns[i])));
    left += (i != 0 ? ", " : "") + QuoteName(column.Name);
    right += i != 0 ? ", ?" : "?";
    // Values are converted as the column stores them for comparison. A null becomes empty text,
    // because comparing with SQL NULL would match no row.
    TDbValue value = ToStored(column, key[i], QualifiedName(), TConvertFor::Compare);
    if (std::holds_alternative<std::monostate>(value)) value = std::string();
    params.push_back(std::move(value));
  }
  // The row-value comparison (col1, col2) >= (?, ?) follows the index's column order. It finds the
  // first row at or after the key, even when no row equals it.
  const std::string sql = SelectSql() + " WHERE " + left + ") >= " + right + ")" +
                          OrderClause(columns, false) + " LIMIT 1";
  // Past the last key the current record becomes empty and false is returned.
  if (!LoadFirst(sql, params)) Current_ = TTableRecord(Def_);
  return HasRecord();
}

bool TKolAdsTable::Locate(const TQuery& query) {
  CheckActive("Locate");
  EndPendingEdit("Locate");
  TQuery first = query;
  // The limit is set on a copy, so the caller's query keeps its own.
  first.Limit(1);
  std::vector<TDbValue> params;
  const std::string sql = BuildSelect(first, params);
  return LoadFirst(sql, params);
}

void TKolAdsTable::GotoRecord(const TTableRecord& row) {
  CheckActive("GotoRecord");
  EndPendingEdit("GotoRecord");
  // Only a record read from this table, with as many columns as the current definition, is
  // accepted. Its values are taken as the record holds them, without rereading the row.
  if (row.Def() == nullptr || row.Def()->Table != TableName_ || row.Size() != Def_->Size())
    throw EDatabaseError("GotoRecord: The record is not a row of table " + QualifiedName());
  Current_ = row;
  Current_.ClearModified();
}

// Unlike the moves above, Select neither ends an edit nor changes the current row.
std::vector<TTableRecord> TKolAdsTable::Select(const TQuery& query) {
  CheckActive("Select");
  std::vector<TDbValue> params;
  const std::string sql = BuildSelect(query, params);
  return Read(sql, params);
}

int64_t TKolAdsTable::Count(const TCondition& where) {
  CheckActive("Count");
  std::vector<TDbValue> params;
  std::string sql = "SELECT count(*) FROM " + QuoteName(TableName_);
  if (!where.All()) sql += " WHERE " + where.Render(*Def_, params);
  TStatementUse use(*this, sql, params);
  if (!use->Step()) return 0;
  const TDbValue value = use->Column(0);
  // A count that does not come back as an integer is reported as 0.
  return std::holds_alternative<int64_t>(value) ? std::get<int64_t>(value) : 0;
}

// ---------------------------------------------------------------- fields

std::string TKolAdsTable::AsText(std::string_view column) const {
  // Every reader reports "FieldByName" as the operation when the table is closed.
  CheckActive("FieldByName");
  return Current_.AsText(column);
}

int64_t TKolAdsTable::AsInteger(std::string_view column) const {
  CheckActive("FieldByName");
  return Current_.AsInteger(column);
}

double TKolAdsTable::AsFloat(std::string_view column) const {
  CheckActive("FieldByName");
  return Current_.AsFloat(column);
}

bool TKolAdsTable::AsBoolean(std::string_view column) const {
  CheckActive("FieldByName");
  return Current_.AsBoolean(column);
}

std::string TKolAdsTable::AsDate(std::string_view column) const {
  CheckActive("FieldByName");
  return Current_.AsDate(column);
}

void TKolAdsTable::Set(std::string_view column, const TFieldValue& value) {
  CheckActive("SetField");
  CheckEditMode("SetField", std::string(column));
  Current_.Set(column, value);
}

// Fits checks only whether the value would fit the column; the row is not changed.
bool TKolAdsTable::Fits(std::string_view column, const TFieldValue& value) const {
  CheckActive("Fits");
  return Current_.Fits(column, value);
}

void TKolAdsTable::SetDate(std::string_view column, const std::tm& date) {
  // The date is converted to its stored form and then goes through Set's active and edit-mode
  // checks.
  Set(column, DateToStored(date));
}

// ---------------------------------------------------------------- locking

bool TKolAdsTable::TryRepeatedly(
    const std::function<bool(std::chrono::steady_clock::time_point)>& attempt) {
  // One attempt a second: the first at once, then after 1, 2, ... seconds;
  // failing when the attempt after the limit's last wait fails too.
  const auto start = std::chrono::steady_clock::now();
  // For example, with RetryLimit_ 2, attempts come at 0, 1, 2 and 3 seconds. The fourth is the
  // last and is given a zero time point, so it does not wait. A limit of 0 still makes two
  // attempts.
  for (int counter = 0;; ++counter) {
    const auto next = start + std::chrono::seconds(counter + 1);
    const bool last = counter > RetryLimit_;
    if (attempt(last ? std::chrono::steady_clock::time_point{} : next)) return true;
    if (last) return false;
    std::this_thread::sleep_until(next);
  }
}

// The database's write lock, for one short transaction (a post, a delete,
// a repair). Inside a repair's transaction the nested steps share it.
void TKolAdsTable::LockOrRaise(const std::function<std::string()>& message) {
  // A transaction already open on this connection holds the write lock, so nested steps do not try
  // to begin one again.
  if (Conn_->InTransaction()) return;
  // SQLite waits its own short busy window inside each attempt.
  if (!TryRepeatedly([this](auto) { return Conn_->TryBeginWrite(); }))
    throw EDatabaseError(message());
}

void TKolAdsTable::InWriteTransaction(const std::function<void()>& work) {
  // Nested work runs inside the outer transaction, which commits or rolls it back as a whole.
  if (Conn_->InTransaction()) {
    work();
    return;
  }
  LockOrRaise([this] { return "Unable to open table " + QualifiedName() + " for restructuring"; });
  try {
    work();
    Conn_->Commit();
  } catch (...) {
    // Any error rolls back all the work of this transaction before it is rethrown.
    Conn_->Rollback();
    throw;
  }
}

void TKolAdsTable::RLock() {
  CheckActive("RLock");
  const int64_t row = Current_.RowId();
  // A row id of 0 or an unposted insert has no stored row to lock.
  if (row == 0 || State_ == TTableState::Insert)
    throw EDatabaseError("RLock: No current record. Table=" + QualifiedName());
  // Holding this row already is enough. Holding another row releases that lock first, so one table
  // object holds at most one record lock.
  if (LockedRow_ == row) return;
  ReleaseRecordLock();
  TRecordLocks& locks = Engine_->RecordLocks();
  bool ownThread = false;
  const bool locked = TryRepeatedly([&](std::chrono::steady_clock::time_point until) {
    // Each attempt waits until the next is due, so a record given back by
    // another thread is taken at once, not at the next full second.
    const TLockAttempt attempt = until == std::chrono::steady_clock::time_point{}
                                     ? locks.TryLock(TableName_, row)
                                     : locks.TryLock(TableName_, row, until);
    ownThread = attempt == TLockAttempt::OwnThread;
    // OwnThread also ends the retries, since it is not Busy. The check below then tells it apart
    // from a real success.
    return attempt != TLockAttempt::Busy;
  });
  // This thread holds the record through another table object and is the
  // one waiting: no wait can end that, so it is reported at once.
  if (ownThread)
    throw EDatabaseError(
        "RLock: Unable to lock record for table: " + TableName_ +
        ", this thread edits it through another table object. Key=" + CurrentKeyText());
  if (!locked)
    throw EDatabaseError("RLock: Unable to lock record for table: " + TableName_ + " after " +
                         std::to_string(RetryLimit_) + " seconds. Key=" + CurrentKeyText());
  // The row is recorded only after the lock is held, so ReleaseRecordLock never unlocks a row this
  // object did not take.
  LockedRow_ = row;
}

void TKolAdsTable::ReleaseRecordLock() {
  if (LockedRow_ == 0) return;
  const int64_t row = LockedRow_;
  // The field is cleared before unlocking. Without an engine, only this object's record of the
  // lock is dropped.
  LockedRow_ = 0;
  if (Engine_ != nullptr) Engine_->RecordLocks().Unlock(TableName_, row);
}

// ---------------------------------------------------------------- editing

void TKolAdsTable::Edit() {
  CheckActive("Edit");
  // Calling Edit while already editing or inserting changes nothing; an insert stays an insert.
  if (State_ == TTableState::Edit || State_ == TTableState::Insert) return;
  if (Current_.RowId() == 0)
    throw EDatabaseError("Edit: No current record. Table=" + QualifiedName());
  // The lock is taken before the reread. Reading first would let another writer's change slip in
  // between.
  RLock();
  // Under the lock the row is read again: what is written back is this
  // row as it is now plus the caller's changes.
  bool found = false;
  try {
    found = ReloadCurrent();
  } catch (...) {
    ReleaseRecordLock();
    throw;
  }
  if (!found) {
    // A vanished row ends with no lock held and an empty current record.
    ReleaseRecordLock();
    Current_ = TTableRecord(Def_);
    throw EDatabaseError("Edit: The record was deleted by another user. Table=" + QualifiedName());
  }
  // Flags are cleared after the reload, so PostRec writes only the fields the caller sets from
  // here on.
  Current_.ClearModified();
  State_ = TTableState::Edit;
}

void TKolAdsTable::AppendRec() {
  CheckActive("AppendRec");
  EndPendingEdit("AppendRec");
  // The previous row id is kept so that Cancel can return to it.
  RowBeforeInsert_ = Current_.RowId();
  Current_ = TTableRecord(Def_);
  State_ = TTableState::Insert;
}

void TKolAdsTable::PostRec() {
  CheckActive("PostRec");
  CheckEditMode("PostRec");
  const bool inserting = State_ == TTableState::Insert;
  // An edit that changed nothing leaves edit mode and gives back its lock without opening a
  // transaction.
  if (!inserting && !Current_.AnyModified()) {
    State_ = TTableState::Browse;
    ReleaseRecordLock();
    return;
  }
  const std::string& rowId = Conn_->RowIdColumn();
  try {
    LockOrRaise([&] {
      return std::string(inserting ? "Unable to do Append" : "Unable to do Post") +
             " for table: " + TableName_ + " after " + std::to_string(RetryLimit_) + " seconds";
    });
    if (inserting) {
      std::string names;
      std::string marks;
      std::vector<TDbValue> params;
      for (size_t i = 0; i < Def_->Size(); ++i) {
        names += (i != 0 ? ", " : "") + QuoteName(Def_->Column(i).Name);
        marks += i != 0 ? ", ?" : "?";
        // An insert writes every column, including the ones the caller never set.
        params.push_back(Current_.Stored(i));
      }
      int64_t newRow = 0;
      {
        TStatementUse use(*this,
                          "INSERT INTO " + QuoteName(TableName_) + " (" + names + ") VALUES (" +
                              marks + ") RETURNING " + rowId,
                          params);
        // RETURNING gives the new row's id, which becomes the current record's id.
        if (use->Step()) newRow = std::get<int64_t>(use->Column(0));
      }
      Current_.SetRowId(newRow);
    } else {
      std::string sets;
      std::vector<TDbValue> params;
      for (size_t i = 0; i < Def_->Size(); ++i) {
        // Only fields changed since Edit are written. At least one exists, because AnyModified was
        // checked above.
        if (!Current_.Modified(i)) continue;
        sets += (sets.empty() ? "" : ", ") + QuoteName(Def_->Column(i).Name) + " = ?";
        params.push_back(Current_.Stored(i));
      }
      // The row id is pushed last, so it binds to the ? of the WHERE clause.
      params.emplace_back(Current_.RowId());
      bool stored = false;
      {
        TStatementUse use(*this,
                          "UPDATE " + QuoteName(TableName_) + " SET " + sets + " WHERE " + rowId +
                              " = ? RETURNING " + rowId,
                          params);
        // Step returns a row only if the UPDATE matched one, through RETURNING.
        stored = use->Step();
      }
      // Record locks keep other editors away, but not a delete of many
      // rows or an outside tool: the row may be gone.
      if (!stored)
        throw EDatabaseError("PostRec: The record was deleted by another user. Table=" +
                             QualifiedName());
      // Looked at last, with the change not yet committed: a lock lost
      // before this point (the table server cut the session) means another
      // server may have edited the record meanwhile, and this edit, made on
      // what was read before, must not overwrite it.
      if (LockedRow_ != 0 && !Engine_->RecordLocks().StillHeld(TableName_, LockedRow_))
        throw EDatabaseError(
            "PostRec: The record lock was lost, the record may have been "
            "changed by another user. Table=" +
            QualifiedName());
    }
    // The commit comes only after the row and the lock have both been checked.
    Conn_->Commit();
  } catch (...) {
    // A failed post ends the edit and gives its lock back: a table object
    // left holding it would stop every other writer of the record.
    Conn_->Rollback();
    State_ = TTableState::Browse;
    // A failed insert leaves an empty record. A failed edit keeps Current_ as the caller left it.
    if (inserting) Current_ = TTableRecord(Def_);
    ReleaseRecordLock();
    throw;
  }
  Current_.ClearModified();
  State_ = TTableState::Browse;
  ReleaseRecordLock();
}

void TKolAdsTable::Cancel() {
  // Without a connection there is nothing to roll back or reread.
  if (!Conn_) return;
  const TTableState was = State_;
  Conn_->Rollback();
  ReleaseRecordLock();
  if (State_ == TTableState::Edit || State_ == TTableState::Insert) State_ = TTableState::Browse;
  // After an insert the row current before AppendRec is restored by id. In both cases the row is
  // then read again, and one that has since gone becomes an empty record.
  if (was == TTableState::Insert) {
    Current_ = TTableRecord(Def_);
    Current_.SetRowId(RowBeforeInsert_);
  }
  if (was == TTableState::Edit || was == TTableState::Insert) {
    if (!ReloadCurrent()) Current_ = TTableRecord(Def_);
  }
}

void TKolAdsTable::DeleteRec() {
  CheckActive("DeleteRec");
  // Deleting an unposted new record just discards it.
  if (State_ == TTableState::Insert) {
    Cancel();
    return;
  }
  if (Current_.RowId() == 0) return;  // an empty table: nothing to delete
  // The record lock is taken first, so a row another editor holds is not deleted under it. This
  // waits up to the retry limit.
  RLock();
  try {
    LockOrRaise([this] {
      return "Unable to do Delete for table: " + TableName_ + " after " +
             std::to_string(RetryLimit_) + " seconds";
    });
    {
      TStatementUse use(
          *this, "DELETE FROM " + QuoteName(TableName_) + " WHERE " + Conn_->RowIdColumn() + " = ?",
          {Current_.RowId()});
      use->Step();
    }
    Conn_->Commit();
  } catch (...) {
    Conn_->Rollback();
    State_ = TTableState::Browse;
    ReleaseRecordLock();
    throw;
  }
  State_ = TTableState::Browse;
  ReleaseRecordLock();
  // After a delete the current record is empty; the cursor does not move to a neighbouring row.
  Current_ = TTableRecord(Def_);
}

int64_t TKolAdsTable::DeleteWhere(const TCondition& where) {
  CheckActive("DeleteWhere");
  EndPendingEdit("DeleteWhere");
  std::vector<TDbValue> params;
  std::string sql = "DELETE FROM " + QuoteName(TableName_);
  if (!where.All()) sql += " WHERE " + where.Render(*Def_, params);
  // RETURNING yields one result per deleted row, which the Step loop counts.
  sql += " RETURNING " + Conn_->RowIdColumn();
  // The lock is taken outside the try, so a failure to get it has no transaction to roll back.
  LockOrRaise([this] {
    return "DeleteWhere: Unable to lock table: " + TableName_ + " after " +
           std::to_string(RetryLimit_) + " seconds";
  });
  int64_t deleted = 0;
  try {
    {
      TStatementUse use(*this, sql, params);
      while (use->Step()) ++deleted;
    }
    Conn_->Commit();
  } catch (...) {
    Conn_->Rollback();
    throw;
  }
  // The current row is read again because it may have been among the rows deleted.
  if (!ReloadCurrent()) Current_ = TTableRecord(Def_);
  return deleted;
}

// ---------------------------------------------------------------- bookmarks

void TKolAdsTable::SaveBookmark() {
  Bookmark_.reset();
  // With no current row no bookmark is kept, and GotoSavedBookmark then does nothing.
  if (Current_.RowId() != 0) Bookmark_ = Current_.RowId();
}

void TKolAdsTable::GotoSavedBookmark() {
  if (!Bookmark_) return;
  CheckActive("GotoSavedBookmark");
  EndPendingEdit("GotoSavedBookmark");
  // A bookmarked row that has since been deleted raises instead of leaving the cursor elsewhere.
  if (!LoadFirst(SelectSql() + " WHERE " + Conn_->RowIdColumn() + " = ?", {*Bookmark_}))
    throw EDatabaseError("Could not go to bookmark for table " + TableName_);
}

void TKolAdsTable::SuspendTable() {
  if (!Active()) return;
  // The index and position are saved before CloseTable, which discards any unposted edit with a
  // warning and frees the connection and lock.
  SavedIndex_ = CurrentIndex_;
  SaveBookmark();
  CloseTable();
}

void TKolAdsTable::ResumeTable() {
  if (Active()) return;
  // OpenTable rebuilds the definition and selects the default index. The saved index and row are
  // then restored on top of that, in this order, since setting the index moves to the first row.
  OpenTable();
  SetIndexName(SavedIndex_);
  GotoSavedBookmark();
  AfterResume();
}

}  // namespace sm
