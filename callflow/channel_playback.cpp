// Moving in the job's recording and playing it back.
#include "callflow/channel.h"
#include "callflow/commands.h"

namespace sm {

void TChannel::DoRewind(int64_t& position, int& command) {
  command = D_UNKNOWN;
}
void TChannel::DoRewind2(int64_t& position, int& command) {
  command = D_UNKNOWN;
}
void TChannel::DoRewind3(int64_t& position, int& command) {
  command = D_UNKNOWN;
}
void TChannel::DoFastFwd(int64_t& position, int& command) {
  command = D_UNKNOWN;
}
void TChannel::DoFastFwd2(int64_t& position, int& command) {
  command = D_UNKNOWN;
}

void TChannel::PlayFile(int64_t position, int64_t& endPosition, int& command) {
  endPosition = position;
  command = D_UNKNOWN;
}

void TChannel::PlayFile3(int64_t position, int64_t& endPosition, int& command) {
  endPosition = position;
  command = D_UNKNOWN;
}

}  // namespace sm
