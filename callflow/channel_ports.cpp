// Which port entry governs a call, the settings of the call taken from the
// system, the port and the partition, and the call's entry on the status
// board.
#include <algorithm>

#include "callflow/channel.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// The caller's text a port's MATCH rule looks at, and the log line of a hit.
struct TMatchRule {
  // Rule is compared with a port's trimmed Match text, Text picks the field of Call_ that is
  // searched, and Hit begins the log line.
  const char* Rule;
  std::string TCallTexts::*Text;
  const char* Hit;
};

const TMatchRule kMatchRules[] = {
    {"Match Callee", &TCallTexts::Callee, " Callee MATCH with Port "},
    {"Match Caller", &TCallTexts::Caller, " Caller MATCH with Port "},
    {"Match Destination Address", &TCallTexts::DestAddr, " DestAddr MATCH with Port "},
    {"Match Via Address", &TCallTexts::ViaAddr, " ViaAddr MATCH with Virtual Port "},
    {"Match From IP", &TCallTexts::FromIP, " FromIP MATCH with Virtual Port "},
};

constexpr int kLastMatchedPort = 99;  // entry 100 governs no call by matching
// Only shown in GetPartition's log line.
constexpr int kPartitionRetries = 10;

}  // namespace

// Scans enabled ports in index order and takes the first whose rule hits: it sets VirtualPort_ and
// returns false, while true means that no port matched. A channel outside the port slots returns
// false without setting VirtualPort_. A hit is a case-insensitive substring test, so a Desc of
// "sales" matches a Caller of "Sales Desk 12".
bool TChannel::MatchVirtualPort() {
  if (Channel_ < 0 || Channel_ >= kPortSlots) return false;
  ChannelLog(LOG_NORMAL, "Match Virtual Port");
  for (int index = 0; index <= kLastMatchedPort; ++index) {
    const PortRec& port = Config_->Ports[static_cast<size_t>(index)];
    if (!port.Enabled) continue;
    const std::string pattern = UpperCase(TrimText(port.Desc));
    const std::string rule = TrimText(port.Match);
    // This rule needs no call text, so it wins as soon as its port is reached, ahead of any later
    // port.
    if (rule == "Accept All Calls") {
      ChannelLog(LOG_NORMAL, " Automatic MATCH with Port " + std::to_string(index));
      VirtualPort_ = index;
      return false;
    }
    for (const TMatchRule& m : kMatchRules) {
      if (rule != m.Rule) continue;
      // An empty pattern would be found in every text: it never matches.
      if (!pattern.empty() && UpperCase(Call_.*m.Text).find(pattern) != std::string::npos) {
        ChannelLog(LOG_NORMAL, m.Hit + std::to_string(index));
        VirtualPort_ = index;
        return false;
      }
    }
  }
  ChannelLog(LOG_NORMAL, " NO MATCH with any Port");
  return true;
}

// Resets the per-call fields, copies the system settings, then lets the matched port override them
// when VirtualPort_ is in range and the port is defined. It reads VirtualPort_, so
// MatchVirtualPort must run first; GetPartition later overrides several of these again.
void TChannel::GetGlobals() {
  PartitionCmdName_.clear();
  PortDictCmdName_.clear();
  PortListenCmdName_.clear();
  PortTransCmdName_.clear();
  AuthorCmdName_.clear();
  ListenCmdName_.clear();
  PortListen_ = 0;
  PasswordMode_ = false;
  Mode_ = kModeDictate;
  Partition_ = kUnknownPartition;
  Worktype_ = kUnknownWorktype;

  const TSystem& c = *Config_;
  AuthorLen_ = c.AuthorLen;
  TransLen_ = c.TransLen;
  SubjLen_ = c.SubjLen;
  WtLen_ = c.WtLen;
  PartNoLen_ = c.PartNoLen;
  TransBegin_ = c.TransBegin;
  TransBeginPath_ = c.TransBeginPath;
  // Fixed defaults until GetPartition takes the partition's lengths.
  LocationLen_ = 2;
  DeptLen_ = 5;
  LimitAuthor_ = true;

  // The clamp is written back into Config_, so later readers see it: 30 becomes 60 and 5000
  // becomes 3600.
  Config_->Silence = std::clamp(Config_->Silence, 60, 3600);
  ChannelLog(LOG_NORMAL, "Get Globals - Silence Sec:" + std::to_string(c.Silence));

  FastFwdSeconds_ = c.FastFwd;
  RewindSeconds_ = c.Rewind;
  // A Retreat outside 1 to 30, including 0, falls back to kDefaultRetreat.
  if (c.Retreat >= 1 && c.Retreat <= 30) {
    RetreatSeconds_ = c.Retreat;
    ChannelLog(LOG_NORMAL, "Get Globals: Using System.Retreat:" + std::to_string(c.Retreat));
  } else {
    RetreatSeconds_ = kDefaultRetreat;
    ChannelLog(LOG_NORMAL, "Get Globals: Using DEFAULT_RETREAT:" + std::to_string(kDefaultRetreat));
  }
  RequirePound_ = c.RequirePound;
  DefaultDictateCmdName_ = c.DictateCmdName;
  DefaultTranscribeCmdName_ = c.TranscribeCmdName;
  DefaultListenCmdName_ = c.ListenCmdName;

  // An undefined or out-of-range port leaves the partition and worktype unknown and the mode at
  // dictate.
  if (VirtualPort_ >= 0 && VirtualPort_ < kPortSlots) {
    const PortRec& port = c.Ports[static_cast<size_t>(VirtualPort_)];
    if (port.Defined) {
      Partition_ = port.PartNo;
      Worktype_ = port.WorkType;
      PortDesc_ = port.Desc;
      PortEnabled_ = port.Enabled;
      Mode_ = port.Mode;
      PortDictCmdName_ = port.DictCmdName;
      PortListenCmdName_ = port.ListenCmdName;
      PortTransCmdName_ = port.TransCmdName;
      PortListen_ = port.Listen;
      DirectConnect_ = port.Direct;
    }
  }

  ChannelLog(LOG_NORMAL,
             "Get Globals: System.ChannelNoAudioError: " + std::to_string(c.ChannelNoAudioError));
  ChannelLog(LOG_NORMAL, "Get Globals: System.ChannelNoAudioWarning: " +
                             std::to_string(c.ChannelNoAudioWarning));
  NoAudioHaltLimit_ = SilenceHaltLimit();
  // At least 2, even when the system value is 0 or negative.
  NoAudioWarningLimit_ = std::max(2, c.ChannelNoAudioWarning);
  ChannelLog(LOG_NORMAL, "Get Globals: ChannelNoAudioError: " + std::to_string(NoAudioHaltLimit_));
  ChannelLog(LOG_NORMAL,
             "Get Globals: ChannelNoAudioWarning: " + std::to_string(NoAudioWarningLimit_));

  CmdInd_ = 0;
  TableName_.clear();
  ChannelLog(LOG_NORMAL, DirectConnect_ ? "Get Globals: DirectConnect: TRUE "
                                        : "Get Globals: DirectConnect: FALSE ");
  ChannelLog(LOG_NORMAL, "Get Globals: PartNo: " + std::to_string(Partition_) +
                             " WorkType: " + std::to_string(Worktype_));
}

// Example: a timeout of 5 gives 300, and a timeout of 0 still gives 2.
int TChannel::SilenceHaltLimit() {
  // The halt limit is compared with a count of one-second no-audio reports,
  // so it is the silence time-out in seconds: a caller who pauses a little
  // on a phone that sends nothing while quiet must not halt the dictation.
  return std::max(2, Data_.SilenceTimeout("") * 60);
}

// Copies the call's identity and status onto its row of the shared board under ChannelLock,
// cutting texts to length (the ID to 9 characters, the subject to 99). A channel outside the board
// does nothing, and an exception is logged rather than passed on.
void TChannel::SetGlobals() {
  if (Channel_ < 0 || Channel_ >= kBoardChannels) return;
  try {
    std::lock_guard guard(Data_.Locks.ChannelLock);
    TChannelBoardRec& r = Data_.Shared.Board[static_cast<size_t>(Channel_)];
    // Dictating and listening calls show the author's ID, others the transcriptionist's.
    const std::string& user = Mode_ == kModeDictate || Mode_ == kModeListen ? Author_.ID : TranID_;
    r.AuthorID = user.substr(0, 9);
    r.AuthorName = Author_.Name.substr(0, 255);
    r.SubjectID = Subject_.substr(0, 99);
    r.SiteID = Site_.substr(0, 255);
    r.JobID = JobNumber_;
    r.StatusCode = StatusCode();
    r.StatusText = StatusText_;
    r.PartNo = Partition_;
    r.Port = VirtualPort_;
    r.Caller = Call_.Caller;
    r.Callee = Call_.Callee;
    r.DestAddr = Call_.DestAddr;
    r.FromIP = Call_.FromIP;
    r.ViaAddr = Call_.ViaAddr;
    // A call with status code 0 shows no start time.
    r.BeginTM = StatusCode() != 0 ? CallStartTime_ : std::string();
    r.UpdateSeq = StatusCounter_;
  } catch (const std::exception& e) {
    LogChannelError(std::string("SetGlobals:") + e.what());
  }
}

void TChannel::SetInputGain() {
  // The author's gain wins unless it is 0, and any gain outside 1 to 4 becomes 2: an author gain
  // of 0 with a system gain of 7 gives 2X.
  int gain = Author_.InputGain != 0 ? Author_.InputGain : Config_->InputGain;
  if (gain < 1 || gain > 4) gain = 2;
  Task_.GainFactor.store(gain);
  const std::string text = "SetInputGain: " + std::to_string(gain) + "X";
  AuthorLog(text);
  ChannelLog(LOG_NORMAL, text);
}

// Same bounds as SetInputGain, but the author's gain is ignored.
void TChannel::SetInputGainNormal() {
  int gain = Config_->InputGain;
  if (gain < 1 || gain > 4) gain = 2;
  Task_.GainFactor.store(gain);
  const std::string text = "SetInputGainNormal: " + std::to_string(gain) + "X";
  AuthorLog(text);
  ChannelLog(LOG_NORMAL, text);
}

// Returns whether the partition lies in 1 to kPartitionSlots-1 and is defined; only then are its
// settings copied over the globals. The worktype comes from the partition only when none is set
// yet, and the two-second pause only when dictating.
bool TChannel::GetPartition(int partition) {
  const bool inRange = partition >= 1 && partition < kPartitionSlots;
  const bool defined = inRange && Config_->PartitionDefined(partition);
  if (defined) {
    const PartRecord& p = Config_->Partitions[static_cast<size_t>(partition)];
    PartitionCmdName_ = p.CommandName;
    AuthorLen_ = p.AuthorLen;
    LimitAuthor_ = p.LimitAuthor;
    SubjLen_ = p.SubjLen;
    PartitionSubjLen_ = p.SubjLen;
    WtLen_ = p.WtLen;
    Site_ = p.TransSite;
    MpiPartition_ = p.MpiPartNo;
    Bong_ = p.UseBong;
    PromptUser_ = p.PromptUser;
    if (Worktype_ == 0 || Worktype_ == kNoWorktype) Worktype_ = p.DefWorkType;
    ListenCmdName_ = p.ListenCommand;
    RequirePound_ = p.ReqPound;
    PartitionLocations_ = TrimText(p.Locations);
    LocationLen_ = p.LocationLen;
    DeptLen_ = p.DeptLen;
    User1Len_ = p.User1Len;
    if (Mode_ == kModeDictate) TwoSecondPause_ = p.TwoSecondPause;
  }
  // An in-range but undefined partition is logged as 0, an out-of-range one as itself: an
  // undefined 5 logs "GetPartition[0] - INVALID", while -3 logs "GetPartition[-3] - INVALID".
  const int shown = inRange && !defined ? 0 : partition;
  ChannelLog(LOG_NORMAL,
             "GetPartition[" + std::to_string(shown) + "] - " + (defined ? "VALID" : "INVALID"));
  ChannelLog(LOG_NORMAL,
             "GetPartition MaxRetriesTimeout[" + std::to_string(kPartitionRetries) + "]");
  return defined;
}

}  // namespace sm
