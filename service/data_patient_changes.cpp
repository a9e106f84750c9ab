// Change records of the master patient index: each marker names a row by
// partition and patient identifier ("P") or order number ("N"), and the
// row goes to the backup share as MPI/<partition>_P<patient>.mpi or
// MPI/<partition>_X<order>.mpi.
#include <optional>

#include "jobdata/record_xml.h"
#include "service/data_module.h"
#include "service/patient_index_rows.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/text_fields.h"

namespace sm {

namespace {

struct TIndexChange {
  bool Patient = false;
  int Partition = 0;
  std::string Key;
};

// "P" or "N", the partition in at least two digits, "_", the key and
// ".cmp". The partition is read up to the "_", so that partitions above 99
// are read whole; problem is the log line for a name that cannot be used.
std::optional<TIndexChange> ReadIndexChangeName(const std::string& name, std::string& problem) {
  if (name.size() <= 8) {
    problem = "ProcessMPChanges: Invalid File Name:" + name;
    return std::nullopt;
  }
  const size_t underscore = name.find('_', 1);
  if (underscore == std::string::npos || underscore < 3) {
    problem = "ProcessMPChanges: Invalid File Name2:" + name;
    return std::nullopt;
  }
  const std::string digits = name.substr(1, underscore - 1);
  const std::optional<int> partition = IsAllDigits(digits) ? ParseInt(digits) : std::nullopt;
  if (!partition || *partition <= 0) {
    problem = "ProcessMPChanges: Invalid Partition:" + name;
    return std::nullopt;
  }
  TIndexChange change;
  change.Patient = name[0] == 'P' || name[0] == 'p';
  change.Partition = *partition;
  // The key as the marker's name holds it (written so that it reads back
  // exactly; a marker of the older form, whose unsafe bytes became "_",
  // reads as it stands).
  std::string key = name.substr(underscore + 1);
  if (UpperCase(key).ends_with(".CMP")) key.resize(key.size() - 4);
  change.Key = DecodeNamePart(key);
  if (change.Key.empty()) {
    problem = std::string("ProcessMPChanges File Bad ") +
              (change.Patient ? "PatientID:" : "OrderNo:") + change.Key;
    return std::nullopt;
  }
  return change;
}

}  // namespace

bool TDataModule1::CheckForMasterPatientChanges() {
  try {
    if (!CreateMPI() || !WithConfig([](const TSystem& config) { return config.NetworkBackup; }))
      return true;
    return DrainChangeRecords(
        ".cmp", [this](const std::string& name) { return ProcessMPChanges(name, NetworkFlag_); });
  } catch (const std::exception& e) {
    ErrorPatients(std::string("CheckForMasterPatientChanges:") + e.what());
    return true;
  }
}

TChangeResult TDataModule1::ProcessMPChanges(const std::string& name, bool networkOk) {
  const TLineWriter errorPatients = [this](const std::string& m) { ErrorPatients(m); };
  fs::path target;
  TIndexChange change;
  try {
    const std::optional<fs::path> server =
        ReachBackupShare("ProcessMPChanges", {"MPI"}, networkOk, errorPatients, errorPatients);
    if (!server) return TChangeResult::NoShare;
    LogPatients("ProcessMPChanges File:" + name);
    std::string problem;
    const std::optional<TIndexChange> read = ReadIndexChangeName(name, problem);
    if (!read) {
      ErrorPatients(problem);
      return TChangeResult::Done;
    }
    change = *read;
    target = *server / "MPI" /
             (std::to_string(change.Partition) + (change.Patient ? "_P" : "_X") +
              EncodeNamePart(change.Key) + ".mpi");
  } catch (const std::exception& e) {
    ErrorPatients(std::string("ProcessMPChanges:") + e.what());
    return target.empty() ? TChangeResult::NoShare : TChangeResult::Done;
  }

  // Read under the lock, written after it: the channels verify subjects
  // against this table while the share is written.
  std::string xml;
  {
    std::lock_guard guard(Locks.PatientsLock);
    auto& table = Tables_->PatientsNF;
    try {
      if (!SeekPatientRow(table, !change.Patient, change.Partition, change.Key)) {
        ErrorPatients("ProcessMPChanges - Can not find record for:" + name);
        return TChangeResult::Done;
      }
      xml = RecordToXml(table, "MPI");
    } catch (const std::exception& e) {
      ErrorPatients(std::string("ProcessMPChanges:") + e.what());
      return TChangeResult::Done;
    }
  }
  if (const TFileResult written = WriteFileDurably(target, xml); !written) {
    ReportChangeFailure(name, "ProcessMPChanges:" + written.Message, errorPatients);
    return TChangeResult::Retry;
  }
  LogPatients("UpdateMPTran:" + target.string());
  return TChangeResult::Done;
}

}  // namespace sm
