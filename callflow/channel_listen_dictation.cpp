// Playback of a job found by a listen search: a state machine whose state
// is the command being carried out, as in transcription, but with nothing
// to decide: a listener moves in the job, hears it, and leaves for another
// search, the previous job of the same search, the menu or dictation.
#include <algorithm>

#include "callflow/channel.h"

namespace sm {

namespace {

constexpr int kNoState = 0;
constexpr int kListenStatus = 828;

// Commands that leave the job for another search, with the choice each
// gives (-1: the same search again).
struct TLeave {
  int Command;
  const char* Log;
  const char* Status;
  int Choice;
};
const TLeave kLeaves[] = {
    {D_END_START_NEW, "D_END_START_NEW_ID", "Start New", -1},
    {L_JOB, "L_JOB_ID", "Start New", 1},
    {L_SUBJECT, "L_SUBJECT_ID", "Start New", 2},
    {L_PATIENT, "L_PATIENT_ID", "Start New", 3},
    {L_ORDER, "L_ORDER_ID", "Start New", 4},
    {L_AUTHOR, "L_AUTHOR_ID", "Start New", 5},
    {L_WORKTYPE, "L_WORKTYPE_ID", "Start New", 8},
    {L_WORKTYPE_SUBJECT, "L_WORKTYPE_SUBECT_ID", "Start New", 9},
    {L_PROMPT, "L_PROMPT_ID", "Start New", 0},
    {L_PARTITION, "L_PARTITION_ID", "Partition", 7},
    {L_PREVIOUS, "L_PREVIOUS_ID", "Start New", -1},
};
constexpr int kDictationChoice = 6;

}  // namespace

int TChannel::ListenDictation(bool& loop, bool& previous, int moreWhat, int& choice) {
  loop = false;
  previous = false;
  HeardToEnd_ = false;
  SetGlobals();
  SetStatus(kListenStatus, "Listen");
  const int start = Commands_.Table(CmdInd_).StartCommand;
  TPlayback p;
  p.State = start == D_UNKNOWN || start == D_START_NEW ? D_JOB_INFO : start;
  int64_t& position = p.Position;
  int& state = p.State;

  auto status = [this](const char* text) { SetStatus(kListenStatus, text); };
  auto prompt = [&](const char* name) { PlayPromptGetCommand(name, state); };
  // Nothing is decided in listening: every move and play is allowed.
  const auto never = [] { return false; };

  for (;;) {
    ChannelLog(LOG_NORMAL, "LISTEN DICTATION LOOP - FILE POSITION:" + std::to_string(position) +
                               ":" + std::to_string(state));
    const int command = state;
    if (!KeepsLastState(command)) p.Last = kNoState;
    if (RunPlaybackCommand(p, kListenStatus, "Listen", never)) continue;

    const TLeave* leave = nullptr;
    for (const TLeave& l : kLeaves) leave = l.Command == command ? &l : leave;
    if (leave != nullptr) {
      ChannelLog(LOG_NORMAL, leave->Log);
      status(leave->Status);
      loop = true;
      if (leave->Choice >= 0) choice = leave->Choice;
      previous = command == L_PREVIOUS;
      return 0;
    }

    switch (command) {
      case D_HANGUP:
        ChannelLog(LOG_NORMAL, "D_HANGUP_ID");
        status("Hang Up");
        return 0;
      case D_EXIT:
        ChannelLog(LOG_NORMAL, "D_EXIT_ID");
        status("Exit");
        return 0;
      case D_PAUSE_REWIND_PLAYBACK:
        ChannelLog(LOG_NORMAL, "D_PAUSE_REWIND_PLAYBACK_ID");
        status("Rewind Playback");
        if (position == -1) position = RecordingSize();
        position = std::max<int64_t>(0, position - RewindSeconds_ * kRecordingBytesPerSecond);
        PlayFile3(position, position, state);
        break;
      case D_FAST_FWD_PLAYBACK:
        ChannelLog(LOG_NORMAL, "D_FAST_FWD_PLAYBACK_ID");
        status("Fast Fwd Playback");
        if (position >= 0) {
          position += FastFwdSeconds_ * kRecordingBytesPerSecond;
          if (position > RecordingSize()) position = -1;
        }
        PlayFile3(position, position, state);
        break;
      case D_GOTO_BEGINNING:
        ChannelLog(LOG_NORMAL, "D_GOTO_BEGINNING_ID");
        status("GoTo Beginning");
        position = 0;
        state = D_PLAY;
        break;
      case D_MENU:
        ChannelLog(LOG_NORMAL, "D_MENU_ID");
        status("Play Menu");
        prompt("LISTEN_MENU");
        break;
      case L_DICTATE:
        ChannelLog(LOG_NORMAL, "L_DICTATE_ID");
        // A listen-only caller has no dictation to go back to.
        if (moreWhat == kNoSwitchTest) {
          prompt("UNKNOWN_DIGIT");
          break;
        }
        status("Start New");
        loop = true;
        choice = kDictationChoice;
        return 0;
      default:
        ChannelLog(LOG_NORMAL, "LISTEN DICTATION - UNKNOWN:" + std::to_string(command));
        status("Unknown Digit");
        prompt("UNKNOWN_DIGIT");
        break;
    }
  }
}

}  // namespace sm
