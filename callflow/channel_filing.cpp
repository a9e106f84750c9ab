// Job numbers of dictated jobs and the filing of a finished job.
#include "callflow/channel.h"

namespace sm {

void TChannel::WrapAssignJobNumber() {
  JobNumber_ = -1;
}

void TChannel::AssignJob() {}

std::string TChannel::RecordingFileName() {
  return RecordingName_;
}

std::filesystem::path TChannel::IncompleteFileName() {
  return {};
}

void TChannel::EndDictation(bool goodbye, bool unfinished) {
  JobNumber_ = -1;
}

JobRec TChannel::BuildJobRecord(bool unfinished) {
  return JobRec{};
}

bool TChannel::CreateWAV(const std::filesystem::path& source, const std::filesystem::path& target,
                         JobRec& job) {
  return false;
}

void TChannel::ImportCrossReference(JobRec& job) {}

}  // namespace sm
