// Subject entry: plain and with the command table's subject keys, checked
// against the master patient index, with several subjects per job.
#include "callflow/channel.h"
#include "callflow/give_up_codes.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// A subject is at most 99 characters.
constexpr size_t kMaxSubject = 99;
// With several subjects, the entry that would be the 25th accepted one
// ends the call.
constexpr int kMaxSubjects = 25;
// Associated orders a duplicate check looks at.
constexpr int kCheckedAssociated = 26;

// Values of Trim_ as CutToLength and SubjPrompt read them. Mode 3 never cuts, so CutToLength
// returns false for it and SubjPrompt reaches its zero-fill branch instead.
enum : int { kTrimKeepLeft = 1, kTrimKeepRight = 2, kTrimZeroFill = 3 };

// Cuts a text longer than the length to its first (mode 1) or last (mode
// 2) characters; true when it was cut.
bool CutToLength(std::string& text, int mode, int length) {
  const auto n = static_cast<size_t>(length);
  // A length of zero or less, or a text no longer than the length, is left as it is; n is only
  // used after this check. Example: "12345" with length 3 gives "123" in mode 1 and "345" in mode
  // 2.
  if (length <= 0 || text.size() <= n) return false;
  if (mode == kTrimKeepLeft) {
    text.resize(n);
    return true;
  }
  if (mode == kTrimKeepRight) {
    text.erase(0, text.size() - n);
    return true;
  }
  return false;
}

// Only the first character of the configured keys counts, so keys "#9" match '#' alone. An empty
// key string never matches.
bool EndedBy(int key, const std::string& keys) {
  return !keys.empty() && key == static_cast<unsigned char>(keys[0]);
}

}  // namespace

// Picks the entry style by whether the current command table held a SUBJECT element. Then, only
// when entry succeeded and TrimLen_ is positive, it shortens or zero-fills Subject_. The entry's
// own result is returned unchanged.
int TChannel::SubjPrompt(int& moreWhat) {
  SetStatus(817, "Subject Prompt");
  AuthorLog(Barcode_ ? "BarCode: TRUE" : "BarCode: FALSE");
  int result = 0;
  if (Commands_.Table(CmdInd_).HasSubjectKeys) {
    ChannelLog(LOG_TRACE, "Enter Special SubjPrompt:");
    result = SpecialSubjectEntry(moreWhat);
    ChannelLog(LOG_NORMAL, "Special Subject:" + Subject_);
    AuthorLog("Special Subject:" + Subject_);
  } else {
    ChannelLog(LOG_TRACE, "Enter SubjPrompt:");
    result = PlainSubjectEntry(moreWhat);
    ChannelLog(LOG_NORMAL, "Subject:" + Subject_);
    AuthorLog("Subject:" + Subject_);
  }
  if (result == 0 && TrimLen_ > 0) {
    // Example: Subject_ "4711" with TrimLen_ 3 and Trim_ 2 gives "711". With Trim_ 3 nothing is
    // cut, and a shorter subject such as "47" is padded up to three characters by ZeroPad.
    if (CutToLength(Subject_, Trim_, TrimLen_)) {
      AuthorLog(
          (Trim_ == kTrimKeepLeft ? "Left Trimmed Subject to:" : "Right Trimmed Subject to:") +
          Subject_);
    } else if (Trim_ == kTrimZeroFill && !Subject_.empty() &&
               Subject_.size() < static_cast<size_t>(TrimLen_)) {
      // No subject stays no subject: zeros alone would name a patient
      // nobody keyed.
      Subject_ = ZeroPad(Subject_, static_cast<size_t>(TrimLen_));
      AuthorLog("Zero Filled Subject to:" + Subject_);
    }
  }
  ChannelLog(LOG_TRACE, "Exit SubjPrompt:" + Subject_);
  return result;
}

// Clears subject, patient, order and associated orders first, so a zero SubjLen_ returns 0 with no
// subject at all.
int TChannel::PlainSubjectEntry(int& moreWhat) {
  Subject_.clear();
  PatientID_.clear();
  OrderID_.clear();
  AssociatedOrders_.clear();
  if (SubjLen_ <= 0) return 0;
  const int minimum = Config_->GetPartitionMinSubj(Partition_);
  AuthorLog("MinSubjLen:" + std::to_string(minimum));
  const TEntryPrompt prompt{"SUBJECT", SubjLen_, "SUBJECT_ERROR", true, kSubjectGiveUp};
  return EntryLoop(prompt, Subject_, moreWhat, [&](std::string& keyed, std::string&) {
    // Over-long entries are cut to 99 characters before the length test. The lambda's result is
    // the acceptance test: true once the entry reaches the partition's minimum, so a minimum of 4
    // accepts "1234" but not "123".
    if (keyed.size() > kMaxSubject) keyed.resize(kMaxSubject);
    return static_cast<int>(keyed.size()) >= minimum;
  });
}

// Collects one or more subjects using the table's start, stop, exit and prepend keys, each checked
// by VerifySubject. The first accepted entry becomes Subject_; once that is longer than the
// partition minimum, further entries go into AssociatedOrders_ as a "^"-separated list.
int TChannel::SpecialSubjectEntry(int& moreWhat) {
  Subject_.clear();
  PatientID_.clear();
  OrderID_.clear();
  AssociatedOrders_.clear();
  const TCommandTable& table = Commands_.Table(CmdInd_);
  const std::string start = table.SubjStart;
  const std::string stop = table.SubjStop;
  const std::string exit = table.SubjExit;
  const std::string prepend = table.SubjPrepend;
  AuthorLog(start.empty() ? "No Subj StartDigit:" : "StartDigit:" + start + ":");
  AuthorLog(stop.empty() ? "No Subj StopDigit:" : "StopDigit:" + stop + ":");
  AuthorLog(exit.empty() ? "No Subj ExitDigit:" : "ExitDigit:" + exit + ":");
  AuthorLog(prepend.empty() ? "No Subj Prepend:" : "Prepend:" + prepend + ":");
  const int minimum = Config_->GetPartitionMinSubj(Partition_);
  AuthorLog("MinSubjLen:" + std::to_string(minimum));
  // The keys and the minimum are logged before the length check, so the log shows them even when
  // no subject is asked for.
  if (SubjLen_ <= 0) return 0;

  int term = 0;
  if (PlayPromptFile("SUBJECT", term) == LINE_OFF) return LINE_OFF;
  // A prompt ended by anything other than its end or a stop key is handed back as the result.
  if (term != END_OF_FILE && term != DIGIT_STOP) return term;

  int failures = 0;
  int accepted = 0;
  for (;;) {
    std::string entry;
    bool switched = false;
    if (CollectEntry(SubjLen_, kMaxSubject, entry, moreWhat, switched) == LINE_OFF) return LINE_OFF;
    // The caller switched mode during entry: the method leaves with 0 and whatever subject was
    // already kept.
    if (switched) return 0;
    // LastDigit_ is the key that ended this entry; it is tested below against the control keys.
    const int key = LastDigit_;
    if (!entry.empty()) {
      // Example: prepend "M" and entry "123" give "M123". The result is capped at 99 characters,
      // then cut by the channel's trim mode, separately from SubjPrompt's later trim of Subject_.
      entry = (prepend + entry).substr(0, kMaxSubject);
      if (CutToLength(entry, Trim_, TrimLen_))
        AuthorLog((Trim_ == kTrimKeepLeft ? "Left Trimmed Associated Order to:"
                                          : "Right Trimmed Associated Order to:") +
                  entry);
    }

    bool acceptedInvalid = false;
    if (!VerifySubject(entry, SubjLen_, acceptedInvalid)) {
      // VerifySubject rejects every empty entry, so these control keys are only recognised when
      // pressed without digits. Start and stop simply ask again without counting a failure.
      if (entry.empty() && EndedBy(key, start)) {
        AuthorLog("Got SubjStartDigit");
        continue;
      }
      if (entry.empty() && EndedBy(key, stop)) {
        AuthorLog("Got SubjStopDigit");
        continue;
      }
      if (entry.empty() && EndedBy(key, exit)) {
        AuthorLog("Got SubjExitDigit");
        return 0;
      }
      if (PlayPromptFile("SUBJECT_ERROR", term) == LINE_OFF) return LINE_OFF;
      // Only consecutive rejections count, since an accepted entry resets the count below.
      if (++failures >= kEntryRetries) {
        PlayPrompt("MAX_RETRIES");
        return kSubjectGiveUp;
      }
      continue;
    }

    failures = 0;
    ++accepted;
    AuthorLog("MultiSubj:" + entry);
    // Example: with minimum 3 and Subject_ "12" (length 2), a new entry replaces the subject. With
    // Subject_ "1234", the entry becomes the first associated order unless it equals the subject.
    if (static_cast<int>(Subject_.size()) > minimum) {
      if (!AssociatedOrders_.empty()) {
        // The limit is only checked once an associated list exists.
        if (accepted >= kMaxSubjects) {
          PlayPrompt("MAX_RETRIES");
          return kSubjectGiveUp;
        }
        if (NotDuplicate(entry, Subject_, AssociatedOrders_))
          AssociatedOrders_ += "^" + entry;
        else
          AuthorLog("Skipping Duplicate Order:" + entry);
      } else if (entry != Subject_) {
        AssociatedOrders_ = entry;
      } else {
        AuthorLog("Skipping Duplicate Subject:" + entry);
      }
    } else {
      if (!Subject_.empty()) AuthorLog("Replacing SubjectID:" + Subject_ + "  with:" + entry);
      Subject_ = entry;
    }
    // Several subjects need both the MultiSubj_ setting and an exit key; without them, one
    // accepted entry ends the loop.
    const bool several = MultiSubj_ && !exit.empty();
    // With several subjects the exit key behind digits only closes that
    // entry; the exit key alone ends the list.
    if (!several && EndedBy(key, exit)) return 0;
    // acceptedInvalid is set when the index did not know the entry but the partition allows
    // invalid subjects. The caller then hears the bad-subject prompt, though the entry was kept.
    const int result = PlayPromptNoFlush(acceptedInvalid ? "SUBJECT_BAD" : "SUBJECT_GOOD");
    if (result != 0 || !several) return result;
  }
}

// Decides whether an entry counts as a subject. Empty entries fail, and disabled verification
// passes. Partitions without the master patient index only need subjLen characters; the others ask
// the index by order number or by patient ID.
bool TChannel::VerifySubject(const std::string& entry, int subjLen, bool& acceptedInvalid) {
  const auto say = [this](const std::string& text) {
    ChannelLog(LOG_NORMAL, text);
    AuthorLog(text);
  };
  AuthorLog("VerifySubject:" + entry);
  acceptedInvalid = false;
  try {
    if (entry.empty()) {
      say("VerifySubject(FALSE): Len < 1 ");
      return false;
    }
    if (!VerifySubj_) {
      say("VerifySubject(TRUE): VerifySubj Not enabled");
      return true;
    }
    // A partition may keep its patients in the index of another.
    const int partition =
        (MpiPartition_ >= 1 && MpiPartition_ < kPartitionSlots) ? MpiPartition_ : Partition_;
    // With no usable partition number, the entry passes unchecked.
    if (partition < 1 || partition >= kPartitionSlots) return true;
    const PartRecord& p = Config_->Partitions[static_cast<size_t>(partition)];
    if (!p.UseMpi) {
      if (static_cast<int>(entry.size()) < subjLen) {
        say("VerifySubject(FALSE): Subject Length < " + std::to_string(subjLen));
        return false;
      }
      say("VerifySubject(TRUE): MPI not enabled");
      return true;
    }
    // Thrown into the handler below, which logs it and accepts the entry.
    if (Patients_ == nullptr) throw std::runtime_error("no patient index");
    if (p.UseOrder) {
      std::string name, patient;
      if (Patients_->VerifyOrderNo(partition, entry, name, patient)) {
        // Only the first patient found in one entry session is kept, since the entry methods clear
        // PatientID_ before collecting.
        if (PatientID_.empty()) PatientID_ = patient;
        say("VerifySubject(TRUE): VerifyOrderNo PatientID:" + PatientID_);
        return true;
      }
      say("VerifySubject(FALSE): VerifyOrderNo");
    } else {
      std::string order;
      if (Patients_->VerifyPatientID(partition, entry, order)) {
        if (OrderID_.empty()) OrderID_ = order;
        say("VerifySubject(TRUE): VerifyPatientID OrderID:" + OrderID_);
        return true;
      }
      say("VerifySubject(FALSE): VerifyPatientID");
    }
    // An entry the index rejected still passes when the partition allows invalid subjects; the
    // flag tells the caller.
    if (p.AllowInvalid) {
      acceptedInvalid = true;
      say("VerifySubject(TRUE): Invalid: TRUE");
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    LogChannelError(std::string("VerifySubject:") + e.what());
    return true;
  }
}

// True when the entry equals neither the subject nor any of the first 26 "^"-separated associated
// orders.
bool TChannel::NotDuplicate(const std::string& entry, const std::string& subject,
                            const std::string& list) {
  if (entry == subject) {
    AuthorLog("NotDuplicate - Duplicate:" + entry + ": with  Subject:" + subject + ":");
    return false;
  }
  for (int i = 0; i < kCheckedAssociated; ++i) {
    const std::string order = GetCaretField(list, i);
    // The scan stops at the first empty field. Example: list "A^B" and entry "B" match field 1, so
    // the method returns false.
    if (order.empty()) break;
    if (order == entry) {
      AuthorLog("NotDuplicate - Duplicate:" + entry + ": with  Associated:" + entry + ":");
      return false;
    }
  }
  return true;
}

}  // namespace sm
