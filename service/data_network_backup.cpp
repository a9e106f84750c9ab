// The daily copy of the installation on the backup share: configuration,
// the authors table, the prompts, the programs and the reports, into the
// folder of the weekday, so that the share holds a week of generations.
#include <sys/stat.h>

#include <algorithm>

#include "service/data_module.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/file_ops.h"
#include "util/system_info.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr int kMostBackupFiles = 2001;

bool SameFileSystem(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace

// A share that is not mounted is an empty local folder, and the backup
// would quietly fill the server's own disk: every run says where the
// target really lies, and warns when that is the installation's disk.
void TDataModule1::LogBackupTarget(const fs::path& target) {
  std::error_code ec;
  const fs::path real = fs::canonical(target, ec);
  if (ec) return;
  if (const std::optional<TMountInfo> mount = MountOfPath(real.string()))
    Log("NetworkBackup: " + target.string() + " lies on " + mount->Source + " (" + mount->Type +
        ") mounted at " + mount->MountPoint);
  if (SameFileSystem(real, AppPath_))
    LogWarning("NetworkBackup: " + target.string() +
               " lies on the installation's own file system: it is lost with the server's disk");
}

TDataModule1::TBackupShare TDataModule1::BackupShareFolder() {
  const auto [text, localMeant] = WithConfig([](const TSystem& config) {
    return std::pair{config.NetworkBackupPath, config.NetworkBackupLocal};
  });
  TBackupShare share;
  const std::string trimmed = TrimText(text);
  // A Windows share name carried over from another server's settings would
  // otherwise become a folder at the root of this machine.
  if (trimmed.rfind("\\\\", 0) == 0) {
    share.Refusal = trimmed + " names a Windows share: give the folder where it is mounted";
    return share;
  }
  const fs::path folder = ConfiguredFolder(text);
  if (folder.empty()) {
    share.Refusal = "no folder is configured";
    return share;
  }
  // An unmounted share is a missing folder or the empty mount-point folder
  // on this disk: never made, never written, so that the copies cannot
  // fill the disk the recordings need.
  if (!DirectoryExists(folder)) {
    share.Refusal = folder.string() + " is not there: is the share mounted?";
    return share;
  }
  share.Local = SameFileSystem(ResolvePath(folder), AppPath_);
  if (share.Local && !localMeant) {
    share.Refusal = folder.string() +
                    " lies on the installation's own file system: is the share mounted? "
                    "(NETWORK_BACKUP_LOCAL=1 if it is meant to be local)";
    return share;
  }
  share.Folder = folder;
  return share;
}

std::optional<fs::path> TDataModule1::EmergencyCopyFolder(const fs::path& below,
                                                          std::string& refusal) {
  refusal.clear();
  if (!WithConfig([](const TSystem& config) { return config.NetworkBackup; })) return std::nullopt;
  const TBackupShare share = BackupShareFolder();
  if (share.Folder.empty()) {
    refusal = share.Refusal;
    return std::nullopt;
  }
  const fs::path folder = share.Folder / below;
  if (!EnsureDirectory(folder)) {
    refusal = "could not create directory " + folder.string();
    return std::nullopt;
  }
  return folder;
}

void TDataModule1::NetworkBackup() {
  try {
    if (!WithConfig([](const TSystem& config) { return config.NetworkBackup; })) return;
    Log("Network Backup in Progress");
    const TBackupShare share = BackupShareFolder();
    if (share.Folder.empty()) {
      LogError("NetworkBackup: No Network  Directory: " + share.Refusal);
      return;
    }
    const fs::path backup = share.Folder;
    LogBackupTarget(backup);
    const fs::path server = backup / ("Backup_" + ComputerNameText());
    if (!CheckDirectory(server)) {
      LogError("NetworkBackup: No Network\\Backup Directory");
      return;
    }
    const fs::path day = server / TodayName();
    if (!CheckDirectory(day)) {
      LogError("NetworkBackup: No Network\\Backup\\DayOfWeek Directory");
      return;
    }
    const auto byName = [this](const fs::path& from, const fs::path& to, const std::string& name) {
      CopyFileLogged(ResolvePath(from / name), ResolvePath(to) / name, true, "NetworkBackup");
    };
    const auto whenPresent = [&](const fs::path& from, const fs::path& to,
                                 const std::string& name) {
      if (FileExists(from / name)) byName(from, to, name);
    };

    const fs::path db = day / "DB";
    if (CheckDirectory(db)) {
      for (const char* name : {"SM6.XML", "FuncXref.xml", "SM6.INI"}) byName(DbPath_, db, name);
      BackupAuthorTable(db);
    } else {
      LogError("NetworkBackup: No Network\\Backup\\DayOfWeek\\DB Directory");
    }
    const fs::path prompts = day / "PROMPTS";
    if (CheckDirectory(prompts))
      BackupFiles(AppPath_ / "Prompts", prompts, "*.mlw");
    else
      LogError("NetworkBackup: No Network\\Backup\\DayofWeek\\Prompts Directory");
    // The programs of this platform: the server, the purge program where
    // one is installed, and shared libraries installed beside them.
    const fs::path bin = day / "Bin";
    if (CheckDirectory(bin)) {
      byName(AppPath_ / "bin", bin, "solmerad");
      whenPresent(AppPath_ / "bin", bin, "SM6Purge");
      BackupFiles(AppPath_ / "bin", bin, "*.so");
    } else {
      LogError("NetworkBackup: No Network\\Backup\\DayOfWeek\\Bin Directory");
    }
    const fs::path reports = day / "Reports";
    if (CheckDirectory(reports)) {
      BackupFiles(AppPath_ / "reports", reports, "*.rsw");
      whenPresent(AppPath_ / "reports", reports, "smreports.txt");
    } else {
      LogError("NetworkBackup: No Network\\Backup\\DayOfWeek\\Reports Directory");
    }
  } catch (const std::exception& e) {
    LogError(std::string("NetworkBackup:") + e.what());
  }
}

void TDataModule1::BackupFiles(const fs::path& source, const fs::path& target,
                               const std::string& mask) {
  try {
    const fs::path from = ResolvePath(source);
    std::vector<fs::path> files = FindFiles(from, mask);
    std::sort(files.begin(), files.end());
    int tried = 0, copied = 0;
    for (const fs::path& file : files) {
      if (tried++ == kMostBackupFiles) {
        LogError("BackupFiles:" + mask + " File Backup Count Exceeded");
        return;
      }
      const fs::path to = ResolvePath(target) / file.filename();
      if (CopyFileLogged(file, to, false, "Backup Files")) ++copied;
    }
    Log("NetworkBackup: Backed up " + std::to_string(copied) +
        " Files From:" + IncludeTrailingSlash(from.string()) + mask);
  } catch (const std::exception& e) {
    LogError(std::string("BackupFiles:") + e.what());
  }
}

}  // namespace sm
