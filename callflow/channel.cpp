// A channel's life and the driver of one call: wait for the call, bring
// the configuration and command tables up to date, match the port, check
// that the call may proceed, run the port's session and tidy up.
#include "callflow/channel.h"

#include "service/data_module.h"
#include "util/case_path.h"
#include "util/date_time.h"

namespace sm {

namespace {

TCommandTableLog ChannelTableLog(const std::function<void(int, const std::string&)>& log,
                                 const std::function<void(const std::string&)>& error) {
  TCommandTableLog out;
  out.Log = [log](const std::string& text) { log(LOG_NORMAL, text); };
  out.Trace = [log](const std::string& text) { log(LOG_TRACE, text); };
  out.Error = error;
  return out;
}

}  // namespace

std::string MoreWhatName(int moreWhat) {
  switch (moreWhat) {
    case NEW_PATIENT_NEW_WORKTYPE:
      return "NEW_PATIENT_NEW_WORKTYPE";
    case NEW_PATIENT_SAME_WORKTYPE:
      return "NEW_PATIENT_SAME_WORKTYPE";
    case SAME_PATIENT_SAME_WORKTYPE:
      return "SAME_PATIENT_SAME_WORKTYPE";
    case MORE_LISTEN:
      return "MORE_LISTEN";
    default:
      return "Unknown MoreWhat = " + std::to_string(moreWhat);
  }
}

TChannel::TChannel(TDataModule1& data, int channel, const std::string& computerName, TNowFn now)
    : TLowLevelChannel(data, channel, std::move(now)),
      ComputerName_(computerName),
      CurrentPath_(Base_ / "Current"),
      Config_(std::make_unique<TSystem>()),
      Commands_(
          ChannelTableLog([this](int level, const std::string& text) { ChannelLog(level, text); },
                          [this](const std::string& text) { LogChannelError(text); })) {
  ChannelLog(LOG_NORMAL, "TChannel.Create");
  Patients_ = &data;
  Config_->Site.ConfigFolder = Base_ / "DB";
  Config_->Site.DebugFile = Base_ / "Debug.log";
  // Stored ADPCM jobs are turned into mu-law for playback by the server's
  // own converter; there is no outside conversion library to load.
  ChannelLog(LOG_NORMAL, "Audio conversion: built-in converter");
}

TChannel::~TChannel() {
  ChannelLog(LOG_FLUSH, "Destroy");
}

void TChannel::ResetCallData() {
  Mode_ = kModeDictate;
  VirtualPort_ = 0;
  PortEnabled_ = true;
  Partition_ = kNoPartition;
  Worktype_ = kNoWorktype;
  Priority_ = "2";
  AuthorID_.clear();
  TranID_.clear();
  Author_ = AuthorRec{};
  Subject_.clear();
  PatientID_.clear();
  OrderID_.clear();
  AssociatedOrders_.clear();
  Site_.clear();
  Dept_.clear();
  Location_.clear();
  JobNumber_ = -1;
  CallStartTime_.clear();
  RetreatSeconds_ = kDefaultRetreat;
  LocationLen_ = 2;
  DeptLen_ = 5;
  DirectConnect_ = false;
  TimedOut_ = false;
  LastIncompleteJob_ = 1;
  FirstIncompleteJob_ = 0;
  JobSubject_.clear();
  JobAuthorID_.clear();
  JobWorktype_.clear();
  Job_ = JobRec{};
  // Partition settings of the last call must not carry over to a call
  // whose partition does not set them.
  MpiPartition_ = 0;
  Bong_ = true;
  PromptUser_ = true;
  PartitionLocations_.clear();
  User1Len_ = 10;
  TwoSecondPause_ = false;
  CallDept_.clear();
  CallLocation_.clear();
  Transcriptionist_ = false;
  User1_.clear();
  User1Date_.clear();
  Transform_.clear();
  SubjField_ = "A";
  MultiSubj_ = false;
  VerifySubj_ = false;
  Barcode_ = false;
  Trim_ = 0;
  TrimLen_ = 0;
  ChgSubj_ = false;
  PlayJob_ = true;
  WorktypeLocations_.clear();
  FirstRecording_ = true;
  JobStatus_.clear();
  PriorStatus_.clear();
  OptionCode_ = 0;
  SeveralOptions_ = false;
  HeardToEnd_ = false;
  SavedCursor_ = -1;
  SkipJobs_.clear();
  SpecificPartition_.clear();
  SpecificAuthor_.clear();
  SpecificSubject_.clear();
  SpecificWorktype_.clear();
  SpeedLevel_ = 0;
  VolumeLevel_ = 0;
  LevelsNoted_ = false;
  TranscriptionStart_ = std::tm{};
  // The board shows no caller between calls.
  Call_ = TCallTexts{};
  SetGlobals();
}

int TChannel::NormalModeOperation() {
  ChannelLog(LOG_NORMAL, "Enter NormalModeOperation AppPath:" + Base_.string());
  Mode_ = kModeDictate;
  int result = 0;
  ResetCallData();
  Priority_ = "2";
  FlushDigit();
  {
    std::lock_guard guard(Data_.Locks.ChannelLock);
    Data_.Shared.InCall[static_cast<size_t>(Channel_)] = 0;
  }
  SetStatus(824, "Idle");
  IncomingCall();

  TraceOn_ = FileExists(PathOf("TRACE"));
  ChannelLog(LOG_NORMAL, TraceOn_ ? "----------- TRACING ENABLED -----------"
                                  : "----------- TRACING OFF -----------");
  if (Terminated()) {
    ChannelLog(LOG_NORMAL, "Exit NormalModeOperation: TERMINATED-A");
    SetStatus(821, "Terminated");
    ChannelLog(LOG_NORMAL, "Exit NormalModeOperation: TERMINATED-B");
    return 0;
  }

  {
    std::lock_guard guard(Data_.Locks.ChannelLock);
    Data_.Shared.InCall[static_cast<size_t>(Channel_)] = 1;
    Data_.Shared.CallConnected[static_cast<size_t>(Channel_)] =
        std::chrono::duration_cast<std::chrono::seconds>(SystemClock::now().time_since_epoch())
            .count();
    ++Data_.Shared.CallsAnswered;
    if (Data_.Shared.ConfigText != LastConfigText_) {
      LastConfigText_ = Data_.Shared.ConfigText;
      Reload_ = true;
    }
    if (Data_.Shared.CommandTableText != LastCommandText_) {
      LastCommandText_ = Data_.Shared.CommandTableText;
      Reload_ = true;
    }
  }
  if (Reload_) {
    ChannelLog(LOG_NORMAL, "Loading Solmerad.XML");
    Config_->Site.GeneralSilence = Data_.SilenceTimeout("");
    if (!Config_->ParseConfigText(LastConfigText_)) {
      LogChannelError("Unable to load Solmerad.XML");
      SetStatus(908, "Invalid Solmerad.XML");
      return 0;
    }
    ChannelLog(LOG_NORMAL, "Loading FuncXref.XML");
    if (!UpdateCommandTable(LastCommandText_)) {
      LogChannelError("Unable to load Command Table");
      SetStatus(909, "Invalid FuncXref.XML");
      return 0;
    }
    Reload_ = false;
  }

  const bool noMatch = MatchVirtualPort();
  GetGlobals();
  if (!PortEnabled_) {
    ChannelLog(LOG_NORMAL, "Exit NormalModeOperation: Port NOT Enabled");
    SetStatus(825, "Disabled");
    return 0;
  }

  if (FileExists(PathOf("PORT.FLAG"))) {
    PortLogging_ = true;
    ChannelLog(LOG_NORMAL, "----------- PORT LOGGING ENABLED -----------");
  } else {
    ChannelLog(LOG_FLUSH, "----------- PORT LOGGING DISABLED -----------");
    PortLogging_ = false;
  }
  SetGlobals();

  if (FileExists(PathOf("DisableNewCalls"))) {
    SetStatus(822, "Answering Busy");
    PlayPrompt("BUSY");
    return 0;
  }
  if (noMatch) {
    SetStatus(831, "No Matching Virtual Port");
    PlayPrompt("Exit_No_Match");
    return 0;
  }
  SetInputGainNormal();

  const uint64_t freeMB = Data_.FreeSpaceQuery(CurrentPath_).value_or(0) / 1024 / 1024;
  const std::string space = "1000 MB Available " + std::to_string(freeMB) + " MB";
  if (freeMB < static_cast<uint64_t>(kRequiredDiskMB)) {
    LogChannelError("Out of Disk Space - Required:" + space);
    PlayPrompt("DISK_SPACE");
    return 0;
  }
  ChannelLog(LOG_NORMAL, "Disk Space OK - Required:" + space);

  CallStartTime_ = LongTimeText(LocalTime(SystemClock::now()));
  switch (Mode_) {
    case kModeDictate:
      result = DictateSession(true);
      break;
    case kModeTranscribe:
      result = TranscribeSession(true);
      break;
    case kModeListen: {
      int moreWhat = kNoSwitchTest;  // a listen-only call
      result = ListenSession(true, moreWhat);
      break;
    }
    default:
      result = Config_->GlobalAuthors ? DictateSession(false) : DictateOrTranscribeSession();
      break;
  }

  // How the call ended, for the administrator: 0 done, LINE_OFF the
  // caller hung up, 901 to 915 given up at a prompt.
  ChannelLog(LOG_NORMAL,
             "Call Result: " + std::to_string(result) + (result == LINE_OFF ? " (LINE_OFF)" : ""));
  if (TimedOut_ && !DictationHalted_) PlayPrompt("SILENCE_STOP");
  if (!Author_.ID.empty()) {
    std::lock_guard guard(Data_.Locks.ChannelLock);
    ++Data_.Shared.Board[static_cast<size_t>(Channel_)].Answered;
  }
  AuthorLog("---End Of Session---", true);
  ResetCallData();
  if (Terminated())
    SetStatus(821, "Terminated");
  else
    SetStatus(824, "Idle");
  ChannelLog(LOG_FLUSH, "Exit NormalModeOperation");
  return result;
}

}  // namespace sm
