// Filing a job record and changing a job's status: the writes to SM6JOBS.
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "jobdata/job_notes.h"
#include "jobdata/job_time.h"
#include "jobdata/job_turnaround.h"
#include "jobdata/tables.h"
#include "service/data_module.h"
#include "util/change_records.h"
#include "util/date_time.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// Strips blanks, tabs, CR and LF from both ends, so "  12 \r\n" gives "12". Text made only of
// these characters, or empty text, gives "".
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The associated orders as note lines: up to 25 "^"-separated items, joined
// with blanks, one line whenever the joined text passes 38 characters.
std::vector<std::string> OrderNotes(const std::string& assoc) {
  std::vector<std::string> lines;
  std::string joined;
  size_t start = 0;
  // The test start <= assoc.size() lets an item after a final "^" be read. Each item runs up to
  // the next "^", or to the end of the text when there is none.
  for (int item = 0; item < 25 && start <= assoc.size(); ++item) {
    const size_t end = assoc.find('^', start);
    const std::string order =
        Trimmed(assoc.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The first empty item ends the list, so "A^^B" gives only "A". An empty assoc gives no lines
    // at all.
    if (order.empty()) break;
    joined += (joined.empty() ? "" : " ") + order;
    // The length is checked after the item is added, so a line can run past 38 characters. For
    // example, 30 joined characters plus " " and a 10-character order make 41, and that whole text
    // becomes one line.
    if (joined.size() > 38) {
      lines.push_back("Orders: " + joined);
      joined.clear();
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Whatever is left, 38 characters or fewer, becomes the last line.
  if (!joined.empty()) lines.push_back("Orders: " + joined);
  return lines;
}

}  // namespace

void TDataModule1::AddJob(JobRec& job, bool onlyIfNew, bool countAsImported,
                          const std::string& source, bool exported) {
  const std::string number = std::to_string(job.JobID);
  // Rejected IDs are logged and nothing is written, counted or locked.
  if (job.JobID < 1) {
    ErrorJobs("AddJob: Job ID < 1 [" + number + "]");
    return;
  }
  if (!Tables_) {
    ErrorJobs("AddJob:" + number + " the tables are not open");
    return;
  }
  // JobsLock is held for the whole filing, including the counters and the change record. A second
  // filing of the same number therefore sees this row once it is posted.
  std::lock_guard guard(Locks.JobsLock);
  auto& table = Tables_->JobsTableNF;
  try {
    if (!onlyIfNew) LogJobs("AddJob: Adding Job to Database:" + number);
    const std::tm now = LocalTime(SystemClock::now());
    bool purgeExported = false, networkBackup = false;
    // The caller's JobRec is changed here. Its TTGoalHours and Org come from the partition and
    // worktype, and the due time and org column below use them.
    WithConfig([&](const TSystem& config) {
      job.TTGoalHours = config.GetWorkTypeTtGoal(job.Partition, job.Worktype);
      job.Org = config.GetPartitionOrg(job.Partition);
      purgeExported = config.PurgeExported;
      networkBackup = config.NetworkBackup;
    });

    bool write = false;
    std::string oldStatus;
    // There are four outcomes. A missing row is appended. An existing row under onlyIfNew is left
    // as it is, without a message. An existing N row is edited in place. Any other existing row is
    // logged as an error and nothing is written.
    if (!table.Locate(TQuery(Eq("job", job.JobID)))) {
      table.AppendRec();
      LogJobs("AddJob: Creating New Record for:" + number);
      table.SetInteger("job", job.JobID);
      write = true;
    } else if (onlyIfNew) {
      write = false;
    } else if (table.AsText("status") == "N") {
      oldStatus = "N";
      table.Edit();
      LogJobs("AddJob: Updating Status of InComplete Job:" + number + " to:" + job.Status);
      write = true;
    } else {
      ErrorJobs("AddJob: Job already in database:" + number);
    }

    if (write) {
      // A value the column cannot take gets the fallback: a filed job is
      // never lost over one column.
      auto put = [&](const char* column, const TFieldValue& value, const TFieldValue& fallback,
                     const char* message, const std::string& shown) {
        try {
          table.Set(column, value);
        } catch (const std::exception&) {
          table.Set(column, fallback);
          if (message) WarningJobs(std::string(message) + shown + " Job " + number);
        }
      };
      auto putTime = [&](const char* column, const std::string& text, const char* message) {
        // A time that TimeOfDaySeconds does not accept is replaced by the current time, and the
        // text given is named in a warning.
        if (TimeOfDaySeconds(text)) {
          table.SetText(column, text);
        } else {
          table.SetText(column, Time24Text(now));
          WarningJobs(std::string(message) + text + " Job " + number);
        }
      };
      auto putDate = [&](const char* column, const std::string& text) {
        // A date that ShortDateToStored cannot convert, or converts to empty, becomes today
        // without any warning, unlike putTime.
        const auto stored = ShortDateToStored(text);
        if (stored && !stored->empty())
          table.SetDate(column, text);
        else
          table.SetDate(column, now);
      };
      // Columns whose failure is an error of its own, without a fallback.
      auto logged = [&](const char* name, const std::function<void()>& assign) {
        try {
          assign();
        } catch (const std::exception& e) {
          LogError(std::string("AddJob(") + name + "):" + number + " " + e.what());
        }
      };

      // A partition the column cannot hold would otherwise fail the whole
      // filing; like the other columns it falls back (to 0) with a warning.
      put("partno", job.Partition, 0, "AddJob: Invalid Partition:", std::to_string(job.Partition));
      put("priority", job.Priority, "2", "AddJob: Invalid Priority:", job.Priority);
      table.SetText("status", job.Status);
      table.SetText("oldstatus", "");
      put("author", job.AuthorID, "", "AddJob: Invalid Author ID:", job.AuthorID);
      put("Port", job.Port, 0, "AddJob: Invalid Port:", std::to_string(job.Port));
      putTime("d_start_tm", job.StartTM, "AddJob: Invalid StartTM:");
      putDate("d_start_dt", job.StartDT);
      putTime("d_end_tm", job.EndTM, "AddJob: Invalid EndTM:");
      putDate("d_end_dt", job.EndDT);
      if (exported) {
        table.SetText("export_tm", Time24Text(now));
        table.SetDate("export_dt", now);
      } else {
        table.SetText("export_tm", "");
        table.SetText("export_dt", "");
      }
      // These transcription times and dates are placeholders. SetJobStatus writes the real ones
      // when the status becomes T.
      table.SetText("t_start_tm", "00:00:00");
      table.SetDate("t_start_dt", "01/01/1900");
      table.SetText("t_end_tm", "00:00:00");
      table.SetDate("t_end_dt", "01/01/1900");
      // The length falls back to 10800 without a warning, because the message is null.
      put("length", job.Length, 10800, nullptr, "");
      put("wt", job.Worktype, 0, "AddJob: Invalid Worktype:", std::to_string(job.Worktype));
      put("subjfield", job.SubjField, "", "AddJob: Invalid SubjField:", job.SubjField);
      put("subject", job.SubjID, "", "AddJob: Invalid Subject ID:", job.SubjID);
      table.SetText("scribe", "");
      put("tranauth", job.TransAuthor, "", "AddJob: Invalid TransAuth:", job.TransAuthor);
      put("SiteID", job.SiteID, "", "AddJob: Invalid SiteID:", job.SiteID);
      table.SetText("tranID", "");
      table.SetText("routedID", "");
      put("prevjob", job.PrevJobID, 0, "AddJob: Invalid PrevJobID:", std::to_string(job.PrevJobID));
      put("transform", job.TransForm, "", "AddJob: Invalid TransForm:", job.TransForm);
      table.SetText("dept", "");

      // Notes: a completed N row keeps its history.
      JobNotes notes;
      // Only an N row being completed keeps its notes. A new row starts from empty notes, so its
      // first line is the import source when one is given.
      if (oldStatus == "N") notes = ReadJobNotes(table);
      if (!source.empty()) AddJobNoteLine(notes, "Imported From: " + source, now);
      // A job is archived now when it is exported with PurgeExported set, or when its status is C.
      // Every other job gets 01/01/2100. SetJobStatus later archives it now on T, D, X or C.
      if (exported) {
        if (purgeExported)
          table.SetDate("archived", now);
        else
          table.SetDate("archived", "01/01/2100");
        AddJobNoteLine(notes, "Exported New Job - Status : " + job.Status, now);
      } else if (job.Status == "C") {
        table.SetDate("archived", now);
        AddJobNoteLine(notes, "Job Cancelled - Status : " + job.Status, now);
      } else {
        table.SetDate("archived", "01/01/2100");
        AddJobNoteLine(notes,
                       job.Status == "N" ? "Incomplete Job - Status: " + job.Status
                                         : "New Job - Status : " + job.Status,
                       now);
      }
      if (job.PrevJobID != 0)
        AddJobNoteLine(notes, "Note! Job # reasssigned from: " + std::to_string(job.PrevJobID),
                       now);
      // The order lines come last, after the status and reassignment lines. Each line from
      // OrderNotes gets the same time stamp.
      for (const auto& line : OrderNotes(job.Assoc)) AddJobNoteLine(notes, line, now);
      WriteJobNotes(table, notes);

      put("patientid", job.PatientID, "", "AddJob: Invalid PatientID:", job.PatientID);
      try {
        table.SetFloat("ttgoal", job.TTGoalHours);
      } catch (const std::exception&) {
        table.SetFloat("ttgoal", 0.0);
        WarningJobs("AddJob: Invalid TTGoalHours: Job " + number);
      }
      // The goalmet and turntime columns only start at "?" and 0. The turnaround is written when
      // SetJobStatus sets T, and a failure here is logged without stopping the filing.
      logged("goalmet", [&] { table.SetText("goalmet", "?"); });
      logged("turntime", [&] { table.SetFloat("turntime", 0.0); });
      logged("recd_tm", [&] {
        table.SetText("recd_tm", Time24Text(now));
        table.SetDate("recd_dt", now);
      });
      logged("Dept", [&] { table.SetText("Dept", job.Dept); });
      logged("loc", [&] { table.SetText("loc", job.Location); });
      logged("Chan", [&] { table.SetInteger("Chan", job.Chan); });
      logged("Callee", [&] { table.SetText("Callee", job.Callee); });
      logged("Caller", [&] { table.SetText("Caller", job.Caller); });
      logged("DestAddr", [&] { table.SetText("DestAddr", job.DestAddr); });
      logged("ViaAddr", [&] { table.SetText("ViaAddr", job.ViaAddr); });
      logged("FromIP", [&] { table.SetText("FromIP", job.FromIP); });
      logged("wformat", [&] { table.SetInteger("recformat", job.RecFormat); });
      // The due time is now plus the goal in whole seconds. A goal of 24.5 hours adds
      // llround(88200) seconds. mktime works on a copy so now is not changed, and LocalTime turns
      // the sum back into local fields.
      logged("due_tm", [&] {
        std::tm dueTm = now;
        const std::time_t due =
            std::mktime(&dueTm) + static_cast<std::time_t>(std::llround(job.TTGoalHours * 3600));
        const std::tm dueLocal = LocalTime(SystemClock::from_time_t(due));
        table.SetText("due_tm", Time24Text(dueLocal));
        table.SetDate("due_dt", dueLocal);
      });
      try {
        table.SetText("org", job.Org);
      } catch (const std::exception&) {
        table.SetText("org", "");
        WarningJobs("AddJob: Invalid Org: Job " + number);
      }

      // The row is committed before the change record is made, so the backup marker never points
      // at an unposted job. CreateChangeRecord checks NetworkBackup again itself.
      table.PostRec();
      LogJobs("AddJob: Job: " + number + " Added OK");
      if (networkBackup) {
        const std::string result = CreateChangeRecord(job.JobID);
        if (result != "OK") LogError(result);
      }
    }
    // The counters run whenever onlyIfNew is false, whichever branch above was taken, but not
    // after an exception.
    if (!onlyIfNew) {
      if (countAsImported)
        CountImportedJob();
      else
        CountDictatedJob();
    }
  } catch (const std::exception& e) {
    // Cancel drops the appended or edited row, so a failed filing leaves no half-written record.
    // The counters are skipped because control jumps past them.
    table.Cancel();
    ErrorJobs("AddJob:" + number + " " + e.what());
  }
}

namespace {

// Why a session's write to its job comes too late, or empty when it does not.
std::string MovedOn(const TKolAdsTable& table, const std::string& tranId) {
  const std::string status = TrimText(table.AsText("status"));
  if (status == "T" || status == "X" || status == "C") return "already " + status;
  const std::string holder = TrimText(table.AsText("tranID"));
  if ((status == "I" || status == "U" || status == "S") && holder != StoredTranId(tranId))
    return status + " for TranID " + holder;
  return {};
}

}  // namespace

// The result is Failed when the tables are closed, the job is missing or a write throws. It is
// TakenElsewhere when a session comes too late, and Written otherwise.
TDataModule1::TStatusWrite TDataModule1::SetJobStatus(int job, const std::string& tranId,
                                                      const std::string& status, bool remote,
                                                      const std::tm& transcriptionStart,
                                                      bool changeRecord, bool fromSession) {
  const std::string number = std::to_string(job);
  if (!Tables_) {
    ErrorJobs("SetJobStatus: the tables are not open");
    return TStatusWrite::Failed;
  }
  {
    std::lock_guard guard(Locks.JobsLock);
    auto& table = Tables_->JobsTableNF;
    try {
      if (!table.Locate(TQuery(Eq("job", job)))) {
        ErrorJobs("TranID: " + tranId + "SetJobStatus: Unable to Find Job #" + number);
        return TStatusWrite::Failed;
      }
      table.Edit();
      // Read under the record lock: another server's take cannot slip in
      // between the check and the write.
      const std::string movedOn = fromSession ? MovedOn(table, tranId) : std::string();
      if (!movedOn.empty()) {
        table.Cancel();
        WarningJobs("SetJobStatus - TranID: " + tranId + " Job #" + number + " not set to \"" +
                    status + "\": the job is " + movedOn);
        return TStatusWrite::TakenElsewhere;
      }
      // W is still written; only the log wording differs.
      if (status == "W")
        LogJobs("SetJobStatus - TranID: " + tranId + " Skipping Job - SetJobStatus Job #" + number +
                " To \"W\"");
      else
        LogJobs("SetJobStatus - TranID: " + tranId + " SetJobStatus Job #" + number + " To \"" +
                status + "\"");
      // A blank TranID leaves the row's current holder in place.
      if (!Trimmed(tranId).empty()) table.SetText("tranID", tranId);
      table.SetText("status", status);
      const std::tm now = LocalTime(SystemClock::now());
      // On T, the transcription start comes from the caller, the end is now and the job is
      // archived. The turnaround is measured from the dictation end. If this block fails, it is
      // logged and the status is still posted.
      if (status == "T") {
        try {
          table.SetText("t_start_tm", Time24Text(transcriptionStart));
          table.SetDate("t_start_dt", transcriptionStart);
          table.SetText("t_end_tm", Time24Text(now));
          table.SetDate("t_end_dt", now);
          table.SetDate("archived", now);
          WriteTurnaround(table, GetTurnTime(table, now));
        } catch (const std::exception& e) {
          ErrorJobs(std::string("SetJobStatus(Turn Time):") + e.what());
        }
      } else if (status == "D" || status == "X" || status == "C") {
        table.SetDate("archived", now);
      }
      const std::string prefix = remote ? "REMOTE TranID: " : "TranID: ";
      const std::string action =
          status == "W" ? " Skipping Job: Set Status to: " : " Set Status to: ";
      AddJobNote(table, prefix + tranId + action + status, now);
      table.PostRec();
      if (status == "T") CountTranscribedJob();
    } catch (const std::exception& e) {
      table.Cancel();
      ErrorJobs(std::string("SetJobStatus:") + e.what());
      return TStatusWrite::Failed;
    }
  }
  // The change record and MarkStatusChanged run after JobsLock is released, and only once the row
  // is posted.
  if (changeRecord) {
    const std::string result = CreateChangeRecord(job);
    if (result != "OK") LogError(result);
  }
  MarkStatusChanged();
  return TStatusWrite::Written;
}

// The result is false only when the tables are closed or the write throws. A job that is not found
// is only warned about, and the result is still true.
bool TDataModule1::JobComment(int job, const std::string& text) {
  const std::string number = std::to_string(job);
  if (!Tables_) return false;
  bool networkBackup = false;
  {
    std::lock_guard guard(Locks.JobsLock);
    auto& table = Tables_->JobsTableNF;
    try {
      LogJobs("JobComment for: " + number);
      if (table.Locate(TQuery(Eq("job", job)))) {
        table.Edit();
        AddJobNote(table, text, LocalTime(SystemClock::now()));
        table.PostRec();
      } else {
        WarningJobs("JobComment: Unable to find Job  " + number);
      }
      // The backup setting is read inside the try block, so a failure to read it returns false
      // like a failed write.
      networkBackup = WithConfig([](const TSystem& config) { return config.NetworkBackup; });
    } catch (const std::exception& e) {
      table.Cancel();
      ErrorJobs(std::string("JobComment:") + e.what());
      return false;
    }
  }
  if (networkBackup) {
    const std::string result = CreateChangeRecord(job);
    if (result != "OK") ErrorJobs(result);
  }
  return true;
}

// Only a single letter out of kLetters is accepted. "W" passes, while "WW", "" and "N" do not,
// although AddJob files N rows.
bool TDataModule1::IsValidJobStatus(const std::string& status) {
  static const std::string kLetters = "WIUHSTXDC";
  return status.size() == 1 && kLetters.find(status[0]) != std::string::npos;
}

// A valid ID is a non-empty run of decimal digits once trimmed. " 0012 " passes, while "-5", "1 2"
// and "" fail.
bool TDataModule1::ValidID(const std::string& text) {
  try {
    const std::string id = Trimmed(text);
    if (id.empty()) return false;
    for (const char c : id)
      if (c < '0' || c > '9') return false;
    return true;
  } catch (const std::exception& e) {
    ErrorRequests(std::string("ValidID - Exception:") + e.what(), "");
    return false;
  }
}

// This gives the hours from the end of dictation to when. An end of 08:00 and a when of 10:30 on
// the same day give 2.5. A when before the end gives a negative value. An unreadable end is logged
// and gives 0.
double TDataModule1::GetTurnTime(const TKolAdsTable& table, const std::tm& when) {
  try {
    const auto end = JoinDateTime(table.AsDate("d_end_dt"), table.AsText("d_end_tm"));
    if (!end) throw std::runtime_error("end of dictation not readable");
    std::tm copy = when;
    return std::difftime(std::mktime(&copy), *end) / 3600.0;
  } catch (const std::exception& e) {
    LogError(std::string("GetTurnTime:") + e.what());
    return 0;
  }
}

// This gives the hours from the transcription start to the present moment. An unreadable start is
// logged and gives 0.
double TDataModule1::ElapsedTime(const TKolAdsTable& table) {
  try {
    const auto start = JoinDateTime(table.AsDate("t_start_dt"), table.AsText("t_start_tm"));
    if (!start) throw std::runtime_error("start of transcription not readable");
    return std::difftime(std::time(nullptr), *start) / 3600.0;
  } catch (const std::exception& e) {
    LogError(std::string("ElapsedTime:") + e.what());
    return 0;
  }
}

// With the network backup on, every change to a job leaves its marker in
// Changes for the backup to copy; with it off no change record is due.
std::string TDataModule1::CreateChangeRecord(int job) {
  // Callers treat any result other than "OK" as error text and log it. With the backup off, the
  // result is always "OK" and nothing is written.
  const bool backup = WithConfig([](const TSystem& config) { return config.NetworkBackup; });
  if (!backup) return "OK";
  return sm::CreateChangeRecord(AppPath_, job);
}

}  // namespace sm
