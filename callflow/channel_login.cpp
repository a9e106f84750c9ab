// The partition and author login of a call: partition prompt, author
// prompt with its look-up and settings, and the password.
#include <algorithm>

#include "callflow/channel.h"
#include "callflow/give_up_codes.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/system_info.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr int kPasswordLen = 8;
// Digits collected for an author ID when the partition does not limit the
// entry to its author length (a longer entry is still refused).
constexpr int kUnlimitedAuthorLen = 20;
constexpr size_t kMaxAuthorID = 255;

// The playback steps an author may choose, in seconds.
constexpr int kMinStepSeconds = 3;
constexpr int kMaxStepSeconds = 120;
// An author's silence time-out, in minutes: at least one minute, at most an
// hour.
constexpr int kMinSilenceMinutes = 1;
constexpr int kMaxSilenceMinutes = 60;

// The transcription menu entries an author may use, in the order the
// single option is chosen (the last enabled one wins).
struct TMenuOption {
  bool AuthorRec::*Enabled;
  int Code;
};
const TMenuOption kMenuOptions[] = {
    {&AuthorRec::SJ, 46}, {&AuthorRec::NW, 41}, {&AuthorRec::PW, 40}, {&AuthorRec::SW, 42},
    {&AuthorRec::JW, 43}, {&AuthorRec::RW, 45}, {&AuthorRec::WW, 44}, {&AuthorRec::LIEnabled, 47},
};

// Keys shown as "PASSWORD" in every log (the SIP thread's as they arrive,
// the channel's as they are taken), or shown again.
void SetKeysHidden(bool hidden, bool& mode, TChannelTask& task) {
  task.HideKeys.store(hidden);
  mode = hidden;
}

// Switches the password mode of the digit entry on for its lifetime, so
// that no path out of the password prompt (an exception included) leaves
// the keys of the rest of the call hidden, nor the password keys shown.
class TPasswordMode {
 public:
  TPasswordMode(bool& mode, TChannelTask& task) : Mode_(mode), Task_(task) {
    SetKeysHidden(true, Mode_, Task_);
  }
  ~TPasswordMode() { SetKeysHidden(false, Mode_, Task_); }
  TPasswordMode(const TPasswordMode&) = delete;
  TPasswordMode& operator=(const TPasswordMode&) = delete;

 private:
  bool& Mode_;
  TChannelTask& Task_;
};

// Keys hidden from the author prompt on, where a password may follow: a
// caller who keys "ID#password#" at once sends the password while the ID
// is still being asked, and the SIP thread logs each key as it arrives.
// Shown again once the password is checked (the password prompt's own
// mode ends with it), or known not to be asked; never left hidden past
// the author prompt.
class TKeysHiddenAhead {
 public:
  TKeysHiddenAhead(bool hide, bool& mode, TChannelTask& task)
      : Hide_(hide), Mode_(mode), Task_(task) {
    Again();
  }
  ~TKeysHiddenAhead() { Show(); }
  TKeysHiddenAhead(const TKeysHiddenAhead&) = delete;
  TKeysHiddenAhead& operator=(const TKeysHiddenAhead&) = delete;
  // Before each asking of the ID.
  void Again() {
    if (Hide_) SetKeysHidden(true, Mode_, Task_);
  }
  void Show() {
    if (Hide_) SetKeysHidden(false, Mode_, Task_);
  }

 private:
  bool Hide_;
  bool& Mode_;
  TChannelTask& Task_;
};

}  // namespace

int TChannel::WrapPartitionPrompt(bool allowTranscribe) {
  SetStatus(801, "Partition Prompt");
  ChannelLog(LOG_NORMAL, allowTranscribe ? "Partition:  Allow Transcribe = TRUE"
                                         : "Partition:  Allow Transcribe = FALSE");
  const int result = PartitionPrompt(allowTranscribe);
  ChannelLog(LOG_NORMAL, "Partition:" + std::to_string(Partition_));
  return result;
}

int TChannel::PartitionPrompt(bool allowTranscribe) {
  const TEntryPrompt prompt{"PARTITION", PartNoLen_, "INV_PART", false, kPartitionGiveUp};
  std::string entry;
  // There is no job yet to switch away from: the switch key test is off.
  int moreWhat = kNoSwitchTest;
  return EntryLoop(prompt, entry, moreWhat, [&](std::string& keyed, std::string&) {
    const std::optional<int32_t> number = keyed.empty() ? std::nullopt : ParseInt(keyed);
    if (!number) {
      Partition_ = kNoPartition;
      return false;
    }
    Partition_ = *number;
    if (Partition_ == 0) return allowTranscribe;
    return Partition_ >= 1 && Partition_ < kPartitionSlots && GetPartition(Partition_);
  });
}

int TChannel::WrapAuthorPrompt() {
  return AuthorPrompt(AuthorLen_, Author_.ID, LimitAuthor_, Partition_);
}

int TChannel::AuthorPrompt(int authorLen, std::string& authorID, bool limitAuthor, int partition) {
  ChannelLog(LOG_TRACE, "Enter AuthorPrompt:");
  SetStatus(803, "Author Prompt");
  // authorID may be Author_.ID itself, which the look-up rewrites: the
  // result is read back only after GetAuthor.
  const int result = GetAuthor(authorLen, authorID, limitAuthor, partition);
  const std::string id = authorID;
  ChannelLog(LOG_NORMAL, "AuthorID:" + id);
  // The author's own silence time-out is known now.
  NoAudioHaltLimit_ = SilenceHaltLimit();

  if (Mode_ == kModeDictate || Mode_ == kModeListen) {
    if (!id.empty() && (FileExists(PathOf("AUTHOR.FLAG")) || Author_.Logging)) {
      const int part = Author_.PartNo <= 0 ? 1 : Author_.PartNo;
      AuthorID_ = std::to_string(part) + "_" + id;
      AuthorLog(Mode_ == kModeListen ? "LISTEN SESSION START" : "DICTATION SESSION START");
    }
  } else if (Mode_ == kModeTranscribe) {
    if (!TranID_.empty() && FileExists(PathOf("TRAN.FLAG"))) {
      AuthorID_ = "0_" + TranID_;
      AuthorLog("TRANSCTIPTION SESSION START");
    }
  }
  AuthorLog(DirectConnect_ ? "DirectConnect: TRUE " : "DirectConnect: FALSE ");
  ChannelLog(LOG_NORMAL, "Exit AuthorPrompt:" + id + " (" + AuthorID_ + ")");
  return result;
}

int TChannel::GetAuthor(int authorLen, std::string& authorID, bool limitAuthor, int partition) {
  std::string id;
  bool preset = false;
  if (VirtualPort_ >= 0 && VirtualPort_ < kPortSlots) {
    const PortRec& port = Config_->Ports[static_cast<size_t>(VirtualPort_)];
    const std::string portAuthor = TrimText(port.AuthorId);
    if (port.Defined && !portAuthor.empty()) {
      id = portAuthor.substr(0, kMaxAuthorID);
      preset = true;
      ChannelLog(LOG_NORMAL, "(AuthorPrompt Using Portrecord AuthorID: " + id);
    }
  }
  ChannelLog(LOG_NORMAL, "AuthorPrompt Len:" + std::to_string(authorLen) +
                             " Partition:" + std::to_string(partition));

  TKeysHiddenAhead hidden(Data_.PasswordsInUse(partition), PasswordMode_, Task_);
  for (int failures = 0;;) {
    if (!preset) {
      hidden.Again();
      int term = 0;
      if (PlayPromptFile("AUTHOR", term) == LINE_OFF) return LINE_OFF;
      if (term != END_OF_FILE && term != DIGIT_STOP) return term;
      const int length = limitAuthor ? authorLen : kUnlimitedAuthorLen;
      if (GetDigits(length, id, kMaxTaskText) == LINE_OFF) return LINE_OFF;
      // The entry itself is no secret: only what may follow it is.
      if (PasswordMode_) ChannelLog(LOG_NORMAL, "Author ID keyed:" + id);
    }
    preset = false;

    const size_t first = id.find_first_not_of('0');
    const std::string stripped = first == std::string::npos ? std::string() : id.substr(first);
    if (stripped != id) {
      ChannelLog(LOG_NORMAL, "Stripping Leading Zeros");
      ChannelLog(LOG_NORMAL, "From:" + id);
      ChannelLog(LOG_NORMAL, "To:" + stripped);
      id = stripped;
    } else {
      ChannelLog(LOG_NORMAL, "No Leading Zeros in AuthorID");
    }

    bool notEnabled = false;
    bool valid = false;
    if (!id.empty() && id.size() <= static_cast<size_t>(std::max(0, authorLen))) {
      Author_.PartNo = partition;
      Author_.ID = id;
      if (GetAuthorSettings(notEnabled)) {
        ChannelLog(LOG_NORMAL, "Get Author: " + Author_.ID +
                                   " PartNo: " + std::to_string(Author_.PartNo) + " WorkType:" +
                                   std::to_string(Worktype_) + " TransAuth: " + Author_.TranAuth);
        if (!Author_.Password.empty()) {
          const int result = WrapPasswordPrompt();
          if (result != 0) {
            authorID = Author_.ID;
            return result;
          }
        } else {
          hidden.Show();
          ChannelLog(LOG_NORMAL, "Get Author: Password Not Set");
        }
        if (Author_.PartNo <= 0 || !Author_.LIModeT) {
          valid = true;
        } else {
          // A transcriptionist who dictates under an author ID works under
          // the ID his record names.
          const std::string oldID = Author_.ID;
          const std::string tranAuth = Author_.TranAuth;
          const int tranID = ParseInt(TrimText(tranAuth)).value_or(0);
          if (tranID > 0) {
            Author_.PartNo = 0;
            Author_.ID = std::to_string(tranID);
            bool ignored = false;
            if (GetAuthorSettings(ignored)) {
              ChannelLog(LOG_NORMAL, "Converted Transcriptionist(" + oldID + ") To:" + Author_.ID);
              Mode_ = kModeTranscribe;
              Transcriptionist_ = true;
              valid = true;
            } else {
              ChannelLog(LOG_NORMAL,
                         "Could not Find Transcriptionist(" + oldID + ") To:" + Author_.ID);
            }
          } else {
            LogChannelWarning("Could not ConvertTranscriptionist(" + oldID + ") To:" + tranAuth);
          }
        }
      }
    }
    if (valid) {
      authorID = Author_.ID;
      return 0;
    }

    ++failures;
    id.clear();
    Author_.ID.clear();
    Author_.Name.clear();
    authorID.clear();
    const int played = PlayPrompt(notEnabled ? "NOT_ENABLED" : "INV_AUTH");
    if (played != 0) return played;
    if (failures >= kEntryRetries) {
      PlayPrompt("MAX_RETRIES");
      return kAuthorGiveUp;
    }
  }
}

bool TChannel::GetAuthorSettings(bool& notEnabled) {
  notEnabled = false;
  const int requested = Author_.PartNo;
  bool found = false;
  if (Config_->GlobalAuthors && requested > 0) {
    // One author row serves every partition his DictPart names.
    Author_.PartNo = kAnyPositivePartition;
    found = Data_.FindAuthor(Author_);
    if (found && Author_.PartNo != requested &&
        Author_.DictPart.find("[" + std::to_string(requested) + "]") == std::string::npos) {
      notEnabled = true;
      found = false;
    }
  } else {
    found = Data_.FindAuthor(Author_);
  }
  if (!found) return false;

  if (Author_.WorkType > 0 || Author_.WorkType == kUnknownWorktype) Worktype_ = Author_.WorkType;
  FastFwdSeconds_ = std::clamp(Author_.FastFwd, kMinStepSeconds, kMaxStepSeconds);
  RewindSeconds_ = std::clamp(Author_.Rewind, kMinStepSeconds, kMaxStepSeconds);
  // Silence is kept in minutes (the waiting loop counts it so); the limits
  // are one minute and one hour.
  Author_.Silence = std::clamp(Author_.Silence, kMinSilenceMinutes, kMaxSilenceMinutes);
  ChannelLog(LOG_NORMAL, "Get Author: Silence Sec:" + std::to_string(Author_.Silence * 60));
  if (Author_.Retreat >= 1 && Author_.Retreat <= 30) {
    RetreatSeconds_ = Author_.Retreat;
    ChannelLog(LOG_NORMAL,
               "Get Author: Using AuthorRec.Retreat:" + std::to_string(RetreatSeconds_));
  } else {
    ChannelLog(LOG_NORMAL, "Get Author: Using System.Retreat:" + std::to_string(RetreatSeconds_));
  }
  Priority_ = Author_.Priority == 0 ? "0" : Author_.Priority == 1 ? "1" : "2";
  AuthorCmdName_ = Author_.CmdTable;

  int enabled = 0;
  for (const TMenuOption& option : kMenuOptions) {
    if (!(Author_.*option.Enabled)) continue;
    ++enabled;
    Author_.OptionCode = option.Code;
  }
  Author_.OptionFlag = enabled != 1;
  return true;
}

int TChannel::WrapPasswordPrompt() {
  SetStatus(829, "Password Prompt");
  ChannelLog(LOG_NORMAL, "Password Prompt");
  int result = 0;
  {
    const TPasswordMode hidden(PasswordMode_, Task_);
    result = PasswordPrompt();
  }
  ChannelLog(LOG_NORMAL, "Password Prompt:" + std::to_string(result));
  return result;
}

int TChannel::PasswordPrompt() {
  const TEntryPrompt prompt{"ENTER_PASSWORD", kPasswordLen, "INV_PASSWORD", false, kPasswordGiveUp};
  std::string entry;
  int moreWhat = kNoSwitchTest;
  const int result = EntryLoop(prompt, entry, moreWhat, [this](std::string& keyed, std::string&) {
    // The stored form is the scrambled one; the keyed text is never
    // compared or kept in the clear longer than this check.
    const bool match = ScrambleText(keyed) == Author_.Password;
    std::fill(keyed.begin(), keyed.end(), '\0');
    return match;
  });
  std::fill(entry.begin(), entry.end(), '\0');
  return result;
}

}  // namespace sm
