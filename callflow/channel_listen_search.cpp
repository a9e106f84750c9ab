// The searches of listening: by subject, patient, author, worktype,
// worktype and subject, and order number. Each asks for its entry (or,
// after L_PREVIOUS, looks for the next older job of the same entry), looks
// the newest open job up in the listen partition, and counts a failure
// for every entry that finds none.
#include <functional>
#include <vector>

#include "callflow/channel.h"
#include "callflow/give_up_codes.h"
#include "service/data_module.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr int kPatientLen = 20;
constexpr int kOrderLen = 20;
constexpr int kListenMenuChoice = 0;
constexpr int kPartitionChoice = 7;

}  // namespace

struct TChannel::TListenSearch {
  struct TEntry {
    const char* Prompt;
    int Length;
    std::string* Text;      // the call's search text
    const char* ZerosName;  // leading zeros are stripped ("JobAuthorID"); null: kept
    bool Required;          // empty gives the choice back
  };
  const char* Name;  // the author log's name of the search
  std::vector<TEntry> Entries;
  const char* NotFound;
  // The job found for the entries, below previousJob when that is above 0;
  // 0 or -1 for none. A refusal names the prompt played instead of
  // NotFound.
  std::function<int(int previousJob, std::string& refusal)> Lookup;
  bool AlwaysAsks = false;  // no previous job: every attempt asks
};

int TChannel::ListenSearch(const TListenSearch& search, int& previousJob, bool& switched,
                           int& choice) {
  switched = false;
  AuthorLog(search.AlwaysAsks
                ? std::string(search.Name)
                : std::string(search.Name) + " Previous Job:" + std::to_string(previousJob));
  JobNumber_ = 0;
  for (int failures = 0;;) {
    bool discarded = false;
    if (previousJob == 0 || search.AlwaysAsks) {
      for (const TListenSearch::TEntry& entry : search.Entries) {
        entry.Text->clear();
        if (const int result = PromptForEntry(entry.Prompt, entry.Length, *entry.Text); result != 0)
          return result;
        if (const int result = CheckSwitchKey(switched, discarded); result != 0) return result;
        if (switched) return 0;
        if (discarded) break;
        if (entry.Required && entry.Text->empty()) {
          choice = Config_->GlobalAuthors ? kPartitionChoice : kListenMenuChoice;
          return kSearchGivenBack;
        }
      }
    }
    std::string refusal;
    if (!discarded) {
      for (const TListenSearch::TEntry& entry : search.Entries) {
        if (entry.ZerosName == nullptr) continue;
        const std::string stripped = NormalizeNumberText(*entry.Text);
        if (stripped != *entry.Text) {
          ChannelLog(LOG_NORMAL, "Stripping Leading Zeros");
          ChannelLog(LOG_NORMAL, "From:" + *entry.Text);
          ChannelLog(LOG_NORMAL, "To:" + stripped);
          *entry.Text = stripped;
        } else {
          ChannelLog(LOG_NORMAL, std::string("No Leading Zeros in ") + entry.ZerosName);
        }
      }
      const int found = search.Lookup(previousJob, refusal);
      if (found > 0 && refusal.empty()) {
        JobNumber_ = found;
        return 0;
      }
    }
    if (PlayPrompt(refusal.empty() ? search.NotFound : refusal) == LINE_OFF) return LINE_OFF;
    if (++failures >= kEntryRetries) {
      PlayPrompt("MAX_RETRIES");
      return kJobNumberGiveUp;
    }
    previousJob = 0;
  }
}

int TChannel::AskJobSubjID(int& previousJob, bool& switched, int& choice, int partition) {
  return ListenSearch(
      {"AskJobSubjID",
       {{"ENTER_SUBJECT", Config_->GetPartitionSubjLen(partition), &JobSubject_, nullptr, true}},
       "SUBJ_NOT_ON_FILE",
       [&](int previous, std::string&) {
         return Data_.GetJobSubject(partition, JobSubject_, Job_, previous);
       }},
      previousJob, switched, choice);
}

int TChannel::AskJobPatientID(int& previousJob, bool& switched, int& choice, int partition) {
  // A patient ID keeps its zeros: they are part of the hospital's number.
  return ListenSearch({"AskJobPatientID",
                       {{"ENTER_PATIENT", kPatientLen, &PatientID_, nullptr, true}},
                       "PATIENT_NOT_ON_FILE",
                       [&](int previous, std::string&) {
                         return Data_.GetJobPatient(partition, PatientID_, Job_, previous);
                       }},
                      previousJob, switched, choice);
}

int TChannel::AskJobAuthorID(int& previousJob, bool& switched, int& choice, int partition) {
  return ListenSearch({"AskJobAuthorID",
                       {{"ENTER_AUTHOR", Config_->GetPartitionAuthorLen(partition), &JobAuthorID_,
                         "JobAuthorID", true}},
                       "AUTHOR_NOT_ON_FILE",
                       [&](int previous, std::string&) {
                         return Data_.GetJobAuthor(partition, JobAuthorID_, Job_, previous);
                       }},
                      previousJob, switched, choice);
}

int TChannel::AskJobWorktype(int& previousJob, bool& switched, int& choice, int partition) {
  return ListenSearch(
      {"AskJobWorktype",
       {{"ENTER_WORKTYPE", Config_->GetPartitionWtLen(partition), &JobWorktype_, "JobWorktype",
         true}},
       "WORKTYPE_NOT_ON_FILE",
       [&](int previous, std::string&) {
         const std::optional<int32_t> worktype = ParseInt(JobWorktype_);
         return worktype ? Data_.GetJobWorktype(partition, *worktype, Job_, previous) : 0;
       }},
      previousJob, switched, choice);
}

int TChannel::AskJobWorktypeSubject(int& previousJob, bool& switched, int& choice, int partition) {
  return ListenSearch(
      {"AskJobWorktypeSubject",
       {{"ENTER_WORKTYPE", Config_->GetPartitionWtLen(partition), &JobWorktype_, nullptr, false},
        {"ENTER_SUBJECT", Config_->GetPartitionSubjLen(partition), &JobSubject_, nullptr, true}},
       "SUBJ_NOT_ON_FILE",
       [&](int previous, std::string&) {
         // Without a worktype the subject alone is searched.
         if (JobWorktype_.empty())
           return Data_.GetJobSubject(partition, JobSubject_, Job_, previous);
         const std::optional<int32_t> worktype = ParseInt(JobWorktype_);
         return worktype
                    ? Data_.GetJobWorktypeSubject(partition, *worktype, JobSubject_, Job_, previous)
                    : 0;
       }},
      previousJob, switched, choice);
}

int TChannel::AskJobOrderNo(bool& switched, int partition, int& choice) {
  const int mpiPartition = partition >= 1 && partition < kPartitionSlots
                               ? Config_->Partitions[static_cast<size_t>(partition)].MpiPartNo
                               : partition;
  int noPrevious = 0;
  return ListenSearch({"AskJobOrderNo",
                       {{"ENTER_ORDER_NO", kOrderLen, &OrderID_, nullptr, true}},
                       "ORDER_NOT_ON_FILE",
                       [&](int, std::string& refusal) {
                         const int job = Data_.GetJobOrderNo(mpiPartition, OrderID_);
                         if (job < 1) return job;
                         std::string status;
                         if (Data_.GetJobStatus(job, Job_, status) < 1) return 0;
                         // The index names jobs of any partition: the caller hears only
                         // those his listen rights reach, as with a keyed job number.
                         if (partition > 0 && !AuthorizedPartition(partition, Job_.Partition))
                           refusal = "NOT_ENABLED";
                         return job;
                       },
                       true},
                      noPrevious, switched, choice);
}

}  // namespace sm
