// Change records: every change of a job row leaves a marker in Changes,
// and every pass of the process thread copies what the markers name to the
// backup share (the row as XML, the job's audio), from which a second
// server or an operator rebuilds the jobs when this server's disk is lost;
// it also rewrites the job's CSV line for reporting tools. A marker goes
// only once its change is on the share, or once nothing of it can ever be
// copied (that is logged).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "jobdata/record_xml.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/system_info.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr int kChangesPerPass = 102;
constexpr uint64_t kShareSpaceNeeded = 1000000000;
// A share on the installation's own disk takes the space the recordings
// need: its copies stop where calls are taken again after a full disk,
// well before new calls would be refused.
constexpr uint64_t kLocalShareSpaceNeeded = uint64_t{2 * kRequiredDiskMB} * 1024 * 1024;
constexpr const char* kClaimSuffix = ".taken";
constexpr int kCsvAttempts = 10;
constexpr auto kCsvRetryPause = std::chrono::milliseconds(250);

bool EndsWithIgnoreCase(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() &&
         SameTextIgnoreCase(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

// The share's copy is the job file when both have the same size and the
// same modification time to the second (the time a share keeps).
bool SameFile(const fs::path& source, const fs::path& copy) {
  struct stat a {
  }, b{};
  return ::stat(source.c_str(), &a) == 0 && ::stat(copy.c_str(), &b) == 0 &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec;
}

}  // namespace

bool TDataModule1::CheckForChanges() {
  try {
    if (!WithConfig([](const TSystem& config) { return config.NetworkBackup; })) return true;
    return DrainChangeRecords(
        ".chg", [this](const std::string& name) { return ProcessChanges(name, NetworkFlag_); });
  } catch (const std::exception& e) {
    LogError(std::string("CheckForChanges:") + e.what());
    return true;
  }
}

bool TDataModule1::DrainChangeRecords(
    const std::string& extension, const std::function<TChangeResult(const std::string&)>& process) {
  const fs::path folder = AppPath_ / "Changes";
  if (!DirectoryExists(folder)) return true;
  const auto deadline = std::chrono::steady_clock::now() + ChangeRecordsBudget;
  int worked = 0;
  const std::string claimSuffix = extension + kClaimSuffix;
  std::vector<std::string> claims, records;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    std::error_code ec;
    if (EndsWithIgnoreCase(name, claimSuffix)) {
      claims.push_back(name);
    } else if (EndsWithIgnoreCase(name, extension)) {
      if (!entry.is_directory(ec)) {
        records.push_back(name);
      } else if (OddChangeEntriesReported_.insert(name).second) {
        LogError("Changes: not a change record, left alone: " + entry.path().string());
      }
    }
  }
  // A claim seen here was left by a run that stopped while working on it:
  // its change waits again (a marker made since says the same).
  for (const std::string& claim : claims) {
    const std::string name = claim.substr(0, claim.size() - std::strlen(kClaimSuffix));
    if (::rename((folder / claim).c_str(), (folder / name).c_str()) == 0) records.push_back(name);
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  if (records.size() > static_cast<size_t>(kChangesPerPass)) records.resize(kChangesPerPass);

  for (const std::string& name : records) {
    // After an outage the markers of hours wait: a pass ends on its budget
    // (having done at least one) and the next pass goes on where it stopped.
    if (worked > 0 && std::chrono::steady_clock::now() > deadline) break;
    const fs::path marker = folder / name;
    const fs::path claim = folder / (name + kClaimSuffix);
    if (::rename(marker.c_str(), claim.c_str()) != 0) {
      const int error = errno;
      if (error != ENOENT)
        ReportChangeFailure(
            name, "Changes: Unable to claim " + marker.string() + ": " + std::strerror(error),
            [this](const std::string& m) { LogError(m); });
      continue;
    }
    const TChangeResult result = process(name);
    ++worked;
    NetworkFlag_ = result != TChangeResult::NoShare;
    if (result == TChangeResult::Done) {
      ::unlink(claim.c_str());
      ChangeFailuresReported_.erase(name);
    } else if (::rename(claim.c_str(), marker.c_str()) != 0) {
      // Found again at the next pass under its claim name.
      LogError("Changes: Unable to restore " + marker.string() + ": " + std::strerror(errno));
    }
    if (result == TChangeResult::NoShare) return false;
  }
  return true;
}

std::optional<fs::path> TDataModule1::ReachBackupShare(const std::string& caller,
                                                       const std::vector<std::string>& subfolders,
                                                       bool networkOk, const TLineWriter& error,
                                                       const TLineWriter& backOk) {
  const TBackupShare share = BackupShareFolder();
  if (share.Folder.empty()) {
    if (networkOk) error(caller + ": No Network  Directory: " + share.Refusal);
    return std::nullopt;
  }
  const auto reach = [&](const fs::path& folder, const std::string& what) {
    if (CheckDirectoryErrMessage(folder, networkOk)) return true;
    if (networkOk) error(caller + ": No Network " + what + " Directory");
    return false;
  };
  const fs::path server = share.Folder / ("Backup_" + ComputerNameText());
  if (!reach(server, "Backup")) return std::nullopt;
  for (const std::string& sub : subfolders)
    if (!reach(server / sub, sub)) return std::nullopt;
  // A free space that cannot be read does not stop the copy.
  if (const std::optional<uint64_t> free = FreeSpaceQuery(server);
      free && *free < (share.Local ? kLocalShareSpaceNeeded : kShareSpaceNeeded)) {
    if (networkOk) error(caller + ": Out of Disk Space: " + server.string());
    return std::nullopt;
  }
  if (!networkOk) backOk(caller + ": Network Directories OK!");
  return server;
}

void TDataModule1::ReportChangeFailure(const std::string& name, const std::string& message,
                                       const TLineWriter& error) {
  if (ChangeFailuresReported_.insert(name).second) error(message);
}

TChangeResult TDataModule1::ProcessChanges(const std::string& name, bool networkOk) {
  const TLineWriter errorJobs = [this](const std::string& m) { ErrorJobs(m); };
  fs::path server;
  int job = 0;
  try {
    const std::optional<fs::path> share = ReachBackupShare(
        "ProcessChanges", {"JobData", "JobWav"}, networkOk,
        [this](const std::string& m) { LogError(m); }, errorJobs);
    if (!share) return TChangeResult::NoShare;
    server = *share;
    LogJobs("ProcessChanges File:" + name);
    job = IntegerPart(name);
    if (job <= 0) {
      LogJobs("ProcessChanges File Bad Job ID:" + std::to_string(job));
      return TChangeResult::Done;
    }
  } catch (const std::exception& e) {
    ErrorJobs(std::string("ProcessChanges:") + e.what());
    return server.empty() ? TChangeResult::NoShare : TChangeResult::Done;
  }
  const std::string number = std::to_string(job);

  // The row is read under the lock and written out after it, so that a
  // slow share never holds up the channels' job changes.
  std::string status, xml;
  TJobCsvRow csv;
  {
    std::lock_guard guard(Locks.JobsLock);
    auto& table = Tables_->JobsTableNF;
    try {
      if (!table.Locate(TQuery(Eq("job", job)))) {
        ErrorJobs("ProcessChanges: No job #" + number);
        return TChangeResult::Done;
      }
      status = table.AsText("status");
      xml = RecordToXml(table, "SOLM_XML");
      csv = ReadJobCsvRow(table);
    } catch (const std::exception& e) {
      ErrorJobs(std::string("ProcessChanges2:") + e.what());
      return TChangeResult::Done;
    }
  }

  TChangeResult result = TChangeResult::Done;
  if (const TFileResult written =
          WriteFileDurably(server / "JobData" / ("J" + number + ".XML"), xml);
      !written) {
    ReportChangeFailure(name, "ProcessChanges2:" + written.Message, errorJobs);
    result = TChangeResult::Retry;
  }
  if (WithConfig([](const TSystem& config) { return config.CreateCsv; })) UpdateCSV(job, csv);

  if (status == "D") return result;
  try {
    const std::string file = "J" + number + ".wav";
    fs::path source = ResolvePath(AppPath_ / "Jobs" / file);
    if (!FileExists(source)) source = ResolvePath(AppPath_ / "Archive" / file);
    const fs::path copy = server / "JobWav" / file;
    if (!FileExists(source)) {
      // A purged job: nothing to copy, now or later.
      ReportChangeFailure(
          name, "ProcessChanges3: No Job File:" + (AppPath_ / "Jobs" / file).string(), errorJobs);
    } else if (!SameFile(source, copy)) {
      const TFileResult copied = CopyFileLogged(source, copy, true, "ProcessChanges",
                                                {TCopyTime::Source, /*ReportFailure=*/false});
      if (!copied) {
        ReportChangeFailure(name, "ProcessChanges3:" + copied.Message, errorJobs);
        result = TChangeResult::Retry;
      }
    }
  } catch (const std::exception& e) {
    ErrorJobs(std::string("ProcessChanges3:") + e.what());
  }
  return result;
}

void TDataModule1::UpdateCSV(int job, const TJobCsvRow& row) {
  const std::string number = std::to_string(job);
  try {
    const std::string partition = std::to_string(row.PartNo);
    if (row.PartNo < 1 || row.PartNo > 299) {
      ErrorJobs("UpdateCSV:" + number);
      ErrorJobs("UpdateCSV: Illegal Partition " + partition);
      return;
    }
    struct TCsvSettings {
      bool Defined = false, On = false, GlobalAuthors = false;
      std::string Folder;
    };
    const TCsvSettings settings = WithConfig([&](const TSystem& config) {
      TCsvSettings s;
      s.Defined = config.PartitionDefined(row.PartNo);
      if (s.Defined) {
        const PartRecord& part = config.Partitions[static_cast<size_t>(row.PartNo)];
        s.On = part.CsvFile;
        s.Folder = TrimText(part.CsvFolder);
      }
      s.GlobalAuthors = config.GlobalAuthors;
      return s;
    });
    if (!settings.Defined) {
      ErrorJobs("UpdateCSV:" + number);
      ErrorJobs("UpdateCSV: Partition not VALID " + partition);
      return;
    }
    if (!settings.On) {
      LogJobs("UpdateCSV:" + number);
      LogJobs("UpdateCSV: CSV Disabled for partition - " + partition);
      return;
    }
    std::string folderText = settings.Folder.empty() ? "CSV" : settings.Folder;
    std::replace(folderText.begin(), folderText.end(), '\\', '/');
    const fs::path folder = AppPath_ / "Public" / fs::path(folderText).relative_path();
    const fs::path file = folder / (number + ".csv");
    LogJobs("UpdateCSV:" + file.string());

    AuthorRec author;
    author.ID = row.Author;
    author.PartNo = settings.GlobalAuthors ? kAnyPositivePartition : row.PartNo;
    std::optional<std::string> name;
    if (FindAuthor(author)) name = author.Name;
    const std::string line = CsvLine(row, name) + "\r\n";

    // Written whole under a temporary name: a reader finds the old line or
    // the new one, never an empty file.
    for (int attempt = 1;; ++attempt) {
      std::string message;
      if (!CheckDirectory(folder)) {
        message = "Unable to create directory: " + folder.string();
      } else if (const TFileResult written = WriteFileDurably(file, line); written) {
        return;
      } else {
        message = written.Message;
      }
      if (attempt == kCsvAttempts) {
        ErrorJobs("UpdateCSV1 - Job " + number + ":" + message);
        return;
      }
      LogJobs("UpdateCSV - Retry:" + message);
      std::this_thread::sleep_for(kCsvRetryPause);
    }
  } catch (const std::exception& e) {
    ErrorJobs("UpdateCSV2 - Job " + number + ":" + e.what());
  }
}

}  // namespace sm
