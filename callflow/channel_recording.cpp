// Recording into the job's recording: append (resume), overwrite and
// insert, and the two file operations an insert is built from.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "callflow/channel.h"
#include "callflow/commands.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/file_descriptor.h"

namespace sm {

namespace {

constexpr int64_t kStepBack = 1000;  // an eighth of a second
constexpr size_t kAppendBlock = 20480;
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

void TChannel::RecordVoice(int& command, int64_t& position, bool useMask, int mask, bool newFile) {
  ChannelLog(LOG_NORMAL, "Enter RecordVoice:" + RecordingName_ + " @" + std::to_string(position));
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
  const std::filesystem::path tail = PathOf("C" + std::to_string(Channel_) + ".TMP");

  // The copy holds the only audio after the insertion point once the
  // recording is cut, so it must be on disk before the cut.
  if (const TFileResult copied = CopyFileDurably(recording, tail); !copied) {
    LogChannelError("InsertFile: Unable to copy the recording:" + copied.Message);
    command = D_PAUSE;
    return;
  }
  if (!TrimFileData(recording, insertAt)) {
    RemoveDurably(tail);
    command = D_PAUSE;
    return;
  }
  int term = DIGIT_STOP;
  {
    // However the recording ends (a key, the lost line, a reset of the
    // channel) the old audio after the insertion point goes back behind
    // the new; the copy is removed only once it is.
    TOnExit restore([&] {
      if (AppendFileData(recording, tail, insertAt)) RemoveDurably(tail);
    });
    RecordVoiceFile(RecordingName_, useMask ? mask : kAllKeys, Bong_, -1, term);
    position = RecordingSize();
  }
  ChannelLog(LOG_NORMAL, "Exit InsertFile @" + std::to_string(position));
  RecordingEnded(command, term, "End InsertFile");
}

bool TChannel::TrimFileData(const std::filesystem::path& path, int64_t length) {
  const std::string name = path.string();
  TFd fd(::open(ResolvePath(path).c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.Open()) {
    LogChannelWarning("TrimFileData: Could not open file " + name +
                      " - Error:" + std::to_string(errno));
    return false;
  }
  if (length < 0 || ::ftruncate(fd.Get(), length) != 0) {
    const int error = length < 0 ? EINVAL : errno;
    LogChannelError("TrimFileData: Could not SetFilePointer - Error:" + std::to_string(error));
    return false;
  }
  ::fsync(fd.Get());
  ChannelLog(LOG_NORMAL, "TRIMMING:" + name + " to:" + std::to_string(length));
  return true;
}

bool TChannel::AppendFileData(const std::filesystem::path& target,
                              const std::filesystem::path& source, int64_t offset) {
  TFd out(::open(ResolvePath(target).c_str(), O_WRONLY | O_CLOEXEC));
  if (!out.Open()) {
    LogChannelError("AppendFileData: Unable to open newfile - Error:" + std::to_string(errno));
    return false;
  }
  if (::lseek(out.Get(), 0, SEEK_END) < 0) {
    LogChannelError("AppendFileData: Unable to SetFilePointer in newfile - Error:" +
                    std::to_string(errno));
    return false;
  }
  TFd in(::open(ResolvePath(source).c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Open() || offset < 0 || ::lseek(in.Get(), offset, SEEK_SET) < 0) {
    const int error = in.Open() && offset < 0 ? EINVAL : errno;
    LogChannelError("AppendFileData: Unable to SetFilePointer in oldfile - Error:" +
                    std::to_string(error));
    return false;
  }
  std::string block(kAppendBlock, '\0');
  for (;;) {
    const ssize_t got = ::read(in.Get(), block.data(), block.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      LogChannelError("AppendFileData: Unable to read oldfile - Error:" + std::to_string(errno));
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.Get(), block.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        LogChannelError("AppendFileData: Unable to write newfile - Error:" + std::to_string(errno));
        return false;
      }
      done += put;
    }
  }
  if (::fsync(out.Get()) != 0) {
    LogChannelError("AppendFileData: Unable to write newfile - Error:" + std::to_string(errno));
    return false;
  }
  ChannelLog(LOG_NORMAL, "APPENDING record_file from:" + std::to_string(offset));
  return true;
}

}  // namespace sm
