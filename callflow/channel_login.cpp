// The partition and author login of a call: partition prompt, author
// prompt with its look-up and settings, and the password.
#include "callflow/channel.h"

namespace sm {

int TChannel::WrapPartitionPrompt(bool allowTranscribe) {
  ChannelLog(LOG_NORMAL, "PartitionPrompt: not available on this server");
  return 0;
}

int TChannel::WrapAuthorPrompt() {
  ChannelLog(LOG_NORMAL, "AuthorPrompt: not available on this server");
  return 0;
}

}  // namespace sm
