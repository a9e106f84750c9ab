// The dictation dialogue of a call from the welcome to the last job: the
// partition and author, the mode the author is allowed, and the loop that
// takes one job after another.
#include "callflow/channel.h"
#include "service/data_module.h"
#include "util/text_fields.h"

namespace sm {

int TChannel::PlayWelcome() {
  SetStatus(830, "Welcome");
  return PlayPrompt("WELCOME");
}

int TChannel::DictateOrTranscribeSession() {
  ChannelLog(LOG_NORMAL, "DICTATE/TRANSCRIBE MODE");
  const int result = WrapPartitionPrompt(true);
  if (result != 0) return result;
  if (Partition_ == 0) {
    Partition_ = kAnyPartition;
    Worktype_ = kTranscribeWorktype;
    return TranscribeSession(true);
  }
  if (Partition_ >= 1 && Partition_ < kPartitionSlots)
    Worktype_ = Config_->Partitions[static_cast<size_t>(Partition_)].DefWorkType;
  else
    Worktype_ = kNoWorktype;
  return DictateSession(true);
}

int TChannel::DictateSession(bool firstEntry) {
  ChannelLog(LOG_NORMAL, "DICTATE MODE");
  Mode_ = kModeDictate;
  int result = 0;
  CallDept_.clear();
  CallLocation_.clear();

  if (Config_->GlobalAuthors && Partition_ <= 0) {
    // The partition comes from the author's record.
    Partition_ = firstEntry ? kAnyPositivePartition : kAnyPartition;
  } else {
    GetPartition(Partition_);
    if (Partition_ <= 0) {
      if (Config_->Welcome) result = PlayWelcome();
      if (result == 0) result = WrapPartitionPrompt(false);
    } else if (Config_->GetPartitionPromptWelcome(Partition_)) {
      result = PlayWelcome();
    }
  }

  Priority_ = "2";
  if (result == 0) result = WrapAuthorPrompt();
  // Each job of the call starts again from the author's worktype and
  // priority.
  const std::string authorPriority = Priority_;
  const int authorWorktype = Worktype_;
  if (result != 0) return result;

  if (Config_->GlobalAuthors &&
      (Partition_ == kAnyPartition || Partition_ == kAnyPositivePartition)) {
    Partition_ = Author_.PartNo;
    GetPartition(Partition_);
  }
  SetGlobals();
  if (Config_->GlobalAuthors && Author_.PartNo == 0 && !Author_.ID.empty()) {
    ChannelLog(LOG_NORMAL, "GlobalAuthors: Transcriptionist");
    Partition_ = 0;
    Worktype_ = 0;
    TranID_ = Author_.ID;
    return TranscribeSession(false);
  }
  // A "T" author whom the login made his transcriptionist self works as
  // that: the row he now stands on is the transcriptionist's, whose own
  // letters say nothing of it.
  if (Author_.LIModeL && !Transcriptionist_) {
    ChannelLog(LOG_NORMAL, "Listen Only");
    AuthorLog("Listen Only");
    int moreWhat = kNoSwitchTest;
    return ListenSession(false, moreWhat);
  }
  if (Author_.LIModeT || Transcriptionist_) {
    ChannelLog(LOG_NORMAL, "Listen Transcribe");
    AuthorLog("Transcribe Only");
    Partition_ = 0;
    Worktype_ = 0;
    TranID_ = Author_.ID;
    return TranscribeSession(false);
  }
  SetInputGain();

  bool more = true;
  int moreWhat = NEW_PATIENT_NEW_WORKTYPE;
  bool firstJob = true;
  if (!SelectDictateCmdTable()) return 0;
  while (more && result == 0 && !Terminated()) {
    Priority_ = authorPriority;
    // "Same worktype" keeps the one the last job was dictated under: no
    // worktype prompt follows these outcomes, so falling back to the
    // author's (which may be none, when the caller was asked) would file
    // the job under no worktype.
    const bool sameWorktype =
        moreWhat == NEW_PATIENT_SAME_WORKTYPE || moreWhat == SAME_PATIENT_SAME_WORKTYPE;
    if (!sameWorktype) Worktype_ = authorWorktype;
    AuthorLog("MoreWhat = " + MoreWhatName(moreWhat));
    if (moreWhat < NEW_PATIENT_NEW_WORKTYPE || moreWhat > MORE_LISTEN)
      LogChannelError(MoreWhatName(moreWhat));
    Dept_ = TrimText(Author_.Dept).empty() ? std::string() : Author_.Dept;
    Location_.clear();
    AuthorLog("LastIncompleteJob1:" + std::to_string(LastIncompleteJob_));

    bool incomplete = false;
    if (NotInComplete(result)) {
      AuthorLog("NotInComplete: TRUE");
      AuthorLog("LastIncompleteJob2:" + std::to_string(LastIncompleteJob_));
      AuthorLog("FirstIncompleteJob:" + std::to_string(FirstIncompleteJob_));
      for (int slot = 1; slot <= 3; ++slot)
        AskJobAttribute(result, moreWhat, firstJob, false, slot);
      // The call's department and location are taken at the first job's
      // prompts: a caller who left them for listening has entered neither,
      // and the next job asks again.
      if (result == 0 && moreWhat != MORE_LISTEN) firstJob = false;
      if (result == 0 && moreWhat == NEW_PATIENT_NEW_WORKTYPE) {
        ValidateWorkType();
        if (Worktype_ <= 0) {
          result = WrapWorkTypePrompt(moreWhat);
          if (result == 0 && moreWhat == MORE_LISTEN) result = PlayPrompt("SWITCH_LISTEN");
        }
      } else if (result == 0 && sameWorktype) {
        // The worktype's default priority and department belong to every
        // job of it, not only to the first.
        ValidateWorkType();
      }
      for (int slot = 1; slot <= 3; ++slot) AskJobAttribute(result, moreWhat, firstJob, true, slot);
    } else {
      AuthorLog("NotInComplete: FALSE");
      AuthorLog("LastIncompleteJob3:" + std::to_string(LastIncompleteJob_));
      AuthorLog("FirstIncompleteJob:" + std::to_string(FirstIncompleteJob_));
      incomplete = true;
    }
    if (result != 0) break;

    if (moreWhat == MORE_LISTEN) {
      result = ListenSession(false, moreWhat);
      // Back from listening the call dictates again: its prompts are the
      // partition's, not the listen variants.
      Mode_ = kModeDictate;
      if (moreWhat != NEW_PATIENT_NEW_WORKTYPE) {
        more = false;
      } else if (result == 0) {
        // A partition chosen for listening leaves its settings behind.
        GetPartition(Partition_);
        result = PlayPrompt("SWITCH_DICTATE");
        if (result == 0 && !SelectDictateCmdTable()) return 0;
      }
    } else {
      Mode_ = kModeDictate;
      if (!SelectDictateCmdTable()) return 0;
      moreWhat = NEW_PATIENT_NEW_WORKTYPE;
      result = WrapTakeDictation(more, moreWhat, incomplete);
      if (result == 0 && moreWhat == MORE_LISTEN) result = PlayPrompt("SWITCH_LISTEN");
    }
  }
  return result;
}

}  // namespace sm
