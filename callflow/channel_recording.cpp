// Recording into the job's recording: append, overwrite and insert.
#include "callflow/channel.h"
#include "callflow/commands.h"

namespace sm {

void TChannel::RecordVoice(int& command, int64_t& position, bool useMask, int mask, bool newFile) {
  command = D_HANGUP;
}

void TChannel::OverwriteFile(int& command, int64_t& position, bool useMask, int mask,
                             bool newFile) {
  command = D_HANGUP;
}

void TChannel::InsertFile(int& command, int64_t& position, bool useMask, int mask, bool newFile) {
  command = D_HANGUP;
}

bool TChannel::TrimFileData(const std::filesystem::path& path, int64_t length) {
  return false;
}

bool TChannel::AppendFileData(const std::filesystem::path& target,
                              const std::filesystem::path& source, int64_t offset) {
  return false;
}

}  // namespace sm
