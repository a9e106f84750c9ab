// Recording into the job's recording: append (resume), overwrite and
// insert, and the two file operations an insert is built from.
#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "audio/recording_insert.h"
#include "callflow/channel.h"
#include "callflow/commands.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/durable_file.h"

namespace sm {

namespace {

constexpr int64_t kStepBack = 1000;  // an eighth of a second
constexpr int kAllKeys = 0xFFFF;

// Runs its action when the scope is left, however it is left.
template <typename F>
class TOnExit {
 public:
  explicit TOnExit(F action) : Action_(std::move(action)) {}
  ~TOnExit() { Action_(); }
  TOnExit(const TOnExit&) = delete;
  TOnExit& operator=(const TOnExit&) = delete;

 private:
  F Action_;
};

// A restart inside the recording goes back an eighth of a second, so that
// the word the author stopped in is heard again; near the end it does not.
int64_t StepBack(int64_t position, int64_t size) {
  if (position < size - kStepBack) return std::max<int64_t>(0, position - kStepBack);
  return position;
}

}  // namespace

int64_t TChannel::RecordingSize() const {
  const std::filesystem::path path = PathOf(RecordingRelative());
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

void TChannel::WaitBeforeRecording() {
  // Without the record tone the caller gets a moment before the recording
  // starts, or his first syllable is cut off.
  if (!Bong_) std::this_thread::sleep_for(Timing.BeforeRecord);
}

void TChannel::RecordingEnded(int& command, int term, const std::string& ending) {
  // The SIP thread marks the failure on the task; the recording primitive
  // takes it over. Either is enough.
  if (RecordFailed_ || Task_.RecordFailed.load()) {
    // The disk took no more audio: what was recorded is filed and the call
    // ends, rather than letting the author dictate into a file that loses it.
    LogChannelError("Recording could not be written, the job ends:" + RecordingName_);
    AuthorLog(ending + " - RECORDING FAILED");
    command = D_HANGUP;
    return;
  }
  if (term == LINE_OFF || term == TIMEOUT_STOP || !Task_.Connected.load()) {
    command = D_HANGUP;
    AuthorLog(ending + (TimedOut_ ? " - STOPPED BY TIMEOUT" : " - LINE OFF"));
    return;
  }
  AuthorLog(ending + ": KEY PRESS");
  int key = NO_DIGIT;
  GetDigit(key, false);
  GetNextDigit(CmdInd_, key, command);
  AuthorLog("Playing:STOPREC");
  // A second key already waiting (the echo of a toggle) must survive the
  // prompt: it is not flushed.
  if (PlayPromptNoFlush("STOPREC") == LINE_OFF) command = D_HANGUP;
  if (command == D_PLAY_OR_PAUSE) command = D_PAUSE;
}

// New audio would land behind an old tail that is still missing, and be
// cut away when the tail goes back: nothing is recorded until it is back.
bool TChannel::RefusedForInsert(int& command) {
  if (!InsertIncomplete()) return false;
  LogChannelError("Recording refused, the end of the recording is not back yet:" + RecordingName_);
  command = D_PAUSE;
  return true;
}

void TChannel::RecordVoice(int& command, int64_t& position, bool useMask, int mask, bool newFile) {
  ChannelLog(LOG_NORMAL, "Enter RecordVoice:" + RecordingName_ + " @" + std::to_string(position));
  if (RefusedForInsert(command)) return;
  AuthorLog("Start Record: JobID " + std::to_string(JobNumber_));
  if (!newFile && position != -1) {
    // Resuming inside the recording discards everything after the resume
    // point, then records on at the end.
    const int64_t size = RecordingSize();
    position = StepBack(std::min(position, size), size);
    TrimFileData(PathOf(RecordingRelative()), position);
    position = -1;
  }
  WaitBeforeRecording();
  int term = DIGIT_STOP;
  RecordVoiceFile(RecordingName_, useMask ? mask : kAllKeys, Bong_, position, term);
  position = -1;
  ChannelLog(LOG_NORMAL, "Exit RecordVoice @-1");
  RecordingEnded(command, term, "End Record");
}

void TChannel::OverwriteFile(int& command, int64_t& position, bool useMask, int mask,
                             bool newFile) {
  ChannelLog(LOG_OFF, "Enter OverwriteFile:" + RecordingName_ + " @" + std::to_string(position));
  if (RefusedForInsert(command)) return;
  if (newFile || position == -1) {
    AuthorLog("Overwrite New or END_OF_VOX_FILE: JobID " + std::to_string(JobNumber_));
  } else {
    const int64_t size = RecordingSize();
    position = StepBack(std::min(position, size), size);
  }
  WaitBeforeRecording();
  int term = DIGIT_STOP;
  OverwriteVoiceFile(RecordingName_, useMask ? mask : kAllKeys, 0, Bong_, position, term);
  ChannelLog(LOG_NORMAL, "Exit OverwriteVoice @" + std::to_string(position));
  RecordingEnded(command, term, "End Overwrite");
}

void TChannel::InsertFile(int& command, int64_t& position, bool useMask, int mask, bool newFile) {
  ChannelLog(LOG_OFF, "Enter InsertFile:" + RecordingName_ + " @" + std::to_string(position));
  if (RefusedForInsert(command)) return;
  if (newFile || position == -1) {
    AuthorLog("Insert New or END_OF_VOX_FILE: JobID " + std::to_string(JobNumber_));
    RecordVoice(command, position, useMask, mask, newFile);
    return;
  }
  const int64_t size = RecordingSize();
  if (position >= size) {
    RecordVoice(command, position, useMask, mask, newFile);
    return;
  }
  position = StepBack(position, size);
  WaitBeforeRecording();
  const int64_t insertAt = position;
  const std::filesystem::path recording = PathOf(RecordingRelative());
  const std::filesystem::path tail = ResolvePath(InsertCopyFile(Base_, Channel_));
  const std::filesystem::path markerFile = ResolvePath(InsertMarkerFile(Base_, Channel_));

  // The copy holds the only audio after the insertion point once the
  // recording is cut, so it must be on disk before the cut, and so must the
  // marker that tells the recovery after a crash what the copy belongs to.
  TInsertMarker marker{RecordingName_, insertAt, std::nullopt};
  if (const TFileResult copied = CopyFileDurably(recording, tail); !copied) {
    LogChannelError("InsertFile: Unable to copy the recording:" + copied.Message);
    command = D_PAUSE;
    return;
  }
  if (const TFileResult marked = WriteInsertMarker(markerFile, marker); !marked) {
    LogChannelError("InsertFile: Unable to write the insert marker:" + marked.Message);
    RemoveDurably(tail);
    command = D_PAUSE;
    return;
  }
  StepDone(TRecordingStep::InsertCopied);
  if (!TrimFileData(recording, insertAt)) {
    RemoveDurably(markerFile);
    RemoveDurably(tail);
    command = D_PAUSE;
    return;
  }
  StepDone(TRecordingStep::InsertCut);
  // Until the marker says the cut is done, the recovery takes a recording
  // longer than the insertion point as whole.
  marker.Cut = true;
  if (const TFileResult marked = WriteInsertMarker(markerFile, marker); !marked) {
    LogChannelError("InsertFile: Unable to write the insert marker:" + marked.Message);
    FinishInsert(marker);
    command = D_PAUSE;
    return;
  }
  StepDone(TRecordingStep::InsertCutMarked);
  int term = DIGIT_STOP;
  {
    // However the recording ends (a key, the lost line, a reset of the
    // channel) the old audio after the insertion point goes back behind
    // the new. The marker learns where first, so that a crash during the
    // append is mended by cutting there and appending again.
    TOnExit restore([&] {
      marker.TailAt = RecordingSize();
      if (const TFileResult marked = WriteInsertMarker(markerFile, marker); !marked)
        LogChannelError("InsertFile: Unable to write the insert marker:" + marked.Message);
      else
        StepDone(TRecordingStep::TailMarked);
      FinishInsert(marker);
    });
    RecordVoiceFile(RecordingName_, useMask ? mask : kAllKeys, Bong_, -1, term);
    position = RecordingSize();
  }
  ChannelLog(LOG_NORMAL, "Exit InsertFile @" + std::to_string(position));
  RecordingEnded(command, term, "End InsertFile");
}

// Puts the old tail of an insert back behind the recording. When that
// fails (a full disk), the marker and the copy stay: the tail is put back
// before anything else is recorded or filed (InsertIncomplete), or by the
// recovery at the next start.
bool TChannel::FinishInsert(const TInsertMarker& marker) {
  const TInsertRepairResult done =
      CompleteInsert(PathOf(RecordingRelative()), ResolvePath(InsertCopyFile(Base_, Channel_)),
                     ResolvePath(InsertMarkerFile(Base_, Channel_)), marker,
                     [this] { StepDone(TRecordingStep::TailAppended); });
  if (done.Outcome == TInsertRepair::Failed) {
    LogChannelError("InsertFile: The end of the recording is not back yet: " + done.Message);
    return false;
  }
  if (!done.Message.empty()) LogChannelError("InsertFile: " + done.Message);
  ChannelLog(LOG_NORMAL, "APPENDING record_file from:" + std::to_string(marker.InsertAt));
  return true;
}

bool TChannel::InsertIncomplete() {
  const std::optional<TInsertMarker> marker =
      ReadInsertMarker(ResolvePath(InsertMarkerFile(Base_, Channel_)));
  if (!marker || marker->Recording != RecordingName_) return false;
  return !FinishInsert(*marker);
}

bool TChannel::TrimFileData(const std::filesystem::path& path, int64_t length) {
  const std::string name = path.string();
  const TSpliceResult cut = TruncateFile(path, length);
  if (cut.Step == TSpliceStep::OpenTarget) {
    LogChannelWarning("TrimFileData: Could not open file " + name +
                      " - Error:" + std::to_string(cut.Error));
    return false;
  }
  // A failed sync leaves the cut in place; the recording goes on.
  if (cut.Step == TSpliceStep::Truncate) {
    LogChannelError("TrimFileData: Could not SetFilePointer - Error:" + std::to_string(cut.Error));
    return false;
  }
  ChannelLog(LOG_NORMAL, "TRIMMING:" + name + " to:" + std::to_string(length));
  return true;
}

bool TChannel::AppendFileData(const std::filesystem::path& target,
                              const std::filesystem::path& source, int64_t offset) {
  const TSpliceResult appended = AppendFileFrom(target, source, offset);
  if (!appended) {
    const char* what = "Unable to write newfile";
    switch (appended.Step) {
      case TSpliceStep::OpenTarget:
        what = "Unable to open newfile";
        break;
      case TSpliceStep::SeekTarget:
        what = "Unable to SetFilePointer in newfile";
        break;
      case TSpliceStep::OpenSource:
      case TSpliceStep::SeekSource:
        what = "Unable to SetFilePointer in oldfile";
        break;
      case TSpliceStep::Read:
        what = "Unable to read oldfile";
        break;
      default:
        break;
    }
    LogChannelError(std::string("AppendFileData: ") + what +
                    " - Error:" + std::to_string(appended.Error));
    return false;
  }
  ChannelLog(LOG_NORMAL, "APPENDING record_file from:" + std::to_string(offset));
  return true;
}

}  // namespace sm
