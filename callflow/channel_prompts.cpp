// Prompts of the dialogue: a prompt name becomes a file of the Prompts
// folder (partition, worktype and listen variants first), and the play
// family every dialogue step is built on: plain plays, plays that a key
// cuts short, plays followed by a command, and the waiting loop.
#include <cctype>

#include "callflow/channel.h"
#include "util/case_path.h"

namespace sm {

namespace {

constexpr size_t kMaxPromptName = 255;
constexpr int64_t kLongestSilenceMs = 3600000;

// A prompt name is a word, never a path: only letters, digits and "_", "*",
// "#", "-" may appear, so that no name reaches outside the Prompts folder.
bool IsPromptWord(const std::string& name) {
  if (name.empty() || name.size() > kMaxPromptName) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) == 0 && c != '_' && c != '*' && c != '#' && c != '-') return false;
  }
  return true;
}

}  // namespace

std::string TChannel::GetPrompt(const std::string& name) {
  ChannelLog(LOG_TRACE, "Enter GetPrompt:" + name);
  const int p = (Mode_ == kModeDictate || Mode_ == kModeListen) ? Partition_ : 0;
  const int w = Worktype_;
  const std::string plain = "PROMPTS/" + name + ".mlw";
  std::string result;
  if (!IsPromptWord(name)) {
    // Treated as a prompt that does not exist: the caller hears the
    // missing-prompt file and nothing outside the folder is touched.
    LogChannelError("Missing prompt file:" + plain);
    result = kMissingPrompt;
  } else {
    const std::string pw =
        "PROMPTS/" + name + "_P" + std::to_string(p) + "W" + std::to_string(w) + ".mlw";
    const std::string second =
        "PROMPTS/" + name + (Mode_ == kModeListen ? "_L" : "_P") + std::to_string(p) + ".mlw";
    if (FileExists(PathOf(pw))) {
      result = pw;
    } else if (FileExists(PathOf(second))) {
      result = second;
    } else if (WaitForFile(plain)) {
      result = plain;
    } else {
      LogChannelError("Missing prompt file:" + plain);
      result = kMissingPrompt;
    }
  }
  ChannelLog(LOG_TRACE, "Exit GetPrompt:" + result);
  return result;
}

int TChannel::PlayPromptFile(const std::string& name, int& term) {
  std::string path;
  return PlayPromptFile(name, term, path);
}

int TChannel::PlayPromptFile(const std::string& name, int& term, std::string& path) {
  ChannelLog(LOG_TRACE, "Enter PlayPromptFile:" + name);
  path = GetPrompt(name);
  AuthorLog("Playing:" + name);
  int64_t end = 0;
  PlayVoiceFile(path, term, end, 0);
  const int result = term == LINE_OFF ? LINE_OFF : 0;
  ChannelLog(LOG_TRACE, "Exit PlayPromptFile Result: " + std::to_string(result));
  return result;
}

int TChannel::PlayPrompt(const std::string& name) {
  // Error and status messages must be heard: keys pressed before are
  // dropped, or they would cut the message before it starts.
  FlushDigit();
  int term = 0;
  return PlayPromptFile(name, term);
}

int TChannel::PlayPromptNoFlush(const std::string& name) {
  int term = 0;
  return PlayPromptFile(name, term);
}

int TChannel::PlayPromptKeyed(const std::string& name) {
  int term = 0;
  if (PlayPromptFile(name, term) == LINE_OFF) return LINE_OFF;
  return term == DIGIT_STOP ? DIGIT_STOP : 0;
}

void TChannel::PlayPromptGetCommand(const std::string& name, int& command) {
  int term = 0;
  if (PlayPromptFile(name, term) == LINE_OFF) {
    command = D_HANGUP;
    return;
  }
  int key = NO_DIGIT;
  GetDigit(key, false);
  GetNextDigit(CmdInd_, key, command);
}

void TChannel::PlayPromptWaitCommand(const std::string& name, int& command) {
  int term = 0;
  if (PlayPromptFile(name, term) == LINE_OFF) {
    command = D_HANGUP;
    return;
  }
  int key = NO_DIGIT;
  if (PromptUser_) {
    if (!DigitPresent()) {
      WaitingLoop("WAITING", command);
      return;
    }
    GetImmediateDigit(key);
  } else {
    GetDigit(key, true);
  }
  GetNextDigit(CmdInd_, key, command);
}

void TChannel::PlayPromptOrBegin(const std::string& name, int& command) {
  int term = 0;
  if (PlayPromptFile(name, term) == LINE_OFF) {
    command = D_HANGUP;
    return;
  }
  if (term != DIGIT_STOP) {
    command = D_GOTO_BEGINNING;
    return;
  }
  int key = NO_DIGIT;
  GetDigit(key, false);
  GetNextDigit(CmdInd_, key, command);
}

void TChannel::WaitingLoop(const std::string& name, int& command) {
  ChannelLog(LOG_NORMAL, "Loop:" + name);
  int64_t limit = static_cast<int64_t>(Author_.Silence) * 60000;
  if (limit > kLongestSilenceMs) {
    limit = kLongestSilenceMs;
    ChannelLog(LOG_NORMAL, "Loop: Reset Silence (ms): " + std::to_string(kLongestSilenceMs));
  } else {
    ChannelLog(LOG_NORMAL, "Loop: Silence (ms): " + std::to_string(limit));
  }
  int64_t elapsed = 0;
  int64_t start = Now();
  int reason = END_OF_FILE;
  for (;;) {
    if (reason != END_OF_FILE) {
      if (reason == LINE_OFF) {
        ChannelLog(LOG_NORMAL, "Loop: LINE_OFF");
        command = D_HANGUP;
      } else if (reason == DIGIT_STOP) {
        ChannelLog(LOG_NORMAL, "Loop: DIGIT_STOP");
        int key = NO_DIGIT;
        // After a missing prompt no key is waiting yet: the caller is given
        // the whole digit wait, not the short pause.
        GetDigit(key, true);
        GetNextDigit(CmdInd_, key, command);
      } else {
        ChannelLog(LOG_NORMAL, "Loop: Terminated by - " + std::to_string(reason));
        command = D_HANGUP;
      }
      return;
    }

    // The path played is kept: a missing prompt is not repeated.
    std::string path;
    const int result = PlayPromptFile(name, reason, path);
    if (result != 0) {
      ChannelLog(LOG_NORMAL, result == LINE_OFF
                                 ? std::string("Loop: LINE_OFF")
                                 : "Loop: Terminated Status - " + std::to_string(result));
      command = D_HANGUP;
      return;
    }

    const int64_t now = Now();
    if (start < now) elapsed += now - start;
    if (elapsed < 0) {
      elapsed = 0;
      ChannelLog(LOG_NORMAL, "Loop: Reset all GetTickCount values to 0");
      start = 0;
    } else {
      start = now;
    }
    if (elapsed > limit && !DirectConnect_) {
      ChannelLog(LOG_NORMAL, "Loop: Stopped by Silence");
      TimedOut_ = true;
      command = D_HANGUP;
      return;
    }
    if (path == kMissingPrompt) reason = DIGIT_STOP;
  }
}

}  // namespace sm
