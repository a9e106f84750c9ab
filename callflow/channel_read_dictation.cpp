// Playback of a stored job for its transcriptionist (or a listener): a
// state machine whose state is the command being carried out. The job is
// signed, saved or skipped from here; after such a decision every play and
// move answers that the job is done until the caller goes on.
#include <algorithm>

#include "callflow/channel.h"

namespace sm {

namespace {

constexpr int kNoState = 0;
constexpr int kMaxSpeed = 4;
constexpr int kMinSpeed = -8;
constexpr int kMaxVolume = 3;
constexpr int kMinVolume = -3;
// The skipped jobs of a call are kept out of its selections; past this
// many characters of their " and (job <> N)" form the list starts afresh.
constexpr size_t kMaxSkipText = 125;

size_t SkipTextLength(const std::vector<int>& jobs) {
  size_t length = 0;
  for (const int job : jobs)
    length += std::string(" and (job <> )").size() + std::to_string(job).size();
  return length;
}

// The speed and volume keys: the level each moves, by how much (0 resets
// it) and within which bounds.
struct TLevelKey {
  int Command;
  const char* Log;
  const char* Status;
  bool Volume;
  int Step, Min, Max;
};
const TLevelKey kLevelKeys[] = {
    {D_SPEED_UP, "D_SPEED_UP_ID", "Speed Up", false, 1, kMinSpeed, kMaxSpeed},
    {D_SPEED_DOWN, "D_SPEED_DOWN_ID", "Speed Down", false, -1, kMinSpeed, kMaxSpeed},
    {D_SPEED_NORMAL, "D_SPEED_NORMAL_ID", "Speed Normal", false, 0, kMinSpeed, kMaxSpeed},
    {D_VOLUME_UP, "D_VOLUME_UP_ID", "Volume Up", true, 1, kMinVolume, kMaxVolume},
    {D_VOLUME_DOWN, "D_VOLUME_DOWN_ID", "Volume Down", true, -1, kMinVolume, kMaxVolume},
    {D_VOLUME_NORMAL, "D_VOLUME_NORMAL_ID", "Volume Normal", true, 0, kMinVolume, kMaxVolume},
};
const TLevelKey& LevelKey(int command) {
  for (const TLevelKey& key : kLevelKeys)
    if (key.Command == command) return key;
  return kLevelKeys[0];
}

}  // namespace

bool TChannel::KeepsLastState(int command) {
  switch (command) {
    case D_PLAY:
    case D_GOTO_BEGINNING:
    case D_SPEED_UP:
    case D_SPEED_DOWN:
    case D_SPEED_NORMAL:
    case D_VOLUME_UP:
    case D_VOLUME_DOWN:
    case D_VOLUME_NORMAL:
      return true;
    default:
      return false;
  }
}

bool TChannel::ChangeLevel(int command, int statusCode) {
  bool known = false;
  for (const TLevelKey& key : kLevelKeys) known = known || key.Command == command;
  if (!known) return false;
  const TLevelKey& key = LevelKey(command);
  ChannelLog(LOG_NORMAL, key.Log);
  SetStatus(statusCode, key.Status);
  int& level = key.Volume ? VolumeLevel_ : SpeedLevel_;
  level = key.Step == 0 ? 0 : std::clamp(level + key.Step, key.Min, key.Max);
  if (key.Volume) ChannelLog(LOG_NORMAL, "Volume Set to:" + std::to_string(level));
  // Playback runs at one speed and volume: the keys are taken and their
  // levels kept, and the log says once per call that they change nothing.
  if (!LevelsNoted_) {
    LevelsNoted_ = true;
    ChannelLog(LOG_NORMAL, "Speed and volume levels are kept but not applied to playback");
  }
  return true;
}

void TChannel::ResumePlayback(TPlayback& p, bool noPause) {
  if (p.Last == D_PLAY) {
    p.State = D_PLAY;
    if (p.Position > 0)
      p.Position = std::max<int64_t>(0, p.Position - RetreatSeconds_ * kRecordingBytesPerSecond);
    return;
  }
  p.Last = kNoState;
  int key = NO_DIGIT;
  GetDigit(key, noPause);
  GetNextDigit(CmdInd_, key, p.State);
}

bool TChannel::RunPlaybackCommand(TPlayback& p, int statusCode, const char* playStatus,
                                  const std::function<bool()>& done) {
  const int command = p.State;
  auto status = [&](const char* text) { SetStatus(statusCode, text); };
  switch (command) {
    case D_PAUSE: {
      ChannelLog(LOG_NORMAL, "DIGIT_PAUSE");
      status("Pause");
      int key = NO_DIGIT;
      GetDigit(key, true);
      GetNextDigit(CmdInd_, key, p.State);
      if (p.Position >= 1)
        p.Position = std::max<int64_t>(0, p.Position - RetreatSeconds_ * kRecordingBytesPerSecond);
      return true;
    }
    case D_FAST_FWD:
    case D_FAST_FWD2:
      ChannelLog(LOG_NORMAL, command == D_FAST_FWD ? "D_FAST_FWD_ID" : "D_FAST_FWD2_ID");
      status(command == D_FAST_FWD ? "Fast Forward" : "Fast Forward2");
      if (done()) return true;
      if (command == D_FAST_FWD)
        DoFastFwd(p.Position, p.State);
      else
        DoFastFwd2(p.Position, p.State);
      return true;
    case D_REWIND:
    case D_REWIND2:
      ChannelLog(LOG_NORMAL, command == D_REWIND ? "D_REWIND_ID" : "D_REWIND2_ID");
      status(command == D_REWIND ? "Rewind" : "Rewind2");
      if (done()) return true;
      if (command == D_REWIND)
        DoRewind(p.Position, p.State);
      else
        DoRewind2(p.Position, p.State);
      return true;
    case D_PLAY: {
      ChannelLog(LOG_NORMAL, "D_PLAY_ID");
      status(playStatus);
      p.Last = D_PLAY;
      if (done()) return true;
      // Only a play that ran into the end counts as heard: one that
      // starts there (after going to the end) plays nothing.
      const int64_t from = p.Position;
      PlayFile(from, p.Position, p.State);
      if (from != -1 && (p.Position == -1 || p.Position >= RecordingSize())) HeardToEnd_ = true;
      return true;
    }
    case D_GOTO_END:
      ChannelLog(LOG_NORMAL, "D_GOTO_END_ID");
      status("Goto End");
      p.Position = -1;
      if (done()) return true;
      PlayFile(p.Position, p.Position, p.State);
      return true;
    case D_JOB_INFO:
      ChannelLog(LOG_NORMAL, "D_JOB_INFO_ID");
      status("Job Info");
      if (!JobInfo(p.State)) {
        ChannelLog(LOG_NORMAL, "ReadBackJobSubject");
        PlayJobInfo(p.State);
      }
      return true;
    default:
      if (!ChangeLevel(command, statusCode)) return false;
      ResumePlayback(p, command == D_VOLUME_UP);
      return true;
  }
}

int TChannel::WrapReadDictation(bool& more, bool& severalOptions) {
  ChannelLog(LOG_NORMAL, "Enter ReadDictation");
  SetStatus(819, "Read Dictation");
  int result = 0;
  try {
    result = ReadDictation(more, severalOptions);
  } catch (const ETrout& e) {
    // A reset of the channel ends the call: a job still undecided is left
    // unfinished for this transcriptionist, not in progress.
    ChannelLog(LOG_FLUSH, std::string("WrapReadDictation:") + e.what());
    LeaveHeldJob();
    throw;
  } catch (const std::exception& e) {
    LogChannelError(std::string("WrapReadDictation:") + e.what());
    more = false;
    result = LINE_OFF;
  }
  ChannelLog(LOG_FLUSH,
             more ? "Exit ReadDictation: More = TRUE" : "Exit ReadDictation: More = FALSE");
  return result;
}

int TChannel::ReadDictation(bool& more, bool& severalOptions) {
  more = false;
  TPlayback p;
  p.State = D_JOB_INFO;
  HeardToEnd_ = false;
  SetGlobals();
  SetStatus(819, "Read Dictation");
  const bool listening = OptionCode_ == T_LISTEN;
  int& state = p.State;
  int& last = p.Last;
  int64_t& position = p.Position;

  auto status = [this](const char* text) { SetStatus(819, text); };
  auto prompt = [&](const char* name) { PlayPromptGetCommand(name, state); };
  // After a decision every play or move says so instead.
  auto jobDone = [&] {
    if (JobStatus_ == "I" || listening) return false;
    prompt(JobStatus_ == "S"               ? "SAVED"
           : JobStatus_ == kTakenElsewhere ? "JOB_TAKEN_ELSEWHERE"
                                           : "JOB_DONE");
    last = kNoState;
    return true;
  };
  // A decision heard as taken only once its row says so.
  auto decide = [&](const char* letter, const char* heard) {
    prompt(SetJobStatus(letter) ? heard : StatusNotWrittenPrompt());
  };
  auto refuse = [&](const char* text) {
    ChannelLog(LOG_NORMAL, text);
    prompt("NOT_ENABLED");
  };

  for (;;) {
    ChannelLog(LOG_NORMAL, "READ DICTATION LOOP - FILE POSITION:" + std::to_string(position) + ":" +
                               std::to_string(state));
    const int command = state;
    // The rows that may go back to playing look at the last state
    // themselves; every other row forgets it.
    if (!KeepsLastState(command)) last = kNoState;
    if (RunPlaybackCommand(p, 819, listening ? "Listen" : "Play", jobDone)) continue;
    switch (command) {
      case D_HANGUP:
        ChannelLog(LOG_NORMAL, "D_HANGUP_ID");
        status("Hang Up");
        return 0;
      case D_END_START_NEW:
        ChannelLog(LOG_NORMAL, "D_END_START_NEW_ID");
        status("Start New");
        if (JobStatus_ != "I") {
          more = true;
          return 0;
        }
        prompt("IN_PROGRESS");
        break;
      case D_GOTO_BEGINNING:
        ChannelLog(LOG_NORMAL, "D_GOTO_BEGINNING_ID");
        status("GoTo Beginning");
        position = 0;
        if (jobDone()) break;
        state = last == D_PLAY ? D_PLAY : D_PAUSE;
        if (state != D_PLAY) last = kNoState;
        break;
      case D_MENU:
        ChannelLog(LOG_NORMAL, "D_MENU_ID");
        status("Play Menu");
        prompt("TRANSCRIBE_MENU");
        break;
      case D_TRANSCRIBED:
        ChannelLog(LOG_NORMAL, "D_TRANSCRIBED_ID");
        status("Sign Job");
        if (listening) {
          refuse("Can not sign job while in Listen Mode");
        } else if (jobDone()) {
        } else if (HeardToEnd_) {
          prompt(ArchiveJob() ? "TRANSCRIBED" : StatusNotWrittenPrompt());
        } else {
          prompt("MUST_FINISH");
        }
        break;
      case D_CHANGE_MODE:
        ChannelLog(LOG_NORMAL, "D_CHANGE_MODE_ID");
        status("Change Mode");
        if (!Author_.OptionFlag) {
          refuse("CHANGE_MODE not enabled");
        } else if (JobStatus_ != "I") {
          more = true;
          severalOptions = true;
          return 0;
        } else {
          prompt("IN_PROGRESS");
        }
        break;
      case D_SAVE_JOB:
        ChannelLog(LOG_NORMAL, "D_SAVE_JOB_ID");
        status("Save Job");
        if (listening) {
          refuse("Can not save job  while in Listen Mode");
        } else if (!Author_.SJ) {
          refuse("Saved Jobs not enabled");
        } else if (!jobDone()) {
          decide("S", "SAVED");
        }
        break;
      case D_SKIP_JOB:
        ChannelLog(LOG_NORMAL, "D_SKIP_JOB_ID");
        status("Skip Job");
        if (listening) {
          refuse("Can not skip job while in Listen Mode");
          break;
        }
        if (!Author_.Skip) {
          refuse("Job Skip not enabled");
          break;
        }
        if (SkipTextLength(SkipJobs_) > kMaxSkipText) {
          ChannelLog(LOG_NORMAL, "Transcriptionist has skipped to many jobs!");
          SkipJobs_.clear();
        }
        SkipJobs_.push_back(JobNumber_);
        if (jobDone()) break;
        if (OptionCode_ == T_SAVED)
          decide("S", "SAVED");
        else
          decide("W", "SKIPPING_JOB");
        break;
      case D_EXIT:
        ChannelLog(LOG_NORMAL, "D_EXIT_ID");
        status("Exit");
        if (JobStatus_ != "I") return 0;
        prompt("SIGN_B4_EXIT");
        break;
      default:
        ChannelLog(LOG_NORMAL, "READ DICTATION - UNKNOWN:" + std::to_string(command));
        status("Unknown Digit");
        prompt("UNKNOWN_DIGIT");
        break;
    }
  }
}

}  // namespace sm
