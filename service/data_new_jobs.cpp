// The pickup of the channels' finished recordings: each Current/J<n>.WAV
// becomes a job in the job store with its SM6JOBS row and its exports.
#include <stdexcept>

#include "service/data_module.h"

namespace sm {

void TDataModule1::ProcessNewJobs() {
  throw std::logic_error("ProcessNewJobs: not built yet");
}

void TDataModule1::ImportSolmerad(const fs::path&, bool& more) {
  more = false;
  throw std::logic_error("ImportSolmerad: not built yet");
}

bool TDataModule1::MoveWave(const fs::path&, const std::string&, bool, JobRec&) {
  throw std::logic_error("MoveWave: not built yet");
}

int TDataModule1::WrapAssignJob() {
  throw std::logic_error("WrapAssignJob: not built yet");
}

void TDataModule1::CheckDictateComplete(JobRec&, int) {}

}  // namespace sm
