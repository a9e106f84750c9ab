// DataStart: tables, configuration, command table and job numbering.
#include <climits>
#include <optional>
#include <stdexcept>

#include "config/xml.h"
#include "jobdata/table_server.h"
#include "service/config_lock.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/file_ops.h"
#include "util/system_info.h"
#include "util/text_file.h"

namespace sm {

// Each step needs the ones before it. Lock, tables, configuration or command table failing ends
// startup with false. Low disk space only sets OutOfDisk_. After the job number is settled, the
// temporary sweep, recording recovery and request deletion are tried, and their failures are only
// logged.
bool TDataModule1::DataStart() {
  Log("DataStart: Enter");
  if (!TakeInstallationLock()) return false;
  // OpenTables installs a default TSystem in Config_, so SilenceTimeout, which UpdateSystemInfo
  // calls, has a configuration to read before the file is loaded.
  if (!OpenTables()) return false;
  if (!UpdateSystemInfo()) return false;
  try {
    if (!LoadCommandTable()) return false;
    SetStartTime();
    Log("Disk Space - Required:" + std::to_string(kRequiredDiskMB) + " MB");
    // If the query fails, the free space counts as 0 MB, so OutOfDisk_ is set. Bytes become
    // megabytes by two divisions: 5368709120 bytes gives 5120 MB.
    const uint64_t freeMB = FreeSpaceQuery(AppPath_ / "Current").value_or(0) / 1024 / 1024;
    Log("Disk Space - Available: " + std::to_string(freeMB) + " MB");
    if (freeMB < static_cast<uint64_t>(kRequiredDiskMB)) {
      LogError("Out of Disk Space - Available: " + std::to_string(freeMB) +
               " MB + Required:" + std::to_string(kRequiredDiskMB) + " MB");
      OutOfDisk_ = true;
    }
  } catch (const std::exception& e) {
    LogError(std::string("DataModuleCreate3:") + e.what());
    return false;
  }
  try {
    // An overflow thrown here stops startup, because no job number could be handed out.
    ReconcileJobNumber();
  } catch (const std::exception& e) {
    LogError(std::string("DataStart:") + e.what());
    return false;
  }
  try {
    SweepOwnTemporaries();
  } catch (const std::exception& e) {
    LogError(std::string("DataStart - SweepOwnTemporaries:") + e.what());
  }
  try {
    RecoverVoxFiles();
  } catch (const std::exception& e) {
    LogError(std::string("DataStart - RecoverVoxFiles:") + e.what());
  }
  ClearOwnConfigLock(*this);
  try {
    DeleteRequests();
  } catch (const std::exception& e) {
    ErrorRequests(std::string("DataStart - DeleteRequest: ") + e.what(), "");
  }
  ExceptionHandler_ = true;
  return true;
}

// Config_ is replaced under ChannelLock because readers such as SilenceTimeout dereference it
// under that lock. Any exception while opening the engine or the tables is logged and gives false.
bool TDataModule1::OpenTables() {
  try {
    {
      std::lock_guard guard(Locks.ChannelLock);
      Config_ = std::make_unique<TSystem>();
    }
    std::string engine;
    Engine_ = OpenTableEngine(AppPath_, *this, engine);
    Log("Table engine: " + engine);
    Tables_ = std::make_unique<TJobDataTables>(*this, TableRetrySeconds);
    std::lock_guard guard(Locks.JobsLock);
    Tables_->OpenAll(*Engine_);
    return true;
  } catch (const std::exception& e) {
    // The message already names the table object that failed.
    LogError(e.what());
    return false;
  }
}

bool TDataModule1::UpdateSystemInfo() {
  Log("Loading Solmerad.XML");
  // Both flags are cleared first, so a failed load leaves them false until they are set again from
  // the new configuration.
  CreateMPI_ = false;
  CreateDCFs_ = false;
  // The file is parsed into a separate object outside the lock. Readers see either the old
  // configuration or the new one, swapped in one step under ChannelLock.
  auto loaded = std::make_unique<TSystem>();
  loaded->Site.ConfigFolder = DbPath_;
  loaded->Site.DebugFile = AppPath_ / "Debug.log";
  loaded->Site.GeneralSilence = SilenceTimeout("");
  std::string text;
  if (!loaded->LoadConfigFile(DbPath_ / "SM6.XML", text)) {
    LogError("Unable to load Solmerad.XML:" + loaded->StatusMessage);
    return false;
  }
  for (const auto& disabled : loaded->LoadWarnings) LogError("Solmerad.XML: " + disabled);
  // When a configuration claims both roles, the slave role is dropped and the master role kept.
  if (loaded->MasterSolmerad && loaded->SlaveSolmerad) {
    loaded->SlaveSolmerad = false;
    LogError("This Solmerad is setup for Both Master & Slave!");
  }
  // These values are copied before the move into Config_, after which loaded no longer owns the
  // configuration.
  const bool deleteRecords = loaded->DeleteJobRecords;
  const int deleteDays = loaded->JobDeleteDays;
  const bool slave = loaded->SlaveSolmerad;
  const std::string masterPath = loaded->MasterPath;
  const bool mpi = loaded->AnyPartitionUsesMpi();
  const bool dcf = loaded->AnyPartitionCreatesDcf();
  SetMaxFatalErrors(loaded->MaxFatalErrors);
  {
    std::lock_guard guard(Locks.ChannelLock);
    Shared.ConfigText = text;
    Config_ = std::move(loaded);
    ++ConfigGeneration_;
  }
  Log(std::string("UpdateSystemInfo - DeleteJobRecords: ") + (deleteRecords ? "TRUE" : "FALSE"));
  Log("UpdateSystemInfo - JobTableDeleteDays: " + std::to_string(deleteDays));
  Log("UpdateSystemInfo - MaxFatalErrors: " + std::to_string(MaxFatalErrors()));
  Log(slave ? "This is Slave Solmerad - Master Path:" + masterPath
            : "This is not a Slave Solmerad");
  CreateMPI_ = mpi;
  CreateDCFs_ = dcf;
  Log(std::string("CreateMPI: ") + (mpi ? "TRUE" : "FALSE"));
  Log(std::string("CreateDCFs: ") + (dcf ? "TRUE " : "FALSE "));
  // Slaves copy the configuration from here, possibly while it is being
  // replaced: the copy is never written in place. A failed copy is retried
  // at the next load.
  const TFileResult copied = CopyFileDurably(
      ResolvePath(DbPath_ / "SM6.XML"), ResolvePath(AppPath_ / "Public" / "Shared" / "Solm.XML"));
  if (!copied) Log("UpdateSystemInfo: " + copied.Message);
  if (FileExists(AppPath_ / "SysLockFile")) EraseFiles(AppPath_ / "SysLockFile");
  return true;
}

bool TDataModule1::LoadCommandTable() {
  const fs::path file = DbPath_ / "FuncXref.xml";
  // The stamp is taken before the read and even when validation fails. An invalid file is then not
  // reloaded until it changes, and a write that lands during the read leaves a newer stamp for
  // CheckForSystemUpdates to notice.
  FuncXrefAge_ = FileWriteStamp(file);
  const std::string text = ReadTextFile(file);
  std::string message;
  if (!ValidateCommandTable(text, message)) {
    LogError("Verify FuncXref Failed:" + message);
    return false;
  }
  {
    std::lock_guard guard(Locks.ChannelLock);
    Shared.CommandTableText = text;
  }
  Log("VerifyFuncXref:" + message);
  return true;
}

// A missing row, a value outside 0..INT32_MAX or an unreadable column gives 0. ReconcileJobNumber
// then relies on its other sources.
int TDataModule1::SystemRowLastJob() {
  std::lock_guard guard(Locks.JobsLock);
  auto& table = Tables_->SystemTable;
  if (!LocateSystemRow()) return 0;
  try {
    const int64_t value = table.AsInteger("LastJob");
    if (value < 0 || value > INT32_MAX) {
      LogWarning("DataStart: System Table LastJob out of range:" + std::to_string(value));
      return 0;
    }
    return static_cast<int>(value);
  } catch (const std::exception& e) {
    LogWarning(std::string("DataStart: System Table LastJob unreadable:") + e.what());
    return 0;
  }
}

// The last job number is the largest of four sources: the system row, the job table, and the
// J*.wav files in Current and in Jobs. The counter starts 100 beyond the larger of that and the
// current counter. With sources 500, 520, 515 and 480 and a counter of 0, the counter becomes 620.
void TDataModule1::ReconcileJobNumber() {
  int s = SystemRowLastJob();
  Log("DataStart: Last Job - System Table:" + std::to_string(s));
  const int d = LastDBJob();
  Log("DataStart: Last Job - Job Table:" + std::to_string(d));
  if (s < d) {
    LogError("ERROR: DataStart: Last Job System Table < Last Job DB");
    s = d;
  }
  const int c = HighestJobNumber(AppPath_ / "Current", "J*.wav");
  Log("DataStart: Last Job - CurrentPath:" + std::to_string(c));
  if (s < c) {
    LogError("ERROR: DataStart: Last Job  < Last Job - CurrentPath");
    s = c;
  }
  const int b = HighestJobNumber(AppPath_ / "Jobs", "J*.wav");
  Log("DataStart: Last Job - Jobs Dir:" + std::to_string(b));
  if (s < b) {
    LogError("ERROR: DataStart: Last Job  <  Last Job - Jobs Dir");
    s = b;
  }
  int32_t counter = 0;
  {
    std::lock_guard guard(Locks.ChannelLock);
    if (Shared.JobNumber < s) Shared.JobNumber = s;
    // The check comes before the addition, so adding 100 cannot overflow int32.
    if (Shared.JobNumber > INT32_MAX - 100) throw std::overflow_error("Job number out of range");
    Shared.JobNumber += 100;
    counter = Shared.JobNumber;
  }
  Log("DataStart: Increased Job Number to" + std::to_string(counter));
  // Servers sharing the tables draw their numbers from one counter of the
  // table server: it starts beyond every number this server knows of.
  Engine_->RaiseSharedNumber(kJobNumberCounter, counter);
}

// Gives no value when no engine is open or the table server draws nothing. A drawn number outside
// 1..INT32_MAX throws rather than being cut down to an int.
std::optional<int> TDataModule1::DrawSharedJobNumber() {
  if (!Engine_) return std::nullopt;
  const std::optional<int64_t> drawn = Engine_->DrawSharedNumber(kJobNumberCounter);
  if (!drawn) return std::nullopt;
  if (*drawn < 1 || *drawn > INT32_MAX) throw std::overflow_error("Job number out of range");
  return static_cast<int>(*drawn);
}

}  // namespace sm
