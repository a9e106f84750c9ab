// The status of the job in hand as the transcriptionist decides it: the
// job's row, its history notes, and the job file moved to the archive once
// it is transcribed.
#include "callflow/channel.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/file_ops.h"

namespace sm {

void TChannel::SetJobStatus(const std::string& letter) {
  // The change record follows the server's network backup setting: the
  // channel's copy is parsed from the XML text alone and never has it.
  const bool changeRecord = Data_.WithConfig([](const TSystem& c) { return c.NetworkBackup; });
  Data_.SetJobStatus(JobNumber_, TranID_, letter, false, TranscriptionStart_, changeRecord);
  JobStatus_ = letter;
  ChannelLog(LOG_NORMAL, "TranID:" + TranID_ + " Set Job Status of " + std::to_string(JobNumber_) +
                             " to:" + letter);
}

void TChannel::JobComment(const std::string& text) {
  Data_.JobComment(JobNumber_, text);
  ChannelLog(LOG_NORMAL, "Job " + std::to_string(JobNumber_) + " Comment:" + text);
}

void TChannel::ArchiveJob() {
  SetJobStatus("T");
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
}

}  // namespace sm
