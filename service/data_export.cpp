// Exports: each new job delivered to the folders of the transcription
// systems that want it.
#include <algorithm>
#include <exception>

#include "audio/brenwick_header.h"
#include "audio/dvi_text_header.h"
#include "audio/export_names.h"
#include "audio/wave_codes.h"
#include "config/xml.h"
#include "service/data_module.h"
#include "util/durable_file.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// Unfilled places of a number list hold -1 and never match.
template <size_t N>
bool Listed(const NumberList<N>& list, int value) {
  return value != -1 && std::find(list.begin(), list.end(), value) != list.end();
}

// The PATH of an export as the export uses it: the configured folder, or the
// trimmed text itself when it is too short to name a folder (so that the
// refusal names what was configured).
std::string ExportDestination(const TDataModule1& data, const std::string& pathText) {
  std::string text = TrimText(pathText);
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  if (text.size() <= 1) return text;
  return data.ConfiguredFolder(text).string();
}

// The job file's name comes from files other programs drop; it must name a
// file in its folder, never a path that leads elsewhere.
bool IsPlainJobFileName(const std::string& name) {
  if (name.empty() || (name[0] != 'J' && name[0] != 'j')) return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
         name.find("..") == std::string::npos;
}

// Where one export puts its audio and its header, by FILE_FORMAT.
struct TExportPaths {
  std::string Temporary;
  std::string Final;
  std::string HeaderBase;  // empty: no header file
};

TExportPaths ExportPathsFor(int fileFormat, const std::string& dest, const std::string& name,
                            const JobRec& job) {
  TExportPaths paths;
  switch (fileFormat) {
    case 2:
      paths.HeaderBase = ExportFileBaseName(job);
      paths.Temporary = dest + "/" + paths.HeaderBase + "-V.TMP";
      paths.Final = dest + "/" + paths.HeaderBase + "-WAV.SMF";
      break;
    case 3:
      paths.HeaderBase = std::to_string(job.JobID);
      paths.Temporary = dest + "/" + paths.HeaderBase + ".TMP";
      paths.Final = dest + "/" + paths.HeaderBase + ".WAV";
      break;
    case 7:
      paths.Final = dest + "/" + ExportChannelFileName(job) + ".WAV";
      break;
    default:
      paths.Final = dest + "/X" + name.substr(1);
      break;
  }
  // The channel convention has no temporary name of its own; its reader
  // would see the file grow, so it gets one like the default convention.
  if (paths.Temporary.empty() && paths.Final.size() >= 6)
    paths.Temporary = paths.Final.substr(0, paths.Final.size() - 3) + "TMP";
  return paths;
}

}  // namespace

bool TDataModule1::WrapExportJob(const fs::path& folder, const std::string& name, JobRec& job,
                                 TExportDeliveries* deliveries) {
  try {
    return ExportJob(folder, name, job, deliveries);
  } catch (const std::exception& e) {
    ErrorExport("WrapExportJob - Job " + std::to_string(job.JobID) + " " + e.what());
    return false;
  }
}

bool TDataModule1::ExportJob(const fs::path& folder, const std::string& name, JobRec& job,
                             TExportDeliveries* deliveries) {
  const auto exports = WithConfig([](const TSystem& config) { return config.Exports; });
  bool archived = false;
  for (int slot = 0; slot < static_cast<int>(exports.size()); ++slot) {
    const ExportRecord& entry = exports[static_cast<size_t>(slot)];
    if (!entry.Defined || !entry.Enabled) continue;
    const std::string dest = ExportDestination(*this, entry.Path);
    if (!ExportMatches(entry.PartNo, slot, job)) continue;
    // A delivery is known by the audio file it left in the export folder.
    const std::string final = deliveries && IsPlainJobFileName(name)
                                  ? ExportPathsFor(entry.FileFormat, dest, name, job).Final
                                  : std::string();
    bool archive = entry.Archive;
    if (const TExportDelivery* done = final.empty() ? nullptr : deliveries->Find(final)) {
      LogExport("Exporting:" + name + " delivered before as " + final + ", not again");
      archive = done->Archive;
    } else {
      if (!ExportFile(folder, name, entry.WavFormat, entry.FileFormat, job, dest)) continue;
      CountExportedJob();
      if (!final.empty()) {
        if (const TFileResult recorded = deliveries->Record({final, entry.Archive}); !recorded)
          ErrorExport("ExportJob: Job " + std::to_string(job.JobID) + " delivered as " + final +
                      " but not recorded, a new try may deliver it again: " + recorded.Message);
      }
    }
    if (archive) {
      archived = true;
      job.Status = "X";
    }
  }
  return archived;
}

bool TDataModule1::ExportMatches(int partNo, int slot, const JobRec& job) {
  if (slot < 0 || slot >= static_cast<int>(kExportSlots)) return false;
  if (partNo != -3 && partNo != job.Partition) return false;
  const ExportRecord entry = WithConfig(
      [slot](const TSystem& config) { return config.Exports[static_cast<size_t>(slot)]; });
  const int author = SafeStrToInt(job.AuthorID);
  if (entry.IncWorktype && !Listed(entry.XWorktypes, job.Worktype)) return false;
  if (entry.ExcWorktype && Listed(entry.XWorktypes, job.Worktype)) return false;
  if (entry.IncAuthor && !Listed(entry.XAuthors, author)) return false;
  if (entry.ExcAuthor && Listed(entry.XAuthors, author)) return false;
  if (job.Priority == "0" && !entry.Prior0) return false;
  if (job.Priority == "1" && !entry.Prior1) return false;
  if (job.Priority == "2" && !entry.Prior2) return false;
  if (entry.IncLocations) {
    const int location = SafeStrToInt(job.Location);
    if (location <= 0 || !Listed(entry.XLocations, location)) return false;
  }
  if (entry.IncDepts && !Listed(entry.XDepts, SafeStrToInt(job.Dept))) return false;
  return true;
}

bool TDataModule1::ExportFile(const fs::path& folder, const std::string& name, int wavFormat,
                              int fileFormat, const JobRec& job, const std::string& dest) {
  try {
    if (dest.size() <= 1) {
      ErrorExport("ExportFile:Invalid Export Directory - " + dest);
      return false;
    }
    if (!CheckDirectory(dest)) {
      ErrorExport("ExportFile:Invalid Export Path - " + dest);
      return false;
    }
    if (!IsPlainJobFileName(name)) {
      ErrorExport("ExportFile: Invalid Job File Name - " + name);
      return false;
    }
    const TExportPaths paths = ExportPathsFor(fileFormat, dest, name, job);
    // The temporary name takes the last three characters of the final one;
    // a shorter file name would put it beside the export folder.
    if (paths.Final.size() < 6 || name.size() < 4) {
      ErrorExport("ExportFile: Error File Name to short:" + name);
      return false;
    }
    LogExport("Exporting:" + name + " Temporary File:" + paths.Temporary);

    const fs::path input = folder / name;
    if (wavFormat != 0 && !IsWaveFormat(input, wavFormat)) {
      if (!ConvertForExport(input, paths.Temporary, paths.Final, wavFormat, fileFormat, job))
        return false;
    } else if (!CopyForExport(input, paths.Temporary, paths.Final)) {
      return false;
    }
    // A reader takes a job when its header appears and waits for ever for
    // one that never does: audio without its header is no delivery.
    if (!paths.HeaderBase.empty() && !ExportHeader(fileFormat, dest, paths.HeaderBase, job)) {
      WithdrawExport(paths.Final);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    ErrorExport(std::string("ExportFile- Exception:") + e.what());
    return false;
  }
}

bool TDataModule1::ConvertForExport(const fs::path& input, const std::string& temporary,
                                    const std::string& final, int wavFormat, int fileFormat,
                                    const JobRec& job) {
  LogExport("Exporting to:" + WaveFormatName(wavFormat) + " - " + final);
  // The converter sets the LENGTH of what it wrote into the metadata it
  // appends; the job's own record stays as the job store has it.
  JobRec converted = job;
  // Exports run on the process thread only, so the one converter is never
  // shared between two conversions.
  SACMConvert_.Execute(input, temporary, true, fileFormat == 1, converted, wavFormat);
  if (SACMConvert_.Status() != "OK") {
    ErrorExport("ExportFile: Error SACMConvert.Execute:" + SACMConvert_.Status());
    return false;
  }
  if (const TFileResult moved = RenameDurably(temporary, final); !moved) {
    ErrorExport("ExportFile: Error MoveFileX -" + std::to_string(moved.Error));
    LogExport(moved.Message);
    return false;
  }
  LogExport("InputLength:" + std::to_string(SACMConvert_.StartBytes()));
  LogExport("OutputLength:" + std::to_string(SACMConvert_.TotalBytes()));
  return true;
}

bool TDataModule1::CopyForExport(const fs::path& input, const std::string& temporary,
                                 const std::string& final) {
  LogExport("Exporting - No Conversion:" + final);
  if (const TFileResult copied = CopyFileDurably(input, temporary); !copied) {
    ErrorExport("ExportFile: Error CopyFile -" + std::to_string(copied.Error));
    LogExport(copied.Message);
    // A copy that did not finish durably is no export; nothing of it stays.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  if (const TFileResult moved = RenameDurably(temporary, final); !moved) {
    ErrorExport("ExportFile: Error MoveFile -" + std::to_string(moved.Error));
    LogExport(moved.Message);
    return false;
  }
  return true;
}

// The header follows the audio: a transcription system that takes a job
// when its header appears then always finds the audio complete beside it.
bool TDataModule1::ExportHeader(int fileFormat, const std::string& dest, const std::string& base,
                                const JobRec& job) {
  try {
    fs::path headerPath;
    std::string message;
    if (fileFormat == 2)
      ExportBrenwickHeader(job, dest, base, headerPath, true, message);
    else
      ExportDVIHeader(job, dest, base, headerPath, message);
    if (message != "OK") {
      ErrorExport(message);
      return false;
    }
    LogExport("ExportedHeader:" + headerPath.string());
    return true;
  } catch (const std::exception& e) {
    ErrorExport(std::string("ExportFile - ExportHeader:") + e.what());
    return false;
  }
}

void TDataModule1::WithdrawExport(const std::string& final) {
  if (const TFileResult removed = RemoveDurably(final); removed)
    ErrorExport("ExportFile: no header, audio withdrawn:" + final);
  else
    ErrorExport("ExportFile: no header, audio could not be withdrawn:" + final + " " +
                removed.Message);
}

}  // namespace sm
