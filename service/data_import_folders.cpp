// Dictations of other recorders, taken in from the import folders: each
// source file becomes a job under a new number, and the source goes to the
// folder's "Original" subfolder (or is deleted), or to "Bad".
//
// A source is claimed in the import ledger with its new number before its
// job is built, and stays claimed until it has left its folder: a crash, or
// a source that cannot be moved away, never files the same dictation twice.

#include <set>
#include <thread>
#include <vector>

#include "audio/job_wav.h"
#include "audio/wave_file.h"
#include "service/data_module.h"
#include "service/import_entries.h"
#include "service/job_numbers.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/file_ops.h"
#include "util/text_file.h"

namespace sm {

using namespace std::chrono_literals;

namespace {

struct TRemoveOnExit {
  const fs::path* Audio;
  fs::path Source;
  TRemoveOnExit(const fs::path* audio, fs::path source) : Audio(audio), Source(std::move(source)) {}
  TRemoveOnExit(const TRemoveOnExit&) = delete;
  TRemoveOnExit& operator=(const TRemoveOnExit&) = delete;
  ~TRemoveOnExit() {
    std::error_code ec;
    if (*Audio != Source) fs::remove(*Audio, ec);
  }
};

// The name of the header beside a source, as the source's name gives it.
// Format 3 audio other than WAV (MP3, FLAC, Ogg, Opus) has its extension
// replaced.
std::string HeaderNameOf(const std::string& name, int format) {
  if (format == 2) return ReplaceFirstIgnoringCase(name, ".SMF", ".HED");
  if (format == 3) {
    if (MatchesWildcard(name, "*.WAV")) return ReplaceFirstIgnoringCase(name, ".WAV", ".TXT");
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".TXT";
  }
  return "MISSING.FILE_FORMAT";
}

}  // namespace

TImportLedger& TDataModule1::ImportLedger() {
  if (!ImportLedger_) {
    ImportLedger_ = std::make_unique<TImportLedger>(AppPath_ / "Current" / "ImportsTaken.txt");
    ImportLedger_->Load(
        [this](const std::string& problem) { ErrorImport("ImportsTaken.txt " + problem); });
  }
  return *ImportLedger_;
}

void TDataModule1::ImportFilingStep(TJobFilingStep step) {
  if (FilingStepHook) FilingStepHook(step);
}

bool TDataModule1::ImportJobs(const fs::path& folder, int format, int slot, int& dwell,
                              bool problem, bool doExport, int partition) {
  // An entry that takes bare audio reads no header, whatever its FILE_FORMAT.
  if (WithConfig([&](const TSystem& c) {
        return slot >= 0 && slot < kImportSlots && c.Imports[static_cast<size_t>(slot)].BareAudio;
      }))
    format = kBareAudioImport;
  const bool problemOnEntry = problem;
  dwell = 30;
  int failed = 0;
  std::string first;
  try {
    std::vector<TSourceEntry> entries;
    std::string message;
    bool listed = true;
    for (const std::string& pattern : SourcePatterns(format))
      listed = listed && ListSources(folder, pattern, entries, message);
    if (!listed) {
      // A folder that went away is the caller's to report; its state stays
      // as it was until it can be scanned again.
      ErrorImport("ImportJobs:" + message);
      return problem;
    }
    // Claims whose source has left the folder are done with.
    TImportLedger& ledger = ImportLedger();
    for (const fs::path& source : ledger.SourcesIn(folder)) {
      if (EntryExists(source)) continue;
      LogImport("Importing: claim of Job:" + std::to_string(ledger.Find(source)->Job) +
                " ended, source gone:" + source.string());
      EndImportClaim(source);
      StuckImports_.erase(source);
    }
    KeepLeftoverHeaders(folder, format, entries);
    for (const TSourceEntry& entry : entries) {
      bool stuck = false;
      const TImportOutcome outcome =
          ImportFile(folder, entry.Name, entry.Size, slot, stuck, partition, doExport, format);
      if (outcome == TImportOutcome::Filed) {
        // A source that could not be moved away is passed over by the next
        // scans (its ledger claim tells them it was filed): the folder goes on.
        dwell = 0;
        return problem;
      }
      // A file still being written is waiting, not failing: a batch of new
      // dictations would otherwise count as problem files at its first look
      // and cut the scan short. A filed source that is stuck was reported.
      if (outcome != TImportOutcome::Failed) continue;
      ++failed;
      if (failed == 1) first = (folder / entry.Name).string() + " ";
      if (failed == 2) {
        problem = true;
        if (!problemOnEntry) ErrorImport("ImportJobs PROBLEM FILES:" + first);
      }
      if (failed >= 26) {
        problem = true;
        if (!problemOnEntry) ErrorImport("ImportJobs SERIOUS PROBLEM:" + folder.string());
        return problem;
      }
    }
  } catch (const std::exception& e) {
    ErrorImport(std::string("ImportJobs:") + e.what());
  }
  ImportFiles_.ForgetGone();
  if (problemOnEntry && failed == 0) ErrorImport("ImportJobs Now OK:" + folder.string());
  if (failed == 0) problem = false;
  return problem;
}

TDataModule1::TImportOutcome TDataModule1::ImportFile(const fs::path& folder,
                                                      const std::string& name, uintmax_t size,
                                                      int slot, bool& stuck, int partition,
                                                      bool doExport, int format) {
  stuck = false;
  TImportOutcome outcome = TImportOutcome::Failed;
  bool ok = true;
  JobRec job;
  try {
    const fs::path keep = folder / "Original";
    if (!CheckDirectory(keep)) {
      ErrorImport("IMPORTING HALTED -  Could not create directory" + keep.string());
      stuck = true;
      return TImportOutcome::Failed;
    }
    std::this_thread::sleep_for(10ms);
    const fs::path path = folder / name;
    // Gone since the folder was listed: nothing to do with it.
    if (!EntryExists(path)) return TImportOutcome::Waiting;

    std::string headerName;
    int claimed = 0;
    if (!IsRegularEntry(path)) {
      // A link (or a device, a pipe) is never opened or followed: what it
      // points to lies outside the import folder.
      ErrorImport("Importing: not a regular file:" + path.string());
      ok = false;
    } else {
      if (!CanOpenExclusive(path)) {
        LogImportWaiting("Waiting: " + path.string());
        return TImportOutcome::Waiting;
      }
      if (size == 0) {
        LogImportWaiting("Waiting Filesize: " + path.string());
        return TImportOutcome::Failed;
      }
      // A source claimed as it is now was given its number by an earlier
      // scan that did not finish; another file under its name is new.
      const auto look = LookAtSource(path);
      claimed = ClaimedJob(path, look);
      if (claimed > 0) {
        JobRec row;
        std::string status;
        const int found = GetJobStatus(claimed, row, status);
        // Cannot tell now: the next scan will.
        if (found < 0) return TImportOutcome::Waiting;
        // Filed before: neither its header nor its audio is read again.
        if (found == claimed) return FinishFiledSource(folder, name, format, claimed, stuck);
      }
      switch (HeaderState(folder, name, format, headerName)) {
        case THeaderState::None:
        case THeaderState::Ready:
          break;
        case THeaderState::NotSettled:
          return TImportOutcome::Waiting;
        default:
          return TImportOutcome::Failed;
      }
      if (format == 2 || format == 3) {
        if (HeaderOfEarlierJob(folder, headerName, claimed, format)) return TImportOutcome::Waiting;
      }

      LogImport("Importing:" + path.string());
      const int minSize =
          WithConfig([&](const TSystem& c) { return c.GetImportMinFileSize(slot); });
      if (minSize > 0 && size < static_cast<uintmax_t>(minSize)) {
        ok = false;
        WarningImport("File to small:" + std::to_string(size) + " bytes, should be > " +
                      std::to_string(minSize) + " bytes " + path.string());
      }
      if (ok) ok = ReadHeaderInfo(format, name, slot, headerName, job, folder);
      fs::path audio = path;
      // Audio made in Current for this source lives only as long as its import.
      const TRemoveOnExit madeAudio{&audio, path};
      if (ok) {
        if (partition > 0) job.Partition = partition;
        if (job.Partition <= 0) job.Partition = 1;
        if ((format >= 2 && format <= 6) || format == kBareAudioImport)
          ApplyImportDefaults(format, job);
        std::string message;
        if (format == 5 && GetWaveFormatTag(path, message) == 0)
          ok = ImportDVIAudio(audio, folder, name);
        if (ok) ok = PrepareImportAudio(audio, job);
      }
      if (ok) {
        job.PrevJobID = job.JobID;
        if (claimed > 0) {
          job.JobID = claimed;
          LogImport("Importing: resuming Job:" + std::to_string(claimed) + ":" + path.string());
          if (!FileExists(JobFlagFile(AppPath_, claimed)))
            WriteMarkerFile(JobFlagFile(AppPath_, claimed));
        } else {
          job.JobID = WrapAssignJob();
        }
        try {
          ImportCrossReference(job, slot);
        } catch (const std::exception& e) {
          ErrorImport(std::string("ImportXREF:") + e.what());
        }
      }
      if (ok && job.JobID == 0) ok = false;
      if (ok && claimed == 0) {
        // Claimed before its job exists, so that after a crash the next scan
        // finds the number this source was given. Its header is claimed with
        // it: one left behind is then known as this job's, never taken for
        // a later recording's.
        std::vector<std::pair<fs::path, TImportClaim>> claims;
        TImportClaim claim = look.value_or(TImportClaim{});
        claim.Job = job.JobID;
        claims.emplace_back(path, claim);
        if (!headerName.empty() && (format == 2 || format == 3)) {
          if (const auto headerLook = LookAtSource(folder / headerName)) {
            TImportClaim headerClaim = *headerLook;
            headerClaim.Job = job.JobID;
            claims.emplace_back(folder / headerName, headerClaim);
          }
        }
        if (const TFileResult saved = ImportLedger().Claim(claims); !saved) {
          ErrorImport("Importing: Unable to update the import ledger, file left in place:" +
                      saved.Message + ":" + path.string());
          EraseFiles(JobFlagFile(AppPath_, job.JobID));
          return TImportOutcome::Failed;
        }
        claimed = job.JobID;
        // A number is never handed out twice, but a record of its exports
        // left by a filing that died after its last step must not hold
        // back this job's.
        ForgetDeliveredExports(claimed);
      }
      if (ok) {
        bool converted = true;
        const bool filed = AddImportJob(converted, job, audio, doExport, name);
        ok = converted;
        // Stored but without its row: the claim keeps the number for the
        // next scan, which files it under the same number.
        if (ok && !filed) return TImportOutcome::Waiting;
        if (filed) outcome = TImportOutcome::Filed;
      }
    }

    if (EntryExists(path)) {
      if (ok) {
        MoveImportedFiles(folder, name, headerName, format, keep);
      } else {
        MoveToBad(folder, name);
        // Its header goes with it: left alone it would never be looked at
        // again, and a later recording of the same name would take it.
        if (!headerName.empty() && !EntryExists(path) && IsRegularEntry(folder / headerName))
          MoveToBad(folder, headerName);
      }
    }
    if (EntryExists(path)) {
      ErrorImport("Importing: STUCK:" + path.string());
      stuck = true;
      StuckImports_.insert(path);
    } else {
      ImportFiles_.Forget(path);
      if (ok) ImportFilingStep(TJobFilingStep::SourceRemoved);
      if (claimed > 0) EndImportClaim(path);
    }
    // A header that could not follow its source keeps its claim until it
    // is moved (see KeepLeftoverHeaders).
    if (claimed > 0 && !headerName.empty() && !EntryExists(folder / headerName))
      EndImportClaim(folder / headerName);
    // The number stays reserved by its job file (or is given up with the
    // source that went to Bad).
    if (claimed > 0) EraseFiles(JobFlagFile(AppPath_, claimed));
  } catch (const std::exception& e) {
    ErrorImport(std::string("ImportFile:") + e.what());
  }
  return outcome;
}

int TDataModule1::ClaimedJob(const fs::path& path, const std::optional<TImportClaim>& look) {
  const TImportClaim* claim = ImportLedger().Find(path);
  if (!claim) return 0;
  if (look && look->Size == claim->Size && look->Modified == claim->Modified) return claim->Job;
  LogImport("Importing: claim of Job:" + std::to_string(claim->Job) +
            " ended, the file changed:" + path.string());
  EndImportClaim(path);
  return 0;
}

void TDataModule1::EndImportClaim(const fs::path& file) {
  TImportLedger& ledger = ImportLedger();
  const TImportClaim* claim = ledger.Find(file);
  if (!claim) return;
  const int job = claim->Job;
  if (const TFileResult dropped = ledger.Drop(file); !dropped) {
    ErrorImport("Importing: Unable to update the import ledger:" + dropped.Message);
    return;
  }
  if (ledger.HoldsJob(job)) return;
  EraseFiles(JobFlagFile(AppPath_, job));
  ForgetDeliveredExports(job);
}

TDataModule1::TImportOutcome TDataModule1::FinishFiledSource(const fs::path& folder,
                                                             const std::string& name, int format,
                                                             int job, bool& stuck) {
  const fs::path path = folder / name;
  // What is left of its header, when it is still the one filed with it.
  std::string headerName;
  if (format == 2 || format == 3) {
    headerName = ResolvePath(folder / HeaderNameOf(name, format)).filename().string();
    const TImportClaim* header = ImportLedger().Find(folder / headerName);
    if (!header || header->Job != job || !EntryExists(folder / headerName)) headerName.clear();
  }
  MoveImportedFiles(folder, name, headerName, format, folder / "Original");
  if (!headerName.empty() && !EntryExists(folder / headerName)) EndImportClaim(folder / headerName);
  if (EntryExists(path)) {
    stuck = true;
    if (StuckImports_.insert(path).second)
      ErrorImport("Importing: STUCK:" + path.string() + " (filed as Job:" + std::to_string(job) +
                  ", passed over until it can be moved)");
    return TImportOutcome::PassedOver;
  }
  StuckImports_.erase(path);
  LogImport("Importing: already filed as Job:" + std::to_string(job) +
            ", not filed again:" + path.string());
  ImportFiles_.Forget(path);
  EndImportClaim(path);
  return TImportOutcome::Filed;
}

void TDataModule1::KeepLeftoverHeaders(const fs::path& folder, int format,
                                       const std::vector<TSourceEntry>& entries) {
  if (format != 2 && format != 3) return;
  std::set<fs::path> listed;
  for (const TSourceEntry& entry : entries) listed.insert(folder / entry.Name);
  TImportLedger& ledger = ImportLedger();
  // The claims of sources still to be filed, by job (their headers wait
  // with them).
  std::set<int> waiting;
  for (const fs::path& file : ledger.SourcesIn(folder)) {
    const TImportClaim* claim = ledger.Find(file);
    const auto look = LookAtSource(file);
    if (listed.contains(file) && look && look->Size == claim->Size &&
        look->Modified == claim->Modified)
      waiting.insert(claim->Job);
  }
  for (const fs::path& file : ledger.SourcesIn(folder)) {
    const TImportClaim* found = ledger.Find(file);
    if (listed.contains(file) || !found) continue;
    const TImportClaim claim = *found;
    const auto look = LookAtSource(file);
    if (!look) continue;
    if (look->Size != claim.Size || look->Modified != claim.Modified) {
      // The recorder's next header under the same name.
      LogImport("Importing: claim of Job:" + std::to_string(claim.Job) +
                " ended, the file changed:" + file.string());
      EndImportClaim(file);
      continue;
    }
    if (!waiting.contains(claim.Job))
      KeepLeftoverHeader(folder, file.filename().string(), claim.Job, format);
  }
}

bool TDataModule1::HeaderOfEarlierJob(const fs::path& folder, const std::string& headerName,
                                      int job, int format) {
  const TImportClaim* claim = ImportLedger().Find(folder / headerName);
  if (!claim) return false;
  const auto look = LookAtSource(folder / headerName);
  if (!look || look->Size != claim->Size || look->Modified != claim->Modified) {
    LogImport("Importing: claim of Job:" + std::to_string(claim->Job) +
              " ended, the file changed:" + (folder / headerName).string());
    EndImportClaim(folder / headerName);
    return false;
  }
  if (claim->Job == job) return false;
  KeepLeftoverHeader(folder, headerName, claim->Job, format);
  return true;
}

bool TDataModule1::KeepLeftoverHeader(const fs::path& folder, const std::string& headerName,
                                      int job, int format) {
  const fs::path header = folder / headerName;
  const std::string filed = "Importing: header filed with Job:" + std::to_string(job);
  if (!KeepImportedFile(folder, headerName, format == 3 ? "DVI_" : "", folder / "Original",
                        "Importing:  deleting file:")) {
    if (StuckImports_.insert(header).second)
      ErrorImport(filed + " left behind and not moved, never read again:" + header.string());
    return false;
  }
  StuckImports_.erase(header);
  ErrorImport(filed + " left behind, moved to " + (folder / "Original").string() +
              ", not attached to a later recording:" + header.string());
  EndImportClaim(header);
  return true;
}

bool TDataModule1::WaitingForHeader(const fs::path& folder, const std::string& name, int format,
                                    std::string& headerName) {
  const THeaderState state = HeaderState(folder, name, format, headerName);
  return state != THeaderState::None && state != THeaderState::Ready;
}

TDataModule1::THeaderState TDataModule1::HeaderState(const fs::path& folder,
                                                     const std::string& name, int format,
                                                     std::string& headerName) {
  if (format == 1 || format == 4 || format == 5 || format == 6 || format == kBareAudioImport)
    return THeaderState::None;
  headerName = HeaderNameOf(name, format);
  // Found as the recorder spelled it ("1234wav.hed" for "1234wav.smf").
  const fs::path header = ResolvePath(folder / headerName);
  if (!IsRegularEntry(header)) {
    LogImportWaiting("Waiting: " + header.string());
    return THeaderState::Missing;
  }
  if (!CanOpenExclusive(header)) {
    LogImportWaiting("Waiting: " + header.string());
    return THeaderState::NotSettled;
  }
  std::error_code ec;
  if (fs::file_size(header, ec) > 0 && !ec) {
    headerName = header.filename().string();
    return THeaderState::Ready;
  }
  LogImportWaiting("Waiting Header Filesize: " + header.string());
  return THeaderState::Empty;
}

bool TDataModule1::CanOpenExclusive(const fs::path& file) {
  return CanOpenExclusive(file, ImportFiles_);
}

bool TDataModule1::CanOpenExclusive(const fs::path& file, TSettledFiles& looks) {
  return looks.Settled(file);
}

}  // namespace sm
