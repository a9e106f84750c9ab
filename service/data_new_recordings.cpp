// The pickup of the channels' finished recordings: each Current/J<n>.WAV
// becomes a job in the job store with its SM6JOBS row and its exports.
//
// Filing runs in an order that survives a crash at any point: the number is
// made unique first (and written into the recording itself), then the job
// is exported, stored whole, given its row, and only then is the recording
// removed. A recording met again after a crash is recognised by its row and
// its stored copy, so no step is done twice under two numbers; its exports
// are recorded as they are delivered, so a new try does not repeat them.
#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/job_wav.h"
#include "audio/wave_file.h"
#include "service/data_module.h"
#include "service/job_numbers.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/file_ops.h"

namespace sm {

namespace {

// Passes a recording that could not be filed rests before it is tried again.
constexpr int kRestPasses = 30;

// The number in a recording's name J<n>.WAV; -1 when it holds none.
long RecordingNumber(const std::string& name) {
  if (name.size() < 6) return -1;
  const std::string digits = name.substr(1, name.size() - 5);
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(digits);
}

// True when both files hold the same bytes.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const uintmax_t sizeA = fs::file_size(a, ec);
  if (ec) return false;
  const uintmax_t sizeB = fs::file_size(b, ec);
  if (ec || sizeA != sizeB) return false;
  std::ifstream inA(a, std::ios::binary), inB(b, std::ios::binary);
  if (!inA || !inB) return false;
  std::vector<char> bufA(1 << 16), bufB(1 << 16);
  for (;;) {
    inA.read(bufA.data(), static_cast<std::streamsize>(bufA.size()));
    inB.read(bufB.data(), static_cast<std::streamsize>(bufB.size()));
    const std::streamsize got = inA.gcount();
    if (got != inB.gcount()) return false;
    if (got == 0) return !inA.bad() && !inB.bad();
    if (std::memcmp(bufA.data(), bufB.data(), static_cast<size_t>(got)) != 0) return false;
  }
}

std::string Number(int n) {
  return std::to_string(n);
}

}  // namespace

std::vector<std::string> TDataModule1::WaitingRecordings(const fs::path& folder) {
  std::vector<std::pair<long, std::string>> found;
  for (const fs::path& file : FindFiles(folder, "J*.WAV")) {
    const std::string name = file.filename().string();
    if (RestingRecordings_.count(name)) continue;
    const long n = RecordingNumber(name);
    found.emplace_back(n < 0 ? LONG_MAX : n, name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [n, name] : found) names.push_back(std::move(name));
  return names;
}

void TDataModule1::ImportSolmerad(const fs::path& folder, bool& more) {
  more = false;
  std::string name;
  try {
    for (auto it = RestingRecordings_.begin(); it != RestingRecordings_.end();) {
      if (it->second-- <= 0 || !FileExists(folder / it->first))
        it = RestingRecordings_.erase(it);
      else
        ++it;
    }
    const std::vector<std::string> waiting = WaitingRecordings(folder);
    if (waiting.empty()) return;
    name = waiting.front();
    if (PickupRecording(folder, name) == TPickup::Failed) RestingRecordings_[name] = kRestPasses;
    more = !WaitingRecordings(folder).empty();
  } catch (const std::exception& e) {
    LogError(std::string("ImportSolmerad:") + e.what());
    // Whatever went wrong, the other recordings are still picked up.
    if (!name.empty()) RestingRecordings_[name] = kRestPasses;
    try {
      more = !WaitingRecordings(folder).empty();
    } catch (const std::exception&) {
      more = false;
    }
  }
}

TDataModule1::TPickup TDataModule1::PickupRecording(const fs::path& folder, std::string& name) {
  std::this_thread::sleep_for(PickupPause);
  JobRec job;
  std::string text, message;
  bool parsed = false;
  if (!ReadWavXml(folder / name, text, message))
    LogError("ReadSolmeradXML:" + message);
  else if (!ParseJobXml(text, job, message))
    LogError("ParseSolmeradXML:" + message);
  else
    parsed = true;
  if (!parsed || job.JobID < 1) {
    SetAsideUnreadable(folder, name,
                       parsed ? "Job ID < 1 [" + Number(job.JobID) + "]" : "Unreadable job data");
    return TPickup::SetAside;
  }

  // A renumbering that stopped before the recording got its new name.
  const long named = RecordingNumber(name);
  if (named != job.JobID && named == job.PrevJobID) {
    const std::string renamed = "J" + Number(job.JobID) + ".WAV";
    if (!FileExists(folder / renamed)) {
      const TFileResult moved = RenameDurably(folder / name, folder / renamed);
      if (!moved) {
        ErrorJobs("ImportSolmerad: " + moved.Message);
        return TPickup::Failed;
      }
      name = renamed;
    }
  }
  const fs::path recording = folder / name;

  // What the tables and the job store already hold of this number.
  JobRec row;
  std::string rowStatus;
  const int found = GetJobStatus(job.JobID, row, rowStatus);
  if (found < 0) {
    ErrorJobs("ImportSolmerad: Unable to look up Job " + Number(job.JobID) + ", " +
              recording.string() + " stays");
    return TPickup::Failed;
  }
  const std::string target = "J" + Number(job.JobID) + ".wav";
  const fs::path jobsCopy = ResolvePath(AppPath_ / "Jobs" / target);
  const fs::path archiveCopy = ResolvePath(AppPath_ / "Archive" / target);
  const bool inJobs = FileExists(jobsCopy) && SameBytes(recording, jobsCopy);
  const bool inArchive = FileExists(archiveCopy) && SameBytes(recording, archiveCopy);

  // This pickup's own filing, interrupted after the row was written: only
  // the recording is left to remove.
  if (found > 0 && row.Length == job.Length && (rowStatus != "N" || job.Status == "N") &&
      (inJobs || inArchive)) {
    LogJobs("ImportSolmerad: Job " + Number(job.JobID) + " is already filed, removing " +
            recording.string());
    DeleteRenumberedFlag(job);
    const TFileResult removed = RemoveDurably(recording);
    if (!removed) {
      ErrorJobs("ImportSolmerad: " + removed.Message);
      return TPickup::Failed;
    }
    ForgetDeliveredExports(job.JobID);
    return TPickup::AlreadyFiled;
  }

  // The number belongs to another job: an archived file that is not this
  // recording, or a filed row (not one waiting for its final recording)
  // whose stored audio is not this recording.
  const bool duplicate = (FileExists(archiveCopy) && !inArchive) ||
                         (found > 0 && rowStatus != "N" && !inJobs && !inArchive);
  if (duplicate && !RenumberRecording(folder, name, job)) return TPickup::Failed;

  bool toArchive = false, exported = false;
  if (job.Status == "C") {
    toArchive = true;
  } else if (job.Status != "N" && name[0] == 'J') {
    TExportDeliveries deliveries(AppPath_, job.JobID);
    exported = WrapExportJob(folder, name, job, &deliveries);
    toArchive = exported;
  }
  if (FilingStepHook) FilingStepHook(TJobFilingStep::Exported);

  if (!MoveWave(folder, name, toArchive, job)) return TPickup::Failed;
  if (FilingStepHook) FilingStepHook(TJobFilingStep::Stored);

  if ((CreateMPI() || CreateDCFs()) && job.Status != "C") CheckDictateComplete(job, 0);
  AddJob(job, false, false, "", exported);
  if (GetJobStatus(job.JobID, row, rowStatus) <= 0 || rowStatus != job.Status) {
    ErrorJobs("ImportSolmerad: Job " + Number(job.JobID) + " was not filed, " +
              (folder / name).string() + " stays");
    return TPickup::Failed;
  }
  if (FilingStepHook) FilingStepHook(TJobFilingStep::Filed);

  DeleteRenumberedFlag(job);
  const TFileResult removed = RemoveDurably(folder / name);
  if (!removed) {
    ErrorJobs("ImportSolmerad: " + removed.Message);
    return TPickup::Failed;
  }
  ForgetDeliveredExports(job.JobID);
  if (FilingStepHook) FilingStepHook(TJobFilingStep::SourceRemoved);
  return TPickup::Filed;
}

void TDataModule1::ForgetDeliveredExports(int job) {
  // One that stays is harmless: its number is never filed anew, and a fresh
  // claim of the number clears it.
  if (const TFileResult forgotten = TExportDeliveries::Forget(AppPath_, job); !forgotten)
    ErrorJobs("Job " + Number(job) + ": record of its exports not removed: " + forgotten.Message);
}

void TDataModule1::DeleteRenumberedFlag(const JobRec& job) {
  // The new number's flag file has done its work once the job is stored.
  const fs::path flag = JobFlagFile(AppPath_, job.JobID);
  if (job.PrevJobID == 0 || !FileExists(flag)) return;
  EraseFiles(flag);
  LogJobs("MoveWave: Deleted Flag File:" + flag.string());
}

bool TDataModule1::RenumberRecording(const fs::path& folder, std::string& name, JobRec& job) {
  const int previous = job.JobID;
  const int fresh = WrapAssignJob();
  if (fresh == 0) {
    ErrorJobs("MoveWave - Duplicate: Job " + Number(previous) + " could not be reassigned");
    return false;
  }
  job.PrevJobID = previous;
  job.JobID = fresh;
  ErrorJobs("MoveWave - Duplicate: Job " + Number(previous) + " Reassigned to " + Number(fresh));

  // The recording itself carries the new number before anything is filed
  // under it, so that a crash from here on resumes under the same number.
  const fs::path recording = folder / name;
  const fs::path raw = folder / ("T" + Number(fresh) + ".TPX");
  std::string message;
  TWaveFormat format;
  int64_t seconds = 0;
  const bool rewritten = GetWaveFormat(recording, message, format) &&
                         JobAudioToVox(recording, raw, seconds, message) &&
                         Vox2SolmeradWav(raw, recording, job, message, format);
  std::error_code ec;
  fs::remove(raw, ec);
  if (!rewritten) {
    ErrorJobs("MoveWave - Duplicate: " + message);
    EraseFiles(JobFlagFile(AppPath_, fresh));
    return false;
  }
  const std::string renamed = "J" + Number(fresh) + ".WAV";
  const TFileResult moved = RenameDurably(recording, folder / renamed);
  if (!moved) {
    ErrorJobs("MoveWave - Duplicate: " + moved.Message);
    return false;
  }
  name = renamed;
  return true;
}

bool TDataModule1::MoveWave(const fs::path& folder, const std::string& name, bool toArchive,
                            JobRec& job) {
  try {
    const bool purgeExported = WithConfig([](const TSystem& c) { return c.PurgeExported; });
    const fs::path store = AppPath_ / (toArchive && purgeExported ? "Archive" : "Jobs");
    if (!CheckDirectory(store)) {
      ErrorJobs("MoveWave: Error Moving File -" + Number(errno));
      return false;
    }
    const fs::path stored = ResolvePath(store / ("J" + Number(job.JobID) + ".wav"));
    const TFileResult copied = CopyFileDurably(folder / name, stored);
    if (!copied) {
      ErrorJobs("MoveWave: Error Moving File -" + Number(copied.Error));
      LogJobs("MoveWave: " + copied.Message);
      return false;
    }
    LogJobs("MoveWave File:" + stored.string());
    return true;
  } catch (const std::exception& e) {
    ErrorJobs(std::string("MoveWave2:") + e.what());
    return false;
  }
}

void TDataModule1::SetAsideUnreadable(const fs::path& folder, const std::string& name,
                                      const std::string& reason) {
  const fs::path bad = folder / "Bad";
  if (!CheckDirectory(bad)) {
    ErrorJobs("ImportSolmerad: " + reason + " - Unable to move file:" + (folder / name).string());
    RestingRecordings_[name] = kRestPasses;
    return;
  }
  // The same name comes back with the next recording of that number: each
  // one is kept under a name of its own.
  const size_t dot = name.rfind('.');
  const std::string stem = name.substr(0, dot),
                    extension = dot == std::string::npos ? "" : name.substr(dot);
  fs::path dest = bad / name;
  for (int copy = 2; PathExists(dest); ++copy) dest = bad / (stem + "-" + Number(copy) + extension);
  const TFileResult moved = RenameDurably(folder / name, dest);
  if (!moved) {
    ErrorJobs("ImportSolmerad: " + reason + " - Unable to move file:" + (folder / name).string() +
              " " + moved.Message);
    RestingRecordings_[name] = kRestPasses;
    return;
  }
  ErrorJobs("ImportSolmerad: " + reason + " - Moved File To:" + dest.string());
}

}  // namespace sm
