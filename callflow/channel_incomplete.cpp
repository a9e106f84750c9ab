// Unfinished jobs of an author: offered at the start of each job of a
// call, matched by worktype and subject, and loaded back into Current to be
// dictated on and filed again under their old number.
#include "callflow/channel.h"

namespace sm {

bool TChannel::NotInComplete() {
  return true;
}

void TChannel::CheckIncompleteStart(int& state) {}

bool TChannel::LoadIncompleteJob() {
  return false;
}

}  // namespace sm
