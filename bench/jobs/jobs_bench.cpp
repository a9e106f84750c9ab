// Filing jobs: AddJob of 10,000 jobs into an empty jobs table and one status
// change (to T) of each, through the data module, against the same rows
// written by plain SQLite statements committed one per row, on a second
// empty database with the same synchronous setting. Both run in alternating
// rounds so that drift of the disk falls on both alike. Prints jobs per
// second of each and their ratio (targets: at least 1,000 jobs a second
// through the data module, within 2 times the plain statements).
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/sqlite_direct.h"
#include "service/data_module.h"
#include "util/date_time.h"

namespace {

using namespace sm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using sm::bench::Check;
using sm::bench::Exec;
using sm::bench::Prepare;

fs::path Installation(const fs::path& base) {
  fs::create_directories(base / "DB");
  for (const char* name : {"SM6.XML", "SM6.INI", "FuncXref.xml"})
    fs::copy_file(fs::path(SOLMERAD_SOURCE_DIR) / "demo/DB" / name, base / "DB" / name,
                  fs::copy_options::overwrite_existing);
  return base;
}

JobRec Job(int number, const std::tm& end) {
  JobRec job;
  job.JobID = number;
  job.Status = "W";
  job.AuthorID = "1234";
  job.Partition = 1;
  job.Worktype = 1;
  job.Priority = "2";
  job.SubjID = "S" + std::to_string(number);
  job.PatientID = "P" + std::to_string(number);
  job.StartDT = job.EndDT = ShortDateText(end);
  job.StartTM = job.EndTM = Time24Text(end);
  job.Length = 60;
  job.Port = 2;
  job.Chan = 1;
  job.Dept = "CARDIO";
  job.Location = "WARD 3";
  job.Caller = "sip:1001@host";
  return job;
}

// The same rows written directly: one INSERT with the columns AddJob
// writes, then the status change as a read of the row and an UPDATE, each
// in its own transaction.
class TDirectJobs {
 public:
  explicit TDirectJobs(const fs::path& file) {
    Check(sqlite3_open(file.c_str(), &Db_), Db_);
    sqlite3_busy_timeout(Db_, 5000);
    Exec(Db_, "PRAGMA journal_mode=WAL");
    Exec(Db_,
         "CREATE TABLE SM6JOBS (job INTEGER, partno INTEGER, priority TEXT, status TEXT, "
         "oldstatus TEXT, author TEXT, d_start_dt TEXT, d_start_tm TEXT, d_end_dt TEXT, "
         "d_end_tm TEXT, t_start_dt TEXT, t_start_tm TEXT, t_end_dt TEXT, t_end_tm TEXT, "
         "length INTEGER, wt INTEGER, subjfield TEXT, subject TEXT, scribe TEXT, tranauth TEXT, "
         "siteID TEXT, tranID TEXT, routedID TEXT, prevjob INTEGER, transform TEXT, dept TEXT, "
         "archived TEXT, m1 TEXT, m2 TEXT, m3 TEXT, m4 TEXT, patientid TEXT, goalmet TEXT, "
         "recd_dt TEXT, recd_tm TEXT, turntime REAL, ttgoal REAL, export_dt TEXT, export_tm "
         "TEXT, loc TEXT, Chan INTEGER, Port INTEGER, Caller TEXT, Callee TEXT, DestAddr TEXT, "
         "ViaAddr TEXT, FromIP TEXT, recformat INTEGER, org TEXT, due_dt TEXT, due_tm TEXT)");
    Exec(Db_, "CREATE INDEX PRIMARY_ ON SM6JOBS(job)");
    Insert_ = Prepare(
        Db_,
        "INSERT INTO SM6JOBS (job, partno, priority, status, oldstatus, author, Port, "
        "d_start_tm, d_start_dt, d_end_tm, d_end_dt, export_tm, export_dt, t_start_tm, "
        "t_start_dt, t_end_tm, t_end_dt, length, wt, subjfield, subject, scribe, tranauth, "
        "siteID, tranID, routedID, prevjob, transform, dept, archived, m1, m2, m3, m4, "
        "patientid, ttgoal, goalmet, turntime, recd_tm, recd_dt, Chan, Callee, Caller, loc, "
        "DestAddr, ViaAddr, FromIP, recformat, due_tm, due_dt, org) VALUES (?, ?, ?, ?, '', ?, "
        "?, ?, ?, ?, ?, '', NULL, '00:00:00', '1900-01-01', '00:00:00', '1900-01-01', ?, ?, '', "
        "?, '', '', '', '', '', 0, '', ?, '2100-01-01', ?, '', '', '', ?, 24, '?', 0, ?, ?, ?, "
        "'', ?, ?, '', '', '', 0, ?, ?, '')");
    Find_ = Prepare(Db_, "SELECT rowid, * FROM SM6JOBS WHERE job = ? LIMIT 1");
    Update_ = Prepare(Db_,
                      "UPDATE SM6JOBS SET tranID = ?, status = 'T', t_start_tm = ?, t_start_dt "
                      "= ?, t_end_tm = ?, t_end_dt = ?, archived = ?, turntime = ?, goalmet = "
                      "?, m1 = ? WHERE rowid = ?");
  }
  ~TDirectJobs() {
    for (auto* stmt : {Insert_, Find_, Update_}) sqlite3_finalize(stmt);
    sqlite3_close(Db_);
  }
  int Synchronous() {
    sqlite3_stmt* stmt = Prepare(Db_, "PRAGMA synchronous");
    const int value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return value;
  }

  void Add(const JobRec& job, const std::tm& now) {
    const std::string date = DateToStored(now);
    const std::string time = Time24Text(now);
    const std::string note = "New Job - Status : W";
    Exec(Db_, "BEGIN IMMEDIATE");
    int i = 0;
    sqlite3_bind_int64(Insert_, ++i, job.JobID);
    sqlite3_bind_int64(Insert_, ++i, job.Partition);
    Text(++i, job.Priority);
    Text(++i, job.Status);
    Text(++i, job.AuthorID);
    sqlite3_bind_int64(Insert_, ++i, job.Port);
    Text(++i, job.StartTM);
    Text(++i, date);
    Text(++i, job.EndTM);
    Text(++i, date);
    sqlite3_bind_int64(Insert_, ++i, job.Length);
    sqlite3_bind_int64(Insert_, ++i, job.Worktype);
    Text(++i, job.SubjID);
    Text(++i, job.Dept);
    Text(++i, ShortDateText(now).substr(0, 6) + ShortDateText(now).substr(8) + " " + time + " " +
                  note + "\r\n");
    Text(++i, job.PatientID);
    Text(++i, time);
    Text(++i, date);
    sqlite3_bind_int64(Insert_, ++i, job.Chan);
    Text(++i, job.Caller);
    Text(++i, job.Location);
    Text(++i, time);
    Text(++i, date);
    Check(sqlite3_step(Insert_), Db_);
    sqlite3_reset(Insert_);
    sqlite3_clear_bindings(Insert_);
    Exec(Db_, "COMMIT");
  }

  void Transcribed(int job, const std::tm& start, const std::tm& now) {
    Exec(Db_, "BEGIN IMMEDIATE");
    sqlite3_bind_int64(Find_, 1, job);
    int64_t rowId = 0;
    std::string notes;
    if (sqlite3_step(Find_) == SQLITE_ROW) {
      rowId = sqlite3_column_int64(Find_, 0);
      const auto* m1 = sqlite3_column_text(Find_, 28);
      notes = m1 ? reinterpret_cast<const char*>(m1) : "";
    }
    sqlite3_reset(Find_);
    notes += "TranID: 77 Set Status to: T\r\n";
    int i = 0;
    Text(++i, "77", Update_);
    Text(++i, Time24Text(start), Update_);
    Text(++i, DateToStored(start), Update_);
    Text(++i, Time24Text(now), Update_);
    Text(++i, DateToStored(now), Update_);
    Text(++i, DateToStored(now), Update_);
    sqlite3_bind_double(Update_, ++i, 1.0);
    Text(++i, "Y", Update_);
    Text(++i, notes, Update_);
    sqlite3_bind_int64(Update_, ++i, rowId);
    Check(sqlite3_step(Update_), Db_);
    sqlite3_reset(Update_);
    Exec(Db_, "COMMIT");
  }

 private:
  void Text(int index, const std::string& text, sqlite3_stmt* stmt = nullptr) {
    sqlite3_bind_text(stmt ? stmt : Insert_, index, text.c_str(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }

  sqlite3* Db_ = nullptr;
  sqlite3_stmt* Insert_ = nullptr;
  sqlite3_stmt* Find_ = nullptr;
  sqlite3_stmt* Update_ = nullptr;
};

double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (jobs < 10) {
    std::fprintf(stderr, "usage: jobs_bench [jobs, at least 10]\n");
    return 2;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("solmerad-jobs-bench-" + std::to_string(::getpid()));
  int result = 0;
  {
    TDataModule1 data(Installation(dir / "server"));
    if (!data.DataStart()) {
      std::fprintf(stderr, "the data module did not start; see %s\n",
                   (dir / "server/Logs").c_str());
      return 1;
    }
    fs::create_directories(dir / "direct");
    TDirectJobs direct(dir / "direct/SM6.db");

    const std::tm end = LocalTime(SystemClock::now() - std::chrono::hours(1));
    constexpr int kRounds = 10;
    double wrapped = 0;
    double plain = 0;
    for (int round = 0; round < kRounds; ++round) {
      const int first = 1 + round * jobs / kRounds;
      const int last = (round + 1) * jobs / kRounds;
      plain += Seconds([&] {
        const std::tm now = LocalTime(SystemClock::now());
        for (int n = first; n <= last; ++n) direct.Add(Job(n, end), now);
        for (int n = first; n <= last; ++n) direct.Transcribed(n, end, now);
      });
      wrapped += Seconds([&] {
        for (int n = first; n <= last; ++n) {
          JobRec job = Job(n, end);
          data.AddJob(job, false, false, "", false);
        }
        for (int n = first; n <= last; ++n) data.SetJobStatus(n, "77", "T", false, end, false);
      });
    }
    const int filed = [&] {
      std::lock_guard guard(data.Locks.ChannelLock);
      return data.Shared.Counters.DictJobs + data.Shared.Counters.TranJobs;
    }();
    if (filed != 2 * jobs) {
      std::fprintf(stderr, "only %d of %d filings and status changes were counted\n", filed,
                   2 * jobs);
      result = 1;
    }
    const double wrappedRate = jobs / wrapped;
    const double plainRate = jobs / plain;
    std::printf("%d jobs filed and transcribed, synchronous=%d (WAL)\n", jobs,
                direct.Synchronous());
    std::printf("data module    %8.0f jobs/s%s\n", wrappedRate,
                wrappedRate >= 1000 ? "" : "   (below 1,000)");
    std::printf("plain SQLite   %8.0f jobs/s\n", plainRate);
    std::printf("ratio          %8.2f%s\n", plainRate / wrappedRate,
                plainRate / wrappedRate <= 2 ? "" : "   (above 2)");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return result;
}
