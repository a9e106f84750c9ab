// The worktype and the job attribute prompts of each job: which prompts a
// partition or worktype asks and in what order, the worktype settings a
// valid worktype brings to the call, and the department, location, user
// field and priority entries with their checks.
#include "callflow/channel.h"
#include "callflow/give_up_codes.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// Job prompt kinds a partition or worktype may name in its three slots.
enum : int {
  kAskSubject = 1,
  kAskDept = 2,
  kAskPriority = 3,
  kAskLocation = 4,
  kAskCallDept = 6,
  kAskCallLocation = 7,
  kAskUser1 = 8,
  kAskUser1Date = 9,
};

// True when the value is one of the "#"-separated items of the list.
bool InHashList(const std::string& value, const std::string& list) {
  return ("#" + list + "#").find("#" + value + "#") != std::string::npos;
}

// A two-character piece of a date entry; a piece that is not a number
// counts as 0.
int DatePiece(const std::string& text, size_t at) {
  if (at >= text.size()) return 0;
  return ParseInt(text.substr(at, 2)).value_or(0);
}

}  // namespace

void TChannel::AskJobAttribute(int& result, int& moreWhat, bool firstJob, bool worktypeLevel,
                               int slot) {
  if (result != 0 || moreWhat == MORE_LISTEN) return;
  const int kind = Config_->GetPromptNumber(Partition_, Worktype_, worktypeLevel, slot);
  switch (kind) {
    case kAskSubject:
      if (moreWhat == SAME_PATIENT_SAME_WORKTYPE) break;
      if (!worktypeLevel) {
        // Before the worktype is known the subject takes the partition's
        // length, or that of the author's own worktype.
        TrimLen_ = 0;
        if (Author_.WorkType > 0) {
          SubjLen_ = Config_->GetWorkTypeSubjLen(Partition_, Author_.WorkType);
          AuthorLog("Setting Subject Len from Worktype to: " + std::to_string(SubjLen_));
        } else {
          SubjLen_ = PartitionSubjLen_;
        }
      }
      result = SubjPrompt(moreWhat);
      break;
    case kAskDept:
      if (moreWhat == NEW_PATIENT_NEW_WORKTYPE) result = AskDeptPrompt(moreWhat);
      break;
    case kAskPriority:
      result = PriorityPrompt(true, moreWhat);
      break;
    case kAskLocation:
      result =
          AskLocationPrompt(worktypeLevel ? WorktypeLocations_ : PartitionLocations_, moreWhat);
      break;
    case kAskCallDept:
      // Asked only for a new worktype; every other job of the call is
      // filed with the department remembered.
      if (moreWhat == NEW_PATIENT_NEW_WORKTYPE && (worktypeLevel || firstJob)) {
        result = AskDeptPrompt(moreWhat);
        if (result == 0 && moreWhat != MORE_LISTEN) CallDept_ = Dept_;
      } else {
        Dept_ = CallDept_;
      }
      break;
    case kAskCallLocation:
      if (worktypeLevel) {
        result = AskLocationPrompt(WorktypeLocations_, moreWhat);
      } else if (firstJob) {
        result = AskLocationPrompt(PartitionLocations_, moreWhat);
        if (result == 0 && moreWhat != MORE_LISTEN) CallLocation_ = Location_;
      } else {
        Location_ = CallLocation_;
      }
      break;
    case kAskUser1:
      result = User1Prompt(moreWhat);
      break;
    case kAskUser1Date:
      result = User1DatePrompt(moreWhat);
      break;
    default:
      break;
  }
  if (result == 0 && moreWhat == MORE_LISTEN) result = PlayPrompt("SWITCH_LISTEN");
}

bool TChannel::ValidateWorkType() {
  const std::string where = "PartNo:" + std::to_string(Partition_) + " WorkType:";
  ChannelLog(LOG_NORMAL, "VALIDATING WORKTYPE: " + where + std::to_string(Worktype_));
  const int resolved = Config_->ResolveWorkType(Partition_, Worktype_);
  ChannelLog(LOG_NORMAL, "Replacement Worktype: " + std::to_string(resolved));
  WorkRecord w;
  if (resolved < 1 || resolved > 999 || !Config_->GetWorkType(Partition_, resolved, w)) {
    ChannelLog(LOG_NORMAL, "INVALID WORKTYPE: " + where + std::to_string(Worktype_));
    Worktype_ = kNoWorktype;
    return false;
  }
  Worktype_ = resolved;
  Transform_ = w.Transform;
  SubjField_ = w.SubjField;
  if (w.SubjLen >= 0) SubjLen_ = w.SubjLen;
  Site_ = !w.SiteId.empty() ? w.SiteId : Config_->GetPartitionTransSite(Partition_);
  MultiSubj_ = w.MultiSubj;
  VerifySubj_ = w.VerifySubj;
  Barcode_ = w.Barcode;
  Trim_ = w.Trim;
  TrimLen_ = w.TrimLen;
  ChgSubj_ = w.ChgSubj;
  PlayJob_ = w.PlayJob;
  // A caller who chose priority 0 keeps it. A job priority is one of "0",
  // "1" and "2": a default outside them cannot be stored in the job and
  // counts as no default at all.
  if (Priority_ != "0" && w.DefPriority != 2)
    Priority_ = (w.DefPriority == 0 || w.DefPriority == 1) ? std::to_string(w.DefPriority) : "2";
  if (TrimText(Dept_).empty()) Dept_ = w.Dept;
  WorktypeLocations_ = TrimText(w.ValidLocations);
  ChannelLog(LOG_NORMAL, "VALID WORKTYPE: " + where + std::to_string(Worktype_));
  return true;
}

int TChannel::WrapWorkTypePrompt(int& moreWhat) {
  ChannelLog(LOG_TRACE, "Enter WorkTypePrompt:");
  SetStatus(817, "WorkType Prompt");
  const int result = WorkTypePrompt(moreWhat);
  ChannelLog(LOG_NORMAL, "WorkType:" + std::to_string(Worktype_));
  ChannelLog(LOG_TRACE, "Exit WrapWorkTypePrompt:" + std::to_string(Worktype_));
  return result;
}

int TChannel::WorkTypePrompt(int& moreWhat) {
  const TEntryPrompt prompt{"WORKTYPE", WtLen_, "INV_WORK", false, kWorktypeGiveUp};
  std::string entry;
  return EntryLoop(prompt, entry, moreWhat, [&](std::string& keyed, std::string&) {
    bool valid = false;
    if (!keyed.empty() || Config_->GetPartitionAllowSkip(Partition_)) {
      // A skipped entry is worktype 0, which the partition resolves to its
      // first worktype.
      Worktype_ = ParseInt(keyed).value_or(0);
      valid = ValidateWorkType() && ValidateWorktypeLocation();
    } else {
      ChannelLog(LOG_NORMAL, "WorkType Length < 1");
    }
    if (!valid) Worktype_ = 0;
    return valid;
  });
}

int TChannel::AskDeptPrompt(int& moreWhat) {
  ChannelLog(LOG_TRACE, "Enter AskDeptPrompt:");
  SetStatus(817, "AskDept Prompt");
  const TEntryPrompt prompt{"DEPT", DeptLen_, "INV_DEPT", false, kDeptOrUserGiveUp};
  const int result = EntryLoop(prompt, Dept_, moreWhat, [&](std::string& keyed, std::string&) {
    if (!keyed.empty()) return true;
    ChannelLog(LOG_NORMAL, "Dept Length < 1");
    return false;
  });
  ChannelLog(LOG_NORMAL, "AskDept:" + Dept_);
  return result;
}

int TChannel::AskLocationPrompt(const std::string& list, int& moreWhat) {
  ChannelLog(LOG_TRACE, "Enter AskLocationPrompt:");
  SetStatus(817, "AskLocation Prompt");
  const TEntryPrompt prompt{"LOCATION", LocationLen_, "INV_LOCATION", false, kLocationGiveUp};
  const int result =
      EntryLoop(prompt, Location_, moreWhat, [&](std::string& keyed, std::string& errorPrompt) {
        if (keyed.empty()) {
          ChannelLog(LOG_NORMAL, "Location Length < 1");
          return false;
        }
        if (!list.empty()) {
          if (!InHashList(keyed, list)) {
            AuthorLog("INVALID Location:" + keyed);
            ChannelLog(LOG_NORMAL, "Location:" + keyed + " NOT FOUND IN [" + list + "]");
            return false;
          }
          AuthorLog("VALID Location:" + keyed);
          ChannelLog(LOG_NORMAL, "Location:" + keyed + " FOUND IN [" + list + "]");
        }
        if (ValidateAuthorLocation(keyed)) return true;
        errorPrompt = "NOT_ENABLED";
        return false;
      });
  ChannelLog(LOG_NORMAL, "AskLocation:" + Location_);
  return result;
}

bool TChannel::ValidateAuthorLocation(const std::string& location) {
  const std::string allowed = TrimText(Author_.Location);
  if (allowed.empty()) return true;
  if (InHashList(location, allowed)) {
    AuthorLog("VALID Author Location:" + location);
    ChannelLog(LOG_NORMAL, "Author Location:" + location + " FOUND IN [" + allowed + "]");
    return true;
  }
  AuthorLog("INVALID Author Location:" + location);
  ChannelLog(LOG_NORMAL, "Author Location:" + location + " NOT FOUND IN [" + allowed + "]");
  return false;
}

bool TChannel::ValidateWorktypeLocation() {
  if (Location_.empty() || WorktypeLocations_.empty()) return true;
  const std::string found = "WorktypeLocation:" + Location_;
  if (InHashList(Location_, WorktypeLocations_)) {
    AuthorLog("VALID " + found);
    ChannelLog(LOG_NORMAL, found + " FOUND IN [" + WorktypeLocations_ + "]");
    return true;
  }
  AuthorLog("INVALID " + found);
  ChannelLog(LOG_NORMAL, found + " NOT FOUND IN [" + WorktypeLocations_ + "]");
  return false;
}

int TChannel::User1Prompt(int& moreWhat) {
  ChannelLog(LOG_TRACE, "Enter User1Prompt:");
  SetStatus(817, "User1 Prompt");
  const TEntryPrompt prompt{"VISITDATE", User1Len_, "INVALID_KEY", false, kDeptOrUserGiveUp};
  const int result = EntryLoop(prompt, User1_, moreWhat, [&](std::string& keyed, std::string&) {
    if (!keyed.empty()) return true;
    ChannelLog(LOG_NORMAL, "User1 Length < " + std::to_string(User1Len_));
    return false;
  });
  ChannelLog(LOG_NORMAL, "User1: " + User1_);
  return result;
}

int TChannel::User1DatePrompt(int& moreWhat) {
  ChannelLog(LOG_TRACE, "Enter User1DatePrompt:");
  SetStatus(817, "User1Date Prompt");
  const TEntryPrompt prompt{"VISITDATE", User1Len_, "INVALID_KEY", false, kDeptOrUserGiveUp};
  const int result = EntryLoop(prompt, User1Date_, moreWhat, [&](std::string& keyed, std::string&) {
    return ValidateUser1Date(keyed);
  });
  ChannelLog(LOG_NORMAL, "User1Date: " + User1Date_);
  return result;
}

bool TChannel::ValidateUser1Date(const std::string& text) {
  // MMDDYY. Every check runs, so that the log names every fault of the
  // entry; the day is not checked against the month.
  bool valid = true;
  const auto check = [&](bool ok, const std::string& what) {
    if (ok) return;
    ChannelLog(LOG_NORMAL, "User1Date (MMDDYY) " + what + text);
    valid = false;
  };
  check(text.size() == 6, "<> 6 characters: ");
  const int month = DatePiece(text, 0);
  check(month >= 1 && month <= 12, "month is invalid : ");
  const int day = DatePiece(text, 2);
  check(day >= 1 && day <= 31, "day is invalid : ");
  const int year = DatePiece(text, 4);
  check(year >= 0 && year <= 99, "year is invalid : ");
  return valid;
}

int TChannel::PriorityPrompt(bool ask, int& moreWhat) {
  int result = 0;
  if (ask) {
    ChannelLog(LOG_TRACE, "PriorityPrompt");
    SetStatus(817, "Priority Prompt");
    const TEntryPrompt prompt{"PRIORITY", 1, "PRIORITY_ERROR", true, kPriorityGiveUp};
    std::string entry;
    // Only a valid entry becomes the priority: a caller who switches to
    // listening keeps the one he had.
    result = EntryLoop(prompt, entry, moreWhat, [&](std::string& keyed, std::string&) {
      if (keyed == "0" || keyed == "1" || keyed == "2") {
        Priority_ = keyed;
        return true;
      }
      Priority_ = "2";
      return false;
    });
  }
  ChannelLog(LOG_NORMAL, "Priority Set To:" + Priority_);
  return result;
}

}  // namespace sm
