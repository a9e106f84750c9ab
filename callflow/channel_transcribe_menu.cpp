// How a transcriptionist's next job is found: the transcription menu, the
// permission behind each of its rows, and the job sources they lead to
// (priority, normal, specific author or subject, job number, routed,
// saved, listening, work pool).
#include <string_view>

#include "callflow/channel.h"
#include "callflow/give_up_codes.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// SpecialPartition accepts partitions from 1 up to this number, and only those the configuration
// defines.
constexpr int kLastPartition = 299;
// Work pool levels are tried from 1 up to 12, so the lowest level that yields a job wins.
constexpr int kFirstLevel = 1;
constexpr int kLastLevel = 12;
// This is the highest work pool index that SyncGetWorkPoolJob accepts, for the main pool and for
// alternatives alike.
constexpr int kLastWorkPool = kWorkPoolSlots - 1;

// Selection of GetAJob: any job, priority jobs only, normal jobs only.
constexpr int kAnyJobs = 0;
constexpr int kPriorityJobs = 1;
constexpr int kNormalJobs = 2;

}  // namespace

// Resets the job fields that a job source fills. It runs before each menu pass, so values of the
// previous job do not carry into the next one.
void TChannel::ClearLoadedJob() {
  Job_.AuthorID.clear();
  Job_.Partition = 0;
  Job_.Worktype = 0;
  Job_.PrevJobID = 0;
  Job_.Assoc.clear();
  Job_.PatientID.clear();
  Job_.Dept.clear();
  Job_.Location.clear();
}

// Sets the channel status before asking, then logs the option code the caller chose.
int TChannel::WrapAskTranscribeModePrompt() {
  SetStatus(819, "Transcribe Mode");
  const int result = AskTranscribeModePrompt();
  ChannelLog(LOG_NORMAL, "Ask Transcribe Mode:" + std::to_string(OptionCode_));
  return result;
}

// Asks for one key until it maps, through the current command table, to a known command.
// OptionCode_ takes the mapped value of each single key. D_MENU replays the menu without counting
// a failure, and kEntryRetries unknown answers end with kModeGiveUp.
int TChannel::AskTranscribeModePrompt() {
  for (int failures = 0;;) {
    int term = 0;
    if (PlayPromptFile("TRANSCRIBE_MODE", term) == LINE_OFF) return LINE_OFF;
    if (term != END_OF_FILE && term != DIGIT_STOP) return term;
    std::string keys;
    // No key at all leaves command as D_UNKNOWN and OptionCode_ as it was, and counts as a
    // failure.
    if (GetDigits(1, keys, kMaxTaskText) == LINE_OFF) return LINE_OFF;
    int command = D_UNKNOWN;
    if (keys.size() == 1) {
      GetNextDigit(CmdInd_, static_cast<unsigned char>(keys[0]), command);
      OptionCode_ = command;
    }
    if (command == D_MENU) {
      if (PlayPrompt("TRANSCRIBE_MODE_MENU") == LINE_OFF) return LINE_OFF;
      continue;
    }
    if (command != D_UNKNOWN) return 0;
    ++failures;
    if (PlayPrompt("TRANSCRIBE_MODE_ERROR") == LINE_OFF) return LINE_OFF;
    if (failures >= kEntryRetries) {
      PlayPrompt("MAX_RETRIES");
      return kModeGiveUp;
    }
  }
}

// Fetches the next job according to OptionCode_. Each row first checks the author's permission
// flag. A refused row adds to refusals and sets result from the NOT_ENABLED prompt; a job found is
// marked "I" with the status it would return to.
void TChannel::TranscribeModeMenu(int& result, int& refusals, bool& severalOptions) {
  ClearLoadedJob();
  ChannelLog(LOG_NORMAL, "TranscribeMode:" + std::to_string(OptionCode_));

  auto refuse = [&](const char* text) {
    ChannelLog(LOG_NORMAL, text);
    ++refusals;
    result = PlayPrompt("NOT_ENABLED");
  };
  // The job a source returned: "I" when it was taken.
  auto took = [&](int job, const char* prior) {
    JobNumber_ = job;
    if (job < 1) return;
    JobStatus_ = "I";
    PriorStatus_ = prior;
    Subject_ = Job_.SubjID;
  };
  // Takes any job, priority or normal as the selector says, from SelectAJob with no work-pool
  // filter; a job found would go back as "W".
  auto anyJob = [&](int selector) {
    JobStatus_ = "U";
    took(SelectAJob(TranID_, Partition_, false, SkipJobs_, std::nullopt, Job_, selector, Worktype_),
         "W");
  };

  switch (OptionCode_) {
    case T_PRIORITY:
      if (!Author_.PW) return refuse("Priority Work not enabled");
      ChannelLog(LOG_NORMAL, "PRIORITY_ID");
      return anyJob(kPriorityJobs);
    case T_NON_PRIORITY:
      if (!Author_.NW) return refuse("Non Priority Work not enabled");
      ChannelLog(LOG_NORMAL, "NON_PRIORITY_ID");
      return anyJob(kNormalJobs);
    case T_AUTHOR:
      if (!Author_.SW) return refuse("Specific Work not enabled");
      ChannelLog(LOG_NORMAL, "AUTHOR_ID");
      JobStatus_ = "U";
      result = SpecificWork();
      return;
    case T_JOB_NUMBER: {
      if (!Author_.JW) return refuse("Job Number Work not enabled");
      ChannelLog(LOG_NORMAL, "JOB_NUMBER_ID");
      int choice = 0;
      bool switched = false;
      // Only the prompt's result is kept here; JobNumber_ is whatever AskJobNo leaves.
      result = AskJobNo(true, false, choice, 0, switched);
      return;
    }
    case T_ROUTED:
      if (!Author_.RW) return refuse("Routed Work not enabled");
      ChannelLog(LOG_NORMAL, "ROUTED_ID");
      JobStatus_ = "U";
      return took(SelectRoutedJob(TranID_, Job_, SkipJobs_), "W");
    case T_SAVED: {
      if (!Author_.SJ) return refuse("Saved Job not enabled");
      ChannelLog(LOG_NORMAL, "SAVED_ID");
      JobStatus_ = "U";
      // The returned job number is kept in SavedCursor_ and passed in on the next saved request.
      // That includes a 0 or negative number when nothing was found.
      const int job = SelectSavedJob(TranID_, Partition_, SkipJobs_, Job_, SavedCursor_, Worktype_);
      SavedCursor_ = job;
      return took(job, "S");
    }
    case T_LISTEN: {
      if (!Author_.LIEnabled) return refuse("Listen not enabled");
      ChannelLog(LOG_NORMAL, "LISTEN_ID");
      int choice = 0;
      bool switched = false;
      result = AskJobNo(false, false, choice, 0, switched);
      return;
    }
    // Every option not named above, T_SORTED among them, takes the work pool row.
    default:
      if (!Author_.WW) return refuse("Work Pool Work not enabled");
      ChannelLog(LOG_NORMAL, "WORK_POOL_ID");
      if (Author_.WorkPool <= 0)
        anyJob(kAnyJobs);
      else
        SyncGetWorkPoolJob(Author_.WorkPool, Author_.AltWork);
      // Later jobs come from the pool without the menu, until the caller
      // changes the mode after a decision.
      severalOptions = false;
      return;
  }
}

// Plays a prompt, then reads up to length digits. A prompt ended by another key returns that key,
// and a hang-up returns LINE_OFF.
int TChannel::PromptForEntry(const std::string& prompt, int length, std::string& entry) {
  int term = 0;
  if (PlayPromptFile(prompt, term) == LINE_OFF) return LINE_OFF;
  if (term != END_OF_FILE && term != DIGIT_STOP) return term;
  return GetDigits(length, entry, kMaxTaskText) == LINE_OFF ? LINE_OFF : 0;
}

int TChannel::SpecialPartition(int& moreWhat) {
  const TEntryPrompt prompt{"SPECIAL_PARTITION", PartNoLen_, "INV_PART", false, kPartitionGiveUp};
  const int result =
      EntryLoop(prompt, SpecificPartition_, moreWhat, [this](std::string& keyed, std::string&) {
        const std::optional<int32_t> n = ParseInt(keyed);
        // Example: "12" passes if partition 12 is defined, while "0", "300" or text that is no
        // number fail.
        return n && *n >= 1 && *n <= kLastPartition && Config_->PartitionDefined(*n);
      });
  // In listen mode the partition is only recorded, not loaded. A value that does not parse would
  // load partition 0.
  if (result == 0 && moreWhat != MORE_LISTEN)
    GetPartition(ParseInt(SpecificPartition_).value_or(0));
  return result;
}

int TChannel::GetSpecificAuthor(int length) {
  ChannelLog(LOG_NORMAL, "GetSpecificAuthor Len:" + std::to_string(length));
  const TEntryPrompt prompt{"AUTHOR", length, "INV_AUTH", false, kAuthorGiveUp};
  int moreWhat = kNoSwitchTest;
  return EntryLoop(prompt, SpecificAuthor_, moreWhat, [this](std::string& keyed, std::string&) {
    ChannelLog(LOG_NORMAL, "GetSpecificAuthor SpecificAuthor:" + keyed);
    // Any non-empty entry is taken; no author lookup happens here.
    return !keyed.empty();
  });
}

int TChannel::GetSpecificWorkType(int length) {
  ChannelLog(LOG_NORMAL, "GetSpecificWorkType Len:" + std::to_string(length));
  // The work type is taken as keyed, with no check.
  const int result = PromptForEntry("WORKTYPE", length, SpecificWorktype_);
  if (result != 0) return result;
  ChannelLog(LOG_NORMAL, "GetSpecificWorkType Exit");
  return 0;
}

// Asks for partition, author, subject (only when SubjLen_ is at least 1) and work type, stopping
// at the first non-zero result. A finished search returns 0 even when no job was found, leaving
// JobNumber_ below 1 for the session to handle.
int TChannel::SpecificWork() {
  int moreWhat = kNoSwitchTest;
  int result = SpecialPartition(moreWhat);
  if (result == 0) result = GetSpecificAuthor(AuthorLen_);
  // Cleared so that a subject from an earlier search is not reused when none is asked.
  SpecificSubject_.clear();
  if (result == 0 && SubjLen_ >= 1) result = PromptForEntry("SUBJECT", SubjLen_, SpecificSubject_);
  if (result == 0) result = GetSpecificWorkType(WtLen_);
  if (result != 0) return result;
  JobNumber_ = SelectSpecificAuthorSubject(TranID_, SpecificPartition_, Job_, SpecificAuthor_,
                                           SpecificSubject_, SpecificWorktype_);
  if (JobNumber_ > 0) {
    JobStatus_ = "I";
    PriorStatus_ = "W";
    Subject_ = Job_.SubjID;
  }
  return 0;
}

// Tries the author's pool level by level, then each alternative pool named in brackets, then, if
// the main pool allows it, any job without a filter. The first job found is taken as "I", to go
// back as "W".
void TChannel::SyncGetWorkPoolJob(int pool, const std::string& alternativePools) {
  JobStatus_ = "U";
  // -1 stays when the pool number is refused, and the session treats it as an error rather than as
  // no jobs.
  JobNumber_ = -1;
  ChannelLog(LOG_NORMAL, "SyncGetWorkPoolJob");
  if (pool < 1) return LogChannelError("Work Pool < 1");
  if (pool > kLastWorkPool) return LogChannelError("Work Pool > MAX_WORK_POOLS");
  if (!Config_->WorkPools[static_cast<size_t>(pool)].Defined)
    return LogChannelError("Work Pool NOT Valid");

  auto take = [&](const std::optional<TCondition>& filter) {
    const int job =
        SelectAJob(TranID_, Partition_, false, SkipJobs_, filter, Job_, kAnyJobs, Worktype_);
    JobNumber_ = job;
    if (job < 1) return false;
    JobStatus_ = "I";
    PriorStatus_ = "W";
    Subject_ = Job_.SubjID;
    return true;
  };
  auto tryPool = [&](int p) {
    for (int level = kFirstLevel; level <= kLastLevel; ++level) {
      const std::optional<TCondition> filter = WorkPoolFilter(p, level);
      // Levels without a condition are skipped.
      if (!filter) continue;
      ChannelLog(LOG_NORMAL,
                 "Trying Work Pool " + std::to_string(p) + " Level " + std::to_string(level));
      const bool found = take(filter);
      ChannelLog(LOG_NORMAL, "JobID:" + std::to_string(JobNumber_));
      if (found) return true;
    }
    return false;
  };

  if (tryPool(pool)) return;
  DebugLog(Config_->Site.DebugFile, "AltWorkPools Found: " + alternativePools);
  for (int p = 1; p <= kLastWorkPool; ++p) {
    // Example: "[3][7]" tries pools 3 then 7, in ascending pool number rather than text order. The
    // brackets keep "[1]" from matching inside "[12]".
    if (alternativePools.find("[" + std::to_string(p) + "]") == std::string::npos) continue;
    if (tryPool(p)) return;
  }
  if (Config_->WorkPools[static_cast<size_t>(pool)].AutoInclude) {
    ChannelLog(LOG_NORMAL, "Trying AutoInclude");
    // As a last resort any job is taken, unfiltered, and its result stands whether a job was found
    // or not.
    take(std::nullopt);
  }
}

}  // namespace sm
