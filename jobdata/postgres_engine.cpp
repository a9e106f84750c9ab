#include "jobdata/postgres_engine.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "jobdata/sqlite_engine.h"
#include "jobdata/table_error.h"
#include "util/case_path.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// Type identities of the values the tables hold (pg_type.oid).
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

constexpr const char* kRowId = "rowid";

// Every session: no notices, ISO dates, and text as LATIN1, in which every
// byte is a character: the tables keep text byte for byte as the embedded
// file does (scrambled passwords, files of other systems in any encoding),
// which a UTF8 session would refuse.
constexpr const char* kSessionSettings =
    "SET client_min_messages = warning; SET datestyle = 'ISO, MDY'; "
    "SET client_encoding = 'LATIN1'";

struct TPgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using TPgConnHandle = std::unique_ptr<PGconn, TPgConnCloser>;

struct TPgResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using TPgResult = std::unique_ptr<PGresult, TPgResultCloser>;

TDbErrorKind KindOf(const char* state) {
  const std::string code = state != nullptr ? state : "";
  // lock_not_available, deadlock_detected, serialization_failure
  if (code == "55P03" || code == "40P01" || code == "40001") return TDbErrorKind::Busy;
  if (code == "25006") return TDbErrorKind::ReadOnly;
  if (code == "XX001" || code == "XX002") return TDbErrorKind::Corrupt;
  if (code.rfind("08", 0) == 0 || code == "57P01" || code == "57P03") return TDbErrorKind::CantOpen;
  return TDbErrorKind::Other;
}

std::string Trimmed(const char* text) {
  std::string message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

// The stored column types: the definition's type, length and decimals are
// read back from the catalogue to check the stored table against it.
std::string DeclaredType(const TColumnDef& column) {
  switch (column.Type) {
    case TFieldType::Char:
      return "VARCHAR(" + std::to_string(column.Length) + ") COLLATE ucs_basic";
    case TFieldType::Numeric:
      return "NUMERIC(" + std::to_string(column.Length) + "," + std::to_string(column.Decimals) +
             ")";
    case TFieldType::Date:
      return "DATE";
    case TFieldType::Logical:
      return "SMALLINT";
    case TFieldType::Memo:
      return "TEXT COLLATE ucs_basic";
    case TFieldType::Binary:
      return "BYTEA";
    case TFieldType::AutoInc:
      return "INTEGER";
  }
  return "TEXT";
}

class TPgConnection;

class TPgStatement : public TDbStatement {
 public:
  TPgStatement(TPgConnection& conn, std::string sql, int count)
      : Conn_(conn), Sql_(std::move(sql)), Params_(static_cast<size_t>(count)) {}

  void Bind(int index, const TDbValue& value) override {
    if (index < 1 || static_cast<size_t>(index) > Params_.size())
      throw EDbEngineError(TDbErrorKind::Other, "Bind: no parameter " + std::to_string(index), 0);
    Params_[static_cast<size_t>(index - 1)] = value;
    Result_.reset();
  }
  bool Step() override;
  TDbValue Column(int index) const override;
  void Reset() override { Result_.reset(); }

 private:
  TPgConnection& Conn_;
  std::string Sql_;
  std::vector<TDbValue> Params_;
  TPgResult Result_;
  int Row_ = 0;
};

class TPgConnection : public TDbConnection {
 public:
  TPgConnection(TPgConnHandle conn, TLogTarget& log, std::string where)
      : Conn_(std::move(conn)), Log_(log), Where_(std::move(where)) {}
  ~TPgConnection() override { Rollback(); }
  TPgConnection(const TPgConnection&) = delete;
  TPgConnection& operator=(const TPgConnection&) = delete;

  // Runs one statement with its parameters. A connection lost outside a
  // transaction (the server restarted) is opened again and the statement
  // run once more; inside one, the transaction is gone and its error is
  // raised for the caller to roll back and retry.
  TPgResult Run(const std::string& sql, const std::vector<TDbValue>& params) {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (size_t i = 0; i < params.size(); ++i) {
      const TDbValue& value = params[i];
      if (const auto* n = std::get_if<int64_t>(&value)) {
        texts[i] = std::to_string(*n);
      } else if (const auto* d = std::get_if<double>(&value)) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", *d);
        texts[i] = buffer;
      } else if (const auto* s = std::get_if<std::string>(&value)) {
        texts[i] = *s;
      } else {
        continue;
      }
      values[i] = texts[i].c_str();
    }
    // Without parameters the text may hold several statements.
    const auto exec = [&] {
      if (values.empty()) return TPgResult(PQexec(Conn_.get(), sql.c_str()));
      return TPgResult(PQexecParams(Conn_.get(), sql.c_str(), static_cast<int>(values.size()),
                                    nullptr, values.data(), nullptr, nullptr, 0));
    };
    const bool inTransaction = InTransaction();
    TPgResult result = exec();
    if (!Succeeded(result.get()) && PQstatus(Conn_.get()) == CONNECTION_BAD && !inTransaction &&
        Reconnect())
      result = exec();
    Check(result.get());
    return result;
  }

  std::unique_ptr<TDbStatement> Prepare(const std::string& sql) override {
    int count = 0;
    std::string text = PostgresStatementText(sql, count);
    return std::make_unique<TPgStatement>(*this, std::move(text), count);
  }

  void Execute(const std::string& sql) override {
    int count = 0;
    Run(PostgresStatementText(sql, count), {});
  }

  // No database-wide write lock: writers are kept apart by record locks,
  // and the database orders what remains.
  bool TryBeginWrite() override {
    Run("BEGIN", {});
    return true;
  }
  void Commit() override { Run("COMMIT", {}); }
  void Rollback() override {
    if (InTransaction()) PQclear(PQexec(Conn_.get(), "ROLLBACK"));
  }
  bool InTransaction() const override {
    const PGTransactionStatusType status = PQtransactionStatus(Conn_.get());
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
  }

  std::string RowIdColumn() const override { return kRowId; }

  bool TableExists(const std::string& table) override { return !StoredName(table).empty(); }

  std::vector<TColumnDef> TableColumns(const std::string& table) override {
    std::vector<TColumnDef> columns;
    const TPgResult result =
        Run("SELECT column_name, data_type, character_maximum_length, numeric_precision, "
            "numeric_scale, collation_name FROM information_schema.columns WHERE table_schema = "
            "current_schema() AND table_name = $1 AND column_name <> $2 ORDER BY ordinal_position",
            {StoredName(table), std::string(kRowId)});
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      const auto text = [&](int column) {
        return std::string(PQgetvalue(result.get(), row, column));
      };
      const auto number = [&](int column) { return ParseInt(text(column)).value_or(0); };
      TColumnDef column;
      column.Name = text(0);
      const std::string type = text(1);
      // Code point order is byte order for UTF-8 text.
      const bool byteOrder =
          PQgetisnull(result.get(), row, 5) != 0 || text(5) == "ucs_basic" || text(5) == "C";
      if (type == "character varying" && byteOrder) {
        column.Type = TFieldType::Char;
        column.Length = number(2);
      } else if (type == "numeric") {
        column.Type = TFieldType::Numeric;
        column.Length = number(3);
        column.Decimals = number(4);
      } else if (type == "date") {
        column.Type = TFieldType::Date;
        column.Length = 8;
      } else if (type == "smallint") {
        column.Type = TFieldType::Logical;
        column.Length = 1;
      } else if (type == "text" && byteOrder) {
        column.Type = TFieldType::Memo;
        column.Length = 10;
      } else if (type == "bytea") {
        column.Type = TFieldType::Binary;
        column.Length = 10;
      } else if (type == "integer") {
        column.Type = TFieldType::AutoInc;
        column.Length = 4;
      } else {
        // Never matches a definition: the table is restructured.
        column.Type = TFieldType::Binary;
        column.Length = -1;
      }
      columns.push_back(std::move(column));
    }
    return columns;
  }

  std::vector<TIndexDef> TableIndexes(const std::string& table) override {
    std::vector<TIndexDef> indexes;
    const std::string stored = StoredName(table);
    if (stored.empty()) return indexes;
    const std::string prefix = UpperCase(table) + "_";
    const TPgResult result = Run(
        "SELECT i.relname, ix.indisunique OR ix.indpred IS NOT NULL OR ix.indexprs IS NOT NULL, "
        "a.attname FROM pg_class t JOIN pg_index ix ON ix.indrelid = t.oid "
        "JOIN pg_class i ON i.oid = ix.indexrelid "
        "CROSS JOIN LATERAL unnest(ix.indkey) WITH ORDINALITY AS k(attnum, ord) "
        "LEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum "
        "WHERE t.relname = $1 AND t.relnamespace = current_schema()::regnamespace "
        "AND NOT ix.indisprimary ORDER BY i.relname, k.ord",
        {stored});
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      const std::string name = PQgetvalue(result.get(), row, 0);
      const std::string shown =
          UpperCase(name).rfind(prefix, 0) == 0 ? UpperCase(name.substr(prefix.size())) : name;
      if (indexes.empty() || indexes.back().Name != shown) {
        indexes.emplace_back();
        indexes.back().Name = shown;
        // A unique, partial or expression index is not the one the
        // definition asks for; an empty column marks it as different.
        if (std::string(PQgetvalue(result.get(), row, 1)) == "t")
          indexes.back().Columns.emplace_back();
      }
      indexes.back().Columns.emplace_back(PQgetvalue(result.get(), row, 2));
    }
    for (auto& index : indexes)
      for (const auto& column : index.Columns)
        index.Expression += (index.Expression.empty() ? "" : ";") + UpperCase(column);
    return indexes;
  }

  void CreateTable(const std::string& table, const std::vector<TColumnDef>& columns) override {
    std::string sql = "CREATE TABLE " + QuoteName(table) + " (";
    for (const auto& column : columns)
      sql += QuoteName(column.Name) + " " + DeclaredType(column) + ", ";
    Execute(sql + QuoteName(kRowId) + " BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY)");
  }

  // A table renamed after a restructure holds rows copied with their
  // identities: its identity goes on after the highest of them.
  void RenameTable(const std::string& from, const std::string& to) override {
    TDbConnection::RenameTable(from, to);
    Run("SELECT setval(pg_get_serial_sequence($1, $2), coalesce(max(" + std::string(kRowId) +
            "), 0) + 1, false) FROM " + QuoteName(LowerCase(to)),
        {QuoteName(LowerCase(to)), std::string(kRowId)});
  }

  std::string ConvertExpression(const std::string& src, const TColumnDef& target) const override {
    const std::string text = "CAST(" + src + " AS TEXT)";
    switch (target.Type) {
      case TFieldType::Char:
        return "CASE WHEN " + src + " IS NULL THEN NULL ELSE rtrim(substr(" + text + ", 1, " +
               std::to_string(target.Length) + "), ' ') END";
      case TFieldType::Numeric:
        return "round(CAST(NULLIF(trim(" + text + "), '') AS NUMERIC), " +
               std::to_string(target.Decimals) + ")";
      case TFieldType::Date:
        // A date kept as text in the short date format is read as one.
        return "CASE WHEN " + text + " LIKE '__/__/____' THEN to_date(" + text +
               ", 'MM/DD/YYYY') ELSE CAST(NULLIF(" + text + ", '') AS DATE) END";
      case TFieldType::Logical:
        return "CASE WHEN " + src + " IS NULL THEN NULL WHEN upper(" + text +
               ") IN ('T', 'Y', 'TRUE', '1') THEN 1 ELSE 0 END";
      default:
        return src;
    }
  }

  PGconn* Handle() { return Conn_.get(); }

  // How often the session was opened again: what the server held for the
  // session before (advisory locks) is gone each time.
  int Generation() const { return Generation_; }
  // False once the server has ended the session: a terminated backend or a
  // restart sends its farewell before it lets go of the session's locks,
  // and nothing else arrives on an idle session. Looks only at what already
  // arrived, without a round trip; what arrived is read, so that a closed
  // connection is noted and is opened again at its next statement.
  bool StillOpen() {
    pollfd input{PQsocket(Conn_.get()), POLLIN, 0};
    if (input.fd < 0) return false;
    if (::poll(&input, 1, 0) == 0) return PQstatus(Conn_.get()) == CONNECTION_OK;
    PQconsumeInput(Conn_.get());
    return false;
  }

 private:
  static bool Succeeded(const PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
  }
  void Check(const PGresult* result) {
    if (result != nullptr && Succeeded(result)) return;
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = Trimmed(result != nullptr ? PQresultErrorMessage(result) : nullptr);
    if (message.empty()) message = Trimmed(PQerrorMessage(Conn_.get()));
    const TDbErrorKind kind =
        PQstatus(Conn_.get()) == CONNECTION_BAD ? TDbErrorKind::CantOpen : KindOf(state);
    throw EDbEngineError(kind, message, 1);
  }
  bool Reconnect() {
    PQreset(Conn_.get());
    if (PQstatus(Conn_.get()) != CONNECTION_OK) return false;
    ++Generation_;
    Log_.LogWarning("PostgreSQL connection to " + Where_ + " was lost and has been opened again");
    PQclear(PQexec(Conn_.get(), kSessionSettings));
    return true;
  }
  std::string StoredName(const std::string& table) {
    const TPgResult result =
        Run("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() AND "
            "upper(tablename) = upper($1) ORDER BY tablename = $1 DESC LIMIT 1",
            {table});
    return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
  }
  TPgConnHandle Conn_;
  TLogTarget& Log_;
  std::string Where_;
  int Generation_ = 0;
};

bool TPgStatement::Step() {
  if (!Result_) {
    Result_ = Conn_.Run(Sql_, Params_);
    Row_ = 0;
  } else if (Row_ < PQntuples(Result_.get())) {
    ++Row_;
  }
  return Row_ < PQntuples(Result_.get());
}

TDbValue TPgStatement::Column(int index) const {
  if (!Result_ || Row_ >= PQntuples(Result_.get()) || index >= PQnfields(Result_.get()))
    return std::monostate{};
  if (PQgetisnull(Result_.get(), Row_, index) != 0) return std::monostate{};
  const char* text = PQgetvalue(Result_.get(), Row_, index);
  switch (PQftype(Result_.get(), index)) {
    case kInt2:
    case kInt4:
    case kInt8:
      return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
    case kFloat4:
    case kFloat8:
      return std::strtod(text, nullptr);
    case kNumeric:
      if (std::string_view(text).find_first_of(".eEN") != std::string_view::npos)
        return std::strtod(text, nullptr);
      return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
    case kBool:
      return int64_t{text[0] == 't' ? 1 : 0};
    default:
      return std::string(text, static_cast<size_t>(PQgetlength(Result_.get(), Row_, index)));
  }
}

// A session of its own on the server, set up as every session is.
std::unique_ptr<TPgConnection> OpenSession(const TPostgresSettings& settings, TLogTarget& log) {
  const std::string port = std::to_string(settings.Port);
  std::vector<const char*> keys = {"host",           "port", "dbname", "user", "application_name",
                                   "connect_timeout"};
  std::vector<const char*> values = {settings.Host.c_str(), port.c_str(), settings.Database.c_str(),
                                     settings.User.c_str(), "solmerad",   "10"};
  if (!settings.Password.empty()) {
    keys.push_back("password");
    values.push_back(settings.Password.c_str());
  }
  if (!settings.SslMode.empty()) {
    keys.push_back("sslmode");
    values.push_back(settings.SslMode.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  TPgConnHandle conn(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
    throw EDbEngineError(TDbErrorKind::CantOpen,
                         "Unable to open database " + settings.Describe() + ": " +
                             Trimmed(conn ? PQerrorMessage(conn.get()) : "out of memory"),
                         1);
  // Notices (a table that did not exist for DROP IF EXISTS) are no news.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  auto connection = std::make_unique<TPgConnection>(std::move(conn), log, settings.Describe());
  connection->Execute(kSessionSettings);
  return connection;
}

// Record locks as advisory locks of one session of this process. Called
// under the record locks' mutex only.
class TPostgresLockSpace : public TProcessLockSpace {
 public:
  explicit TPostgresLockSpace(std::function<std::unique_ptr<TPgConnection>()> connect)
      : Connect_(std::move(connect)) {}

  bool TryLock(int64_t key) override {
    auto statement = Session().Prepare("SELECT pg_try_advisory_lock(?)");
    statement->Bind(1, key);
    if (!statement->Step()) return false;
    const TDbValue taken = statement->Column(0);
    if (std::get_if<int64_t>(&taken) == nullptr || std::get<int64_t>(taken) != 1) return false;
    TakenIn_[key] = Session().Generation();
    return true;
  }

  void Unlock(int64_t key) override {
    try {
      auto statement = Session().Prepare("SELECT pg_advisory_unlock(?)");
      statement->Bind(1, key);
      statement->Step();
    } catch (const std::exception&) {
      // A session that is gone has given back its locks.
    }
    TakenIn_.erase(key);
  }

  // Held while the session it was taken in is the one still open: a
  // session opened again after it was cut holds none of the old locks.
  bool StillHeld(int64_t key) override {
    const auto taken = TakenIn_.find(key);
    return taken != TakenIn_.end() && taken->second == Session().Generation() &&
           Session().StillOpen();
  }

 private:
  TPgConnection& Session() {
    if (!Session_) Session_ = Connect_();
    return *Session_;
  }
  std::function<std::unique_ptr<TPgConnection>()> Connect_;
  std::unique_ptr<TPgConnection> Session_;
  std::unordered_map<int64_t, int> TakenIn_;  // key -> session generation
};

}  // namespace

std::string TPostgresSettings::Describe() const {
  return "postgresql://" + User + "@" + Host + ":" + std::to_string(Port) + "/" + Database;
}

std::string PostgresStatementText(const std::string& sql, int& count) {
  std::string out;
  out.reserve(sql.size() + 16);
  count = 0;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      // Names are kept in lower case, so that outside tools name tables
      // and columns in any case without quotes, as on the embedded file.
      out.push_back(quote == '"' ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                                 : c);
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out.push_back(c);
    } else if (c == '?') {
      out += "$" + std::to_string(++count);
    } else if ((c == 'L' || c == 'l') && SameTextIgnoreCase(sql.substr(i, 4), "LIKE") &&
               (i == 0 || sql[i - 1] == ' ') && (i + 4 == sql.size() || sql[i + 4] == ' ')) {
      out += "ILIKE";
      i += 3;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TPostgresEngine::TPostgresEngine(TPostgresSettings settings, TLogTarget& log,
                                 std::chrono::milliseconds busyWindow)
    : Settings_(std::move(settings)), Log_(log) {
  Locks_ = std::make_unique<TRecordLocks>(
      std::make_unique<TPostgresLockSpace>([this] { return OpenSession(Settings_, Log_); }),
      busyWindow);
}

TPostgresEngine::~TPostgresEngine() = default;

std::unique_ptr<TDbConnection> TPostgresEngine::Connect() {
  return OpenSession(Settings_, Log_);
}

TDbConnection& TPostgresEngine::CounterSession() {
  if (!CounterSession_) CounterSession_ = Connect();
  return *CounterSession_;
}

namespace {

std::string SequenceName(const std::string& counter) {
  return QuoteName(LowerCase("sm6_" + counter));
}

int64_t FirstInteger(TDbStatement& statement) {
  if (!statement.Step()) return 0;
  const TDbValue value = statement.Column(0);
  const auto* number = std::get_if<int64_t>(&value);
  return number != nullptr ? *number : 0;
}

}  // namespace

std::optional<int64_t> TPostgresEngine::DrawSharedNumber(const std::string& counter) {
  std::lock_guard guard(CounterMutex_);
  TDbConnection& session = CounterSession();
  session.Execute("CREATE SEQUENCE IF NOT EXISTS " + SequenceName(counter) + " AS BIGINT");
  auto draw = session.Prepare("SELECT nextval(?::regclass)");
  draw->Bind(1, SequenceName(counter));
  return FirstInteger(*draw);
}

void TPostgresEngine::RaiseSharedNumber(const std::string& counter, int64_t last) {
  std::lock_guard guard(CounterMutex_);
  TDbConnection& session = CounterSession();
  const std::string sequence = SequenceName(counter);
  session.Execute("CREATE SEQUENCE IF NOT EXISTS " + sequence + " AS BIGINT");
  // Two servers starting at once raise it one after the other.
  session.Execute("BEGIN");
  try {
    auto hold = session.Prepare("SELECT pg_advisory_xact_lock(hashtext(?))");
    hold->Bind(1, sequence);
    hold->Step();
    auto current = session.Prepare(
        "SELECT CASE WHEN is_called THEN last_value ELSE last_value - 1 "
        "END FROM " +
        sequence);
    if (FirstInteger(*current) < last) {
      auto raise = session.Prepare("SELECT setval(?::regclass, ?)");
      raise->Bind(1, sequence);
      raise->Bind(2, last);
      raise->Step();
    }
    session.Commit();
  } catch (...) {
    session.Rollback();
    throw;
  }
}

std::string TPostgresEngine::ServerVersion() {
  auto conn = Connect();
  auto statement = conn->Prepare("SHOW server_version");
  if (!statement->Step()) return {};
  const TDbValue version = statement->Column(0);
  const auto* text = std::get_if<std::string>(&version);
  return text != nullptr ? text->substr(0, text->find(' ')) : std::string();
}

// The copy is an embedded database file with the table's columns and
// indexes, its rows read in one snapshot.
void TPostgresEngine::CopyTableToFile(const std::string& table, const std::filesystem::path& file) {
  if (PathExists(file))
    throw EDbEngineError(TDbErrorKind::CantOpen,
                         "Unable to copy table " + table + ": " + file.string() + " exists", 1);
  std::unique_ptr<TDbConnection> source = Connect();
  source->Execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  struct TEnd {
    TDbConnection& Conn;
    ~TEnd() { Conn.Rollback(); }
  } end{*source};
  if (!source->TableExists(table))
    throw EDbEngineError(TDbErrorKind::Other, "Unable to copy table " + table + ": no such table",
                         1);
  const std::vector<TColumnDef> columns = source->TableColumns(table);
  const std::vector<TIndexDef> indexes = source->TableIndexes(table);

  TSqliteEngine copyEngine(file, Log_);
  std::unique_ptr<TDbConnection> copy = copyEngine.Connect();
  copy->Execute("BEGIN");
  copy->CreateTable(table, columns);
  for (const auto& index : indexes) copy->CreateIndex(table, index);
  std::string names, marks;
  for (const auto& column : columns) {
    names += (names.empty() ? "" : ", ") + QuoteName(column.Name);
    marks += marks.empty() ? "?" : ", ?";
  }
  auto read =
      source->Prepare("SELECT " + names + " FROM " + QuoteName(table) + " ORDER BY " + kRowId);
  auto write =
      copy->Prepare("INSERT INTO " + QuoteName(table) + " (" + names + ") VALUES (" + marks + ")");
  while (read->Step()) {
    write->Reset();
    for (size_t i = 0; i < columns.size(); ++i)
      write->Bind(static_cast<int>(i + 1), read->Column(static_cast<int>(i)));
    write->Step();
  }
  write.reset();
  copy->Commit();
}

}  // namespace sm
