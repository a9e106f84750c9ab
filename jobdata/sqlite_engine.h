#pragma once
// The embedded table engine: every table of the installation in one SQLite
// database file (DB/SM6.db) in WAL mode, so that monitoring tools read the
// same file while the server writes and never block it.
//
// Each table object of the server gets a connection of its own, so that the
// data module's separate locks (jobs, channels, patients...) never make two
// threads share one transaction. Transactions are short: an edit holds the
// lock of its record (record_lock.h, in the lock file SM6.db-locks beside
// the database), and only its post takes the database's write lock. The connections are opened in
// SQLite's serialized mode (SQLITE_OPEN_FULLMUTEX) as well: the data module's locks already keep
// one table object on one thread at a time, and the uncontended mutex costs nothing next to a
// statement, but a slip in that discipline then cannot corrupt the connection.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "jobdata/table_engine.h"
#include "util/log_target.h"

namespace sm {

namespace fs = std::filesystem;

class TSqliteEngine : public TTableEngine {
 public:
  // busyWindow: how long one attempt at a lock (the database's write lock
  // inside SQLite, or a record lock) may wait. It absorbs the few
  // milliseconds another table object holds it for; a lock held longer
  // makes the attempt fail, and the wrapper retries once a second.
  explicit TSqliteEngine(fs::path databaseFile, TLogTarget& log,
                         std::chrono::milliseconds busyWindow = std::chrono::milliseconds(250));

  std::unique_ptr<TDbConnection> Connect() override;
  std::string TablePrefix() const override { return File_.string() + ":"; }
  TRecordLocks& RecordLocks() override { return Locks_; }
  void CopyTableToFile(const std::string& table, const fs::path& file) override;
  const fs::path& File() const { return File_; }

 private:
  fs::path File_;
  TLogTarget& Log_;
  std::chrono::milliseconds BusyWindow_;
  TRecordLocks Locks_;
};

// The database file of an installation: <base>/DB/SM6.db.
fs::path DefaultDatabaseFile(const fs::path& applicationPath);

}  // namespace sm
