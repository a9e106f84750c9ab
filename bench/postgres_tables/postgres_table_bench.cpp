// The table wrapper on the shared table server (a throw-away PostgreSQL
// cluster on this machine) against the same statements sent with libpq
// directly, on a jobs table of 100,000 rows: lookup by job number, the scan
// of waiting jobs, insert and update; then jobs filed per second through
// the wrapper on PostgreSQL beside the embedded file. Prints the time per
// operation of each and their ratio (the wrapper should stay within 1.5
// times the direct time; filing should reach 500 jobs a second).
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "jobdata/postgres_engine.h"
#include "jobdata/sqlite_engine.h"
#include "jobdata/tables.h"
#include "tests/support/postgres_cluster.h"
#include "util/case_path.h"

namespace {

using namespace sm;
using bench::Compare;
using bench::Report;
using bench::Time;
using bench::TQuietLog;

// Rows generated in the jobs table. Lookup keys are drawn from 1 to kRows, and inserted jobs are
// numbered from kRows + 1 upward, so the two sets never overlap.
constexpr int kRows = 100000;

// One statement with text parameters, its rows read whole, as a program
// using libpq directly would.
class TDirect {
 public:
  // Builds a libpq key=value connection string from the cluster's settings, with SSL turned off.
  // Any failure to connect prints libpq's message and ends the whole process.
  explicit TDirect(const TPostgresSettings& s) {
    const std::string info = "host=" + s.Host + " port=" + std::to_string(s.Port) +
                             " dbname=" + s.Database + " user=" + s.User + " sslmode=disable";
    Conn_ = PQconnectdb(info.c_str());
    if (PQstatus(Conn_) != CONNECTION_OK) {
      std::fprintf(stderr, "libpq: %s", PQerrorMessage(Conn_));
      std::exit(1);
    }
  }
  ~TDirect() { PQfinish(Conn_); }
  // Sends every parameter as text: the type, length and format arrays are null. It then copies out
  // every cell of the result, so the direct path pays for reading its rows as the wrapper does.
  // The result is the byte count plus one, which keeps the sink nonzero even for row-less
  // statements such as BEGIN. Any status other than rows or command-ok ends the process.
  size_t Run(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* r = PQexecParams(Conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "libpq: %s", PQresultErrorMessage(r));
      std::exit(1);
    }
    size_t bytes = 0;
    for (int row = 0; row < PQntuples(r); ++row)
      for (int column = 0; column < PQnfields(r); ++column)
        bytes += std::string(PQgetvalue(r, row, column)).size();
    PQclear(r);
    return bytes + 1;
  }

 private:
  PGconn* Conn_ = nullptr;
};

// Jobs filed one transaction each through the wrapper, as the pickup files
// them; jobs per second.
double FilingRate(TTableEngine& engine, TLogTarget& log, int first) {
  // A fresh table object on whichever engine is passed in, so PostgreSQL and the embedded file run
  // the same calls. `first` is the first job number written.
  Jobs_Table jobs(log);
  jobs.Setup(engine);
  constexpr int kJobs = 2000;
  // Each call appends one record, sets the fields the pickup fills, and posts it. Subject and
  // patient id carry the iteration number, so every row differs.
  const double perJob = Time(kJobs, [&](int i) {
    jobs.AppendRec();
    jobs.SetInteger("job", first + i);
    jobs.SetInteger("partno", 1);
    jobs.SetText("priority", "2");
    jobs.SetText("status", "W");
    jobs.SetText("author", "1234");
    jobs.SetDate("d_start_dt", "03/07/2026");
    jobs.SetText("d_start_tm", "09:59:00");
    jobs.SetDate("d_end_dt", "03/07/2026");
    jobs.SetText("d_end_tm", "10:00:00");
    jobs.SetInteger("length", 60);
    jobs.SetInteger("wt", 1);
    jobs.SetText("subject", "S" + std::to_string(i));
    jobs.SetText("patientid", "P" + std::to_string(i));
    jobs.SetDate("due_dt", "03/08/2026");
    jobs.SetText("due_tm", "10:00:00");
    jobs.SetText("m1", "03/07/26 10:00:00 New Job - Status : W\r\n");
    jobs.PostRec();
  });
  // perJob is in microseconds, so 400 us per job gives 1e6 / 400 = 2500 jobs a second.
  return 1e6 / perJob;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // A null cluster means no server could be had; the benchmark then exits with 1 before touching
  // anything.
  test::TPostgresCluster* cluster = test::TPostgresCluster::SharedDurable();
  if (cluster == nullptr) {
    std::fprintf(stderr, "no PostgreSQL server to measure (scripts/setup installs it)\n");
    return 1;
  }
  TQuietLog log;
  // A new database for the measured tables, so they hold only the rows generated below and the
  // rows the insert and update steps add.
  const TPostgresSettings settings = cluster->NewDatabase();
  TPostgresEngine engine(settings, log);
  // Two table objects share the engine. byNumber keeps its default index for FindKey. waiting is
  // switched to SMJobs2 before its Select is timed.
  Jobs_Table byNumber(log);
  byNumber.Setup(engine);
  Jobs_Table waiting(log);
  waiting.Setup(engine);
  waiting.SetIndexName("SMJobs2");
  TDirect direct(settings);

  // The jobs: a third waiting, in three partitions and three priorities.
  direct.Run(
      "INSERT INTO sm6jobs (job, partno, priority, status, author, d_end_dt, d_end_tm, due_dt, "
      "due_tm, subject, m1, archived) SELECT g, 1 + g % 3, (1 + (g * 7919) % 3)::text, "
      "CASE WHEN (g * 104729) % 3 = 0 THEN 'W' ELSE 'T' END, 'A' || g % 500, "
      "make_date(2026, (1 + g % 12)::int, (1 + g % 28)::int), '10:00:00', make_date(2026, (1 + g % "
      "12)::int, "
      "(1 + g % 28)::int), lpad((g % 24)::text, 2, '0') || ':' || lpad((g % 60)::text, 2, '0') || "
      "':00', "
      "(g * 7)::text, '03/07/26 10:00:00 New Job - Status : W' || chr(13) || chr(10), "
      "'2100-01-01' FROM generate_series(1::bigint, " +
      std::to_string(kRows) + ") g");
  // Gathers planner statistics on the freshly generated rows before any statement is timed.
  direct.Run("ANALYZE sm6jobs");
  // The direct SELECT reads rowid plus every column of the wrapper's own field definitions,
  // lower-cased and quoted. This way both sides fetch the same columns.
  std::string columns = "rowid";
  for (const auto& column : byNumber.Fields().Def()->Columns())
    columns += ", \"" + LowerCase(column.Name) + "\"";
  const std::string select = "SELECT " + columns + " FROM sm6jobs";
  std::printf("jobs table of %d rows on PostgreSQL\n", kRows);

  // A fixed seed gives every run the same 5000 keys. Keys may repeat.
  std::mt19937 random(7);
  std::vector<int> keys(5000);
  for (auto& k : keys) k = 1 + static_cast<int>(random() % kRows);
  size_t sink = 0;
  // The sink collects what each side read, so neither side's results go unused. main returns 1 if
  // it stays zero.
  const auto wrappedLookup = [&](int i) {
    byNumber.FindKey({keys[static_cast<size_t>(i)]});
    sink += byNumber.AsText("status").size();
  };
  const auto directLookup = [&](int i) {
    sink += direct.Run(select + " WHERE job = $1 ORDER BY job, rowid LIMIT 1",
                       {std::to_string(keys[static_cast<size_t>(i)])});
  };
  // These results are discarded: 200 warm-up calls of each side before Compare measures the full
  // 5000.
  Time(200, wrappedLookup);
  Time(200, directLookup);
  Report("lookup by job number",
         Compare(static_cast<int>(keys.size()), wrappedLookup, directLookup));

  const auto wrappedScan = [&](int i) {
    // i % 3 steps the partition through 1, 2, 3 on both sides alike.
    sink += waiting.Select(TQuery(Eq("status", "W") && Eq("partno", 1 + i % 3))).size();
  };
  const auto directScan = [&](int i) {
    sink += direct.Run(select +
                           " WHERE (status = $1 AND partno = $2) ORDER BY priority, due_dt, "
                           "due_tm, job, rowid",
                       {"W", std::to_string(1 + i % 3)});
  };
  // Only 2 warm-up scans and 20 measured ones, since each scan reads a range of rows rather than
  // one.
  Time(2, wrappedScan);
  Time(2, directScan);
  Report("scan of waiting jobs", Compare(20, wrappedScan, directScan));

  // Both insert lambdas increment the same counter. Wrapped and direct rows therefore never share
  // a job number.
  int next = kRows;
  const auto wrappedInsert = [&](int) { bench::AppendWaitingJob(byNumber, ++next); };
  // Each direct insert gets its own BEGIN and COMMIT, making one transaction per row. RETURNING
  // rowid reads back the row's id.
  const auto directInsert = [&](int) {
    direct.Run("BEGIN");
    sink += direct.Run(
        "INSERT INTO sm6jobs (job, partno, priority, status, author, d_end_dt, d_end_tm, due_dt, "
        "due_tm, m1) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING rowid",
        {std::to_string(++next), "1", "2", "W", "A17", "2026-03-07", "10:00:00", "2026-03-08",
         "10:00:00", "03/07/26 10:00:00 New Job - Status : W\r\n"});
    direct.Run("COMMIT");
  };
  Report("insert", Compare(1000, wrappedInsert, directInsert));

  const auto wrappedUpdate = [&](int i) {
    byNumber.FindKey({keys[static_cast<size_t>(i)]});
    byNumber.Edit();
    byNumber.SetText("status", i % 2 == 0 ? "I" : "W");
    byNumber.PostRec();
  };
  // Mirrors the wrapper's steps with plain SQL. It reads the row, then inside a transaction locks
  // it with FOR UPDATE, sets the status and commits.
  const auto directUpdate = [&](int i) {
    const std::string job = std::to_string(keys[static_cast<size_t>(i)]);
    sink += direct.Run(select + " WHERE job = $1 ORDER BY job, rowid LIMIT 1", {job});
    direct.Run("BEGIN");
    sink += direct.Run(select + " WHERE job = $1 FOR UPDATE", {job});
    direct.Run("UPDATE sm6jobs SET status = $1 WHERE job = $2", {i % 2 == 0 ? "I" : "W", job});
    direct.Run("COMMIT");
  };
  Report("update", Compare(1000, wrappedUpdate, directUpdate));
  byNumber.CloseTable();
  waiting.CloseTable();

  // Filing uses another empty database and starts at job 1. The 100,000 generated rows and the
  // earlier inserts do not weigh on its rate.
  const TPostgresSettings filing = cluster->NewDatabase();
  TPostgresEngine filingEngine(filing, log);
  const double postgres = FilingRate(filingEngine, log, 1);
  // The process id in the directory name keeps simultaneous runs apart.
  const fs::path dir =
      fs::temp_directory_path() / ("solmerad-pg-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "DB");
  TSqliteEngine embedded(dir / "DB" / "SM6.db", log);
  const double file = FilingRate(embedded, log, 1);
  std::printf(
      "jobs filed per second        PostgreSQL %8.0f   embedded file %8.0f   ratio %.2f%s\n",
      postgres, file, postgres / file, postgres >= 500 ? "" : "   (below 500)");
  // The error_code overload makes a failed cleanup silent instead of throwing.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return sink == 0 ? 1 : 0;
}
