// Recordings left in Current by a run that ended during a dictation become
// job files again at the next start, before any call is answered: the job's
// attributes are read back from the recording's name and its flag file, the
// job WAV is written to Current, where the first pass of the process thread
// files it like any finished dictation. A recording is deleted only once a
// job file holding all of its audio is on the disk.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>

#include "audio/job_wav.h"
#include "audio/recording_insert.h"
#include "audio/wave_file.h"
#include "service/data_module.h"
#include "service/job_numbers.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/durable_file.h"
#include "util/file_ops.h"
#include "util/system_info.h"
#include "util/text_file.h"

namespace sm {

namespace {

constexpr int64_t kRecordedBytesPerSecond = 8000;

// The text between the first opening letter and the closing character when
// it is all digits; empty otherwise. The pieces of a recording name are
// digits or nothing: a piece holding anything else is taken as empty, never
// as its leading digits, which would name another author or patient.
std::string DigitsBetween(const std::string& name, char opening, char closing) {
  const auto open = name.find(opening);
  if (open == std::string::npos) return {};
  const auto close = name.find(closing, open + 1);
  if (close == std::string::npos) return {};
  const std::string piece = name.substr(open + 1, close - open - 1);
  const bool digits =
      std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? piece : std::string();
}

std::optional<int32_t> NumberOf(const std::string& digits) {
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// Recordings are telephone audio: mu-law, one channel, 8000 bytes a second.
TWaveFormat RecordingFormat() {
  TWaveFormat format;
  format.FormatTag = kWaveFormatMulaw;
  format.Channels = 1;
  format.SamplesPerSec = 8000;
  format.AvgBytesPerSec = 8000;
  format.BlockAlign = 1;
  format.BitsPerSample = 8;
  return format;
}

// The audio bytes a job file's data chunk holds and its description; none
// when it is not a readable job file.
struct TFiledJob {
  uint32_t AudioBytes = 0;
  JobRec Job;
};

std::optional<TFiledJob> ReadFiledJob(const fs::path& path) {
  std::string message;
  TWaveInfo info;
  {
    TAudioFile in = OpenWaveFile(path, message, info, true);
    if (!in.IsOpen()) return std::nullopt;
  }
  TFiledJob filed;
  filed.AudioBytes = info.Header.DataSize;
  std::string xml;
  if (ReadWavXml(path, xml, message)) ParseJobXml(xml, filed.Job, message);
  return filed;
}

}  // namespace

void TDataModule1::RecoverVoxFiles() {
  try {
    Log("RecoverVoxFiles: Start");
    RecoverIncompleteClaims();
    std::vector<fs::path> recordings = FindFiles(AppPath_ / "Current", "R*.mlw");
    std::sort(recordings.begin(), recordings.end());
    int files = 0, errors = 0;
    for (const fs::path& recording : recordings) {
      const std::string name = recording.filename().string();
      LogWarning("Recovering: " + name);
      ++files;
      if (!RecoverVoxFile(name)) ++errors;
    }
    if (files > 0)
      Log("RecoverVoxFiles: Recovered: " + std::to_string(files) +
          " Errors: " + std::to_string(errors));
    else
      Log("RecoverVoxFiles: No Jobs to Recover");
  } catch (const std::exception& e) {
    LogError(std::string("RecoverVoxFiles:") + e.what());
  }
}

// An unfinished recording taken into Current across file systems is first
// renamed to a claim name beside itself ("<name>.claim<channel>"), copied,
// and the claim removed. A crash in between leaves the claim: once the copy
// is in Current (a copy appears there only whole) the claim is a spare;
// otherwise it is the only copy and takes its name back, so that the author
// is offered the unfinished job again.
void TDataModule1::RecoverIncompleteClaims() {
  for (const fs::path& claim : FindFiles(AppPath_ / "InComplete", "*.vox.claim*")) {
    const std::string name = claim.filename().string();
    const fs::path original = claim.parent_path() / name.substr(0, name.rfind(".claim"));
    const std::optional<int32_t> job =
        NumberOf(DigitsBetween(original.filename().string(), 'J', '.'));
    const bool copied =
        job && !FindFiles(AppPath_ / "Current", "R" + std::to_string(*job) + "P*.mlw").empty();
    if (copied) {
      if (RemoveDurably(claim)) Log("RecoverVoxFiles: Removed the spare copy " + claim.string());
    } else if (!PathExists(original)) {
      if (const TFileResult back = RenameDurably(claim, original); back)
        LogWarning("RecoverVoxFiles: Unfinished job given back: " + original.string());
      else
        LogError("RecoverVoxFiles: " + back.Message);
    }
  }
}

int TDataModule1::ParseRecoveryName(JobRec& job, const std::string& name) {
  job = JobRec{};
  const std::optional<int32_t> number = NumberOf(DigitsBetween(name, 'R', 'P'));
  if (!number || *number <= 0) {
    LogError("Recover - Invalid Job # File Name:" + name);
    return 0;
  }
  job.AuthorID = DigitsBetween(name, 'A', 'S');
  if (job.AuthorID.empty()) {
    LogError("Recover - Invalid Author - File Name:" + name);
    return 0;
  }
  job.SubjID = DigitsBetween(name, 'S', 'W');
  if (job.SubjID.empty()) LogWarning("Recover - Empty SubjID - File Name:" + name);
  const std::optional<int32_t> partition = NumberOf(DigitsBetween(name, 'P', 'A'));
  if (!partition) {
    LogError("Recover - Invalid Partition - File Name:" + name);
    return 0;
  }
  const std::optional<int32_t> worktype = NumberOf(DigitsBetween(name, 'W', 'C'));
  if (!worktype) {
    LogError("Recover - Invalid WorkType - File Name:" + name);
    return 0;
  }
  const std::optional<int32_t> channel = NumberOf(DigitsBetween(name, 'C', '.'));
  if (!channel) {
    LogError("Recover - Invalid Channel - File Name:" + name);
    return 0;
  }
  job.JobID = *number;
  job.Partition = *partition;
  job.Worktype = *worktype;
  job.Chan = *channel;
  job.Port = 1;
  job.RecFormat = 2;
  job.Status = "W";
  job.Priority = "2";

  struct stat st {};
  const fs::path recording = ResolvePath(AppPath_ / "Current" / name);
  const std::tm made =
      LocalTime(::stat(recording.c_str(), &st) == 0 ? SystemClock::from_time_t(st.st_mtime)
                                                    : SystemClock::now());
  job.StartTM = job.EndTM = Time24Text(made);
  job.StartDT = job.EndDT = ShortDateText(made);
  GetFlagFileAssociated(job.JobID, job.Assoc);

  WithConfig([&job](const TSystem& config) {
    job.SiteID = job.Partition >= 1 && job.Partition <= 299
                     ? config.GetPartitionTransSite(job.Partition)
                     : config.TranSite;
    WorkRecord work;
    if (config.GetWorkType(job.Partition, job.Worktype, work)) {
      job.SubjField = work.SubjField;
      job.TransForm = work.Transform;
    } else {
      job.SubjField = "A";
    }
  });
  AuthorRec author;
  author.ID = job.AuthorID;
  author.PartNo = WithConfig([](const TSystem& c) { return c.GlobalAuthors; })
                      ? kAnyPositivePartition
                      : job.Partition;
  if (FindAuthor(author)) job.TransAuthor = author.TranAuth;
  return job.JobID;
}

void TDataModule1::GetFlagFileAssociated(int job, std::string& associated) {
  associated.clear();
  const fs::path flag = JobFlagFile(AppPath_, job);
  try {
    Log("GetFlagFileAssociated - FilePath:" + flag.string());
    const std::string line = FileExists(flag) ? ReadFirstLine(ResolvePath(flag)) : std::string();
    Log("GetFlagFileAssociated - FirstLine [" + line + "]");
    if (line.compare(0, 6, "ASSOC:") == 0) {
      associated = line.substr(6);
      Log("GetFlagFileAssociated - Got Assoc [" + associated + "]");
    } else {
      Log("GetFlagFileAssociated - No Assoc:");
    }
  } catch (const std::exception& e) {
    LogError("GetFlagFileAssociated:" + flag.string() + " " + e.what());
  }
}

// An insert cut the recording and kept the rest of it in the channel's copy;
// the marker beside the copy says so. The recording is put together again
// (see CompleteInsert). False when that failed: the recording is not filed
// without the end of its dictation, and waits for the next start.
bool TDataModule1::RestoreInsertTail(const std::string& name, int channel) {
  const fs::path markerFile = ResolvePath(InsertMarkerFile(AppPath_, channel));
  const std::optional<TInsertMarker> marker = ReadInsertMarker(markerFile);
  if (!marker || marker->Recording != name) return true;
  const fs::path copy = ResolvePath(InsertCopyFile(AppPath_, channel));
  const fs::path recording = ResolvePath(AppPath_ / "Current" / name);
  const uint64_t copySize = GetFileSizeOf(copy);
  if (!FileExists(copy) || copySize < static_cast<uint64_t>(marker->InsertAt)) {
    LogError("RecoverVoxFile: Insert copy missing or short, the end of the dictation is lost:" +
             copy.string());
    return true;
  }
  const TInsertRepairResult repaired = CompleteInsert(recording, copy, markerFile, *marker);
  switch (repaired.Outcome) {
    case TInsertRepair::Whole:
      Log("RecoverVoxFile: The insert at " + std::to_string(marker->InsertAt) + " had not cut " +
          recording.string() + ", which is whole");
      return true;
    case TInsertRepair::Restored:
      Log("RecoverVoxFile: Restored " + std::to_string(copySize - marker->InsertAt) +
          " bytes after the insert at " + std::to_string(marker->InsertAt) + " from " +
          copy.string() + " to " + recording.string());
      if (!repaired.Message.empty()) LogError("RecoverVoxFile: " + repaired.Message);
      return true;
    case TInsertRepair::Failed:
      break;
  }
  LogError("RecoverVoxFile: " + repaired.Message);
  LogError("RecoverVoxFile: " + name + " is not filed before its insert is complete");
  return false;
}

// A crash after the job file took its final name but before the recording
// was deleted leaves both: the job whose file names the same author and
// holds exactly the recording's audio is that dictation, already filed.
std::optional<fs::path> TDataModule1::FiledCopyOf(int n, const JobRec& job, uint64_t recordingSize,
                                                  std::string& status) {
  const std::string file = "J" + std::to_string(n) + ".WAV";
  for (const fs::path& place :
       {AppPath_ / "Current" / file, AppPath_ / "Jobs" / file, AppPath_ / "Archive" / file}) {
    if (!FileExists(place)) continue;
    const std::optional<TFiledJob> filed = ReadFiledJob(ResolvePath(place));
    if (filed && filed->AudioBytes == recordingSize && filed->Job.AuthorID == job.AuthorID) {
      status = filed->Job.Status;
      return place;
    }
  }
  return std::nullopt;
}

bool TDataModule1::RecoverVoxFile(const std::string& name) {
  bool saved = false;
  try {
    JobRec job;
    int n = ParseRecoveryName(job, name);
    if (n <= 0) return false;
    const fs::path current = AppPath_ / "Current";
    fs::path recording = ResolvePath(current / name);
    if (!RestoreInsertTail(name, job.Chan)) return false;
    const uint64_t recordedBytes = GetFileSizeOf(recording);
    job.Length = static_cast<int32_t>(recordedBytes / kRecordedBytesPerSecond);

    const auto namesOf = [&](int number) {
      const std::string text = std::to_string(number);
      return std::pair{current / ("T" + text + ".TPX"), current / ("J" + text + ".WAV")};
    };
    auto [temporary, filed] = namesOf(n);
    const fs::path leftTemporary = temporary;

    std::string filedStatus;
    if (const std::optional<fs::path> done = FiledCopyOf(n, job, recordedBytes, filedStatus)) {
      LogWarning("RecoverVoxFile: Job " + std::to_string(n) + " is already filed as " +
                 done->string());
      // An unfinished job (N) keeps its recording as the unfinished copy the
      // author resumes, as the end of its dictation would have left it.
      TFileResult removed;
      if (filedStatus == "N") {
        const fs::path incomplete = AppPath_ / "InComplete" /
                                    ("P" + std::to_string(job.Partition) + "A" + job.AuthorID +
                                     "J" + std::to_string(n) + ".vox");
        CheckDirectory(AppPath_ / "InComplete");
        Log("RecoverVoxFile: Moving File:" + recording.string() + " To:" + incomplete.string());
        removed = RenameDurably(recording, ResolvePath(incomplete));
      } else {
        Log("RecoverVoxFile: Deleting File:" + recording.string());
        removed = RemoveDurably(recording);
      }
      if (!removed) {
        LogError("RecoverVoxFile: " + removed.Message);
        return false;
      }
      EraseFiles(JobFlagFile(AppPath_, n));
      if (FileExists(leftTemporary)) RemoveDurably(ResolvePath(leftTemporary));
      return true;
    }

    bool taken = false;
    for (const fs::path& file :
         {filed, AppPath_ / "Jobs" / ("J" + std::to_string(n) + ".WAV"),
          AppPath_ / "Archive" / ("J" + std::to_string(n) + ".WAV"), temporary}) {
      if (!FileExists(file)) continue;
      LogError("RecoverVoxFile: Duplicate File " + file.string());
      taken = true;
    }
    bool numbered = true;
    if (taken) {
      const int m = WrapAssignJob();
      LogError("RecoverVoxFile: Job " + std::to_string(n) + " Reassigned to " + std::to_string(m));
      if (m <= 0) {
        numbered = false;
      } else {
        job.JobID = m;
        job.PrevJobID = n;
        const fs::path oldFlag = JobFlagFile(AppPath_, n);
        if (FileExists(oldFlag) && RemoveDurably(ResolvePath(oldFlag)))
          LogJobs("Job " + std::to_string(n) + " Old Flag File DELETED");
        n = m;
        std::tie(temporary, filed) = namesOf(n);
        recording = RenumberedRecording(recording, m);
      }
    }

    TWaveFormat format = RecordingFormat();
    std::string message;
    if (numbered && Vox2SolmeradWav(recording, temporary, job, message, format)) {
      LogJobs("Job " + std::to_string(n) + " tmpfile:" + temporary.string());
      if (RenameDurably(ResolvePath(temporary), ResolvePath(filed)))
        LogJobs("Job " + std::to_string(n) + " saved:" + filed.string());
      else
        ErrorJobs("Unable to Move File:" + filed.string());
      const TRecoveryEnd end = FinishRecovery(n, recording, filed);
      saved = end == TRecoveryEnd::Filed;
      // The temporary file of the filing the crash interrupted forced the
      // new number; with the job saved it has no more use.
      if (end != TRecoveryEnd::NotFiled && taken && FileExists(leftTemporary))
        RemoveDurably(ResolvePath(leftTemporary));
      // A job filed whose recording could not be deleted is saved: the
      // next start finds its job file and deletes the recording then.
      if (end == TRecoveryEnd::RecordingLeft) return false;
    } else if (numbered) {
      LogError(message);
    }
    if (!saved) KeepUnsavedRecording(n, job, recording);
  } catch (const std::exception& e) {
    LogError("RecoverVoxFile:" + name + " " + e.what());
  }
  return saved;
}

// The recording goes only when the job file on the disk holds at least as
// much audio as the recording: its data chunk is read back and compared,
// not the file's size, which would hide a short chunk behind its header
// and description.
TDataModule1::TRecoveryEnd TDataModule1::FinishRecovery(int n, const fs::path& recording,
                                                        const fs::path& filed) {
  if (!FileExists(filed)) {
    Log("RecoverVoxFile: WAV File DOES NOT Exists:" + filed.string());
    Log("RecoverVoxFile: SKIPPING Delete File:" + recording.string());
    return TRecoveryEnd::NotFiled;
  }
  Log("RecoverVoxFile: File Exists:" + filed.string());
  const fs::path flag = JobFlagFile(AppPath_, n);
  if (FileExists(flag)) {
    RemoveDurably(ResolvePath(flag));
    Log("Job " + std::to_string(n) + " Flag File DELETED");
  } else {
    Log("Job " + std::to_string(n) + " Flag File Not Present");
  }
  const uint64_t wavSize = GetFileSizeOf(filed);
  const uint64_t voxSize = GetFileSizeOf(recording);
  Log("RecoverVoxFile: WAV File " + std::to_string(wavSize) +
      " bytes VOX File :" + std::to_string(voxSize) + " bytes");
  const std::optional<TFiledJob> written = ReadFiledJob(ResolvePath(filed));
  const uint64_t audio = written ? written->AudioBytes : 0;
  if (written && audio >= voxSize) {
    Log("RecoverVoxFile: Deleting File:" + recording.string());
    if (const TFileResult removed = RemoveDurably(recording); !removed) {
      LogError("RecoverVoxFile: Job " + std::to_string(n) +
               " saved, the recording stays: " + removed.Message);
      return TRecoveryEnd::RecordingLeft;
    }
    return TRecoveryEnd::Filed;
  }
  Log("RecoverVoxFile: WAV File " + std::to_string(audio) +
      " smaller then VOX File :" + std::to_string(voxSize));
  Log("RecoverVoxFile: SKIPPING Delete File:" + recording.string());
  return TRecoveryEnd::NotFiled;
}

// The recording takes the number it is filed under into its name before
// its job file is written (see RenameRecordingToJob); when it cannot, it is
// filed under its old name, as before.
fs::path TDataModule1::RenumberedRecording(const fs::path& recording, int m) {
  std::string name = recording.filename().string();
  if (const TFileResult renamed = RenameRecordingToJob(recording.parent_path(), name, m);
      !renamed) {
    LogError("RecoverVoxFile: Unable to rename the recording for Job " + std::to_string(m) + ": " +
             renamed.Message);
    return recording;
  }
  Log("RecoverVoxFile: Recording " + recording.filename().string() + " renamed to " + name);
  return recording.parent_path() / name;
}

// A job that could not be saved is reported with what an administrator needs
// to file it by hand; with the network backup on, a second copy goes to the
// share. The recording stays for the next start either way.
void TDataModule1::KeepUnsavedRecording(int n, const JobRec& job, const fs::path& recording) {
  const std::string number = std::to_string(n);
  LogError("Job " + number + " NOT saved !!!");
  LogError("Job " + number + " Partition:" + std::to_string(job.Partition));
  LogError("Job " + number + " Author:" + job.AuthorID);
  LogError("Job " + number + " WorkType:" + std::to_string(job.Worktype));
  LogError("Job " + number + " Subject:" + job.SubjID);
  std::string refusal;
  const std::optional<fs::path> folder =
      EmergencyCopyFolder(fs::path("Backup_" + ComputerNameText()) / "Jobs", refusal);
  if (!folder) {
    if (!refusal.empty())
      LogError("RecoverVoxFile: No copy of Job " + number + " on the backup share: " + refusal);
    return;
  }
  const fs::path copy = *folder / ("J" + number + ".WAV");
  TWaveFormat format = RecordingFormat();
  std::string message;
  if (Vox2SolmeradWav(recording, copy, job, message, format)) {
    LogError("RecoverVoxFile: Hurray !!! Job " + number + " saved as: " + copy.string());
  } else {
    const int error = errno;
    LogError("RecoverVoxFile: Unable to save Job " + number + " even as: " + copy.string() +
             " Error = " + std::to_string(error));
  }
}

}  // namespace sm
