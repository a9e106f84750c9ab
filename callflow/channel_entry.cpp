// The loop every job prompt shares: play the prompt, collect the keys,
// let the caller switch to listening, validate, and give up after five
// invalid entries with the prompt's own code.
#include "callflow/channel.h"

namespace sm {

int TChannel::CheckSwitchKey(bool& switchKey, bool& discard) {
  switchKey = false;
  discard = false;
  if (SwitchKeys_.empty() || LastDigit_ != static_cast<unsigned char>(SwitchKeys_[0])) return 0;
  if (SwitchKeys_.size() == 1) {
    switchKey = true;
    return 0;
  }
  int key = NO_DIGIT;
  GetDigit(key, false);
  if (key == LINE_OFF) return LINE_OFF;
  if (key == static_cast<unsigned char>(SwitchKeys_[1]))
    switchKey = true;
  else
    discard = true;
  return 0;
}

int TChannel::CollectEntry(int length, size_t capacity, std::string& entry, int& moreWhat,
                           bool& switched) {
  switched = false;
  if (GetDigits(length, entry, capacity) == LINE_OFF) return LINE_OFF;
  if (moreWhat == kNoSwitchTest) return 0;
  bool discard = false;
  if (CheckSwitchKey(switched, discard) == LINE_OFF) return LINE_OFF;
  if (switched) {
    moreWhat = MORE_LISTEN;
  } else if (discard) {
    entry.clear();
  }
  return 0;
}

int TChannel::EntryLoop(const TEntryPrompt& prompt, std::string& entry, int& moreWhat,
                        const TEntryCheck& valid) {
  for (int failures = 0;;) {
    int term = 0;
    if (PlayPromptFile(prompt.Prompt, term) == LINE_OFF) return LINE_OFF;
    if (term != END_OF_FILE && term != DIGIT_STOP) return term;
    bool switched = false;
    if (CollectEntry(prompt.Length, kMaxTaskText, entry, moreWhat, switched) == LINE_OFF)
      return LINE_OFF;
    if (switched) return 0;
    std::string errorPrompt = prompt.ErrorPrompt;
    if (valid(entry, errorPrompt)) return 0;

    ++failures;
    int result = 0;
    if (prompt.ErrorByFile) {
      result = PlayPromptFile(errorPrompt, term);
    } else {
      result = PlayPrompt(errorPrompt);
    }
    if (result != 0) return result;
    if (failures >= kEntryRetries) {
      PlayPrompt("MAX_RETRIES");
      return prompt.GiveUp;
    }
  }
}

}  // namespace sm
