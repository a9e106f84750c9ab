// Moving in the job's recording and playing it back. Rewind and fast
// forward move one step per beep until the caller keys, so that he hears
// how far he has gone.
#include <thread>

#include "callflow/channel.h"
#include "callflow/commands.h"

namespace sm {

// Moves position by seek.Step once per beep until a key is waiting, then turns that key into
// command; -1 in position stands for the end of the recording. The loop ends only on a key, on
// passing either end or on a lost line. The repeat key jumps to an end only when RepeatOnlyAtEnd
// is false; otherwise it comes back as an ordinary command.
void TChannel::Seek(const TSeek& seek, int64_t& position, int& command) {
  AuthorLog(seek.AuthorText);
  command = D_UNKNOWN;
  const bool rewind = seek.Step < 0;
  for (;;) {
    if (DigitPresent()) {
      int key = NO_DIGIT;
      GetDigit(key, false);
      GetNextDigit(CmdInd_, key, command);
      if (command == seek.RepeatKey && !seek.RepeatOnlyAtEnd) {
        if (rewind) {
          // Rewind keyed again: straight to the beginning, and play.
          command = D_GOTO_BEGINNING;
        } else {
          // Forward keyed again: the position becomes the end marker, and the key read after the
          // end prompt becomes the command.
          position = -1;
          PlayPromptGetCommand("ENDREC", command);
        }
      }
      return;
    }
    const int64_t size = RecordingSize();
    if (rewind) {
      // From the end marker a rewind counts back from the recording size: with a size of 80000 and
      // a step of -16000, the first beep is at 64000.
      if (position == -1) position = size;
      position += seek.Step;
      // Past the start the position is held at 0, and with SilentBegin set playback restarts there
      // without a prompt.
      if (position < 0) {
        position = 0;
        if (seek.SilentBegin) {
          command = D_PLAY;
          return;
        }
        PlayPromptGetCommand("BEGREC", command);
        if (command == seek.RepeatKey) command = D_GOTO_BEGINNING;
        return;
      }
    } else {
      // The end marker is not stepped, so the check below sends it straight to the end prompt.
      if (position >= 0) position += seek.Step;
      // Example: size 50000, position 45000 and step 8000 give 53000, which is past the size, so
      // the position becomes the end marker.
      if (position == -1 || position > size) {
        position = -1;
        PlayPromptGetCommand("ENDREC", command);
        return;
      }
    }
    int term = END_OF_FILE;
    // A lost line leaves D_UNKNOWN: the next prompt meets it and hangs up.
    if (PlayPromptFile("BEEP", term) == LINE_OFF) return;
    // The pause after a beep is skipped when a key cut the beep short, so the key is read at once
    // on the next round.
    if (term != DIGIT_STOP) std::this_thread::sleep_for(Timing.AfterBeep);
  }
}

void TChannel::DoRewind(int64_t& position, int& command) {
  Seek({"DoRewind", -RewindSeconds_ * kRecordingBytesPerSecond, D_REWIND, false, false}, position,
       command);
}

void TChannel::DoRewind2(int64_t& position, int& command) {
  Seek({"DoRewind2", -RewindSeconds_ * kRecordingBytesPerSecond, D_REWIND2, true, false}, position,
       command);
}

// Differs from DoRewind only in the last flag of TSeek.
void TChannel::DoRewind3(int64_t& position, int& command) {
  Seek({"DoRewind", -RewindSeconds_ * kRecordingBytesPerSecond, D_REWIND3, false, true}, position,
       command);
}

void TChannel::DoFastFwd(int64_t& position, int& command) {
  Seek({"DoFastFwd", FastFwdSeconds_ * kRecordingBytesPerSecond, D_FAST_FWD, false, false},
       position, command);
}

void TChannel::DoFastFwd2(int64_t& position, int& command) {
  // No command of its own jumps: a repeated key only steps on.
  Seek({"DoFastFwd2", FastFwdSeconds_ * kRecordingBytesPerSecond, D_UNKNOWN, true, false}, position,
       command);
}

// Plays from position, and PlayVoiceFile sets endPosition. The terminator picks the command: a
// lost line hangs up, the end of the file plays a prompt, and a key that stopped playback is read
// as the command.
void TChannel::PlayRecording(bool dictating, int64_t position, int64_t& endPosition, int& command) {
  const std::string name = dictating ? "PlayFile3" : "PlayFile";
  ChannelLog(LOG_NORMAL, name + ": " + RecordingName_ + " Start @" + std::to_string(position));
  if (dictating) AuthorLog("Playback");
  int term = END_OF_FILE;
  PlayVoiceFile(RecordingRelative(), term, endPosition, position);
  const std::string end = " End @" + std::to_string(endPosition);
  if (term == LINE_OFF) {
    command = D_HANGUP;
    ChannelLog(LOG_NORMAL, dictating ? "PlayFile3(a)" + end : name + end);
  } else if (term == END_OF_FILE) {
    if (dictating)
      PlayPromptWaitCommand("ENDWAIT", command);
    else
      PlayPromptGetCommand("ENDREC", command);
    ChannelLog(LOG_NORMAL, dictating ? "PlayFile3(b)" + end : name + end);
  } else {
    int key = NO_DIGIT;
    GetDigit(key, false);
    GetNextDigit(CmdInd_, key, command);
    ChannelLog(LOG_NORMAL, dictating ? "PlayFile3(c)" + end : name + end);
  }
}

void TChannel::PlayFile(int64_t position, int64_t& endPosition, int& command) {
  PlayRecording(false, position, endPosition, command);
}

void TChannel::PlayFile3(int64_t position, int64_t& endPosition, int& command) {
  PlayRecording(true, position, endPosition, command);
}

}  // namespace sm
