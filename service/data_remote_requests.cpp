// Requests of remote transcription stations: a request file asks for jobs
// by work pool, by job number or by a filter; the answer is a response file
// beside it and, for each job handed out, its audio (and, when asked, its
// header) in the same folder. Nothing of a request reaches SQL text: the
// work pools' conditions, the job number and the station's filter are all
// bound values of a TCondition.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "audio/brenwick_header.h"
#include "audio/job_wav.h"
#include "jobdata/job_notes.h"
#include "service/data_module.h"
#include "service/remote_filter.h"
#include "service/work_pool_filter.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/system_info.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr int kMaxJobsInProgress = 10;  // a request may bring a station up to this many
constexpr int kFirstPoolLevel = 1;
constexpr int kLastPoolLevel = kWorkPoolLevels - 1;
constexpr int kLastWorkPool = kWorkPoolSlots - 1;
constexpr int64_t kChangedMeanwhile = 100;
// Room a response needs beside it, with the audio copies it announces.
constexpr uint64_t kResponseRoom = 16 * 1024 * 1024;

// The text of an error response between "ERROR^" and "^0".
std::string ErrorText(const std::string& response) {
  std::string text = response;
  if (text.rfind("ERROR^", 0) == 0) text.erase(0, 6);
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "^0") == 0) text.resize(text.size() - 2);
  return text;
}

// The request's name with ".request" (any case) made ".response".
std::string ResponseName(const std::string& requestName) {
  return requestName.substr(0, requestName.size() - 8) + ".response";
}

// What makes a request malformed rather than refused: it goes to Bad, so
// that whoever looks after the station sees what it sent.
std::optional<std::string> MalformedRequest(const TRequestLine& request,
                                            const std::string& filterError) {
  if (request.Refusal) return request.Refusal->LogLine;
  if (request.TypeRefusal) return request.TypeRefusal->LogLine;
  if (request.PasswordRefusal) return "Password is not hexadecimal text";
  if (request.JobRefusal) return request.JobRefusal->LogLine;
  if (!filterError.empty()) return "Filter refused: " + filterError;
  return std::nullopt;
}

// The jobs table's definition, fixed once the tables are open; the table
// object's current row, which points to it, is shared with the channels.
const TTableDef& JobsDefinition(TDataModule1& data) {
  std::lock_guard guard(data.Locks.JobsLock);
  return *data.Tables().JobsTable2.Fields().Def();
}

struct TDelivered {
  JobRec Job;
  fs::path Audio;
  bool Listened = false;
};

}  // namespace

bool TDataModule1::WriteResponse(const TRequestWork& work, const std::string& line) {
  // The temporary name does not end in ".response", so a station never
  // reads half an answer; the rename replaces a link planted under the
  // response's name instead of writing through it.
  const TFileResult written = WriteFileDurably(work.ResponsePath, line + "\r\n");
  if (!written) ErrorRequests("Unable to write response: " + written.Message, work.TranID);
  return static_cast<bool>(written);
}

std::optional<std::string> TDataModule1::ResponseProblem(const fs::path& response) {
  struct stat entry {};
  if (::lstat(response.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode))
    return "something other than a file stands at " + response.string();
  struct statvfs space {};
  if (::statvfs(response.parent_path().c_str(), &space) == 0 &&
      static_cast<uint64_t>(space.f_bavail) * space.f_frsize < kResponseRoom)
    return "no room for the response and its audio in " + response.parent_path().string();
  return std::nullopt;
}

void TDataModule1::GiveBackDelivery(const TRequestWork& work) {
  const bool networkBackup = WithConfig([](const TSystem& c) { return c.NetworkBackup; });
  const std::tm now = LocalTime(SystemClock::now());
  for (const int job : work.Taken) {
    if (SetJobStatus(job, work.TranID, "W", true, now, networkBackup, true) ==
        TStatusWrite::Written)
      WarningRequests("Job #" + std::to_string(job) + " given back: its response was not written",
                      work.TranID);
    else
      ErrorRequests("Job #" + std::to_string(job) +
                        " could not be given back: it stays in progress for " + work.TranID,
                    work.TranID);
  }
  for (const fs::path& copy : work.Copies) {
    std::error_code ec;
    fs::remove(copy, ec);
  }
}

void TDataModule1::RefuseRequest(const TRequestWork& work, const TRequestRefusal& refusal) {
  LogRequests(refusal.LogLine, work.TranID);
  if (WriteResponse(work, refusal.Response))
    LogRequests("Made Error Response File: " + work.ResponsePath.string(), work.TranID);
}

bool TDataModule1::RequestJobs() {
  const fs::path folder = AppPath_ / "Public" / "Requests";
  const std::optional<TStationFile> file = TakeStationFile(folder, ".request");
  if (!file) return false;
  LogRequests("REQUEST:" + QuoteStationText(file->Name) + " ->" + QuoteStationText(file->Line), "");
  const TRequestLine request = ParseRequestLine(file->Line);

  // Everything the station wrote is read before anything acts on it: the
  // filter too, so that a request that cannot be one goes to Bad.
  std::optional<TCondition> filter;
  std::string filterError;
  if (request.Kind == TRequestKind::ByFilter && !request.Refusal)
    filter = ParseJobFilter(request.Filter, JobsDefinition(*this), filterError);
  std::optional<std::string> malformed = MalformedRequest(request, filterError);

  TRequestWork work;
  work.Request = &request;
  work.ResponsePath = folder / ResponseName(file->Name);
  // Nothing is taken for a station that could not be answered: a request
  // whose answer has no name goes to Bad; one whose answer has no place now
  // waits for the next pass.
  if (work.ResponsePath.filename().native().size() > NAME_MAX) {
    DisposeStationFile(*file, "name too long for its response", "");
    return true;
  }
  if (const std::optional<std::string> problem = ResponseProblem(work.ResponsePath)) {
    HoldStationFile(*file, "no response can be written: " + *problem);
    return true;
  }
  // A request is answered at most once: it goes before anything is taken.
  if (!DisposeStationFile(*file, malformed, "")) return true;
  if (request.Refusal) {
    RefuseRequest(work, *request.Refusal);
    return true;
  }
  work.Transcriptionist.ID = request.TranID;
  work.Transcriptionist.PartNo = 0;
  if (!FindAuthor(work.Transcriptionist)) {
    RefuseRequest(work, {"Transcriptionist (" + request.TranID + ") Not on File",
                         "ERROR^Transcriptionist not on file^0"});
    return true;
  }
  if (TrimText(work.Transcriptionist.ID).empty()) {
    RefuseRequest(work, {"Invalid TranID:" + request.TranID, "ERROR^Invalid Transcriptionist^0"});
    return true;
  }
  // From here on the lines are also the transcriptionist's own log.
  work.TranID = request.TranID;
  if (request.PasswordRefusal) {
    RefuseRequest(work, *request.PasswordRefusal);
    return true;
  }
  if (UpperCase(ScrambleText(request.Password)) !=
      UpperCase(ScrambleText(work.Transcriptionist.Password))) {
    RefuseRequest(work, {"Invalid Password:" + work.TranID, "ERROR^Invalid Password^0"});
    return true;
  }
  const int busy = CountInProgress(work.TranID);
  if (busy < 0) {
    // Not knowing how many jobs he holds is no reason to hand out more.
    RefuseRequest(work, {"Transcriptionist " + work.TranID + " jobs in progress unknown",
                         "ERROR^DB ERROR:Unable to count the jobs in progress^0"});
    return true;
  }
  if (busy > kMaxJobsInProgress) {
    RefuseRequest(work, {"Transcriptionist " + work.TranID +
                             " has too many jobs checked out:" + std::to_string(busy),
                         "ERROR^Too many jobs^0"});
    return true;
  }
  work.Wanted = std::max(0, std::min(request.Wanted, kMaxJobsInProgress - busy));
  work.Header = request.WantsHeader;

  bool answer = false;
  switch (request.Kind) {
    case TRequestKind::ByWorkPool:
      answer = RequestJobsByPool(work);
      break;
    case TRequestKind::ByJob:
      answer = RequestJobsByJob(work);
      break;
    case TRequestKind::ByFilter:
      answer = RequestJobsByFilter(work, filter, filterError);
      break;
    case TRequestKind::Unknown:
      RefuseRequest(work, *request.TypeRefusal);
      break;
  }
  if (!answer) return true;

  if (work.Count > 0) {
    if (WriteResponse(work, "OK^^" + std::to_string(work.Count) + work.Jobs)) {
      LogRequests("Made Good Response File: " + work.ResponsePath.string(), work.TranID);
    } else {
      ErrorRequests("No response for " + QuoteStationText(file->Name) + ": its " +
                        std::to_string(work.Count) + " job(s) given back",
                    work.TranID);
      GiveBackDelivery(work);
    }
  } else if (work.Error != "OK") {
    const std::string line = "ERROR^" + work.Error + "^0";
    if (WriteResponse(work, line))
      LogRequests("Made Error Response File: " + work.ResponsePath.string(), work.TranID);
    LogRequests("Error: " + line, work.TranID);
  } else {
    if (WriteResponse(work, "EMPTY^^0"))
      LogRequests("Made Empty Response File: " + work.ResponsePath.string(), work.TranID);
  }
  return true;
}

bool TDataModule1::RequestJobsByPool(TRequestWork& work) {
  const AuthorRec& tran = work.Transcriptionist;
  const fs::path debugFile = WithConfig([](const TSystem& c) { return c.Site.DebugFile; });
  const auto refuse = [&](const std::string& log, const std::string& response,
                          const std::string& trace = "") {
    if (!trace.empty()) DebugLog(debugFile, trace);
    RefuseRequest(work, {log, response});
    return false;
  };
  if (!tran.RWW)
    return refuse("Request by Work Pool Not Authorized",
                  "ERROR^Request by WorkPool Not Authorized^0");
  if (tran.RLO)
    return refuse("Request by Work Pool Not Authorized for Listen Only",
                  "ERROR^Listen Only Can Not Request by WorkPool^0");
  int pool = work.Request->WorkPool.value_or(0);
  if (pool < 1) {
    pool = tran.WorkPool;
    if (pool <= 0)
      return refuse("Work Pool Not Assigned", "ERROR^WorkPool Not Assigned^0",
                    " Work Pool Not Assigned");
  } else {
    LogRequests("RequestJobs:Remote Work Pool:" + std::to_string(pool), work.TranID);
    if (tran.AltWork.find("[" + std::to_string(pool) + "]") == std::string::npos)
      return refuse("Work Pool Access Denied", "ERROR^  Work Pool Access Denied^0");
  }
  if (pool > kLastWorkPool)
    return refuse("RequestJobs:Work Pool > MAX_WORK_POOLS", "ERROR^WorkPool Too Large^0",
                  " RequestJobs:Work Pool > MAX_WORK_POOLS");
  const auto now = SystemClock::now();
  // The levels are built from the configuration as it is now, in one go.
  struct TLevel {
    int Level;
    TCondition Filter;
  };
  std::vector<TLevel> levels;
  bool defined = false;
  bool autoInclude = false;
  WithConfig([&](const TSystem& config) {
    const WorkPoolRec& record = config.WorkPools[static_cast<size_t>(pool)];
    defined = record.Defined;
    autoInclude = record.AutoInclude;
    if (!defined) return 0;
    for (int level = kFirstPoolLevel; level <= kLastPoolLevel; ++level)
      if (auto filter = BuildPoolFilter(config, pool, level, now))
        levels.push_back({level, std::move(*filter)});
    return 0;
  });
  if (!defined)
    return refuse("RequestJobs: Work Pool NOT Valid", "ERROR^WorkPool Not Valid^0",
                  " RequestJobs: Work Pool NOT Valid");

  const TTableDef& jobs = JobsDefinition(*this);
  const std::string id = NormalizeNumberText(work.TranID);
  // Jobs routed to nobody, or routed to this transcriptionist.
  const TCondition routedToHim = Eq("routedID", id);
  for (const TLevel& level : levels) {
    const std::string text = ConditionText(level.Filter, jobs);
    const std::string trying =
        "Trying Work Pool " + std::to_string(pool) + " Level " + std::to_string(level.Level);
    DebugLog(debugFile, "Filter2:" + text);
    LogRequests(trying, work.TranID);
    DebugLog(debugFile, " " + trying);
    const TCondition filter =
        Eq("status", "W") && ((level.Filter && Eq("routedID", "")) || routedToHim);
    DebugLog(debugFile, " Filter2:" + ConditionText(filter, jobs));
    const int found = GetFilterJob(work, filter, false, work.Wanted);
    work.Wanted -= found;
    DebugLog(debugFile, " JobsFound:" + std::to_string(found));
    DebugLog(debugFile, " Jobs:" + std::to_string(work.Count));
    DebugLog(debugFile, " NumberOfJobs:" + std::to_string(work.Wanted));
    if (work.Error != "OK" || work.Wanted <= 0) break;
  }
  // After a failed delivery the error is the answer: another selection
  // would clear it and the station would read "EMPTY".
  if (work.Wanted > 0 && autoInclude && work.Error == "OK") {
    LogRequests("Trying AutoInclude", work.TranID);
    DebugLog(debugFile, " Trying AutoInclude");
    const TCondition filter = Eq("status", "W") && (Eq("routedID", "") || routedToHim);
    DebugLog(debugFile, " Filter3:" + ConditionText(filter, jobs));
    GetFilterJob(work, filter, false, work.Wanted);
  }
  DebugLog(debugFile, " WWWWWWWWW - END");
  return true;
}

bool TDataModule1::RequestJobsByJob(TRequestWork& work) {
  if (!work.Transcriptionist.RJW) {
    RefuseRequest(work, {"Request by Job Number Not Authorized",
                         "ERROR^Request by Job Number Not Authorized^0"});
    return false;
  }
  const TRequestLine& request = *work.Request;
  if (request.JobRefusal) {
    WarningRequests(request.JobRefusal->LogLine, work.TranID);
    work.Error = ErrorText(request.JobRefusal->Response);
    return true;
  }
  GetFilterJob(work, Eq("job", *request.Job), work.Transcriptionist.RLO, 1, true);
  return true;
}

bool TDataModule1::RequestJobsByFilter(TRequestWork& work, const std::optional<TCondition>& filter,
                                       const std::string& filterError) {
  if (!work.Transcriptionist.RFW) {
    RefuseRequest(work,
                  {"Request by Filter not Authorized", "ERROR^Request by Filter Not Authorized^0"});
    return false;
  }
  if (!filter) {
    // The answer a table engine gives a filter it cannot read.
    WarningRequests("GetFilterJob:" + filterError, work.TranID);
    work.Error = "DB ERROR:" + filterError;
    return true;
  }
  GetFilterJob(work, *filter, work.Transcriptionist.RLO, work.Wanted);
  return true;
}

int TDataModule1::GetFilterJob(TRequestWork& work, const TCondition& filter, bool listen,
                               int wanted, bool namedJob) {
  const std::string& tranId = work.TranID;
  std::string& error = work.Error;
  error = "OK";
  if (wanted < 0 || !Tables_) return 0;
  std::vector<TDelivered> delivered;
  int passedOver = 0;
  std::string undelivered;
  {
    std::lock_guard guard(Locks.JobsLock);
    auto& table = Tables_->JobsTable2;
    try {
      const std::string shown = ConditionText(filter, *table.Fields().Def());
      LogRequests("GetFilterJob - TranID: " + tranId, tranId);
      LogRequests("GetFilterJob - Filter Length: " + std::to_string(shown.size()), tranId);
      LogRequests("GetFilterJob - Filter: " + shown, tranId);
      // The first job found is delivered even when none are wanted: every
      // request that finds a job receives at least one.
      const size_t most = static_cast<size_t>(std::max(wanted, 1));
      // Rows another server changes between the selection and their lock
      // are passed over; a few more are read for them.
      const auto rows = table.Select(TQuery(filter).OrderByIndex("SMJobs2").Limit(
          static_cast<int64_t>(most) + kChangedMeanwhile));
      for (const auto& row : rows) {
        table.GotoRecord(row);
        TDelivered job;
        job.Listened = listen;
        const int n =
            UpdateFilterJob(tranId, error, job.Listened, table, filter, job.Job, job.Audio);
        if (n == kUndeliverable) {
          if (namedJob) break;
          // One job whose audio is missing or cannot be copied must not
          // keep every station from the jobs after it.
          ++passedOver;
          undelivered = error;
          error = "OK";
          continue;
        }
        if (n < 0) continue;
        if (n == 0) break;
        delivered.push_back(std::move(job));
        if (delivered.size() >= most) break;
      }
    } catch (const std::exception& e) {
      table.Cancel();
      WarningRequests(std::string("GetFilterJob:") + e.what(), tranId);
      error = std::string("DB ERROR:") + e.what();
    }
  }
  if (!delivered.empty()) MarkStatusChanged();
  if (delivered.empty() && passedOver > 0)
    LogRequests("No job delivered: " + std::to_string(passedOver) +
                    " job(s) passed over, their audio not deliverable (" + undelivered + ")",
                tranId);

  // The headers and change records need the author table and the backup
  // share: they are made once the jobs table is free again.
  const bool globalAuthors = WithConfig([](const TSystem& c) { return c.GlobalAuthors; });
  const bool networkBackup = WithConfig([](const TSystem& c) { return c.NetworkBackup; });
  for (TDelivered& job : delivered) {
    const std::string n = std::to_string(job.Job.JobID);
    work.Jobs += "^" + n;
    work.Copies.push_back(AppPath_ / "Public" / "Requests" / (n + ".wav"));
    if (!job.Listened) work.Taken.push_back(job.Job.JobID);
    if (work.Header) {
      std::string xml, message;
      JobRec stored;
      job.Job.Assoc.clear();
      if (ReadWavXml(job.Audio, xml, message) && ParseJobXml(xml, stored, message))
        job.Job.Assoc = stored.Assoc;
      AuthorRec author;
      author.ID = job.Job.AuthorID;
      author.PartNo = globalAuthors ? kAnyPositivePartition : job.Job.Partition;
      if (FindAuthor(author)) job.Job.AuthorName = author.Name;
      fs::path headerPath;
      if (ExportBrenwickHeader(job.Job, AppPath_ / "Public" / "Requests", n, headerPath, false,
                               message)) {
        LogRequests("Created Header:" + headerPath.string(), tranId);
        work.Copies.push_back(headerPath);
      } else {
        ErrorRequests("Could not create header: " + message, tranId);
      }
    }
    LogRequests("Job #" + n + (job.Listened ? " Listen by:" : " Assigned to:") + tranId, tranId);
    if (!job.Listened && networkBackup) {
      const std::string result = CreateChangeRecord(job.Job.JobID);
      if (result != "OK") LogError(result);
    }
  }
  work.Count += static_cast<int>(delivered.size());
  return static_cast<int>(delivered.size());
}

int TDataModule1::UpdateFilterJob(const std::string& tranId, std::string& error, bool& listen,
                                  TKolAdsTable& cursor, const TCondition& filter, JobRec& job,
                                  fs::path& deliveredAudio) {
  const int64_t number = cursor.AsInteger("job");
  const std::string n = std::to_string(number);
  const auto fail = [&](const std::string& text, const std::string& line, bool isError) {
    cursor.Cancel();
    if (isError)
      ErrorRequests(line, tranId);
    else
      LogRequests(line, tranId);
    error = text;
    return 0;
  };
  if (cursor.Count(Eq("job", number)) == 0) {
    const std::string text = "Database Error Job:" + n;
    return fail(text, text, true);
  }
  // Locked and read again: the row as it is now decides, whatever another
  // server did since the selection.
  cursor.Edit();
  // A station asking for waiting work must not be handed, as something to
  // listen to, a job a caller on another server took a moment ago.
  if (cursor.Count(filter && Eq("job", number)) == 0) {
    cursor.Cancel();
    return -1;
  }
  JobFromRow(job, cursor);
  if (job.Status == "C")
    return fail("Job " + n + " is CANCELLED:", "Job " + n + " is CANCELLED:", false);
  if (job.Status == "D")
    return fail("Job " + n + " is DELETED:", "Job " + n + " is DELETED:", false);

  const std::string name = "J" + n + ".wav";
  std::vector<fs::path> places = {AppPath_ / "Jobs" / name, AppPath_ / "Archive" / name};
  const fs::path share =
      ConfiguredFolder(WithConfig([](const TSystem& c) { return c.NetworkBackupPath; }));
  if (!share.empty()) places.push_back(share / ("Backup_" + ComputerNameText()) / "JobWav" / name);
  deliveredAudio.clear();
  for (const fs::path& place : places) {
    if (FileExists(place)) {
      deliveredAudio = ResolvePath(place);
      break;
    }
  }
  // A job whose audio cannot be delivered is said once, not at every
  // request that passes it over.
  const auto undeliverable = [&](const std::string& text, const std::string& line) {
    cursor.Cancel();
    if (UndeliverableJobs_.insert(number).second)
      ErrorRequests("Job #" + n + " not delivered, it stays waiting: " + line, tranId);
    error = text;
    return kUndeliverable;
  };
  if (deliveredAudio.empty())
    return undeliverable("File does not exist", "File does not exist: " + places.back().string());
  // The job is taken only once its audio is in the folder: a job the
  // station cannot hear must stay with the others.
  const fs::path copy = AppPath_ / "Public" / "Requests" / (n + ".wav");
  if (const TFileResult copied =
          CopyFileLogged(deliveredAudio, copy, false, "UpdateFilterJob", {.ReportFailure = false});
      !copied || !FileExists(copy))
    return undeliverable("Could not copy file",
                         "Could not copy file: " + copy.string() + " " + copied.Message);
  UndeliverableJobs_.erase(number);

  const std::tm now = LocalTime(SystemClock::now());
  if (job.Status == "W" && !listen) {
    MarkInProgress(cursor, tranId, ServerName_,
                   "REMOTE Waiting Job - TranID:" + tranId + " Set Status to: I", now);
    job.Status = "I";
  } else {
    AddJobNote(cursor, "REMOTE Listen by - TranID:" + tranId, now);
    listen = true;
  }
  cursor.PostRec();
  error = "OK";
  return static_cast<int>(number);
}

}  // namespace sm
