// Reading jobs and authors: the job getters, the in-progress checks and the
// author record of a login.
#include <cmath>
#include <string>

#include "jobdata/job_notes.h"
#include "jobdata/tables.h"
#include "service/data_module.h"
#include "util/date_time.h"

namespace sm {

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Jobs a lookup may offer: neither cancelled nor deleted, and older than
// oldJob when one is given.
TCondition OpenJobs(TCondition match, int oldJob) {
  TCondition where = std::move(match) && Ne("status", "C") && Ne("status", "D");
  if (oldJob > 0) where = where && Lt("job", oldJob);
  return where;
}

}  // namespace

void TDataModule1::JobFromRow(JobRec& record, const TKolAdsTable& table) {
  auto text = [&](std::string& field, const char* column) {
    try {
      field = table.AsText(column);
    } catch (const std::exception&) {
      field.clear();
    }
  };
  auto date = [&](std::string& field, const char* column) {
    try {
      field = table.AsDate(column);
    } catch (const std::exception&) {
      field.clear();
    }
  };
  auto number = [&](int32_t& field, const char* column) {
    try {
      field = static_cast<int32_t>(table.AsInteger(column));
    } catch (const std::exception&) {
      field = 0;
    }
  };
  text(record.Status, "status");
  number(record.JobID, "job");
  text(record.AuthorID, "author");
  number(record.Worktype, "wt");
  number(record.Partition, "partno");
  text(record.SubjID, "subject");
  text(record.SubjField, "subjfield");
  text(record.Priority, "priority");
  text(record.TransAuthor, "tranauth");
  text(record.SiteID, "SiteID");
  text(record.StartTM, "d_start_tm");
  date(record.StartDT, "d_start_dt");
  text(record.TransForm, "transform");
  number(record.Length, "length");
  number(record.PrevJobID, "prevjob");
  text(record.EndTM, "d_end_tm");
  date(record.EndDT, "d_end_dt");
  text(record.PatientID, "patientID");
  text(record.RecdTM, "recd_tm");
  if (record.RecdTM.empty()) record.RecdTM = record.EndTM;
  date(record.RecdDT, "recd_dt");
  if (record.RecdDT.empty()) record.RecdDT = record.EndDT;
  text(record.Dept, "dept");
  text(record.RoutedID, "routedID");
  text(record.Location, "loc");
  record.AuthorName.clear();
}

int TDataModule1::GetJobStatus(int job, JobRec& record, std::string& status) {
  status.clear();
  if (!Tables_) return -1;
  std::lock_guard guard(Locks.JobsLock);
  auto& table = Tables_->JobsTableNF;
  try {
    LogJobs("GetJobStatus - JobID: " + std::to_string(job));
    if (!table.Locate(TQuery(Eq("job", job)))) {
      LogJobs("GetJobStatus - Job not on file");
      return 0;
    }
    JobFromRow(record, table);
    status = record.Status;
    LogJobs("GetJobStatus - Status: [" + status + "]");
    return job;
  } catch (const std::exception& e) {
    ErrorJobs(std::string("GetJobStatus: ") + e.what());
    return -1;
  }
}

int TDataModule1::GetJobStatusTranID(int job, std::string& tranId, size_t maxTranId,
                                     std::string& status) {
  status.clear();
  tranId.clear();
  if (!Tables_) return -1;
  std::lock_guard guard(Locks.JobsLock);
  auto& table = Tables_->JobsTableNF;
  try {
    LogRequests("GetJobStatusTranID - JobID: " + std::to_string(job), "");
    if (!table.Locate(TQuery(Eq("job", job)))) {
      LogRequests("GetJobStatusTranID - Job not on file", "");
      return 0;
    }
    status = table.AsText("status");
    tranId = table.AsText("tranID").substr(0, maxTranId);
    LogRequests("GetJobStatusTranID - Status [" + status + "]", "");
    return job;
  } catch (const std::exception& e) {
    ErrorRequests(std::string("GetJobStatusTranID:") + e.what(), "");
    return -1;
  }
}

std::optional<JobNotes> TDataModule1::GetJobNotes(int job) {
  if (!Tables_) return std::nullopt;
  std::lock_guard guard(Locks.JobsLock);
  auto& table = Tables_->JobsTableNF;
  try {
    if (!table.Locate(TQuery(Eq("job", job)))) return std::nullopt;
    return ReadJobNotes(table);
  } catch (const std::exception& e) {
    ErrorRequests(std::string("GetJobNotes:") + e.what(), "");
    return std::nullopt;
  }
}

namespace {

// The newest matching job of the jobs table into record; its number, 0
// for none.
int NewestJob(TKolAdsTable& table, const TCondition& where, JobRec& record) {
  if (!table.Locate(TQuery(where).OrderBy({"job"}).Descending().Limit(1))) return 0;
  TDataModule1::JobFromRow(record, table);
  return record.JobID;
}

}  // namespace

namespace {

// One lookup of the newest open job: the log lines, the search and its
// result, under JobsLock.
int NewestOpenJob(TDataModule1& data, const std::string& name, const std::string& arguments,
                  const TCondition& match, JobRec& record, int oldJob) {
  if (!data.TablesOpen()) return -1;
  std::lock_guard guard(data.Locks.JobsLock);
  try {
    data.LogJobs(name + arguments + " Old Job:" + std::to_string(oldJob));
    const int found = NewestJob(data.Tables().JobsTable, OpenJobs(match, oldJob), record);
    if (found > 0) data.LogJobs(name + ": Found Job# " + std::to_string(found));
    return found;
  } catch (const std::exception& e) {
    data.ErrorJobs(name + ":" + e.what());
    return -1;
  }
}

}  // namespace

int TDataModule1::GetJobSubject(int partition, const std::string& subject, JobRec& record,
                                int oldJob) {
  return NewestOpenJob(*this, "GetJobSubject",
                       ": PartNo:" + std::to_string(partition) + " Subject:" + subject,
                       Eq("subject", subject) && Eq("partno", partition), record, oldJob);
}

int TDataModule1::GetJobWorktype(int partition, int worktype, JobRec& record, int oldJob) {
  return NewestOpenJob(
      *this, "GetJobWorktype",
      ": PartNo:" + std::to_string(partition) + " WorkType:" + std::to_string(worktype),
      Eq("wt", worktype) && Eq("partno", partition), record, oldJob);
}

int TDataModule1::GetJobWorktypeSubject(int partition, int worktype, const std::string& subject,
                                        JobRec& record, int oldJob) {
  return NewestOpenJob(*this, "GetJobWorktypeSubject",
                       ": PartNo:" + std::to_string(partition) +
                           " WorkType:" + std::to_string(worktype) + " Subject:" + subject,
                       Eq("wt", worktype) && Eq("subject", subject) && Eq("partno", partition),
                       record, oldJob);
}

int TDataModule1::GetJobAuthor(int partition, const std::string& author, JobRec& record,
                               int oldJob) {
  return NewestOpenJob(*this, "GetJobAuthor",
                       ": PartNo:" + std::to_string(partition) + " Author:" + author,
                       Eq("author", author) && Eq("partno", partition), record, oldJob);
}

int TDataModule1::GetJobPatient(int partition, const std::string& patientIn, JobRec& record,
                                int oldJob) {
  std::string patient = patientIn;
  const int length = WithConfig([&](const TSystem& c) { return c.GetPartitionPatLen(partition); });
  if (length > 0 && patient.size() < static_cast<size_t>(length)) {
    const std::string filled = "00000000000000000000" + patient;
    patient = filled.substr(filled.size() - std::min(filled.size(), static_cast<size_t>(length)));
    LogJobs("GetJobPatient - Zero Filled Patient:" + patient);
  }
  return NewestOpenJob(*this, "GetJobPatient",
                       ": PartNo:" + std::to_string(partition) + " Patient:" + patient,
                       Eq("patientID", patient) && Eq("partno", partition), record, oldJob);
}

int TDataModule1::GetJobOrderNo(int partition, const std::string& orderNo) {
  if (!Tables_) return -1;
  std::lock_guard guard(Locks.PatientsLock);
  try {
    auto rows = Tables_->PatientsTable.Select(
        TQuery(Eq("OrderNo", orderNo) && Eq("Partition", std::to_string(partition)))
            .OrderByIndex("PRIMARY")
            .Descending()
            .Limit(1));
    if (rows.empty()) return 0;
    const int job = std::stoi(Trim(rows.front().AsText("JobID")));
    LogPatients("GetJobOrderNo: Found Job# " + std::to_string(job));
    return job;
  } catch (const std::exception& e) {
    ErrorPatients(std::string("GetJobOrderNo:") + e.what());
    return -1;
  }
}

int TDataModule1::CountInProgress(const std::string& tranId) {
  if (!Tables_) return -1;
  std::lock_guard guard(Locks.JobsLock);
  try {
    const auto rows = Tables_->JobsTable2.Select(
        TQuery((Eq("status", "I") || Eq("status", "U")) && Eq("tranID", StoredTranId(tranId)))
            .Limit(21));
    const int count = static_cast<int>(rows.size());
    LogRequests("Total In Progress for TranID: " + tranId + " " + std::to_string(count), tranId);
    return count;
  } catch (const std::exception& e) {
    ErrorRequests("CountInProgress Error: " + tranId + " " + e.what(), tranId);
    return -1;
  }
}

void TDataModule1::CheckInProgress() {
  if (!Tables_) return;
  if (!WithConfig([](const TSystem& c) { return c.InProgress; })) {
    LogJobs("CheckInProgress: Not Required");
    return;
  }
  std::lock_guard guard(Locks.JobsLock);
  auto& table = Tables_->JobsTable2;
  try {
    LogJobs("CheckInProgress: Start");
    const auto rows =
        table.Select(TQuery(Eq("status", "I") || Eq("status", "U")).OrderByIndex("SMJobs2"));
    int visited = 0;
    for (const auto& row : rows) {
      if (++visited > 10000) {
        ErrorJobs("CheckInProgress: Loop Count Exceeded???");
        break;
      }
      table.GotoRecord(row);
      const std::string job = row.AsText("job");
      const int partition = static_cast<int>(row.AsInteger("partno"));
      const long elapsed = std::lround(ElapsedTime(table));
      const int limit =
          WithConfig([&](const TSystem& c) { return c.GetPartitionProgressMax(partition); });
      LogJobs("CheckInProgress - Job: " + job + " PartNo:" + std::to_string(partition) +
              " TranID =[" + row.AsText("tranID") + "] Elapsed Time: " + std::to_string(elapsed) +
              " hrs Limit = " + std::to_string(limit));
      if (limit < 1) {
        LogJobs("CheckInProgress: Skipping Job, Limit < 1");
      } else if (limit < elapsed) {
        table.Edit();
        table.SetText("status", "W");
        table.SetText("routedID", "");
        AddJobNote(table, "CheckInProgress - Job:" + job + " Set Status to: W",
                   LocalTime(SystemClock::now()));
        table.PostRec();
        WarningJobs("CheckInProgress- Job " + job + " Set Status to \"W\"");
      }
    }
    LogJobs("CheckInProgress: End");
  } catch (const std::exception& e) {
    table.Cancel();
    ErrorJobs(std::string("CheckInProgress:") + e.what());
  }
}

bool TDataModule1::FindAuthor(AuthorRec& record) {
  return LookUpAuthor(record) == TLookup::Found;
}

TDataModule1::TLookup TDataModule1::LookUpAuthor(AuthorRec& record) {
  try {
    TCondition where = Eq("ID", record.ID);
    std::string shown = "ID = " + record.ID;
    if (record.PartNo == kAnyPositivePartition) {
      where = where && Gt("PartNo", 0);
      shown += " and PartNo > 0";
    } else if (record.PartNo != kAnyPartition) {
      where = where && Eq("PartNo", record.PartNo);
      shown += " and PartNo = " + std::to_string(record.PartNo);
    }
    return LookUpAuthorRecord(record, where, shown);
  } catch (const std::exception& e) {
    ErrorAuthors(std::string("FindAuthor:") + e.what());
    return TLookup::Failed;
  }
}

bool TDataModule1::PasswordsInUse(int partition) {
  if (!Tables_) return true;
  std::lock_guard guard(Locks.AuthorRecordLock);
  try {
    TCondition where = Ne("Password", "");
    if (partition > 0) where = where && Eq("PartNo", partition);
    return Tables_->AuthorsTable.Count(where) > 0;
  } catch (const std::exception& e) {
    ErrorAuthors(std::string("PasswordsInUse:") + e.what());
    return true;
  }
}

bool TDataModule1::FindAuthorRecord(AuthorRec& record, const TCondition& filter,
                                    const std::string& shown) {
  return LookUpAuthorRecord(record, filter, shown) == TLookup::Found;
}

TDataModule1::TLookup TDataModule1::LookUpAuthorRecord(AuthorRec& record, const TCondition& filter,
                                                       const std::string& shown) {
  if (!Tables_) return TLookup::Failed;
  std::lock_guard guard(Locks.AuthorRecordLock);
  // Defaults: the caller's ID, partition and name are kept.
  {
    AuthorRec defaults;
    defaults.ID = record.ID;
    defaults.PartNo = record.PartNo;
    defaults.Name = record.Name;
    record = defaults;
  }
  auto& table = Tables_->AuthorsTable;
  TLookup found = TLookup::NotFound;
  try {
    LogAuthors("FindAuthorRecord:" + shown);
    if (!table.Locate(TQuery(filter))) {
      LogAuthors("FindAuthorRecord: Not on File");
    } else {
      const TTableRecord& row = table.Fields();
      record.ID = row.AsText("ID");
      record.TranAuth = row.AsText("TranAuth");
      record.WorkType = static_cast<int>(row.AsInteger("WorkType"));
      record.Name = row.AsText("Name");
      LogAuthors("FindAuthorRecord - Found [" + record.ID + "]");
      // An unreadable column gives its fallback. An empty (NULL) column is
      // taken as unreadable too: read as 0 it would give an author no
      // fast-forward step and no silence time-out.
      auto number = [&](int& field, const char* column, int unreadable) {
        try {
          field = row.IsNull(column) ? unreadable : static_cast<int>(row.AsInteger(column));
        } catch (const std::exception&) {
          field = unreadable;
        }
      };
      auto text = [&](std::string& field, const char* column) {
        try {
          if (!row.IsNull(column)) field = row.AsText(column);
        } catch (const std::exception&) {
        }
      };
      auto flag = [&](const char* column) {
        try {
          return Trim(row.AsText(column));
        } catch (const std::exception&) {
          return std::string();
        }
      };
      number(record.FastFwd, "FastFwd", 10);
      number(record.Rewind, "Rewind", 10);
      number(record.Retreat, "Retreat", 0);
      number(record.Silence, "Silence", 5);
      number(record.Priority, "Priority", 2);
      text(record.CmdTable, "CmdTable");
      {
        const std::string pool = flag("WorkPool");
        if (!pool.empty()) {
          try {
            size_t used = 0;
            const int value = std::stoi(pool, &used);
            record.WorkPool = used == pool.size() ? value : 0;
          } catch (const std::exception&) {
            record.WorkPool = 0;
          }
        }
      }
      record.PW = flag("PW") != "N";
      record.NW = flag("NW") != "N";
      record.SW = flag("SW") != "N";
      record.JW = flag("JW") != "N";
      record.WW = flag("WW") != "N";
      record.RJW = flag("RJW") != "N";
      record.RWW = flag("RWW") != "N";
      record.RFW = flag("RFW") != "N";
      record.RLO = flag("RLO") == "Y";
      record.RW = flag("RW") != "N";
      record.Skip = flag("Skip") != "N";
      record.SJ = flag("SJ") != "N";
      const std::string li = flag("LI");
      record.LIEnabled = li != "N";
      record.LIModeL = li == "L";
      record.LIModeT = li == "T";
      text(record.Password, "Password");
      text(record.DTMFSen, "DTMFSen");
      text(record.ListPart, "ListPart");
      if (record.ListPart.empty()) record.ListPart = "H";
      text(record.PartList, "PartList");
      number(record.InputGain, "InputGain", 0);
      text(record.DictPart, "DictPart");
      text(record.Dept, "Dept");
      text(record.AltWork, "AltWork");
      text(record.Listen, "Listen");
      number(record.RecFormt, "RecFormt", 0);
      record.Logging = flag("Logging") == "T";
      text(record.Compress, "Compress");
      record.SiteID = flag("SiteID");
      record.Location = flag("Location");
      if (record.PartNo < 0) record.PartNo = static_cast<int>(row.AsInteger("PartNo"));

      const std::string mask = flag("DigitMask");
      unsigned value = 0;
      bool hex = mask.size() == 5 && mask[0] == '$';
      for (size_t i = 1; hex && i < mask.size(); ++i) {
        const char c = mask[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) hex = false;
        value = value * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
      }
      if (hex && flag("UseMask") == "Y") {
        record.DigitMask = static_cast<uint16_t>(value);
        record.HasDigitMask = true;
        LogAuthors("DigitMask:" + mask);
      } else {
        LogAuthors("No DigitMask");
      }
      found = TLookup::Found;
    }
  } catch (const std::exception& e) {
    WarningAuthors(std::string("FindAuthorRecord:") + e.what());
    found = TLookup::Failed;
  }
  SetLastAuthor(TLastAuthor{record.PartNo, record.Silence});
  return found;
}

}  // namespace sm
