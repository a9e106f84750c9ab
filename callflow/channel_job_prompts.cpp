// The worktype and the job attribute prompts of each job.
#include "callflow/channel.h"

namespace sm {

void TChannel::AskJobAttribute(int& result, int& moreWhat, bool firstJob, bool worktypeLevel,
                               int slot) {}

bool TChannel::ValidateWorkType() {
  return true;
}

int TChannel::WrapWorkTypePrompt(int& moreWhat) {
  return 0;
}

}  // namespace sm
