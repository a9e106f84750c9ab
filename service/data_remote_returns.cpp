// What a remote station's return does to its job: a transcription, a job
// handed back, a listen-only note, or the corrections of a remote edit. The
// return line was read and checked before (ParseReturnLine); here only the
// checks that need the tables are made.
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "jobdata/job_notes.h"
#include "jobdata/job_time.h"
#include "jobdata/job_turnaround.h"
#include "jobdata/tables.h"
#include "service/data_module.h"
#include "util/date_time.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// The job a return names, as the job operations take it; none for a number
// they cannot hold, which must not be cut down to some other job's number.
std::optional<int> ReturnedJob(const TReturnLine& ret) {
  if (ret.Malformed || ret.Job <= 1 || ret.Job > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(ret.Job);
}

std::string InvalidJob(const std::string& fileName) {
  return "Invalid JobID:" + QuoteStationText(fileName);
}

// The outcomes of a return that is not a remote edit, each with its log
// lines and notes; each false when the row could not be written. A return
// may come a second time (a crash came between its outcome and the removal
// of its file): a note the job's newest note already says is not written
// again.
class TReturnOutcome {
 public:
  TReturnOutcome(TDataModule1& data, const TReturnLine& ret, int job, const std::tm& start,
                 JobNotes notes)
      : Data_(data),
        Job_(job),
        Id_(ret.TranID),
        Line_("Job Number: " + QuoteStationText(ret.JobText)),
        Start_(start),
        Notes_(std::move(notes)),
        Backup_(data.WithConfig([](const TSystem& config) { return config.NetworkBackup; })) {}

  // The audio of a job goes to the archive only once its row says it was
  // transcribed: a row that could not be written keeps the job where the
  // work-pool selection and the checks of jobs in progress look for it.
  bool Transcribe() {
    if (Data_.SetJobStatus(Job_, Id_, "T", true, Start_, Backup_) !=
        TDataModule1::TStatusWrite::Written)
      return Unwritten(" returned typed by " + Id_ + " could not be set to T");
    std::string holder, status;
    if (Data_.GetJobStatusTranID(Job_, holder, kTranIdWidth, status) != Job_ || status != "T")
      return Unwritten(" returned typed by " + Id_ + " could not be set to T");
    Data_.LogRequests(Line_ + " Transcribed by " + Id_, Id_);
    Data_.ArchiveJob(Job_);
    return true;
  }
  // Transcribed by this transcriptionist already: the return came before.
  // Its audio may not have reached the archive yet.
  bool AlreadyTranscribed() {
    Log(" already transcribed by " + Id_);
    Data_.ArchiveJob(Job_);
    return true;
  }
  bool PutBack() {
    if (PutBackBefore()) return true;
    if (Data_.SetJobStatus(Job_, Id_, "W", true, Start_, Backup_) !=
        TDataModule1::TStatusWrite::Written)
      return Unwritten(" returned untyped by " + Id_ + " could not be set to W");
    return true;
  }
  // The newest note says this return put the job back already.
  bool PutBackBefore() const {
    return LastJobNoteIs(Notes_, "REMOTE TranID: " + Id_ + " Skipping Job: Set Status to: W");
  }
  void Log(const std::string& rest) { Data_.LogRequests(Line_ + rest, Id_); }
  void Warn(const std::string& rest) { Data_.WarningRequests(Line_ + rest, Id_); }
  bool Note(const std::string& text) {
    return LastJobNoteIs(Notes_, text) || Data_.JobComment(Job_, text);
  }
  bool Untyped() {
    Log(" returned untyped by " + Id_);
    return Note("REMOTE:  returned untyped by:" + Id_);
  }
  const std::string& Id() const { return Id_; }

 private:
  bool Unwritten(const std::string& rest) {
    Data_.ErrorRequests(Line_ + rest, Id_);
    return false;
  }

  TDataModule1& Data_;
  const int Job_;
  const std::string Id_;
  const std::string Line_;
  const std::tm Start_;
  const JobNotes Notes_;
  const bool Backup_;
};

// A typed return: the job is transcribed when it was in progress (or
// exported, or waiting when stations may return waiting jobs); otherwise it
// keeps its status and gets a note.
bool ApplyTyped(TReturnOutcome& out, const std::string& status, const std::string& holder,
                bool returnWaiting) {
  const std::string& id = out.Id();
  if (status == "T" && holder == id) return out.AlreadyTranscribed();
  if (status == "I" || status == "U") {
    if (!holder.empty() && holder != id)
      out.Warn(" returned typed by " + id + " but the job is assigned to:" + holder);
    return out.Transcribe();
  }
  if (status == "X") return out.Transcribe();
  if (status == "W" && returnWaiting) {
    out.Warn(" returned typed by " + id + " but the job was not in progress");
    return out.Transcribe();
  }
  if (status == "W") {
    out.Warn(" returned typed by " + id + " but job was not in progress");
    return out.Note("REMOTE:  returned typed by:" + id + " but job was not in progress");
  }
  out.Warn(" returned typed by " + id + " but the job was not in progress");
  return out.Note("REMOTE:  returned by:" + id + " (Job not in Progress)");
}

// An untyped return: a job in progress goes back to the waiting pool,
// unless another transcriptionist holds it; any other job only gets a note.
bool ApplyUntyped(TReturnOutcome& out, const std::string& status, const std::string& holder,
                  bool voiceServer) {
  const std::string& id = out.Id();
  if (status == "W" && out.PutBackBefore()) {
    out.Log(" returned untyped by " + id + " before");
    return true;
  }
  if (status != "I" && status != "U") return out.Untyped();
  if (voiceServer) {
    if (!out.PutBack()) return false;
    out.Log(" returned untyped by voice server");
    return true;
  }
  if (!holder.empty() && holder != id) {
    out.Warn(" returned untyped by " + id + " but the job is assigned to:" + holder);
    return out.Note("REMOTE: Returned untyped by:" + id + " BUT job was IN PROGRESS by:" + holder);
  }
  if (!out.PutBack()) return false;
  out.Log(" returned untyped by " + id);
  return true;
}

// The columns a remote edit sets from its return, as they read now.
std::vector<std::string> EditedValues(const TKolAdsTable& table) {
  static constexpr const char* kColumns[] = {"status",   "tranID",     "t_start_tm",
                                             "t_end_tm", "t_start_dt", "t_end_dt",
                                             "priority", "wt",         "author"};
  std::vector<std::string> values;
  for (const char* column : kColumns) values.push_back(table.AsText(column));
  return values;
}

bool ArchivingStatus(const std::string& status) {
  return status == "T" || status == "D" || status == "X" || status == "C";
}

// Anyone who can write to the returns folder could otherwise finish,
// archive or take over any job: a typed return is taken from the one who
// holds the job, for a job handed out to be typed (in progress, exported),
// or again for one it already finished; other jobs only when the site lets
// stations type from audio got elsewhere (RETURN_WAITING).
std::optional<std::string> TypedReturnRefusal(int job, const std::string& id,
                                              const std::string& status, const std::string& holder,
                                              bool returnWaiting) {
  const std::string number = std::to_string(job);
  if (status == "I" || status == "U") {
    if (holder.empty() || holder == id) return std::nullopt;
    return "Job " + number + " is held by " + holder +
           ": a typed return is taken only from the transcriptionist who holds it";
  }
  if (status == "X" || (status == "T" && holder == id) || returnWaiting) return std::nullopt;
  return "Job " + number + " is not in progress (status " + status +
         "): a typed return is taken only for a job its transcriptionist holds "
         "(RETURN_WAITING takes others)";
}

}  // namespace

TDataModule1::TReturnCheck TDataModule1::CheckReturn(const TReturnLine& ret,
                                                     const std::string& fileName,
                                                     std::string& problem) {
  const auto bad = [&](std::string reason) {
    problem = std::move(reason);
    return TReturnCheck::Bad;
  };
  // A table that cannot be read is no verdict on the return: the operator
  // must not be told to look for a job or a transcriptionist that may well
  // be there, and the return must not be lost.
  const auto notNow = [&](std::string reason) {
    problem = std::move(reason);
    return TReturnCheck::NotNow;
  };
  if (ret.Malformed)
    return bad(ret.Malformed->starts_with("Invalid JobID:") ? InvalidJob(fileName)
                                                            : *ret.Malformed);
  // The voice server is nobody's record; a remote edit without a
  // transcriptionist keeps the job's. One that names a transcriptionist
  // changes any job it names: it needs one who may.
  const bool edit = ret.Kind == TReturnKind::RemoteEdit;
  AuthorRec scribe;
  if (!ret.VoiceServer && !(edit && ret.TranID.empty())) {
    scribe.ID = ret.TranID;
    scribe.PartNo = 0;
    const TLookup found = LookUpAuthor(scribe);
    if (found == TLookup::Failed)
      return notNow("Transcriptionist (" + ret.TranID + ") could not be read");
    if (found == TLookup::NotFound) return bad("Transcriptionist (" + ret.TranID + ") Not on File");
    if (scribe.ID.empty()) return bad("Invalid AuthorID:" + ret.TranID);
    if (edit && (!scribe.RJW || scribe.RLO))
      return bad("Transcriptionist (" + ret.TranID +
                 ") may not edit jobs: only one who may request any job by number (RJW) and "
                 "does not only listen (RLO) may");
  }
  const auto job = ReturnedJob(ret);
  if (!job) return bad(InvalidJob(fileName));
  std::string holder, status;
  const int found = GetJobStatusTranID(*job, holder, kTranIdWidth, status);
  if (found < 0) return notNow("Job Number: " + std::to_string(*job) + " could not be read");
  if (found == 0) return bad("Job Number: " + std::to_string(*job) + " is not on file");
  // A listener's return only leaves a note.
  if (ret.Kind == TReturnKind::Transcribed && !ret.VoiceServer && !scribe.RLO) {
    const bool returnWaiting = WithConfig([](const TSystem& c) { return c.ReturnWaiting; });
    if (const std::optional<std::string> refusal =
            TypedReturnRefusal(*job, ret.TranID, status, TrimText(holder), returnWaiting))
      return bad(*refusal);
  }
  problem.clear();
  return TReturnCheck::Good;
}

std::optional<std::string> TDataModule1::ReturnProblem(const TReturnLine& ret,
                                                       const std::string& fileName) {
  std::string problem;
  if (CheckReturn(ret, fileName, problem) == TReturnCheck::Good) return std::nullopt;
  return problem;
}

bool TDataModule1::ApplyReturn(const TReturnLine& ret) {
  const std::string& id = ret.TranID;
  const auto job = ReturnedJob(ret);
  if (!job) {
    ErrorRequests(ret.Malformed.value_or("Invalid JobID:" + QuoteStationText(ret.JobText)), id);
    return true;
  }
  if (ret.Kind == TReturnKind::RemoteEdit) {
    LogRequests("REMOTE EDIT " + std::to_string(*job), id);
    try {
      return RemoteEdit(ret);
    } catch (const std::exception& e) {
      ErrorRequests(std::string("RemoteEdit:") + e.what(), id);
      return false;
    }
  }

  const std::optional<JobNotes> notes = GetJobNotes(*job);
  std::string holder, status;
  if (!notes || GetJobStatusTranID(*job, holder, kTranIdWidth, status) != *job) return false;
  holder = TrimText(holder);

  if (!ret.VoiceServer) {
    AuthorRec scribe;
    scribe.ID = id;
    scribe.PartNo = 0;
    const TLookup found = LookUpAuthor(scribe);
    if (found == TLookup::Failed) return false;
    if (found == TLookup::Found && scribe.RLO) {
      const std::string note = "REMOTE:  returned listened by:" + id;
      if (!LastJobNoteIs(*notes, note) && !JobComment(*job, note)) return false;
      LogRequests("Job Number: " + QuoteStationText(ret.JobText) + " returned listened by " + id,
                  id);
      return true;
    }
  }

  std::tm start = LocalTime(SystemClock::now());
  if (ret.Kind == TReturnKind::Transcribed) {
    if (ret.TranscriptionStart)
      start = *ret.TranscriptionStart;
    else
      WarningRequests(ret.DateWarning, id);
  }

  TReturnOutcome outcome(*this, ret, *job, start, *notes);
  if (ret.Kind == TReturnKind::Transcribed)
    return ApplyTyped(outcome, status, holder,
                      WithConfig([](const TSystem& config) { return config.ReturnWaiting; }));
  return ApplyUntyped(outcome, status, holder, ret.VoiceServer);
}

bool TDataModule1::RemoteEdit(const TReturnLine& edit) {
  const auto job = ReturnedJob(edit);
  if (!job) {
    ErrorJobs(
        edit.Malformed.value_or("Remote Edit: Invalid Job #" + QuoteStationText(edit.JobText)));
    return true;
  }
  if (!Tables_) {
    ErrorJobs("Remote Edit: the tables are not open");
    return false;
  }
  const std::string number = std::to_string(*job);
  bool noted = false;
  bool archive = false;
  {
    std::lock_guard guard(Locks.JobsLock);
    auto& table = Tables_->JobsTableNF;
    try {
      if (!table.Locate(TQuery(Eq("job", *job)))) {
        ErrorJobs("Remote Edit: Unable to Find Job #" + number);
        return true;
      }
      table.Edit();
      const std::vector<std::string> before = EditedValues(table);
      const JobNotes notesBefore = ReadJobNotes(table);
      const std::tm now = LocalTime(SystemClock::now());
      auto note = [&](const std::string& text) {
        AddJobNote(table, text, now);
        noted = true;
      };
      // A job whose priority, worktype or author changes counts as received
      // now: its place among the waiting jobs starts afresh.
      auto received = [&] {
        table.SetText("recd_tm", Time24Text(now));
        table.SetDate("recd_dt", now);
      };
      auto change = [&](const char* column, int number, const std::string& changed,
                        const std::string& unchanged) {
        const std::string value = std::to_string(number);
        const bool differs = value != TrimText(table.AsText(column));
        table.SetInteger(column, number);
        if (differs) {
          received();
          note(changed + value);
        } else {
          note(unchanged);
        }
      };

      bool transcribed = false;
      if (!edit.Status.empty()) {
        if (IsValidJobStatus(edit.Status)) {
          table.SetText("status", edit.Status);
          note("Remote Edit: Status:" + edit.Status);
          transcribed = edit.Status == "T";
          archive = ArchivingStatus(edit.Status);
        } else {
          ErrorJobs("Remote Edit: Job" + number + ":Invalid Job Status [" +
                    QuoteStationText(edit.Status) + "]");
        }
      }
      if (!edit.TranID.empty()) {
        table.SetText("tranID", edit.TranID);
        note("Remote Edit: TranID:" + edit.TranID);
      }
      if (edit.EditTime) {
        table.SetText("t_start_tm", *edit.EditTime);
        table.SetText("t_end_tm", *edit.EditTime);
        note("Remote Edit: Trans Time:" + *edit.EditTime);
      }
      if (edit.EditDate) {
        table.SetDate("t_start_dt", *edit.EditDate);
        table.SetDate("t_end_dt", *edit.EditDate);
        note("Remote Edit: Trans Date:" + *edit.EditDate);
      }
      if (edit.Priority)
        change("priority", *edit.Priority,
               "Remote Edit: Priority:", "Remote Edit: Priority Unchanged");
      if (edit.Worktype)
        change("wt", *edit.Worktype, "Remote Edit: Worktype:", "Remote Edit: Worktype Unchanged");
      if (edit.Author)
        change("author", *edit.Author,
               "Remote Edit: Author ID:", "Remote Edit: Author ID Unchanged");

      // An edit that changes nothing, right after a remote edit, is that
      // edit come again (a crash came before its file was removed): its
      // notes are not written twice. Its file moves and its change record
      // are made again, in case the crash came before them.
      if (EditedValues(table) == before &&
          LastJobNoteText(notesBefore).starts_with("Remote Edit: ")) {
        table.Cancel();
        LogRequests("REMOTE EDIT " + number + " changes nothing after the last remote edit",
                    edit.TranID);
      } else {
        if (transcribed || edit.EditTime || edit.EditDate) {
          try {
            const auto start = JoinDateTime(table.AsDate("t_start_dt"), table.AsText("t_start_tm"));
            if (!start) throw std::runtime_error("transcription start not readable");
            WriteTurnaround(table, GetTurnTime(table, LocalTime(SystemClock::from_time_t(*start))));
          } catch (const std::exception& e) {
            ErrorJobs(std::string("Remote Edit(Turn Time):") + e.what());
          }
        }
        if (archive) table.SetDate("archived", now);
        table.PostRec();
      }
    } catch (const std::exception& e) {
      table.Cancel();
      ErrorJobs("Remote Edit: Job" + number + ":" + e.what());
      // Nothing of the edit was stored: no file moves and no change is due.
      return false;
    }
  }
  // The archive move and the change record touch files only, not the row.
  if (archive) ArchiveJob(*job);
  if (noted) {
    const std::string result = CreateChangeRecord(*job);
    if (result != "OK") LogError("Remote Edit:" + result);
  }
  return true;
}

}  // namespace sm
