#pragma once
// The shared table server: every table of the installation in one
// PostgreSQL database, so that several voice servers work on one job
// store. The wrapper's SQL runs unchanged ("?" placeholders become $1, $2
// ...); names are stored in lower case (sm6jobs.tranid), so that a tool
// names them in any case without quotes; each stored table has, after the
// design's columns, a "rowid" identity column that gives rows the stable
// identity the wrapper works with. Text columns use the ucs_basic
// collation (code point order, which is byte order for UTF-8), so that
// index orders are those of the embedded engine.
//
// Record locks are advisory locks of the database (pg_try_advisory_lock on
// the record's 62-bit key), held by one session per process: they are seen
// by every server on the database, need no open transaction while an edit
// is under way, and are given back by the database when the holding
// process or its connection dies.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "jobdata/table_engine.h"
#include "util/log_target.h"

namespace sm {

// Where the tables live; the password is plain here.
struct TPostgresSettings {
  std::string Host = "127.0.0.1";
  int Port = 5432;
  std::string Database = "solmerad";
  std::string User = "solmerad";
  std::string Password;
  // libpq's sslmode ("disable", "require", "verify-full", ...); empty: its default.
  std::string SslMode;
  // For messages: the server and database, never the password.
  std::string Describe() const;
};

class TPostgresEngine : public TTableEngine {
 public:
  TPostgresEngine(TPostgresSettings settings, TLogTarget& log,
                  std::chrono::milliseconds busyWindow = std::chrono::milliseconds(250));
  ~TPostgresEngine() override;

  std::unique_ptr<TDbConnection> Connect() override;
  std::string TablePrefix() const override { return Settings_.Describe() + ":"; }
  TRecordLocks& RecordLocks() override { return *Locks_; }
  // The copy is an embedded (SQLite) database file, as for the embedded engine.
  void CopyTableToFile(const std::string& table, const std::filesystem::path& file) override;
  // The server's version ("15.18"); raises EDbEngineError when unreachable.
  std::string ServerVersion();
  // Counters are sequences of the database ("SM6_" + counter), made at
  // first use.
  std::optional<int64_t> DrawSharedNumber(const std::string& counter) override;
  void RaiseSharedNumber(const std::string& counter, int64_t last) override;
  bool SharedByServers() const override { return true; }

 private:
  TDbConnection& CounterSession();  // under CounterMutex_

  TPostgresSettings Settings_;
  TLogTarget& Log_;
  std::unique_ptr<TRecordLocks> Locks_;
  std::mutex CounterMutex_;
  std::unique_ptr<TDbConnection> CounterSession_;
};

// "?" placeholders outside quoted text and names become $1, $2 ...; quoted
// names are lower-cased; LIKE becomes ILIKE, as the embedded engine's LIKE
// ignores the case of letters. count is the number of placeholders.
std::string PostgresStatementText(const std::string& sql, int& count);

}  // namespace sm
