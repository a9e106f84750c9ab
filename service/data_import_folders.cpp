// Dictations of other recorders, taken in from the import folders: each
// source file becomes a job under a new number, and the source goes to the
// folder's "Original" subfolder (or is deleted), or to "Bad".
//
// A source is claimed in the import ledger with its new number before its
// job is built, and stays claimed until it has left its folder: a crash, or
// a source that cannot be moved away, never files the same dictation twice.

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
  const bool problemOnEntry = problem;
  dwell = 30;
  int failed = 0;
  std::string first;
  try {
    const std::string pattern = format == 2 ? "*WAV.SMF" : format == 5 ? "*.*" : "*.WAV";
    std::vector<TSourceEntry> entries;
    std::string message;
    if (!ListSources(folder, pattern, entries, message)) {
      // A folder that went away is the caller's to report; its state stays
      // as it was until it can be scanned again.
      ErrorImport("ImportJobs:" + message);
      return problem;
    }
    // Claims whose source has left the folder are done with.
    TImportLedger& ledger = ImportLedger();
    for (const fs::path& source : ledger.SourcesIn(folder)) {
      if (EntryExists(source)) continue;
      const int job = ledger.Find(source)->Job;
      if (const TFileResult dropped = ledger.Drop(source); dropped) {
        LogImport("Importing: claim of Job:" + std::to_string(job) +
                  " ended, source gone:" + source.string());
        EraseFiles(JobFlagFile(AppPath_, job));
      } else
        ErrorImport("Importing: Unable to update the import ledger:" + dropped.Message);
    }
    for (const TSourceEntry& entry : entries) {
      bool stuck = false;
      if (ImportFile(folder, entry.Name, entry.Size, slot, stuck, partition, doExport, format)) {
        dwell = stuck ? 1800 : 0;
        return problem;
      }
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

bool TDataModule1::ImportFile(const fs::path& folder, const std::string& name, uintmax_t size,
                              int slot, bool& stuck, int partition, bool doExport, int format) {
  stuck = false;
  bool result = false;
  bool ok = true;
  JobRec job;
  try {
    const fs::path keep = folder / "Original";
    if (!CheckDirectory(keep)) {
      ErrorImport("IMPORTING HALTED -  Could not create directory" + keep.string());
      stuck = true;
      return false;
    }
    std::this_thread::sleep_for(10ms);
    const fs::path path = folder / name;
    if (!EntryExists(path)) return false;

    std::string headerName;
    bool alreadyFiled = false;
    int claimed = 0;
    if (!IsRegularEntry(path)) {
      // A link (or a device, a pipe) is never opened or followed: what it
      // points to lies outside the import folder.
      ErrorImport("Importing: not a regular file:" + path.string());
      ok = false;
    } else {
      if (!CanOpenExclusive(path)) {
        LogImportWaiting("Waiting: " + path.string());
        return false;
      }
      if (size == 0) {
        LogImportWaiting("Waiting Filesize: " + path.string());
        return false;
      }
      if (WaitingForHeader(folder, name, format, headerName)) return false;

      // A source claimed as it is now was given its number by an earlier
      // scan that did not finish; another file under its name is new.
      const auto look = LookAtSource(path);
      if (const TImportClaim* claim = ImportLedger().Find(path)) {
        if (look && look->Size == claim->Size && look->Modified == claim->Modified) {
          claimed = claim->Job;
        } else {
          const int job = claim->Job;
          LogImport("Importing: claim of Job:" + std::to_string(job) +
                    " ended, the file changed:" + path.string());
          if (ImportLedger().Drop(path)) EraseFiles(JobFlagFile(AppPath_, job));
        }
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
        if (format >= 2 && format <= 6) ApplyImportDefaults(format, job);
        std::string message;
        if (format == 5 && GetWaveFormatTag(path, message) == 0)
          ok = ImportDVIAudio(audio, folder, name);
        if (ok) ok = PrepareImportAudio(audio, job);
      }
      if (ok) {
        job.PrevJobID = job.JobID;
        if (claimed > 0) {
          job.JobID = claimed;
          JobRec row;
          std::string status;
          const int found = GetJobStatus(claimed, row, status);
          if (found < 0) return false;  // cannot tell now: the next scan will
          alreadyFiled = found == claimed;
          if (alreadyFiled) {
            LogImport("Importing: already filed as Job:" + std::to_string(claimed) +
                      ", not filed again:" + path.string());
          } else {
            LogImport("Importing: resuming Job:" + std::to_string(claimed) + ":" + path.string());
            if (!FileExists(JobFlagFile(AppPath_, claimed)))
              WriteMarkerFile(JobFlagFile(AppPath_, claimed));
          }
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
        // finds the number this source was given.
        TImportClaim claim = look.value_or(TImportClaim{});
        claim.Job = job.JobID;
        if (const TFileResult saved = ImportLedger().Claim(path, claim); !saved) {
          ErrorImport("Importing: Unable to update the import ledger, file left in place:" +
                      saved.Message + ":" + path.string());
          EraseFiles(JobFlagFile(AppPath_, job.JobID));
          return false;
        }
        claimed = job.JobID;
      }
      if (ok && alreadyFiled) {
        result = true;
      } else if (ok) {
        bool converted = true;
        result = AddImportJob(converted, job, audio, doExport, name);
        ok = converted;
        // Stored but without its row: the claim keeps the number for the
        // next scan, which files it under the same number.
        if (ok && !result) return false;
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
    } else {
      ImportFiles_.Forget(path);
      if (ok) ImportFilingStep(TJobFilingStep::SourceRemoved);
      if (claimed > 0) {
        if (const TFileResult dropped = ImportLedger().Drop(path); !dropped)
          ErrorImport("Importing: Unable to update the import ledger:" + dropped.Message);
      }
    }
    // The number stays reserved by its job file (or is given up with the
    // source that went to Bad).
    if (claimed > 0) EraseFiles(JobFlagFile(AppPath_, claimed));
  } catch (const std::exception& e) {
    ErrorImport(std::string("ImportFile:") + e.what());
  }
  return result;
}

bool TDataModule1::WaitingForHeader(const fs::path& folder, const std::string& name, int format,
                                    std::string& headerName) {
  if (format == 1 || format == 4 || format == 5 || format == 6) return false;
  headerName = "MISSING.FILE_FORMAT";
  if (format == 2) headerName = ReplaceFirstIgnoringCase(name, ".SMF", ".HED");
  if (format == 3) headerName = ReplaceFirstIgnoringCase(name, ".WAV", ".TXT");
  // Found as the recorder spelled it ("1234wav.hed" for "1234wav.smf").
  const fs::path header = ResolvePath(folder / headerName);
  if (IsRegularEntry(header) && CanOpenExclusive(header)) {
    std::error_code ec;
    if (fs::file_size(header, ec) > 0 && !ec) {
      headerName = header.filename().string();
      return false;
    }
    LogImportWaiting("Waiting Header Filesize: " + header.string());
    return true;
  }
  LogImportWaiting("Waiting: " + header.string());
  return true;
}

bool TDataModule1::CanOpenExclusive(const fs::path& file) {
  return CanOpenExclusive(file, ImportFiles_);
}

bool TDataModule1::CanOpenExclusive(const fs::path& file, TSettledFiles& looks) {
  return looks.Settled(file);
}

}  // namespace sm
