// The pickup of the channels' finished recordings: each Current/J<n>.WAV
// becomes a job in the job store with its SM6JOBS row and its exports.
#include <mutex>
#include <stdexcept>

#include "service/data_module.h"
#include "service/job_numbers.h"
#include "util/case_path.h"
#include "util/text_file.h"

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
  int result = 0;
  try {
    std::lock_guard assignment(Locks.ImportAssignLock);
    for (int attempt = 0; attempt < kAssignAttempts && result == 0; ++attempt) {
      const int n = DrawJobNumber(*this);
      fs::path taken = JobNumberInUse(AppPath_, n);
      if (taken.empty()) {
        const fs::path flag = JobFlagFile(AppPath_, n);
        WriteMarkerFile(flag);
        if (FileExists(flag)) {
          result = n;
          break;
        }
        LogError("Unable to make signal file: " + flag.string());
        taken = flag;
      }
      LogWarning("Import Assign Job: Skipping JobID:" + taken.string());
    }
    if (result == 0) LogError("Import: Unable to create JobID");
  } catch (const std::exception& e) {
    ErrorJobs(std::string("Import - WrapAssignJob:") + e.what());
    return 0;
  }
  LogJobs("Assign Job: JobID: " + std::to_string(result));
  return result;
}

void TDataModule1::CheckDictateComplete(JobRec&, int) {}

}  // namespace sm
