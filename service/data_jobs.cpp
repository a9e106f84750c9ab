// The job operations that start-up needs.
#include "jobdata/job_notes.h"
#include "service/data_module.h"
#include "util/date_time.h"

namespace sm {

int TDataModule1::LastDBJob() {
  if (!Tables_) return -1;
  try {
    std::lock_guard guard(Locks.JobsLock);
    auto rows = Tables_->JobsTable.Select(TQuery().OrderBy({"job"}).Descending().Limit(1));
    return rows.empty() ? 0 : static_cast<int>(rows.front().AsInteger("job"));
  } catch (const std::exception& e) {
    ErrorJobs(std::string("LastDBJob:") + e.what());
    return -1;
  }
}

void TDataModule1::ResetJobStatus() {
  if (!Tables_) return;
  std::lock_guard guard(Locks.JobsLock);
  auto& table = Tables_->JobsTable2;
  try {
    LogJobs("ResetJobStatus: Start");
    // On tables other servers share, their transcriptionists' jobs stay
    // theirs; a row no server has claimed (taken before servers were
    // told apart) is given back as on a server of its own.
    TCondition inProgress = Eq("status", "I");
    if (Engine_ && Engine_->SharedByServers())
      inProgress = inProgress && (Eq("Server", ServerName_) || Eq("Server", ""));
    const auto rows = table.Select(TQuery(inProgress).OrderByIndex("SMJobs2"));
    int visited = 0;
    for (const auto& row : rows) {
      if (++visited > 10000) {
        ErrorJobs("ResetJobStatus: Loop Count Exceeded???");
        break;
      }
      const std::string job = row.AsText("job");
      WarningJobs("ResetJobStatus: Found In Progress Job# " + job + " TranID =[" +
                  row.AsText("tranID") + "]");
      table.GotoRecord(row);
      table.Edit();
      table.SetText("status", "U");
      AddJobNote(table, "Server: Reset Job In Progress :" + job + " Set Status to: U",
                 LocalTime(SystemClock::now()));
      table.PostRec();
    }
    LogJobs("ResetJobStatus: End");
  } catch (const std::exception& e) {
    table.Cancel();
    ErrorJobs(std::string("ResetJobStatus:") + e.what());
  }
}

}  // namespace sm
