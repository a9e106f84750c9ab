// Job numbers of dictated jobs and the filing of a finished job: the number
// is reserved with a flag file when recording starts; at the end the
// recording becomes the job's WAV file in Current, where the pickup of the
// process thread finds it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <stdexcept>
#include <thread>

#include "callflow/channel.h"
#include "callflow/filing_fault.h"
#include "service/data_module.h"
#include "service/job_numbers.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/file_ops.h"
#include "util/text_file.h"

namespace sm {

namespace {

// The longest subject and author ID a recording name carries. Names of the
// engine's tasks are limited to 255 characters with "Current/"; the rest of
// the name takes at most about 50.
constexpr size_t kNameSubjectChars = 100;
constexpr size_t kNameAuthorChars = 32;

// A caller's entry as a piece of a file name. Digits stay as they are (the
// recovery of left recordings reads only digits); letters are written in
// lower case, so that none is taken for one of the name's upper-case
// markers (R P A S W C); anything else, "/" and "." above all, becomes "_"
// and cannot lead the name out of its folder.
std::string NamePiece(const std::string& text, size_t maxChars) {
  std::string piece = text.substr(0, maxChars);
  for (char& c : piece) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isdigit(u)) continue;
    c = std::isalpha(u) ? static_cast<char>(std::tolower(u)) : '_';
  }
  return piece;
}

// The files of job n, by their role.
struct TJobFiles {
  fs::path Temporary, Filed, Stored, Archived, Flag;
};

}  // namespace

void TChannel::WrapAssignJobNumber() {
  {
    std::lock_guard assignment(Data_.Locks.ImportAssignLock);
    JobNumber_ = -1;
    try {
      AssignJob();
    } catch (const std::exception& e) {
      JobNumber_ = -1;
      LogChannelError(std::string("WrapAssignJobNumber:") + e.what());
      return;
    }
  }
  ChannelLog(LOG_NORMAL,
             "Assign Job: JobID:" + std::to_string(JobNumber_) + " Filename:" + RecordingName_);
  AuthorLog("JobID:" + std::to_string(JobNumber_));
}

// Runs under ImportAssignLock (WrapAssignJobNumber), so the tests and the
// flag file are one step for the other channels and the import.
void TChannel::AssignJob() {
  for (int attempt = 0; attempt < kAssignAttempts; ++attempt) {
    const int n = DrawJobNumber(Data_);
    JobNumber_ = n;
    const fs::path flag = JobFlagFile(Base_, n);
    fs::path taken = JobNumberInUse(Base_, n);
    if (taken.empty()) {
      RecordingName_ = RecordingFileName();
      if (FileExists(CurrentPath_ / RecordingName_)) taken = CurrentPath_ / RecordingName_;
    }
    if (taken.empty()) {
      WriteJobFlag(flag);
      if (FileExists(flag)) return;
      LogChannelError("Unable to make signal file: " + flag.string());
      taken = flag;
    }
    ChannelLog(LOG_EVENT, "Assign Job: Skipping JobID:" + taken.string());
    ChannelLog(LOG_NORMAL, "Assign Job: Skipping JobID:" + taken.string());
  }
  LogChannelError("Unable to create JobID");
  JobNumber_ = -1;
}

void TChannel::WriteJobFlag(const std::filesystem::path& flag) {
  if (AssociatedOrders_.empty()) {
    WriteMarkerFile(flag);
  } else {
    WriteTextLine(flag, "ASSOC:" + AssociatedOrders_);
  }
}

std::string TChannel::RecordingFileName() {
  return "R" + std::to_string(JobNumber_) + "P" + std::to_string(std::max(Partition_, 0)) + "A" +
         NamePiece(Author_.ID, kNameAuthorChars) + "S" + NamePiece(Subject_, kNameSubjectChars) +
         "W" + std::to_string(std::max(Worktype_, 0)) + "C" + std::to_string(Channel_) + ".mlw";
}

std::string TChannel::IncompletePrefix() {
  return "P" + std::to_string(Partition_) + "A" + NamePiece(Author_.ID, kNameAuthorChars);
}

std::filesystem::path TChannel::IncompleteFileName() {
  return Base_ / "InComplete" / (IncompletePrefix() + "J" + std::to_string(JobNumber_) + ".vox");
}

namespace {

TJobFiles JobFilesOf(const fs::path& base, const fs::path& current, int n) {
  const std::string number = std::to_string(n);
  return {current / ("T" + number + ".TPX"), current / ("J" + number + ".WAV"),
          base / "Jobs" / ("J" + number + ".WAV"), base / "Archive" / ("J" + number + ".WAV"),
          current / ("F" + number + ".FLG")};
}

}  // namespace

void TChannel::EndDictation(bool goodbye, bool unfinished) {
  if (JobNumber_ < 0) {
    ChannelLog(LOG_NORMAL, "EndDictation: No Job number Assigned");
    if (goodbye) PlayPrompt("GOODBYE");
    return;
  }
  int n = JobNumber_;
  ChannelLog(LOG_NORMAL,
             "EndDictation: Job number:" + std::to_string(n) + " Vox File:" + RecordingName_);
  EndDictationMs_ = Now();
  AuthorLog("SAVE JobID:" + std::to_string(n));
  const TJobFiles files = JobFilesOf(Base_, CurrentPath_, n);

  bool duplicate = false;
  const auto testDuplicate = [&](const fs::path& file) {
    if (!FileExists(file)) return;
    LogChannelError("EndDictation: Duplicate File " + file.string());
    duplicate = true;
  };
  // The unfinished job resumed in this dictation keeps its number and
  // replaces its own files; any other job of the call is tested as usual.
  if (ResumedJob_ != n) {
    testDuplicate(files.Filed);
    testDuplicate(files.Stored);
    testDuplicate(files.Archived);
  }
  testDuplicate(files.Temporary);

  if (const fs::path recording = CurrentPath_ / RecordingName_; !FileExists(recording)) {
    ChannelLog(LOG_NORMAL, "EndDictation: Missing Job File " + RecordingName_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!FileExists(recording)) {
      try {
        WriteTextFile(recording, "");
        ChannelLog(LOG_NORMAL, "EndDictation: Created Missing Job File " + RecordingName_);
      } catch (const std::exception& e) {
        LogChannelError(std::string("EndDictation:") + e.what());
      }
    }
  }

  // A recording whose insert still misses the old tail is not filed
  // without it: it stays, under its name and number, for the recovery at
  // the next start, which puts the tail back first.
  const bool whole = !InsertIncomplete();
  if (!whole)
    LogChannelError("EndDictation: Job " + std::to_string(n) +
                    " is not filed before the end of its recording is back");

  // A number whose files are left over is given up for a new one; without
  // a new one the job stays unfiled under its old number, flag file
  // included, for the recovery at the next start.
  bool numbered = true;
  if (duplicate && whole) {
    const int old = n;
    const std::string name = RecordingName_;
    WrapAssignJobNumber();
    RecordingName_ = name;  // the recording is renamed below, not drawn anew
    LogChannelError("EndDictation: Job " + std::to_string(old) + " Reassigned to " +
                    std::to_string(JobNumber_));
    if (JobNumber_ < 0) {
      JobNumber_ = old;
      numbered = false;
    } else {
      n = JobNumber_;
      RenumberRecordingFile(n);
      StepDone(TRecordingStep::Renumbered);
      const fs::path oldFlag = JobFilesOf(Base_, CurrentPath_, old).Flag;
      if (FileExists(oldFlag) && RemoveDurably(ResolvePath(oldFlag))) {
        ChannelLog(LOG_NORMAL, "Job " + std::to_string(old) + " Old Flag File DELETED");
      }
    }
  }

  const fs::path recording = CurrentPath_ / RecordingName_;
  JobRec job = BuildJobRecord(unfinished);
  if (!unfinished) {
    try {
      ImportCrossReference(job);
    } catch (const std::exception& e) {
      LogChannelError(std::string("Exception - ImportCrossReference:") + e.what());
    }
  }

  if (numbered && whole && SaveJobWav(n, recording, job, unfinished)) {
    // The job is filed: a reset while the caller hears the number must not
    // file it a second time.
    JobNumber_ = -1;
    PlayFiledJob(n, unfinished);
    if (goodbye) PlayPrompt("GOODBYE");
    return;
  }

  LogChannelError("Job " + std::to_string(n) + " NOT saved !!!");
  LogChannelError("Job " + std::to_string(n) + " Partition:" + std::to_string(Partition_));
  LogChannelError("Job " + std::to_string(n) + " Author:" + Author_.ID);
  LogChannelError("Job " + std::to_string(n) + " WorkType:" + std::to_string(Worktype_));
  LogChannelError("Job " + std::to_string(n) + " Subject:" + Subject_);
  SaveEmergencyCopy(n, recording, job);
  JobNumber_ = -1;
  if (PlayPrompt("COULD_NOT") != LINE_OFF) {
    int term = 0;
    PlayDigits(std::to_string(n), term);
  }
  if (goodbye) PlayPrompt("GOODBYE");
}

// The job WAV is written under a temporary name, synced and renamed into
// place durably; only then, and only when it holds at least the recording's
// bytes, is anything deleted. The recording goes before the flag file: the
// recovery at start-up turns every left recording into a job, so a crash
// between the two deletions must leave the flag (harmless: it only reserves
// a number already used), never the recording (filed a second time).
bool TChannel::SaveJobWav(int n, const std::filesystem::path& recording, JobRec& job,
                          bool unfinished) {
  const std::string number = std::to_string(n);
  const TJobFiles files = JobFilesOf(Base_, CurrentPath_, n);
  if (!CreateWAV(recording, files.Temporary, job)) {
    DiscardTemporary(files.Temporary);
    return false;
  }
  ChannelLog(LOG_NORMAL, "Job " + number + " tmpfile:" + files.Temporary.string());
  if (const TFileResult moved =
          RenameDurably(ResolvePath(files.Temporary), ResolvePath(files.Filed));
      !moved) {
    LogChannelError("Unable to Move File:" + files.Filed.string());
    LogChannelError("EndDictation: Unable to MOVE:" + files.Filed.string());
    LogChannelError("EndDictation: SKIPPING Delete File:" + recording.string());
    DiscardTemporary(files.Temporary);
    return false;
  }
  FilingFault(TFilingStep::Filed, files.Filed);
  StepDone(TRecordingStep::JobFileInPlace);
  uint64_t filed = GetFileSizeOf(files.Filed);
  ChannelLog(LOG_NORMAL, "Job " + number + " saved:" + files.Filed.string());
  const uint64_t recorded = GetFileSizeOf(recording);
  // The pickup may already have moved the file on.
  if (filed < 1) filed = GetFileSizeOf(files.Stored);
  if (filed < 1) filed = GetFileSizeOf(files.Archived);
  if (filed < 1) {
    LogChannelError("EndDictation: WAV File Size 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    filed = GetFileSizeOf(files.Filed);
    LogChannelError("EndDictation: Retry WAV File Size Now =" + std::to_string(filed));
  }
  ChannelLog(LOG_NORMAL, "EndDictation: WAV File " + std::to_string(filed) +
                             " bytes VOX File :" + std::to_string(recorded) + " bytes");
  if (filed < recorded) {
    LogChannelError("EndDictation: WAV File " + std::to_string(filed) +
                    " smaller then VOX File :" + std::to_string(recorded));
    LogChannelError("EndDictation: SKIPPING Delete File:" + recording.string());
    return false;
  }

  ChannelLog(LOG_NORMAL, "EndDictation: Deleting File:" + recording.string());
  if (unfinished) {
    const fs::path incomplete = IncompleteFileName();
    if (!RenameDurably(ResolvePath(recording), ResolvePath(incomplete))) {
      LogChannelError("Unable to Move File From:" + recording.string() +
                      " to:" + incomplete.string());
    }
  } else if (const TFileResult removed = RemoveDurably(ResolvePath(recording)); !removed) {
    LogChannelError("EndDictation: " + removed.Message);
  }
  if (FileExists(files.Flag)) {
    RemoveDurably(ResolvePath(files.Flag));
    ChannelLog(LOG_NORMAL, "Job " + number + " Flag File DELETED");
  } else {
    ChannelLog(LOG_NORMAL, "Job " + number + " Flag File Not Present");
  }
  return true;
}

// The new number goes into the recording's name before its job file is
// written, so that a crash between the two is recognised at the next start.
// A recording that cannot be renamed is filed all the same: the caller is
// waiting for the number, and only a crash in the next moments would file
// it a second time.
void TChannel::RenumberRecordingFile(int n) {
  const std::string old = RecordingName_;
  if (const TFileResult renamed = RenameRecordingToJob(CurrentPath_, RecordingName_, n); !renamed) {
    LogChannelError("EndDictation: Unable to rename the recording for Job " + std::to_string(n) +
                    ": " + renamed.Message);
    return;
  }
  ChannelLog(LOG_NORMAL, "EndDictation: Recording " + old + " renamed to " + RecordingName_);
}

void TChannel::StepDone(TRecordingStep step) {
  if (Data_.RecordingStepHook) Data_.RecordingStepHook(step);
}

// A job file that did not reach its name is this channel's own and holds
// nothing the recording does not: left in place it would make the next
// start take its number as used and file the recording under another one,
// while the author heard this number and the emergency copy carries it.
void TChannel::DiscardTemporary(const std::filesystem::path& temporary) {
  if (!FileExists(temporary)) return;
  if (const TFileResult removed = RemoveDurably(ResolvePath(temporary)); !removed)
    LogChannelError("EndDictation: " + removed.Message);
}

void TChannel::PlayFiledJob(int n, bool unfinished) {
  int term = 0;
  if (TimedOut_) {
    if (PlayPrompt(DictationHalted_ ? "NETWORK_ERROR" : "RECORDED_JOB_TIMEOUT") != LINE_OFF)
      PlayDigits(std::to_string(n), term);
    return;
  }
  if (!PlayJob_ || Cancelled_) return;
  if (PlayPromptKeyed(unfinished ? "MARKED_INCOMPLETE" : "RECORDED_JOB") == 0)
    PlayDigits(std::to_string(n), term);
}

// The copy goes only to a share that may be written (never into the empty
// mount point of a share that is not mounted).
void TChannel::SaveEmergencyCopy(int n, const std::filesystem::path& recording, JobRec& job) {
  std::string refusal;
  const std::optional<fs::path> folder =
      Data_.EmergencyCopyFolder(fs::path("Backup_" + ComputerName_) / "JobWav", refusal);
  if (!folder) {
    if (!refusal.empty())
      LogChannelError("EndDictation: No copy of Job " + std::to_string(n) +
                      " on the backup share: " + refusal);
    return;
  }
  const fs::path copy = *folder / ("J" + std::to_string(n) + ".WAV");
  if (CreateWAV(recording, copy, job)) {
    LogChannelError("EndDictation: Hurray !!! Job " + std::to_string(n) +
                    " saved as: " + copy.string());
  } else {
    const int error = errno;
    LogChannelError("EndDictation: Unable to save Job " + std::to_string(n) +
                    " even as: " + copy.string() + " Error = " + std::to_string(error));
  }
}

}  // namespace sm
