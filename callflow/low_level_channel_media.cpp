// Play and record primitives of a channel, each one task of the SIP thread.
#include <fstream>

#include "callflow/low_level_channel.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/text_file.h"

namespace sm {

namespace {
constexpr size_t kDigitCopyBlock = 12000;
}

int TLowLevelChannel::PlayFile(const std::string& file, int64_t startPosition) {
  ChannelLog(LOG_NORMAL, "Enter PlayFile:" + file);
  Task_.ClearDiscarded();
  // Every play counts from 0, however it ends: a play cut short before it
  // starts would otherwise leave the last play's length as its own, and
  // the caller's position would jump by it.
  Task_.PlayPosition.store(0);
  if (DigitPresent()) {
    Task_.Term.store(DIGIT_STOP);
    ChannelLog(LOG_NORMAL, "Exit PlayFile - Digit Already in Buffer");
    return DIGIT_STOP;
  }
  try {
    Task_.SetPlayFileName(file);
  } catch (const std::exception& e) {
    // Played under the last play's name, the caller would hear another
    // prompt: nothing is played.
    LogChannelError(std::string("ChannelPlayFileName:") + e.what());
    Task_.Term.store(END_OF_FILE);
    return END_OF_FILE;
  }
  Task_.StartPlaybackPosition.store(startPosition);
  SuspendThisThread(SIPPlay, END_OF_FILE, -1);
  const int result = Task_.Term.load();
  const std::string discarded = Task_.Discarded();
  if (!discarded.empty())
    AuthorLog("ChanDiscard [" + (PasswordMode_ ? std::string("PASSWORD") : discarded) + "]", false);
  ChannelLog(LOG_NORMAL, "Exit PlayFile");
  return result;
}

void TLowLevelChannel::PlayVoiceFile(const std::string& file, int& term, int64_t& endPosition,
                                     int64_t startPosition) {
  ChannelLog(LOG_NORMAL, "PlayVoiceFile:" + file + " @" + std::to_string(startPosition));
  endPosition = startPosition;
  term = END_OF_FILE;
  Task_.SetDigitMask("0123456789*#ABCD");
  if (startPosition == -1) {
    ChannelLog(LOG_NORMAL, "PlayVoiceFile - enter at END_OF_FILE =" + std::to_string(endPosition));
    return;
  }
  if (!Task_.Connected.load()) {
    ChannelLog(LOG_NORMAL, "Exit PlayVoiceFile - Not Connected");
    term = LINE_OFF;
    return;
  }
  if (Terminated()) {
    term = LINE_OFF;
    ChannelLog(LOG_NORMAL, "Exit PlayVoiceFile - TERMINATED");
    return;
  }
  term = PlayFile(file, startPosition);
  endPosition = startPosition + Task_.PlayPosition.load();
  ChannelLog(LOG_NORMAL,
             "Exit PlayVoiceFile  end_pos:" + std::to_string(endPosition) + " " + TermName(term));
}

int TLowLevelChannel::PlayDigits(const std::string& digits, int& term) {
  ChannelLog(LOG_NORMAL, "PlayDigits:" + digits);
  term = 0;
  if (digits.empty()) return 0;
  const std::string name = "PlayDigitsFile" + std::to_string(Channel_) + ".mlw";
  const std::filesystem::path combined = ResolvePath(Base_ / "Current" / name);
  {
    std::ofstream out(combined, std::ios::binary | std::ios::trunc);
    if (!out) return 0;
    std::string block(kDigitCopyBlock, '\0');
    for (char c : digits) {
      const std::filesystem::path prompt = PathOf("PROMPTS/Digit" + std::string(1, c) + ".mlw");
      if (!FileExists(prompt)) continue;
      std::ifstream in(prompt, std::ios::binary);
      while (in && out) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        out.write(block.data(), got);
      }
    }
  }
  int64_t endPosition = 0;
  PlayVoiceFile("Current/" + name, term, endPosition, 0);
  return term == LINE_OFF ? LINE_OFF : 0;
}

int TLowLevelChannel::RecordFileX(const std::string& file, int64_t startPosition,
                                  int64_t timeoutMinutes, bool withTone) {
  ChannelLog(LOG_NORMAL, "Enter RecordFileX:" + file);
  Task_.ClearDiscarded();
  // Only this recording's failure counts: the SIP thread marks it.
  Task_.RecordFailed.store(false);
  RecordFailed_ = false;
  const std::filesystem::path path = PathOf(file);
  const uint64_t size = FileExists(path) ? GetFileSizeOf(path) : 0;
  ChannelLog(LOG_NORMAL, "FileSize before Record = " + std::to_string(size));
  AuthorLog("FileSize before Record = " + std::to_string(size));
  if (startPosition == -1) startPosition = static_cast<int64_t>(size);
  ChannelLog(LOG_NORMAL, "Start Record Position = " + std::to_string(startPosition));
  AuthorLog("Start Record Position = " + std::to_string(startPosition));
  Task_.StartRecordingPosition.store(startPosition);
  Task_.RecordPosition.store(0);
  try {
    Task_.SetRecordFileName(file);
  } catch (const std::exception& e) {
    // Recorded under the last recording's name, the audio would land in
    // another file: nothing is recorded, as when the engine refuses.
    LogChannelError(std::string("ChannelRecordFileName:") + e.what());
    Task_.Term.store(DIGIT_STOP);
    return DIGIT_STOP;
  }

  int result;
  if (DigitPresent()) {
    Task_.Term.store(DIGIT_STOP);
    ChannelLog(LOG_NORMAL, "Exit RecordFileX - Digit Already in Buffer");
    result = DIGIT_STOP;
  } else {
    SuspendThisThread(withTone ? SIPPlayRecord : SIPRecord, DIGIT_STOP, timeoutMinutes);
    result = Task_.Term.load();
  }
  if (result == TIMEOUT_STOP) TimedOut_ = true;
  RecordFailed_ = Task_.RecordFailed.load();
  if (RecordFailed_) LogChannelError("RecordFileX: Recording could not be written:" + file);

  const std::filesystem::path after = PathOf(file);
  const uint64_t sizeAfter = FileExists(after) ? GetFileSizeOf(after) : 0;
  if (sizeAfter == 0) {
    if (FileExists(after)) {
      ChannelLog(LOG_NORMAL, "FileExists(" + file + ")");
    } else if (Task_.StartRecordingPosition.load() == 0) {
      try {
        WriteTextFile(after, "");
      } catch (const std::exception& e) {
        LogChannelError(std::string("RecordFileX:") + e.what());
      }
      Task_.RecordPosition.store(0);
      ChannelLog(LOG_NORMAL, "File does not exist, Created File(" + file + ")");
    }
  }

  const int n = Task_.NoAudioCount.load();
  if (n > 0 && n < NoAudioHaltLimit_) {
    ChannelLog(LOG_NORMAL, "ChannelNoAudio = " + std::to_string(n));
    AuthorLog("ChannelNoAudio= " + std::to_string(n));
    if (n >= NoAudioWarningLimit_)
      LogChannelWarning("ChannelNoAudio= " + std::to_string(n) + " " + file);
  } else if (n > 0 && n >= NoAudioHaltLimit_) {
    ChannelLog(LOG_NORMAL, "ERROR: ChannelNoAudio = " + std::to_string(n));
    AuthorLog("ERROR: Dictation Halted: ChannelNoAudio= " + std::to_string(n));
    Data_.LogFatal("ChannelNoAudio= " + std::to_string(n) + " " + file);
    DictationHalted_ = true;
  }

  ChannelLog(LOG_NORMAL, "FileSize after Record = " + std::to_string(sizeAfter));
  AuthorLog("FileSize after Record = " + std::to_string(sizeAfter));
  ChannelLog(LOG_NORMAL, "Exit RecordFileX - Discarded[" + Task_.Discarded() + "]");
  return result;
}

void TLowLevelChannel::RecordVoiceFile(const std::string& file, int keyBits, bool withTone,
                                       int64_t startPosition, int& term) {
  ChannelLog(LOG_NORMAL, "Enter RecordVoiceFile:" + file + " @" + std::to_string(startPosition));
  AuthorLog("Recording");
  Task_.SetDigitMask(DigitMaskText(keyBits));
  term = RecordFileX("Current/" + file, startPosition, 90, withTone);
  AuthorLog("Exit Recording - Discarded[" + Task_.Discarded() + "]");
  ChannelLog(LOG_NORMAL, "Exit RecordVoiceFile Term=" + TermName(term));
}

void TLowLevelChannel::OverwriteVoiceFile(const std::string& file, int keyBits, int ignored,
                                          bool withTone, int64_t& position, int& term) {
  ChannelLog(LOG_NORMAL, "Enter OverwriteVoiceFile:" + file + " @" + std::to_string(position));
  AuthorLog("Recording - Overwrite");
  Task_.SetDigitMask(DigitMaskText(keyBits));
  term = RecordFileX("Current/" + file, position, 90, withTone);
  if (position != -1) position += Task_.RecordPosition.load();
  ChannelLog(LOG_NORMAL, "Exit OverwriteVoiceFile Term=" + TermName(term) +
                             " pos = " + std::to_string(position));
  AuthorLog("Exit OverwriteVoiceFile");
}

void TLowLevelChannel::SendString(const std::string& digits) {
  try {
    Task_.SetSendString(digits);
  } catch (const std::exception& e) {
    // The last digits again, or some of these, would be wrong: none are sent.
    LogChannelError(std::string("SendString:") + e.what());
    return;
  }
  ChannelLog(LOG_NORMAL, "SendString[" + digits + "]");
  SuspendThisThread(SIPSendString, DIGIT_STOP, -1);
}

}  // namespace sm
