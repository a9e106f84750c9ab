// Steps of the dialogue that this server does not offer yet: author login
// and the job prompts, dictation, transcription, listening and the resumption
// of unfinished jobs. Each says so in the channel log and returns at once,
// so that the call runs on to its clean end instead of hanging on them.
#include "callflow/channel.h"

namespace sm {

namespace {
const std::string kNotAvailable = ": not available on this server";
}

int TChannel::WrapPartitionPrompt(bool allowTranscribe) {
  ChannelLog(LOG_NORMAL, "PartitionPrompt" + kNotAvailable);
  return 0;
}

int TChannel::WrapAuthorPrompt() {
  ChannelLog(LOG_NORMAL, "AuthorPrompt" + kNotAvailable);
  return 0;
}

bool TChannel::NotInComplete() {
  ChannelLog(LOG_NORMAL, "NotInComplete" + kNotAvailable);
  return true;
}

void TChannel::AskJobAttribute(int& result, int& moreWhat, bool firstJob, bool worktypeLevel,
                               int slot) {
  ChannelLog(LOG_TRACE, "AskJobAttribute" + kNotAvailable);
}

bool TChannel::ValidateWorkType() {
  ChannelLog(LOG_NORMAL, "ValidateWorkType" + kNotAvailable);
  return true;
}

int TChannel::WrapWorkTypePrompt(int& moreWhat) {
  ChannelLog(LOG_NORMAL, "WorkTypePrompt" + kNotAvailable);
  return 0;
}

int TChannel::WrapTakeDictation(bool& more, int& moreWhat, bool incomplete) {
  ChannelLog(LOG_NORMAL, "TakeDictation" + kNotAvailable);
  more = false;
  return 0;
}

int TChannel::TranscribeSession(bool firstEntry) {
  ChannelLog(LOG_NORMAL, "TranscribeSession" + kNotAvailable);
  return 0;
}

int TChannel::ListenSession(bool firstEntry, int& moreWhat) {
  ChannelLog(LOG_NORMAL, "ListenSession" + kNotAvailable);
  return 0;
}

}  // namespace sm
