// The transcription session of a call: the transcriptionist identifies
// himself, then works through jobs one at a time: the way the next job is
// found (the menu, or his single option), the job taken, loaded, played
// and decided, and on to the next.
#include "callflow/channel.h"
#include "service/data_module.h"
#include "util/date_time.h"

namespace sm {

namespace {

constexpr int kMaxRefusals = 4;

}  // namespace

std::string TChannel::TranscribeTableName() {
  return ChooseTableName(
      CT_TRANSCRIBE_MODE,
      {{AuthorCmdName_, "Using Author CommandTable:", "Using Author CommandTable:"},
       {PortTransCmdName_,
        "Using Port Transcribe CommandTable:", "Using Port Transcribe CommandTable:"}},
      {DefaultTranscribeCmdName_,
       "Using Default Transcribe CommandTable:", "Using Default Transcribe CommandTable:"});
}

int TChannel::TranscribeSession(bool firstEntry) {
  try {
    return TranscribeJobs(firstEntry);
  } catch (...) {
    // A reset of the channel or a failure anywhere between the take and
    // the decision: the job is not left in progress for nobody.
    try {
      LeaveHeldJob();
    } catch (const std::exception& e) {
      LogChannelError(std::string("TranscribeSession:") + e.what());
    }
    throw;
  }
}

int TChannel::TranscribeJobs(bool firstEntry) {
  ChannelLog(LOG_NORMAL, "TRANSCRIBE MODE");
  Mode_ = kModeTranscribe;
  RecordingName_ = "c" + std::to_string(Channel_) + ".mlw";
  int result = 0;
  if (firstEntry) {
    result = AuthorPrompt(TransLen_, TranID_, true, 0);
    if (result == 0) {
      if (Partition_ > 0)
        GetPartition(Partition_);
      else if (Partition_ == kUnknownPartition)
        result = WrapPartitionPrompt(false);
    }
    if (result == 0) {
      SetGlobals();
      if (Worktype_ == kUnknownWorktype) {
        int moreWhat = kNoSwitchTest;
        result = WrapWorkTypePrompt(moreWhat);
      }
    }
  }

  ChannelLog(LOG_NORMAL, "TranID:" + TranID_);
  bool loop = true;
  SeveralOptions_ = Author_.OptionFlag;
  OptionCode_ = Author_.OptionCode;
  const int callWorktype = Worktype_;
  const int callPartition = Partition_;
  ChannelLog(LOG_NORMAL, "DTMF Sensitivity:" + Author_.DTMFSen);
  SetInputGain();
  const std::string tableName = TranscribeTableName();
  bool firstTime = true;
  int refusals = 0;

  while (loop && result == 0 && !Terminated()) {
    JobStatus_.clear();
    PriorStatus_.clear();
    JobNumber_ = 0;
    Worktype_ = callWorktype;
    Partition_ = callPartition;
    TranscriptionStart_ = LocalTime(SystemClock::now());

    if (SeveralOptions_) {
      ChannelLog(LOG_NORMAL, "AskJobMode");
      TableName_ = tableName;
      if (!SelectCommandTable(CT_TRANSCRIBE_MODE)) {
        LogChannelError("No Transcribe Mode Command Table:" + tableName);
        return 0;
      }
      result = WrapAskTranscribeModePrompt();
      ChannelLog(LOG_NORMAL, "WrapAskTranscribeModePrompt.Status:" + std::to_string(result));
      // The caller hung up or gave up at the menu: the call's result says
      // so, as at every other prompt.
      if (result != 0) return result;
    }
    TableName_ = tableName;
    if (!SelectCommandTable(CT_TRANSCRIBE)) {
      LogChannelError("No Transcribe Command Table:" + tableName);
      return 0;
    }

    bool unsignedJob = false;
    if (firstTime && OptionCode_ != T_LISTEN) {
      const int job = SelectUnsignedJob(TranID_, Job_);
      if (job > 0) {
        unsignedJob = true;
        JobNumber_ = job;
        JobStatus_ = "I";
        PriorStatus_ = "U";
        Subject_ = Job_.SubjID;
      }
      ChannelLog(LOG_NORMAL, std::string("FirstTime.UnSignedJob:") + (unsignedJob ? "Y" : "N"));
    }
    firstTime = false;

    if (unsignedJob) {
      result = PlayPrompt("UNSIGNED_JOB");
      if (result == LINE_OFF && SetJobStatus("U"))
        LogChannelWarning("Transcriptionist:" + TranID_ + " Job #" + std::to_string(JobNumber_) +
                          " NOT Signed");
    } else {
      TranscribeModeMenu(result, refusals, SeveralOptions_);
    }
    if (result != 0) return result;

    if (JobNumber_ < 1) {
      if (refusals == 0) {
        if (JobNumber_ != 0) {
          PlayPrompt("GET_JOB_ERROR");
          PlayPrompt("GOODBYE");
          return 0;
        }
        result = PlayPrompt("NO_JOBS");
        if (!SeveralOptions_) {
          PlayPrompt("GOODBYE");
          return result;
        }
      } else if (refusals > kMaxRefusals) {
        PlayPrompt("GOODBYE");
        return 0;
      }
      continue;
    }

    const std::string job = std::to_string(JobNumber_);
    if (OptionCode_ == T_LISTEN) {
      ChannelLog(LOG_NORMAL, "Listening to Job #" + job);
      JobComment("TranID: " + TranID_ + ": Listening to Job");
    } else {
      ChannelLog(LOG_NORMAL, "Transcribing Job #" + job);
    }
    refusals = 0;

    if (!LoadJob(job)) {
      // A job taken for this caller that cannot be played goes back at
      // once to what it was, or it would wait as "I" until the in-progress
      // check returns it.
      if (JobStatus_ == "I" && !PriorStatus_.empty()) {
        LogChannelError("Job #" + job + " could not be loaded from J" + job +
                        ".wav: given back as " + PriorStatus_);
        Data_.GiveBackJob(JobNumber_, TranID_, PriorStatus_,
                          "TranID: " + TranID_ + ": Could not load J" + job +
                              ".wav, given back as " + PriorStatus_);
        JobStatus_ = PriorStatus_;
      }
      loop = false;
      continue;
    }
    TransHeader();
    result = WrapReadDictation(loop, SeveralOptions_);

    if (OptionCode_ == T_LISTEN) {
      ChannelLog(LOG_NORMAL, "Done Listening to Job #" + job);
      continue;
    }
    if (JobStatus_ == "T") {
      ChannelLog(LOG_NORMAL, "Completed Transcribing Job #" + job);
    } else if (JobStatus_ == "S") {
      ChannelLog(LOG_NORMAL, "Saved  Job #" + job);
    } else if (JobStatus_ == "W") {
      ChannelLog(LOG_NORMAL, "Skipping Job #" + job);
    } else if (JobStatus_ == "I") {
      LeaveHeldJob();
    } else if (JobStatus_ == kTakenElsewhere) {
      ChannelLog(LOG_NORMAL, "Job #" + job + " was taken elsewhere");
    } else {
      LogChannelError("Unexpected status Transcribing Job #" + job + "[" + JobStatus_ + "]");
    }
  }
  PlayPrompt("GOODBYE");
  return result;
}

}  // namespace sm
