// The table wrapper against the same statements run on SQLite directly, on a
// jobs table of 100,000 rows: lookup by job number, the scan of waiting jobs
// in priority and due order with a filter, insert and update. Prints the
// time per operation of each and their ratio (the wrapper should stay within
// 1.5 times the direct time).
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/sqlite_direct.h"
#include "jobdata/sqlite_engine.h"
#include "jobdata/tables.h"

namespace {

using namespace sm;
using bench::Compare;
using bench::Report;
using bench::Time;
using bench::TQuietLog;

constexpr int kRows = 100000;

using sm::bench::Check;
using sm::bench::Exec;
using sm::bench::Prepare;

// What any caller does with a row read directly: keep every column.
using TValue = std::variant<std::monostate, int64_t, double, std::string>;
std::vector<TValue> ReadRow(sqlite3_stmt* stmt) {
  const int n = sqlite3_column_count(stmt);
  std::vector<TValue> row(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        row[static_cast<size_t>(i)] = static_cast<int64_t>(sqlite3_column_int64(stmt, i));
        break;
      case SQLITE_FLOAT:
        row[static_cast<size_t>(i)] = sqlite3_column_double(stmt, i);
        break;
      case SQLITE_NULL:
        break;
      default:
        row[static_cast<size_t>(i)] =
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                        static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    }
  }
  return row;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("solmerad-table-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "DB");
  TQuietLog log;
  TSqliteEngine engine(dir / "DB" / "SM6.db", log);
  Jobs_Table byNumber(log);
  byNumber.Setup(engine);
  Jobs_Table waiting(log);
  waiting.Setup(engine);
  waiting.SetIndexName("SMJobs2");

  sqlite3* db = nullptr;
  Check(sqlite3_open_v2((dir / "DB" / "SM6.db").c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr),
        db);
  sqlite3_busy_timeout(db, 250);

  // The jobs: a third waiting, in three partitions and three priorities.
  std::mt19937 random(7);
  Exec(db, "BEGIN");
  sqlite3_stmt* fill = Prepare(
      db,
      "INSERT INTO SM6JOBS (job, partno, priority, status, author, d_end_dt, d_end_tm, due_dt,"
      " due_tm, subject, m1, archived) VALUES (?, ?, ?, ?, ?, ?, '10:00:00', ?, ?, ?, ?, "
      "'2100-01-01')");
  for (int job = 1; job <= kRows; ++job) {
    char date[16];
    std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + job % 12, 1 + job % 28);
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:00", job % 24, job % 60);
    const std::string author = "A" + std::to_string(job % 500);
    const std::string note = "03/07/26 10:00:00 New Job - Status : W\r\n";
    sqlite3_bind_int64(fill, 1, job);
    sqlite3_bind_int(fill, 2, 1 + job % 3);
    sqlite3_bind_text(fill, 3, std::to_string(1 + random() % 3).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fill, 4, random() % 3 == 0 ? "W" : "T", -1, SQLITE_STATIC);
    sqlite3_bind_text(fill, 5, author.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fill, 6, date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fill, 7, date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fill, 8, time, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fill, 9, std::to_string(job * 7).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fill, 10, note.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(fill), db);
    sqlite3_reset(fill);
  }
  sqlite3_finalize(fill);
  Exec(db, "COMMIT");

  std::string columns = "rowid";
  {
    sqlite3_stmt* info = Prepare(db, "SELECT name FROM pragma_table_info('SM6JOBS')");
    while (sqlite3_step(info) == SQLITE_ROW)
      columns +=
          std::string(", \"") + reinterpret_cast<const char*>(sqlite3_column_text(info, 0)) + "\"";
    sqlite3_finalize(info);
  }
  const std::string select = "SELECT " + columns + " FROM \"SM6JOBS\"";
  std::printf("jobs table of %d rows\n", kRows);

  // Lookup by job number.
  std::vector<int> keys(20000);
  for (auto& k : keys) k = 1 + static_cast<int>(random() % kRows);
  sqlite3_stmt* lookup = Prepare(db, select + " WHERE \"job\" = ? ORDER BY \"job\", rowid LIMIT 1");
  size_t sink = 0;
  const auto wrappedLookup = [&](int i) {
    byNumber.FindKey({keys[static_cast<size_t>(i)]});
    sink += byNumber.AsText("status").size();
  };
  const auto directLookup = [&](int i) {
    sqlite3_bind_int64(lookup, 1, keys[static_cast<size_t>(i)]);
    if (sqlite3_step(lookup) == SQLITE_ROW)
      sink += std::get<std::string>(ReadRow(lookup)[4]).size();
    sqlite3_reset(lookup);
  };
  Time(1000, wrappedLookup);
  Time(1000, directLookup);
  Report("lookup by job number",
         Compare(static_cast<int>(keys.size()), wrappedLookup, directLookup));

  // Waiting jobs of one partition in priority and due order.
  sqlite3_stmt* scan = Prepare(db, select +
                                       " WHERE (\"status\" = ? AND \"partno\" = ?) ORDER BY "
                                       "\"priority\", \"due_dt\", \"due_tm\", \"job\", rowid");
  const auto wrappedScan = [&](int i) {
    sink += waiting.Select(TQuery(Eq("status", "W") && Eq("partno", 1 + i % 3))).size();
  };
  const auto directScan = [&](int i) {
    sqlite3_bind_text(scan, 1, "W", -1, SQLITE_STATIC);
    sqlite3_bind_int64(scan, 2, 1 + i % 3);
    std::vector<std::vector<TValue>> rows;
    while (sqlite3_step(scan) == SQLITE_ROW) rows.push_back(ReadRow(scan));
    sqlite3_reset(scan);
    sink += rows.size();
  };
  Time(3, wrappedScan);
  Time(3, directScan);
  Report("scan of waiting jobs", Compare(30, wrappedScan, directScan));

  // Insert: one new job per transaction.
  std::string names;
  std::string marks;
  {
    sqlite3_stmt* info = Prepare(db, "SELECT name FROM pragma_table_info('SM6JOBS')");
    while (sqlite3_step(info) == SQLITE_ROW) {
      names += std::string(names.empty() ? "" : ", ") + "\"" +
               reinterpret_cast<const char*>(sqlite3_column_text(info, 0)) + "\"";
      marks += marks.empty() ? "?" : ", ?";
    }
    sqlite3_finalize(info);
  }
  sqlite3_stmt* insert =
      Prepare(db, "INSERT INTO \"SM6JOBS\" (" + names + ") VALUES (" + marks + ") RETURNING rowid");
  int next = kRows;
  const auto wrappedInsert = [&](int) { bench::AppendWaitingJob(byNumber, ++next); };
  const auto directInsert = [&](int) {
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_clear_bindings(insert);
    sqlite3_bind_int64(insert, 1, ++next);
    sqlite3_bind_int64(insert, 2, 1);
    sqlite3_bind_text(insert, 3, "2", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, "W", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 6, "A17", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 9, "2026-03-07", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 10, "10:00:00", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 28, "03/07/26 10:00:00 New Job - Status : W\r\n", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 54, "2026-03-08", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 55, "10:00:00", -1, SQLITE_STATIC);
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
    Exec(db, "COMMIT");
  };
  Report("insert", Compare(2000, wrappedInsert, directInsert));

  // Update: find the job, lock, read it again, change its status, commit.
  sqlite3_stmt* reread = Prepare(db, select + " WHERE rowid = ?");
  sqlite3_stmt* update = Prepare(db, "UPDATE \"SM6JOBS\" SET \"status\" = ? WHERE rowid = ?");
  const auto wrappedUpdate = [&](int i) {
    byNumber.FindKey({keys[static_cast<size_t>(i)]});
    byNumber.Edit();
    byNumber.SetText("status", i % 2 == 0 ? "I" : "W");
    byNumber.PostRec();
  };
  const auto directUpdate = [&](int i) {
    sqlite3_bind_int64(lookup, 1, keys[static_cast<size_t>(i)]);
    int64_t rowId = 0;
    if (sqlite3_step(lookup) == SQLITE_ROW) rowId = std::get<int64_t>(ReadRow(lookup)[0]);
    sqlite3_reset(lookup);
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_bind_int64(reread, 1, rowId);
    if (sqlite3_step(reread) == SQLITE_ROW) sink += ReadRow(reread).size();
    sqlite3_reset(reread);
    sqlite3_bind_text(update, 1, i % 2 == 0 ? "I" : "W", -1, SQLITE_STATIC);
    sqlite3_bind_int64(update, 2, rowId);
    Check(sqlite3_step(update), db);
    sqlite3_reset(update);
    Exec(db, "COMMIT");
  };
  Report("update", Compare(2000, wrappedUpdate, directUpdate));

  for (sqlite3_stmt* stmt : {lookup, scan, insert, reread, update}) sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  byNumber.CloseTable();
  waiting.CloseTable();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return sink == 0 ? 1 : 0;
}
