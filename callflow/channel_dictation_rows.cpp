// The commands of the dictation session, one case each: what the command
// shows on the status board, what it does to the recording and the
// position, and which command follows (mostly the next key's).
#include <algorithm>

#include "callflow/channel.h"
#include "callflow/commands.h"

namespace sm {

namespace {

// The name a command writes to the channel log as it starts.
std::string CommandLogName(int command) {
  // Most commands log CommandName with "_ID" appended; the cases here log other names.
  switch (command) {
    case D_HANGUP:
      return "D_HANGUP";
    case D_BOOKMARK:
      return "D_BOOK_MARK_ID";
    case D_PAUSE:
      return "DIGIT_PAUSE";
    case D_STOP:
      return "DIGIT_STOP";
    case D_CUSTOM1:
      return "DIGIT_CUSTOM1";
    case D_CUSTOM2:
      return "DIGIT_CUSTOM2";
    case D_FAST_FWD2:
      return "D_FAST_FWD_ID2";
    case D_DTMF_JOB_INFO:
      return "D_DTMF_JOB_INFO";
    case D_RESUME_INCOMPLETE:
      return "D_START_INCOMPLETE_ID";
    case D_PLAY_WORKTYPE_SUBJECT:
      return "D_PLAY_WORKTYPE_SUBJECT_ID";
    case D_INTRO:
      return "D_INTRO_ID";
    default:
      return CommandName(command) + "_ID";
  }
}

bool IsDictationCommand(int command) {
  // These are the commands that DictationCommand has a case for; any other state, D_UNKNOWN
  // included, gets the UNKNOWN_DIGIT prompt.
  switch (command) {
    case D_START_NEW:
    case D_RESUME:
    case D_HANGUP:
    case D_PAUSE_REWIND_PLAYBACK:
    case D_FAST_FWD_PLAYBACK:
    case D_END_START_NEW:
    case D_GOTO_BEGINNING:
    case D_GOTO_END_RESUME:
    case D_PRIORITY:
    case D_AUTHOR_SUBJ_THEN_PAUSE:
    case D_MENU:
    case D_PAUSE:
    case D_FAST_FWD:
    case D_REWIND:
    case D_PLAY:
    case D_PLAY_OR_PAUSE:
    case D_GOTO_END:
    case D_JOB_INFO:
    case D_INTRO:
    case D_GOTO_END_PLAYBACK:
    case D_NEW_PATIENT_SAME_WORKTYPE:
    case D_SAME_PATIENT_SAME_WORKTYPE:
    case D_STOP:
    case D_LISTEN:
    case D_CUSTOM1:
    case D_CUSTOM2:
    case D_BOOKMARK:
    case D_CANCEL_JOB:
    case D_OVERWRITE:
    case D_INSERT:
    case D_MODE_OVERWRITE:
    case D_MODE_RESUME:
    case D_MODE_INSERT:
    case D_MODE_GOTO_END_RESUME:
    case D_RECORD:
    case D_FIRST_RECORDING:
    case D_ERASE_JOB:
    case D_PRIORITY_0:
    case D_FAST_FWD2:
    case D_REWIND2:
    case D_PRIORITY_2:
    case D_RECORD_OR_PAUSE:
    case D_LARGE_REWIND_PLAYBACK:
    case D_LARGE_FASTFWD_PLAYBACK:
    case D_REWIND3:
    case D_DTMF_JOB_INFO:
    case D_RESUME_OR_PAUSE:
    case D_INCOMPLETE:
    case D_RESUME_INCOMPLETE:
    case D_INCOMPLETE_EXTENDED:
    case D_PLAY_WORKTYPE_SUBJECT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Runs one step of the session: d.State is the command to carry out, and each case leaves in
// d.State the command that follows, or sets d.Done.
void TChannel::DictationCommand(TDictation& d) {
  const int command = d.State;
  if (!IsDictationCommand(command)) {
    ChannelLog(LOG_NORMAL, "TAKE DICTATION - UNKNOWN:" + std::to_string(command));
    SetStatus(817, "Unknown Digit");
    PlayPromptWaitCommand("UNKNOWN_DIGIT", d.State);
    return;
  }
  // D_RECORD only names another command: its line never reaches the file.
  ChannelLog(command == D_RECORD ? LOG_OFF : LOG_NORMAL, CommandLogName(command));

  // Step sizes are counted in bytes of recording, seconds times kRecordingBytesPerSecond, so they
  // compare with positions and RecordingSize().
  const int64_t rewind = RewindSeconds_ * kRecordingBytesPerSecond;
  const int64_t fastFwd = FastFwdSeconds_ * kRecordingBytesPerSecond;
  // A position of -1 stands for the end of the recording, wherever the end is by then.
  int64_t& pos = d.Position;
  auto play = [&] { PlayFile3(pos, pos, d.State); };
  auto waitAfter = [&](const char* prompt) { PlayPromptWaitCommand(prompt, d.State); };
  auto status = [&](const char* text) { SetStatus(817, text); };
  // Back from the position (the end when -1) by a step, not below 0.
  auto back = [&](int64_t step) {
    // For example, from -1 with a size of 10000 and a step of 4000, the position becomes 6000;
    // with a step of 12000 it becomes 0.
    if (pos == -1) pos = RecordingSize();
    pos = std::max<int64_t>(0, pos - step);
  };
  // On from the position by a step; past the end means at the end.
  auto forward = [&](int64_t step) {
    // From -1 the position stays at the end; for example 9000 plus 4000 with a size of 10000
    // becomes -1.
    if (pos >= 0) pos += step;
    if (pos > RecordingSize()) pos = -1;
  };
  // Recording by op: the first one starts the job; later ones from pos.
  auto record = [&](TRecordOperation op, bool dictatingStatus) {
    // Returns false only when the first recording could not get a job number.
    if (Fresh_) return StartRecording(d, op);
    if (dictatingStatus) status("Dictating");
    (this->*op)(d.State, pos, UseDigitMask_, DigitMask_, false);
    return true;
  };
  // The pause echo after a recording that one of the toggle keys stopped;
  // resumeEcho names the echo of D_RESUME_OR_PAUSE (null: none).
  auto echoAfter = [&](bool recordToggle, const char* resumeEcho) {
    if (recordToggle && d.State == D_RECORD_OR_PAUSE)
      PauseEcho(d, "RECORD_OR_PAUSE");
    else if (resumeEcho != nullptr && d.State == D_RESUME_OR_PAUSE)
      PauseEcho(d, resumeEcho);
  };
  auto modeChange = [&](const char* id, int mode, const char* prompt) {
    AuthorLog(id);
    RecordMode_ = mode;
    waitAfter(prompt);
  };
  auto endUnlessFresh = [&](int moreWhat) {
    status("Start New");
    if (!NotYetRecorded(d)) EndJob(d, "Start New", false, moreWhat);
  };
  // The subject may change without a recording only where the worktype
  // allows it.
  auto endChangingSubject = [&](bool unfinished) {
    status("Start New");
    // Unrecorded, the job may end here only when ChgSubj_ allows it; otherwise the refusal prompt
    // picks the next command.
    if (Fresh_ && !ChgSubj_) {
      NotYetRecorded(d);
      return;
    }
    if (Fresh_) AuthorLog("Change Subject - Record Never Pressed");
    // Only the first job left incomplete through D_INCOMPLETE_EXTENDED is kept in
    // FirstIncompleteJob_.
    if (command == D_INCOMPLETE_EXTENDED && FirstIncompleteJob_ < 1 && JobNumber_ >= 1) {
      FirstIncompleteJob_ = JobNumber_;
      AuthorLog("FirstIncompleteJob:" + std::to_string(FirstIncompleteJob_));
    }
    EndJob(d, "Start New", unfinished, NEW_PATIENT_NEW_WORKTYPE);
  };

  switch (command) {
    case D_START_NEW: {
      status("Start New");
      if (!Fresh_) {
        EndJob(d, "Start New", false, NEW_PATIENT_NEW_WORKTYPE);
        break;
      }
      SetGlobals();
      status("Dictation");
      DictationStartMs_ = Now();
      int term = 0;
      if (PlayPromptFile("RECORD_PROMPT", term) == LINE_OFF) {
        d.State = D_HANGUP;
      } else if (term == DIGIT_STOP) {
        int key = NO_DIGIT;
        GetDigit(key, false);
        GetNextDigit(CmdInd_, key, d.State);
      } else if (StartRecording(d, &TChannel::RecordVoice)) {
        // After the first recording the position is the end, so later commands measure from there.
        pos = -1;
        echoAfter(true, "RESUME_OR_PAUSE");
      }
      break;
    }
    case D_RESUME:
      record(&TChannel::RecordVoice, true);
      // Recording goes on at the end, so the position is set to -1 afterwards.
      pos = -1;
      break;
    case D_HANGUP: {
      status("Hangup");
      // A hangup before any recording plays NEVER_RECORD_KEY, and that prompt's result becomes the
      // session's result.
      const int result = Fresh_ ? PlayPrompt("NEVER_RECORD_KEY") : 0;
      EndDictation(true, false);
      d.More = false;
      d.Result = result;
      d.Done = true;
      break;
    }
    case D_PAUSE_REWIND_PLAYBACK:
    case D_LARGE_REWIND_PLAYBACK:
      status(command == D_PAUSE_REWIND_PLAYBACK ? "Rewind Playback" : "Large Rewind Playback");
      if (RefuseFresh(d)) break;
      // The large steps are four times the normal rewind or fast forward.
      back(command == D_PAUSE_REWIND_PLAYBACK ? rewind : 4 * rewind);
      play();
      break;
    case D_FAST_FWD_PLAYBACK:
    case D_LARGE_FASTFWD_PLAYBACK:
      status(command == D_FAST_FWD_PLAYBACK ? "Fast Fwd Playback" : "Large FastFwd Playback");
      if (RefuseFresh(d)) break;
      forward(command == D_FAST_FWD_PLAYBACK ? fastFwd : 4 * fastFwd);
      play();
      break;
    case D_END_START_NEW:
    case D_INCOMPLETE:
    case D_INCOMPLETE_EXTENDED:
      // D_INCOMPLETE and D_INCOMPLETE_EXTENDED file the job as unfinished; D_END_START_NEW files
      // it as finished.
      endChangingSubject(command != D_END_START_NEW);
      break;
    case D_GOTO_BEGINNING:
      status("Goto Beginning");
      if (RefuseFresh(d)) break;
      pos = 0;
      play();
      break;
    case D_GOTO_END_RESUME:
    case D_RECORD_OR_PAUSE:
      status("Dictating");
      // Once something is recorded, recording goes on at the end; a fresh job starts at 0 in
      // StartRecording.
      if (!Fresh_) pos = -1;
      if (record(&TChannel::RecordVoice, false)) {
        pos = -1;
        // Only D_GOTO_END_RESUME echoes through the RESUME_OR_PAUSE toggle; both commands echo
        // through the record toggle.
        echoAfter(true, command == D_GOTO_END_RESUME ? "RESUME_OR_PAUSE" : nullptr);
      }
      break;
    case D_RESUME_OR_PAUSE:
      status("Dictating");
      if (record(&TChannel::RecordVoice, false)) {
        pos = -1;
        echoAfter(false, "RESUME_OR_PAUSE_ID");
      }
      break;
    case D_PRIORITY:
      status("Change Priority");
      // The priority is kept as text and changes only the job's setting before the prompt waits
      // for the next key.
      Priority_ = "1";
      waitAfter("CHANGE_PRIORITY");
      break;
    case D_PRIORITY_0:
      status("Change Priority to 0");
      Priority_ = "0";
      waitAfter("CHANGE_PRIORITY_0");
      break;
    case D_PRIORITY_2:
      status("Change Priority to 2");
      Priority_ = "2";
      waitAfter("CHANGE_PRIORITY_2");
      break;
    case D_AUTHOR_SUBJ_THEN_PAUSE:
      status("Play Author Subject");
      PlayAuthorSubject(d.State);
      break;
    case D_MENU:
      status("Menu");
      waitAfter("DICTATE_MENU");
      break;
    case D_PAUSE:
      status("Pause");
      PauseFor("PAUSED", d.State);
      break;
    case D_STOP:
      status("Stop");
      PauseFor("PAUSED", d.State);
      // After a stop, a play-or-pause key counts as a pause rather than a playback.
      if (d.State == D_PLAY_OR_PAUSE) d.State = D_PAUSE;
      break;
    case D_CUSTOM1:
      status("CUSTOM1");
      PauseFor("CUSTOM1", d.State);
      break;
    case D_CUSTOM2:
      status("CUSTOM2");
      waitAfter("CUSTOM2");
      break;
    case D_FAST_FWD:
      status("Fast Forward");
      if (!RefuseFresh(d)) DoFastFwd(pos, d.State);
      break;
    case D_FAST_FWD2:
      status("Fast Forward");
      if (!RefuseFresh(d)) DoFastFwd2(pos, d.State);
      break;
    case D_REWIND:
      status("Rewind");
      if (!RefuseFresh(d)) DoRewind(pos, d.State);
      break;
    case D_REWIND2:
      status("Rewind2");
      if (!RefuseFresh(d)) DoRewind2(pos, d.State);
      break;
    case D_REWIND3:
      status("Rewind3");
      if (!RefuseFresh(d)) DoRewind3(pos, d.State);
      break;
    case D_PLAY:
    case D_PLAY_OR_PAUSE:
      status("Playback");
      if (RefuseFresh(d)) break;
      // From the end, the last moments; from inside, a little before the
      // point where playing or recording stopped.
      if (pos == -1)
        pos = RecordingSize();
      else
        pos = std::max<int64_t>(0, pos - 1000);
      play();
      break;
    case D_GOTO_END:
      status("Goto End");
      if (RefuseFresh(d)) break;
      pos = -1;
      waitAfter("ENDWAIT");
      break;
    case D_GOTO_END_PLAYBACK:
      status("Goto End Playback");
      if (RefuseFresh(d)) break;
      // Playback starts one rewind step before the end.
      pos = -1;
      back(rewind);
      play();
      break;
    case D_JOB_INFO:
      AuthorLog("D_JOB_INFO_ID");
      if (!NotYetRecorded(d)) PlayJobID(d.State);
      break;
    case D_INTRO:
      waitAfter("INTROWAIT");
      break;
    case D_NEW_PATIENT_SAME_WORKTYPE:
      endUnlessFresh(NEW_PATIENT_SAME_WORKTYPE);
      break;
    case D_SAME_PATIENT_SAME_WORKTYPE:
      endUnlessFresh(SAME_PATIENT_SAME_WORKTYPE);
      break;
    case D_LISTEN:
      status("Listen");
      if (Fresh_) AuthorLog("Change to Listen - Record Never Pressed");
      EndJob(d, "Listen", false, MORE_LISTEN);
      break;
    case D_BOOKMARK: {
      // Only the two latest positions are kept, the newer in Bookmark1_; BookmarkCount_ counts
      // every bookmark, and CancelJob checks that count.
      Bookmark2_ = Bookmark1_;
      Bookmark1_ = pos;
      ++BookmarkCount_;
      AuthorLog("BookMark1 " + std::to_string(Bookmark1_));
      AuthorLog("BookMark2 " + std::to_string(Bookmark2_));
      int key = NO_DIGIT;
      GetDigit(key, true);
      GetNextDigit(CmdInd_, key, d.State);
      break;
    }
    case D_CANCEL_JOB:
      status("Cancel Job");
      AuthorLog("CANCEL Job");
      CancelJob(d);
      break;
    case D_ERASE_JOB:
      status("Erase Job");
      AuthorLog("ERASE Job");
      // Erasing a job goes through the same checks and ending as cancelling it.
      CancelJob(d);
      break;
    case D_OVERWRITE:
      record(&TChannel::OverwriteFile, true);
      break;
    case D_INSERT:
      record(&TChannel::InsertFile, true);
      break;
    case D_MODE_OVERWRITE:
      // A mode command only changes what D_RECORD will run; nothing is recorded until then.
      modeChange("D_MODE_OVERWRITE_ID", D_OVERWRITE, "MODE_OVERWRITE");
      break;
    case D_MODE_RESUME:
      modeChange("D_MODE_RESUME_ID", D_RESUME, "MODE_RESUME");
      break;
    case D_MODE_INSERT:
      modeChange("D_MODE_INSERT_ID", D_INSERT, "MODE_INSERT");
      break;
    case D_MODE_GOTO_END_RESUME:
      modeChange("D_MODE_GOTO_END_RESUME_ID", D_GOTO_END_RESUME, "MODE_GOTO_END_RESUME");
      break;
    case D_RECORD:
      // D_RECORD becomes the record mode; a mode of D_RECORD itself gives D_UNKNOWN, which the
      // next pass answers with UNKNOWN_DIGIT.
      d.State = RecordMode_ == D_RECORD ? D_UNKNOWN : RecordMode_;
      break;
    case D_FIRST_RECORDING:
      AuthorLog("FIRST_RECORDING");
      // FirstRecording_ is cleared after one use, so only its first pass records and later passes
      // pause.
      d.State = FirstRecording_ ? D_GOTO_END_RESUME : D_PAUSE;
      FirstRecording_ = false;
      break;
    case D_DTMF_JOB_INFO:
      // The fields are sent in the order job, author, subject, worktype and size, each followed by
      // a letter A to D and the last by '#'; for example job 42 with worktype 3 starts "42A" and
      // has "C3D" before the size.
      SendString(std::to_string(JobNumber_) + "A" + Author_.ID + "B" + Subject_ + "C" +
                 std::to_string(Worktype_) + "D" + std::to_string(RecordingSize()) + "#");
      d.State = D_STOP;
      break;
    case D_RESUME_INCOMPLETE:
      status("Start Incomplete");
      PlayPromptOrBegin("INCOMPLETE_PROMPT", d.State);
      break;
    case D_PLAY_WORKTYPE_SUBJECT:
      PlayWorktypeSubject(d.State);
      break;
    default:
      break;
  }
}

}  // namespace sm
