// The status of the job in hand as the transcriptionist decides it: the
// job's row, its history notes, and the job file moved to the archive once
// it is transcribed.
#include "callflow/channel.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/file_ops.h"

namespace sm {

bool TChannel::SetJobStatus(const std::string& letter) {
  // The change record follows the server's network backup setting: the
  // channel's copy is parsed from the XML text alone and never has it.
  const bool changeRecord = Data_.WithConfig([](const TSystem& c) { return c.NetworkBackup; });
  const std::string job = std::to_string(JobNumber_);
  switch (Data_.SetJobStatus(JobNumber_, TranID_, letter, false, TranscriptionStart_, changeRecord,
                             true)) {
    case TDataModule1::TStatusWrite::Written:
      JobStatus_ = letter;
      ChannelLog(LOG_NORMAL, "TranID:" + TranID_ + " Set Job Status of " + job + " to:" + letter);
      return true;
    case TDataModule1::TStatusWrite::TakenElsewhere:
      // The job is another's now: nothing this call does may touch it.
      JobStatus_ = kTakenElsewhere;
      LogChannelWarning("TranID:" + TranID_ + " Job #" + job + " was taken elsewhere: not set to " +
                        letter);
      return false;
    case TDataModule1::TStatusWrite::Failed:
      break;
  }
  LogChannelError("TranID:" + TranID_ + " Job #" + job + " could not be set to " + letter);
  return false;
}

const char* TChannel::StatusNotWrittenPrompt() const {
  return JobStatus_ == kTakenElsewhere ? "JOB_TAKEN_ELSEWHERE" : "COULD_NOT";
}

void TChannel::LeaveHeldJob() {
  if (JobNumber_ < 1 || JobStatus_ != "I" || OptionCode_ == T_LISTEN) return;
  const std::string letter = OptionCode_ == T_SAVED && PriorStatus_ != "U" ? "S" : "U";
  if (SetJobStatus(letter))
    LogChannelWarning("Transcriptionist:" + TranID_ + " Job #" + std::to_string(JobNumber_) +
                      (letter == "S" ? " Saved Job NOT Signed" : " NOT Signed"));
}

void TChannel::JobComment(const std::string& text) {
  Data_.JobComment(JobNumber_, text);
  ChannelLog(LOG_NORMAL, "Job " + std::to_string(JobNumber_) + " Comment:" + text);
}

bool TChannel::ArchiveJob() {
  // The audio goes to the archive only under a signed row: a job taken
  // elsewhere meanwhile is still being typed from its file.
  if (!SetJobStatus("T")) return false;
  const std::string name = "J" + std::to_string(JobNumber_) + ".wav";
  const std::filesystem::path stored = PathOf("Jobs/" + name);
  const std::filesystem::path archived = PathOf("Archive/" + name);
  if (FileExists(stored)) {
    const std::filesystem::path source = ResolvePath(stored);
    const std::filesystem::path target = PathOf("Archive") / source.filename();
    if (RenameDurably(source, target) || RenameFileReplace(source, target))
      ChannelLog(LOG_NORMAL, "Archived File:" + source.string());
    else
      LogChannelError("Unable to Archive File:" + name);
    const std::string message = Data_.CreateChangeRecord(JobNumber_);
    if (message != "OK") LogChannelError(message);
  } else if (FileExists(archived)) {
    ChannelLog(LOG_NORMAL, "File aleady in Archive:" + ResolvePath(archived).string());
  } else {
    LogChannelError("Unable to find file to archive:" + name);
  }
  return true;
}

}  // namespace sm
