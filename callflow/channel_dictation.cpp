// The dictation session of one job.
#include "callflow/channel.h"

namespace sm {

int TChannel::WrapTakeDictation(bool& more, int& moreWhat, bool incomplete) {
  return TakeDictation(more, moreWhat, incomplete);
}

int TChannel::TakeDictation(bool& more, int& moreWhat, bool incomplete) {
  more = false;
  return 0;
}

void TChannel::CheckIncompleteStart(int& state) {}

bool TChannel::LoadIncompleteJob() {
  return false;
}

}  // namespace sm
