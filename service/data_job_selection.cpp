// Giving transcriptionists jobs: the selections by work pool, priority,
// routing, unsigned and saved work, author and subject, and the take of a
// keyed job number. A job is taken in one record edit: the row is locked,
// read again and checked to still match before it becomes I, so that two
// servers on one database never hand out the same job.
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobdata/job_notes.h"
#include "jobdata/tables.h"
#include "service/data_module.h"
#include "service/work_pool_filter.h"
#include "util/date_time.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// A whole number is written again as a number ("0012" is "12"), so that a
// transcriptionist finds the jobs routed to him however he keys his ID.
std::string NormalisedId(const std::string& id) {
  const auto number = ParseInt(id);
  return number ? std::to_string(*number) : id;
}

// "Not one of these jobs", as a balanced tree so that a long list stays
// within the engine's expression depth.
TCondition NoneOf(const std::vector<int>& jobs, size_t first, size_t last) {
  if (last - first == 1) return Ne("job", jobs[first]);
  const size_t middle = first + (last - first) / 2;
  return NoneOf(jobs, first, middle) && NoneOf(jobs, middle, last);
}

TCondition NotSkipped(std::vector<int> jobs) {
  std::sort(jobs.begin(), jobs.end());
  jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
  jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [](int job) { return job < 1; }), jobs.end());
  if (jobs.empty()) return TCondition();
  return NoneOf(jobs, 0, jobs.size());
}

// Not routed to anybody: the column empty, whether NULL or blank.
TCondition NotRouted() {
  return Eq("routedID", "");
}

// The text of a filter for the log lines.
std::string Shown(const TCondition& where, const TKolAdsTable& table) {
  const TTableDef* def = table.Fields().Def();
  return def != nullptr ? ConditionText(where, *def) : std::string("(filter)");
}

// Locks the current row, reads it again and takes it when it still
// matches; otherwise gives it back.
bool TakeCurrent(TKolAdsTable& table, const TCondition& where, const std::string& tranId,
                 const std::string& server, const std::string& note, JobRec& job) {
  const int64_t number = table.AsInteger("job");
  table.Edit();
  try {
    if (table.Count(where && Eq("job", number)) == 0) {
      table.Cancel();
      return false;
    }
    TDataModule1::JobFromRow(job, table);
    MarkInProgress(table, tranId, server, note, LocalTime(SystemClock::now()));
    table.PostRec();
  } catch (...) {
    // The record lock goes back with the edit: a row left locked would
    // stop every other transcriptionist from taking it.
    table.Cancel();
    throw;
  }
  return true;
}

// The rows another user takes while this one looks give way to the next
// match; past this many the table is too busy to take from.
constexpr int kTakeAttempts = 100;

}  // namespace

bool TDataModule1::TakeFirstMatch(TKolAdsTable& table, const TQuery& query,
                                  const std::string& tranId, const std::string& server,
                                  const std::string& note, JobRec& job,
                                  const std::function<void(int64_t)>& found) {
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    if (!table.Locate(query)) return false;
    if (found) found(table.AsInteger("job"));
    if (TakeCurrent(table, query.Condition(), tranId, server, note, job)) return true;
  }
  throw std::runtime_error("every matching job was changed by another user meanwhile");
}

namespace {

// The lines of a selection on JobsTable2: the name for "Found Job# ", the
// note of the taken job and the line for an empty result.
struct TSelection {
  const char* Name;
  std::string Note;
  const char* NoJobs;
};

int TakeFromJobsTable2(TDataModule1& data, const TSelection& selection, const TCondition& where,
                       const std::string& tranId, JobRec& job) {
  auto& table = data.Tables().JobsTable2;
  if (!TDataModule1::TakeFirstMatch(table, TQuery(where).OrderByIndex("SMJobs2"), tranId,
                                    data.ServerName(), selection.Note, job,
                                    data.SelectionFoundHook)) {
    data.LogJobs(selection.NoJobs);
    return 0;
  }
  data.LogJobs(std::string(selection.Name) + ": Found Job# " + std::to_string(job.JobID));
  return job.JobID;
}

// Runs one selection under JobsLock. A failure is logged under the
// selection's name and gives -1; a job taken is made known to the status
// board once the lock is given back.
int RunSelection(TDataModule1& data, const char* name, const std::function<int()>& select,
                 const std::function<void()>& afterFailure = {}) {
  if (!data.TablesOpen()) return -1;
  int found = 0;
  {
    std::lock_guard guard(data.Locks.JobsLock);
    try {
      found = select();
    } catch (const std::exception& e) {
      data.ErrorJobs(std::string(name) + ":" + e.what());
      if (afterFailure) afterFailure();
      return -1;
    }
  }
  if (found > 0) data.MarkStatusChanged();
  return found;
}

}  // namespace

int TDataModule1::GetAJob(const std::string& tranId, int& partition, bool remote,
                          const std::vector<int>& skipJobs,
                          const std::optional<TCondition>& poolFilter, JobRec& job, int selector,
                          int& worktype) {
  return RunSelection(*this, "GetAJob", [&] {
    LogJobs("GetAJob: TranID" + tranId + " PartNo:" + std::to_string(partition) +
            " WorkType:" + std::to_string(worktype) + "TransPrior" + std::to_string(selector));
    const std::string routed = NormalisedId(tranId);
    TCondition where = Eq("status", "W");
    if (poolFilter) {
      // The pool's jobs not routed to anybody, or jobs routed to him.
      where = where && ((*poolFilter && NotRouted()) || Eq("routedID", routed));
    } else {
      if (partition > 0) where = where && Eq("partno", partition);
      if (worktype > 0) where = where && Eq("wt", worktype);
      if (selector == 1) where = where && Ne("priority", "2");
      if (selector == 2) where = where && Eq("priority", "2");
      where = where && (NotRouted() || Eq("routedID", routed));
    }
    where = where && NotSkipped(skipJobs);
    const std::string shown = Shown(where, Tables_->JobsTable2);
    LogJobs("GetAJob - Filter Length:" + std::to_string(shown.size()));
    LogJobs("GetAJob - Filter:" + shown);
    const std::string note = std::string(remote ? "REMOTE Waiting Job" : "Waiting Job") +
                             " - TranID:" + tranId + " Set Status to: I";
    const int found = TakeFromJobsTable2(*this, {"GetAJob", note, "GetAJob: No jobs in Queue"},
                                         where, tranId, job);
    if (found > 0) {
      partition = job.Partition;
      worktype = job.Worktype;
    }
    return found;
  });
}

int TDataModule1::GetRoutedJob(const std::string& tranId, JobRec& job,
                               const std::vector<int>& skipJobs) {
  return RunSelection(*this, "GetRoutedJob", [&] {
    LogJobs("GetRoutedJob: TranID" + tranId);
    const std::string routed = NormalisedId(tranId);
    // A blank ID has no routed jobs: "routed to nobody" is not his.
    const TCondition where =
        TrimText(routed).empty()
            ? !TCondition()
            : Eq("status", "W") && Eq("routedID", routed) && NotSkipped(skipJobs);
    LogJobs("GetRoutedJob: Filter:" + Shown(where, Tables_->JobsTable2));
    return TakeFromJobsTable2(
        *this,
        {"GetRoutedJob", "Routed Job - TranID:" + tranId + " Set Status to: I",
         "GetRouteJob: No routed jobs"},
        where, tranId, job);
  });
}

int TDataModule1::GetUnsignedJob(const std::string& tranId, JobRec& job) {
  return RunSelection(*this, "GetUnsignedJob", [&] {
    LogJobs("GetUnsignedJob: TranID [" + tranId + "]");
    // A blank ID owns no unfinished jobs, not even those nobody holds.
    const TCondition where = TrimText(tranId).empty()
                                 ? !TCondition()
                                 : Eq("status", "U") && Eq("tranID", StoredTranId(tranId));
    return TakeFromJobsTable2(
        *this,
        {"GetUnsignedJob", "Unsigned Job - TranID:" + tranId + " Set Status to: I",
         "GetUnsignedJob: No Unsigned jobs"},
        where, tranId, job);
  });
}

int TDataModule1::GetSavedJob(const std::string& tranId, int& partition,
                              const std::vector<int>& skipJobs, JobRec& job, int lowestJob,
                              int& worktype) {
  return RunSelection(*this, "GetSavedJob", [&] {
    auto& table = Tables_->JobsTable;
    LogJobs("GetSavedJob: TranID" + tranId + " PartNo:" + std::to_string(partition) +
            " WorkType:" + std::to_string(worktype) + "OrigJobID" + std::to_string(lowestJob));
    const std::string holder = StoredTranId(tranId);
    const TCondition where = Eq("status", "S") && Eq("tranID", holder) && NotSkipped(skipJobs);
    LogJobs("GetSavedJob: Filter:" + Shown(where, table));
    constexpr int kMaxVisits = 5000;
    const auto rows = table.Select(TQuery(where).OrderBy({"job"}).Limit(kMaxVisits + 1));
    int visits = 0;
    for (const auto& row : rows) {
      if (++visits > kMaxVisits) {
        ErrorJobs("GetSavedJob: Loop Count Exceeded???");
        return 0;
      }
      const int64_t number = row.AsInteger("job");
      LogJobs("GetSavedJob: Looking at Job# " + std::to_string(number));
      const std::string rowHolder = TrimText(row.AsText("tranID"));
      if (!rowHolder.empty() && rowHolder != TrimText(holder)) {
        LogJobs("GetSavedJob: Skipping - TranID");
        continue;
      }
      // Strictly above: the caller passes the job it was given last, and
      // that one must not come back.
      if (number <= lowestJob) continue;
      table.GotoRecord(row);
      if (!TakeCurrent(table, where, tranId, ServerName_,
                       "Saved Job - TranID:" + tranId + " Set Status to: I", job))
        continue;
      partition = job.Partition;
      worktype = job.Worktype;
      LogJobs("GetSavedJob: Found Job# " + std::to_string(job.JobID));
      return static_cast<int>(job.JobID);
    }
    LogJobs("GetSavedJob: No jobs in Queue");
    return 0;
  });
}

int TDataModule1::GetSpecificAuthorSubject(const std::string& tranId, const std::string& partition,
                                           JobRec& job, const std::string& author,
                                           const std::string& subject,
                                           const std::string& worktype) {
  std::string shown;
  return RunSelection(
      *this, "GetSpecificAuthorSubject",
      [&] {
        LogJobs("GetSpecificAuthorSubject: PartNo:" + partition + " Author:" + author +
                " Subject:" + subject + " WorkType:" + worktype);
        TCondition where = Eq("status", "W");
        if (!author.empty()) where = where && Eq("author", author);
        if (!subject.empty()) where = where && Eq("subject", subject);
        // Keyed numbers: anything else is refused rather than matched as 0.
        auto number = [](const std::string& text, const char* what) {
          const auto value = ParseInt(text);
          if (!value)
            throw std::invalid_argument(std::string(what) + " is no number [" + text + "]");
          return *value;
        };
        if (!partition.empty()) where = where && Eq("partno", number(partition, "Partition"));
        if (!worktype.empty()) where = where && Eq("wt", number(worktype, "WorkType"));
        shown = Shown(where, Tables_->JobsTable2);
        return TakeFromJobsTable2(*this,
                                  {"GetSpecificAuthorSubject",
                                   "GetSpecific Author - TranID:" + tranId + " Set Status to: I",
                                   "GetSpecificAuthorSubject: No jobs in Queue"},
                                  where, tranId, job);
      },
      [&] { LogJobs("GetSpecificAuthorSubject Filter:" + shown); });
}

bool TDataModule1::TakeJobNumber(int jobNumber, const std::string& tranId, JobRec& job,
                                 std::string& status) {
  status.clear();
  if (!Tables_) return false;
  bool taken = false;
  {
    std::lock_guard guard(Locks.JobsLock);
    auto& table = Tables_->JobsTableNF;
    const std::string number = std::to_string(jobNumber);
    try {
      if (!table.Locate(TQuery(Eq("job", jobNumber)))) {
        LogJobs("TakeJobNumber - TranID: " + tranId + " Job #" + number + " not on file");
        return false;
      }
      table.Edit();
      JobFromRow(job, table);
      status = job.Status;
      // An N job is a dictation its author has not finished: taken as
      // final it would be signed unfinished, or go to the queue as such.
      if (status == "I" || status == "C" || status == "N") {
        table.Cancel();
        LogJobs("TakeJobNumber - TranID: " + tranId + " Job #" + number + " not taken, status [" +
                status + "]");
        return false;
      }
      LogJobs("SetJobStatus - TranID: " + tranId + " SetJobStatus Job #" + number + " To \"I\"");
      MarkInProgress(table, tranId, ServerName_, "TranID: " + tranId + " Set Status to: I",
                     LocalTime(SystemClock::now()));
      table.PostRec();
      taken = true;
    } catch (const std::exception& e) {
      table.Cancel();
      ErrorJobs(std::string("TakeJobNumber:") + e.what());
      status.clear();
      return false;
    }
  }
  MarkStatusChanged();
  return taken;
}

void TDataModule1::GiveBackJob(int jobNumber, const std::string& tranId, const std::string& status,
                               const std::string& note) {
  if (!Tables_) return;
  {
    std::lock_guard guard(Locks.JobsLock);
    auto& table = Tables_->JobsTableNF;
    const std::string number = std::to_string(jobNumber);
    try {
      if (!table.Locate(TQuery(Eq("job", jobNumber)))) {
        ErrorJobs("TranID: " + tranId + " GiveBackJob: Unable to Find Job #" + number);
        return;
      }
      LogJobs("GiveBackJob - TranID: " + tranId + " Job #" + number + " To \"" + status + "\"");
      table.Edit();
      table.SetText("status", status);
      AddJobNote(table, note, LocalTime(SystemClock::now()));
      table.PostRec();
    } catch (const std::exception& e) {
      table.Cancel();
      ErrorJobs(std::string("GiveBackJob:") + e.what());
      return;
    }
  }
  MarkStatusChanged();
}

}  // namespace sm
