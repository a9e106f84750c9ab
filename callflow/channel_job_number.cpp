// A job chosen by its number: keyed by a transcriptionist to take it, or by
// a listener to hear it, with the partitions a listener may reach.
#include "callflow/channel.h"
#include "callflow/give_up_codes.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr int kJobNumberLen = 8;
constexpr int kPartitionChoice = 7;

}  // namespace

bool TChannel::AuthorizedPartition(int home, int tested) {
  AuthorLog("AuthorizedPartition");
  AuthorLog("ListenPartitions      :" + Author_.ListPart);
  AuthorLog("PartitionList         : " + Author_.PartList);
  AuthorLog("Test Partition        : " + std::to_string(tested));
  AuthorLog("Authorized Partition  : " + std::to_string(home));
  bool allowed = false;
  if (Author_.ListPart == "A")
    allowed = true;
  else if (Author_.ListPart == "S")
    allowed = Author_.PartList.find("[" + std::to_string(tested) + "]") != std::string::npos;
  else if (Author_.ListPart == "H")
    allowed = tested == home;
  AuthorLog(allowed ? "AuthorizedPartition: TRUE" : "AuthorizedPartition: FALSE");
  return allowed;
}

int TChannel::AskJobNo(bool transcribe, bool switchTest, int& listenChoice, int partitionFilter,
                       bool& switched) {
  JobNumber_ = 0;
  switched = false;
  AuthorLog("AskJobNo");
  for (int failures = 0;;) {
    JobStatus_.clear();
    int term = 0;
    if (PlayPromptFile("JOB", term) == LINE_OFF) return LINE_OFF;
    if (term != END_OF_FILE && term != DIGIT_STOP) return term;
    std::string entry;
    int moreWhat = switchTest ? NEW_PATIENT_NEW_WORKTYPE : kNoSwitchTest;
    if (CollectEntry(kJobNumberLen, kMaxTaskText, entry, moreWhat, switched) == LINE_OFF)
      return LINE_OFF;
    if (switched) return 0;

    int played = 0;
    if (entry.empty() && listenChoice > 0) {
      listenChoice = Config_->GlobalAuthors ? kPartitionChoice : 0;
      return kSearchGivenBack;
    }
    // Only a number names a job file: keys such as "*" never reach a path.
    const bool onFile = IsAllDigits(entry) && (FileExists(PathOf("Jobs/J" + entry + ".wav")) ||
                                               FileExists(PathOf("Archive/J" + entry + ".wav")));
    if (!onFile) {
      played = PlayPrompt("JOB_NOT_ON_FILE");
    } else {
      const int job = ParseInt(entry).value_or(0);
      std::string status;
      // Each attempt reads its own row: what an earlier attempt read must
      // never stand for this job.
      Job_ = JobRec{};
      int found = 0;
      // A transcriptionist's take reads and marks the row in one step.
      if (!transcribe || partitionFilter > 0) found = Data_.GetJobStatus(job, Job_, status);
      // A row that cannot be read names no partition: where a partition
      // rule applies, the job is refused.
      const bool refused = partitionFilter > 0 &&
                           (found < 1 ? Author_.ListPart != "A"
                                      : !AuthorizedPartition(partitionFilter, Job_.Partition));
      if (refused) {
        // Another partition's job is refused like any other wrong entry:
        // counted, and the caller is asked again.
        played = PlayPrompt("NOT_ENABLED");
      } else if (!transcribe && status == "C") {
        played = PlayPrompt("JOB_CANCELLED");
      } else if (!transcribe) {
        JobNumber_ = job;
        JobStatus_ = "L";
        return 0;
      } else if (TakeJobNumber(job, TranID_, Job_, status)) {
        JobNumber_ = job;
        JobStatus_ = "I";
        PriorStatus_ = status;
        Subject_ = Job_.SubjID;
        return 0;
      } else if (status == "C") {
        played = PlayPrompt("JOB_CANCELLED");
      } else if (status == "I") {
        played = PlayPrompt("JOB_IN_PROGRESS");
      } else if (status == "N") {
        played = PlayPrompt("JOB_NOT_FINISHED");
      } else {
        played = PlayPrompt("JOB_NOT_ON_FILE");
      }
    }
    ++failures;
    if (played == LINE_OFF) return LINE_OFF;
    if (failures >= kEntryRetries) {
      PlayPrompt("MAX_RETRIES");
      return kJobNumberGiveUp;
    }
  }
}

}  // namespace sm
