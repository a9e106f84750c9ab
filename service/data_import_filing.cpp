// The filing of one import source once it was found ready: its job data
// read, its job built in the job store with its row, and the source kept,
// deleted or put aside in Bad.
#include "audio/job_wav.h"
#include "audio/wave_file.h"
#include "jobdata/job_xref.h"
#include "service/data_module.h"
#include "service/import_entries.h"
#include "service/job_numbers.h"
#include "util/durable_file.h"
#include "util/file_ops.h"
#include "util/text_fields.h"

namespace sm {

bool TDataModule1::AddImportJob(bool& converted, JobRec& job, const fs::path& audio, bool doExport,
                                const std::string& source) {
  bool result = false;
  converted = false;
  const std::string number = std::to_string(job.JobID);
  const std::string target = "J" + number + ".wav";
  const fs::path stored = AppPath_ / "Jobs" / target;
  const fs::path raw = AppPath_ / "Current" / ("T" + number + ".TPX");
  int64_t seconds = 0;
  std::string message;
  if (!JobAudioToVox(audio, raw, seconds, message)) {
    ErrorImport("AddImportJob:" + audio.string() + " Err=" + message);
  } else {
    job.Length = static_cast<int>(seconds);
    TWaveFormat format;
    if (!GetWaveFormat(audio, message, format) ||
        !(converted = Vox2SolmeradWav(raw, stored, job, message, format)))
      ErrorImport("AddImportJob:" + audio.string() + " Err=" + message);
  }
  EraseFiles(raw);
  if (!converted) {
    // The number is given up with the source.
    EraseFiles(JobFlagFile(AppPath_, job.JobID));
    return false;
  }
  ImportFilingStep(TJobFilingStep::Stored);
  const std::string from =
      "Importing From Job:" + std::to_string(job.PrevJobID) + " To Job:" + number;
  bool exported = false;
  if (doExport) {
    LogImport(from + " (Checking for Exports)");
    TExportDeliveries deliveries(AppPath_, job.JobID);
    exported = WrapExportJob(AppPath_ / "Jobs", target, job, &deliveries);
  } else {
    LogImport(from + " (No Exports)");
  }
  ImportFilingStep(TJobFilingStep::Exported);
  if ((CreateMPI() || CreateDCFs()) && job.Status != "C") CheckDictateComplete(job, 0);
  AddJob(job, false, true, source, exported);
  JobRec row;
  std::string status;
  if (GetJobStatus(job.JobID, row, status) != job.JobID) {
    ErrorImport("AddImportJob: Job " + number +
                " is not in the jobs table, filed again later:" + audio.string());
    return false;
  }
  ImportFilingStep(TJobFilingStep::Filed);
  result = true;
  const bool purgeExported = WithConfig([](const TSystem& c) { return c.PurgeExported; });
  if (exported && purgeExported) {
    const fs::path archived = AppPath_ / "Archive" / target;
    if (CheckDirectory(AppPath_ / "Archive") && RenameFileReplace(stored, archived))
      LogImport("Moved Exported File To:" + archived.string());
    else
      ErrorImport("Could Not Move Exported File To:" + archived.string());
  }
  return result;
}

void TDataModule1::MoveImportedFiles(const fs::path& folder, const std::string& name,
                                     const std::string& headerName, int format,
                                     const fs::path& keep) {
  if (!KeepImportedFile(folder, name, KeepPrefix(format), keep, "Importing: deleting file:"))
    ErrorImport("Importing: Unable to move file:" + (folder / name).string());
  if (format == 1 || format == 4 || format == 5 || format == 6) return;
  // None: the header was kept before (a filing cut short between the two).
  if (headerName.empty()) return;
  if (!KeepImportedFile(folder, headerName, format == 3 ? "DVI_" : "", keep,
                        "Importing:  deleting file:"))
    ErrorImport("Importing: Unable to move file:" + (folder / headerName).string());
}

bool TDataModule1::KeepImportedFile(const fs::path& folder, const std::string& file,
                                    const std::string& prefix, const fs::path& keep,
                                    const std::string& deleting) {
  const int purgeDays = WithConfig([](const TSystem& c) { return c.ImportPurgeDays; });
  CheckDirectory(keep);
  const fs::path from = folder / file;
  const std::string keptName = FitName(prefix + file, NameMax(keep));
  const fs::path kept = keep / keptName;
  if (keptName != prefix + file)
    LogImport("Importing: name too long for " + keep.string() + ", kept as:" + keptName);
  if (!MoveEntry(from, kept)) return false;
  if (purgeDays != 0) return true;
  LogImport(deleting + kept.string());
  if (!RemoveDurably(kept)) ErrorImport("Importing: Unable to delete file:" + kept.string());
  return true;
}

void TDataModule1::MoveToBad(const fs::path& folder, const std::string& name) {
  const fs::path path = folder / name;
  const fs::path bad = folder / "Bad";
  if (!CheckDirectory(bad)) return;
  const fs::path target = bad / FreeName(bad, name);
  if (MoveEntry(path, target))
    ErrorImport("Importing: Moved File to Bad Directory:" + target.string());
  else
    ErrorImport("Importing: Unable to move file:" + path.string());
}

void TDataModule1::ImportCrossReference(JobRec& job, int slot) {
  if (slot < 0 || slot >= kImportSlots) {
    ErrorImport("ImportCrossReference: Invalid index:" + std::to_string(slot));
    return;
  }
  const ImportRecord entry =
      WithConfig([&](const TSystem& c) { return c.Imports[static_cast<size_t>(slot)]; });
  if (!entry.Xref) return;
  if (entry.XrefUse.empty()) {
    ErrorImport("ImportCrossReference: Invalid XRefUse:");
    return;
  }
  if (entry.XrefDetermine.empty()) {
    ErrorImport("ImportCrossReference: Invalid XRefDetermine:");
    return;
  }
  if (entry.XrefTable.empty()) {
    ErrorImport("ImportCrossReference: Invalid XRefTable:");
    return;
  }
  std::string key, error;
  if (!GetXRefUse(job, entry.XrefUse, key, error)) ErrorImport(error);
  if (key.empty()) {
    LogImport("ImportCrossReference:" + entry.XrefUse + " is Empty");
    return;
  }
  const std::string value = GetHashValue(key, "#" + entry.XrefTable + "#");
  if (value.empty()) {
    LogImport("ImportCrossReference Missing XRef:" + key);
    return;
  }
  LogImport("XREF " + entry.XrefUse + " " + key + " used to set " + entry.XrefDetermine +
            " value to:" + value);
  try {
    if (!SetXRefDetermines(job, value, entry.XrefDetermine, error))
      ErrorImport("SetXRefDetermines: Invalid XRefDetermine:" + entry.XrefDetermine);
  } catch (const std::exception& e) {
    ErrorImport(std::string("SetXRefDetermines:") + e.what());
  }
}

}  // namespace sm
