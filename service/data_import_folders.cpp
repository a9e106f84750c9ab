// Dictations of other recorders, taken in from the import folders: each
// source file becomes a job under a new number, and the source goes to the
// folder's "Original" subfolder (or is deleted), or to "Bad".
//
// A source is claimed in the import ledger with its new number before its
// job is built, and stays claimed until it has left its folder: a crash, or
// a source that cannot be moved away, never files the same dictation twice.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/job_wav.h"
#include "audio/wave_file.h"
#include "jobdata/job_xref.h"
#include "service/data_module.h"
#include "service/job_numbers.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/file_ops.h"
#include "util/text_fields.h"
#include "util/text_file.h"

namespace sm {

namespace {

using namespace std::chrono_literals;

// The REC_FORMAT of audio that is stored as it comes; -1 for audio that
// would need a conversion.
int RecFormatOfTag(uint16_t tag) {
  switch (tag) {
    case 1:
      return 1;
    case 7:
      return 2;
    case 16:
      return 6;
    case 256:
      return 11;
    default:
      return -1;
  }
}

// The prefix of a source's kept copy by import format.
std::string KeepPrefix(int format) {
  switch (format) {
    case 3:
    case 5:
      return "DVI_";
    case 4:
      return "DICT_";
    case 6:
      return "SM_";
    default:
      return "";
  }
}

struct TSourceEntry {
  std::string Name;
  uintmax_t Size = 0;
};

// The folder's entries matching the pattern, sorted by name (the order the
// recorders' own hosts list them in). Folders are left out; links and other
// entries that are no regular files are listed, so that they go to Bad
// without being opened. False when the folder cannot be read.
bool ListSources(const fs::path& folder, const std::string& pattern,
                 std::vector<TSourceEntry>& entries, std::string& message) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    message = "Unable to read " + folder.string() + ": " + ec.message();
    return false;
  }
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!MatchesWildcard(name, pattern)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) continue;
    entries.push_back({name, S_ISREG(st.st_mode) ? static_cast<uintmax_t>(st.st_size) : 0});
  }
  std::sort(entries.begin(), entries.end(),
            [](const TSourceEntry& a, const TSourceEntry& b) { return a.Name < b.Name; });
  return true;
}

bool EntryExists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularEntry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

size_t NameMax(const fs::path& folder) {
  const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<size_t>(max) : 255;
}

// The name shortened to the folder's limit; the shortening is taken from
// the end of the stem so that the extension and the start survive.
std::string FitName(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  const size_t dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
  return name.substr(0, max - extension.size()) + extension;
}

// A name in the folder under which nothing is stored yet: a rejected file
// never replaces an earlier one.
std::string FreeName(const fs::path& folder, const std::string& name) {
  const size_t max = NameMax(folder);
  const std::string fitted = FitName(name, max);
  std::string stem = fitted, extension;
  if (const size_t dot = fitted.rfind('.'); dot != std::string::npos && dot > 0) {
    extension = fitted.substr(dot);
    stem.resize(dot);
  }
  std::string candidate = fitted;
  for (int n = 1; EntryExists(folder / candidate) && n < 100000; ++n) {
    const std::string suffix = "~" + std::to_string(n);
    const size_t room =
        max > suffix.size() + extension.size() ? max - suffix.size() - extension.size() : 0;
    candidate = stem.substr(0, room) + suffix + extension;
  }
  return candidate;
}

// Moves a directory entry (a link is moved, not followed), durably; across
// file systems a regular file is copied whole before the source goes.
bool MoveEntry(const fs::path& from, const fs::path& to) {
  const TFileResult moved = RenameDurably(from, to);
  if (moved) return true;
  if (moved.Error != EXDEV || !IsRegularEntry(from)) return false;
  if (!CopyFileDurably(from, to)) return false;
  return static_cast<bool>(RemoveDurably(from));
}

// The file whose name is name with the first ext replaced (ignoring case).
std::string ReplaceFirstIgnoringCase(const std::string& name, const std::string& ext,
                                     const std::string& by) {
  const std::string upper = UpperCase(name);
  const size_t at = upper.find(UpperCase(ext));
  if (at == std::string::npos) return name;
  return name.substr(0, at) + by + name.substr(at + ext.size());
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
  std::erase_if(NotYetSupported_, [](const std::string& file) { return !EntryExists(file); });
  if (problemOnEntry && failed == 0) ErrorImport("ImportJobs Now OK:" + folder.string());
  if (failed == 0) problem = false;
  return problem;
}

bool TDataModule1::LeftForLaterFormat(const fs::path& path, int format) {
  std::string what;
  if (format >= 2 && format <= 6) {
    what = "import format " + std::to_string(format);
  } else if (format == 1) {
    std::string message;
    const uint16_t tag = GetWaveFormatTag(path, message);
    if (tag != 0 && RecFormatOfTag(tag) < 0) what = "audio format " + std::to_string(tag);
  }
  if (what.empty()) return false;
  if (NotYetSupported_.insert(path.string()).second)
    WarningImport("Importing: " + what +
                  " is not supported yet, file left in place:" + path.string());
  return true;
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
      if (LeftForLaterFormat(path, format)) return false;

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
      if (ok) {
        if (partition > 0) job.Partition = partition;
        if (job.Partition <= 0) job.Partition = 1;
        std::string message;
        const uint16_t tag = GetWaveFormatTag(audio, message);
        if (RecFormatOfTag(tag) >= 0) {
          job.RecFormat = RecFormatOfTag(tag);
        } else if (tag == 0) {
          ok = false;
          ErrorImport("Bad WAV Format:" + message + ":" + audio.string());
        } else {
          // Recognised before, so only a file rewritten meanwhile gets here.
          LeftForLaterFormat(path, format);
          return false;
        }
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
      if (ok)
        MoveImportedFiles(folder, name, headerName, format, keep);
      else
        MoveToBad(folder, name);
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
    if (fs::file_size(header, ec) > 0 && !ec) return false;
    LogImportWaiting("Waiting Header Filesize: " + header.string());
    return true;
  }
  LogImportWaiting("Waiting: " + header.string());
  return true;
}

bool TDataModule1::ReadHeaderInfo(int format, const std::string& name, int slot,
                                  const std::string& headerName, JobRec& job,
                                  const fs::path& folder) {
  (void)slot;
  (void)headerName;
  const fs::path path = folder / name;
  if (format == 1) {
    std::string text, message;
    bool read = ReadWavXml(path, text, message);
    if (!read) {
      std::this_thread::sleep_for(HeaderRetryPause);
      read = ReadWavXml(path, text, message);
    }
    if (!read) {
      LogImport("ReadHeaderInfo - ReadSolmeradXML" + message);
      return false;
    }
    if (!ParseJobXml(text, job, message)) {
      LogImport("ReadHeaderInfo - ParseSolmeradXML" + message);
      return false;
    }
    return true;
  }
  if (format >= 2 && format <= 6) {
    // The recorders' header readers are not part of this server yet; their
    // files are left in place before they get here.
    WarningImport("ReadHeaderInfo: no reader for import format " + std::to_string(format) + ":" +
                  path.string());
    return false;
  }
  ErrorImport("ImportJobs: INVALID ImportFormat");
  return false;
}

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
  if (!WavToVox(audio, raw, seconds, message)) {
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
    exported = WrapExportJob(AppPath_ / "Jobs", target, job);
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
  const int purgeDays = WithConfig([](const TSystem& c) { return c.ImportPurgeDays; });
  auto keepOne = [&](const std::string& file, const std::string& prefix, const char* deleting) {
    CheckDirectory(keep);
    const fs::path from = folder / file;
    const std::string keptName = FitName(prefix + file, NameMax(keep));
    const fs::path kept = keep / keptName;
    if (keptName != prefix + file)
      LogImport("Importing: name too long for " + keep.string() + ", kept as:" + keptName);
    if (!MoveEntry(from, kept)) {
      ErrorImport("Importing: Unable to move file:" + from.string());
      return;
    }
    if (purgeDays != 0) return;
    LogImport(deleting + kept.string());
    if (!RemoveDurably(kept)) ErrorImport("Importing: Unable to delete file:" + kept.string());
  };
  keepOne(name, KeepPrefix(format), "Importing: deleting file:");
  if (format == 1 || format == 4 || format == 5 || format == 6) return;
  keepOne(headerName, format == 3 ? "DVI_" : "", "Importing:  deleting file:");
}

bool TDataModule1::CanOpenExclusive(const fs::path& file) {
  return ImportFiles_.Settled(file);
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
