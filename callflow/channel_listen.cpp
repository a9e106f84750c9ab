// Listening to stored jobs: the session's loop of searches, the listen menu
// and the partition choice.
#include "callflow/channel.h"

namespace sm {

int TChannel::ListenSession(bool firstEntry, int& moreWhat) {
  ChannelLog(LOG_NORMAL, "ListenSession: not available on this server");
  return 0;
}

}  // namespace sm
