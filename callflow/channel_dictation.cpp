// The dictation session of one job: a state machine whose state is the
// command being carried out (the commands themselves are in
// channel_dictation_rows.cpp), and the steps several commands share.
#include <cstdio>
#include <functional>

#include "callflow/channel.h"
#include "callflow/commands.h"

namespace sm {

int TChannel::WrapTakeDictation(bool& more, int& moreWhat, bool incomplete) {
  ChannelLog(LOG_NORMAL, "Enter TakeDictation");
  SetStatus(817, "Dictation");
  // The exit lines run on every way out, including the rethrow, so they are kept in one lambda.
  auto exitLogs = [&] {
    if (more)
      ChannelLog(LOG_FLUSH, "Exit TakeDictation:More = TRUE What = " + std::to_string(moreWhat));
    else
      ChannelLog(LOG_FLUSH, "Exit TakeDictation:More = FALSE");
    AuthorLog("Exit TakeDictation", true);
  };
  // Whatever ended the dictation, what was recorded is filed.
  auto fileWhatExists = [&](const std::function<void(const std::string&)>& log) {
    // More is cleared first, so the exit line after a failure reports FALSE.
    more = false;
    try {
      // A failure while filing is only logged, so the first exception still decides what happens
      // next.
      EndDictation(true, false);
    } catch (const std::exception& e) {
      log(std::string("WrapTakeDictation:") + e.what());
    }
  };
  int result = 0;
  try {
    result = TakeDictation(more, moreWhat, incomplete);
  } catch (const ETrout& e) {
    // A reset of the channel (a service stop, a bounce file) is no error and
    // ends the call: the driver hangs up once it sees the reset.
    auto note = [this](const std::string& text) { ChannelLog(LOG_FLUSH, text); };
    note(std::string("WrapTakeDictation:") + e.what());
    fileWhatExists(note);
    exitLogs();
    // The exit lines are written before the rethrow, because the common ending below is then
    // skipped.
    throw;
  } catch (const std::exception& e) {
    auto error = [this](const std::string& text) { LogChannelError(text); };
    error(std::string("WrapTakeDictation:") + e.what());
    fileWhatExists(error);
    SaveChannelLog();
    // Any other failure ends the call as a lost line, after the channel log is saved.
    result = LINE_OFF;
  }
  exitLogs();
  return result;
}

// Per-job state is reset, the first command is chosen, a job left incomplete is loaded when there
// is one, and then DictationCommand runs one command per pass until d.Done.
int TChannel::TakeDictation(bool& more, int& moreWhat, bool incomplete) {
  AuthorLog("TakeDictation: WorkType:" + std::to_string(Worktype_));
  AuthorLog("TakeDictation");
  JobNumber_ = -1;
  UseDigitMask_ = Author_.HasDigitMask;
  DigitMask_ = Author_.DigitMask;
  if (UseDigitMask_) {
    char mask[8];
    // Only the low 16 bits are shown as four hex digits; for example 0x1234 gives "$1234", and the
    // 8 bytes hold '$', four digits and the terminator.
    std::snprintf(mask, sizeof mask, "$%.4X", static_cast<unsigned>(DigitMask_ & 0xFFFF));
    AuthorLog(std::string("Using DigitMask: ") + mask);
  } else {
    AuthorLog("No DigitMask");
  }
  Bookmark1_ = Bookmark2_ = -1;
  BookmarkCount_ = 0;
  Cancelled_ = false;
  Fresh_ = true;
  RecordFailed_ = false;
  Task_.RecordFailed.store(false);
  // For example, channel 3 records into "c3.mlw".
  RecordingName_ = "c" + std::to_string(Channel_) + ".mlw";

  TDictation d;
  const TCommandTable& table = Commands_.Table(CmdInd_);
  if (incomplete) {
    AuthorLog("Incomplete: TRUE");
    d.State = D_PLAY_WORKTYPE_SUBJECT;
    JobNumber_ = LastIncompleteJob_;
  } else {
    AuthorLog("Incomplete: FALSE");
    // A table without a start command begins with D_START_NEW.
    d.State = table.StartCommand == D_UNKNOWN ? D_START_NEW : table.StartCommand;
    CheckIncompleteStart(d.State);
  }
  ResumedJob_ = 0;
  // A job number of 1 or more means a job to resume, which must be loaded before anything is
  // recorded into it.
  if (JobNumber_ >= 1) {
    if (!LoadIncompleteJob()) {
      // Nothing of this job is the channel's: no number to file under.
      JobNumber_ = -1;
      more = false;
      return 0;
    }
    ResumedJob_ = JobNumber_;
    Fresh_ = false;
  }
  // The command that D_RECORD stands for is the table's, with D_GOTO_END_RESUME when the table
  // names none.
  RecordMode_ = table.RecordModeCommand == D_UNKNOWN ? D_GOTO_END_RESUME : table.RecordModeCommand;
  SetGlobals();
  SetStatus(817, "Dictation");

  while (!d.Done) DictationCommand(d);
  more = d.More;
  moreWhat = d.MoreWhat;
  return d.Result;
}

// Returns true, having played the prompt and taken the next command, while nothing has been
// recorded yet.
bool TChannel::RefuseFresh(TDictation& d) {
  if (!Fresh_) return false;
  PlayPromptWaitCommand("INTROWAIT", d.State);
  return true;
}

bool TChannel::NotYetRecorded(TDictation& d) {
  if (!Fresh_) return false;
  PlayPromptWaitCommand("INV_OP_RECORD_NEVER", d.State);
  return true;
}

// The job number is assigned before the first recording. Without one (-1) the call hangs up, and
// otherwise op records from position 0, with true marking the first recording.
bool TChannel::StartRecording(TDictation& d, TRecordOperation op) {
  WrapAssignJobNumber();
  if (JobNumber_ == -1) {
    int term = 0;
    PlayPromptFile("JOB_NO_ERROR", term);
    d.State = D_HANGUP;
    return false;
  }
  ChannelLog(LOG_NORMAL, "Virgin File");
  SetGlobals();
  SetStatus(817, "Dictation");
  DictationStartMs_ = Now();
  d.Position = 0;
  (this->*op)(d.State, d.Position, UseDigitMask_, DigitMask_, true);
  // Fresh_ is cleared here, so later record steps record from the current position instead of
  // starting a job.
  Fresh_ = false;
  return true;
}

// Files the recording as a finished or unfinished job, then stops the loop and asks the caller for
// more of the kind in moreWhat.
void TChannel::EndJob(TDictation& d, const std::string& status, bool unfinished, int moreWhat) {
  SetStatus(817, status);
  EndDictation(false, unfinished);
  d.More = true;
  d.MoreWhat = moreWhat;
  d.Result = 0;
  d.Done = true;
}

void TChannel::PauseEcho(TDictation& d, const std::string& echo) {
  int key = NO_DIGIT;
  GetImmediateDigit(key);
  // No key waiting means the recording stopped for its own reason, so the session pauses.
  if (key == NO_DIGIT) {
    d.State = D_PAUSE;
    return;
  }
  // The state is still the toggle command that stopped the recording, so it is compared with the
  // translation of the key that follows.
  const int toggle = d.State;
  GetNextDigit(CmdInd_, key, d.State);
  if (d.State == toggle) {
    // The toggle key arrived twice for one press: it stays a pause.
    ChannelLog(LOG_EVENT, echo + " - ECHO JobID:" + std::to_string(JobNumber_));
    d.State = D_PAUSE;
  }
}

void TChannel::CancelJob(TDictation& d) {
  // At least two bookmarks must have been set before the job can be cancelled.
  if (BookmarkCount_ < 2) {
    PlayPromptWaitCommand("UNABLE_TO_CANCEL", d.State);
    return;
  }
  int command = D_PAUSE;
  if (!VerifyCommand("CANCEL_JOB", command)) {
    d.State = command;
    return;
  }
  // The recording is cut to zero bytes only when a job number exists and something was recorded.
  if (JobNumber_ != -1 && !Fresh_) {
    ChannelLog(LOG_NORMAL, "Erasing File: JobFileName");
    AuthorLog("Erasing File: JobFileName");
    TrimFileData(PathOf(RecordingRelative()), 0);
  }
  Cancelled_ = true;
  EndDictation(false, false);
  d.More = true;
  d.MoreWhat = NEW_PATIENT_NEW_WORKTYPE;
  d.Result = 0;
  d.Done = true;
}

// With PromptUser_ the prompt loop picks the next command; otherwise one key is read and
// translated.
void TChannel::PauseFor(const std::string& prompt, int& command) {
  if (PromptUser_) {
    WaitingLoop(prompt, command);
    return;
  }
  int key = NO_DIGIT;
  GetDigit(key, true);
  GetNextDigit(CmdInd_, key, command);
}

}  // namespace sm
