// Steps of the dialogue that this server does not offer yet: listening and
// the resumption of unfinished jobs. Each says so in the channel log
// and returns at once, so that the call runs on to its clean end instead of hanging on them.
#include "callflow/channel.h"

namespace sm {

namespace {
const std::string kNotAvailable = ": not available on this server";
}

bool TChannel::NotInComplete() {
  ChannelLog(LOG_NORMAL, "NotInComplete" + kNotAvailable);
  return true;
}

int TChannel::ListenSession(bool firstEntry, int& moreWhat) {
  ChannelLog(LOG_NORMAL, "ListenSession" + kNotAvailable);
  return 0;
}

}  // namespace sm
