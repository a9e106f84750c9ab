// "Dictate complete": when a new job is filed, the index row of its order
// (or, in a partition that works by patient, of its patient) is marked with
// the author, job and time of the dictation, and partitions that ask for it
// get a .dc file in their DCF_PATH folder for an outside system: one line
// for the job's own subject and one for each associated order.
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/data_module.h"
#include "service/patient_index_rows.h"
#include "util/change_records.h"
#include "util/date_time.h"
#include "util/durable_file.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// A job names at most this many associated orders.
constexpr int kMaxAssociatedOrders = 25;
// The subject's part of a .dc name, so that the name and the temporary
// name it is written under stay within a file name's 255 bytes.
constexpr size_t kMaxNameSubject = 200;

// What the index partition asks of a job: read from the configuration once.
struct TDictateSettings {
  bool Defined = false;
  int IndexPartition = 0;
  bool UseMpi = false;
  bool UseOrder = false;
  int TrimLength = 0;
  int OnInvalid = 0;
  bool CreateDcf = false;
  std::string DcfPath;
};

// A field of a .dc line: the line is "^"-separated and ends in CR LF, so a
// "^" inside a field becomes "," and a CR or LF a blank, or the outside
// system would read other fields or another line.
std::string LineField(std::string text) {
  for (char& c : text) {
    if (c == '^') c = ',';
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// The subject as a piece of the .dc file's name. The subject comes from
// recorders' and other systems' headers: nothing in it may lead out of the
// folder, and the folder may be a Windows share, whose names refuse a few
// more characters.
std::string DcfNameSubject(const std::string& subject) {
  std::string name = SafeNamePart(subject.substr(0, kMaxNameSubject));
  for (char& c : name) {
    if (std::string_view(":*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  return name;
}

}  // namespace

void TDataModule1::CheckDictateComplete(JobRec& job, int /*mode*/) {
  try {
    const TDictateSettings settings = WithConfig([&](const TSystem& config) {
      TDictateSettings found;
      const PartRecord* own = DefinedPartition(config, job.Partition);
      if (!own) return found;
      found.Defined = true;
      found.IndexPartition =
          own->MpiPartNo >= 1 && own->MpiPartNo < kPartitionSlots ? own->MpiPartNo : job.Partition;
      if (const PartRecord* index = DefinedPartition(config, found.IndexPartition)) {
        found.UseMpi = index->UseMpi;
        found.UseOrder = index->UseOrder;
        found.TrimLength = index->TrimLength;
        found.OnInvalid = index->OnInvalid;
      }
      found.CreateDcf = own->CreateDcf;
      found.DcfPath = own->DcfPath;
      return found;
    });
    if (!settings.Defined) return;

    if (settings.UseMpi && settings.UseOrder && TrimText(job.PatientID).empty()) {
      std::string name, patient;
      if (VerifyOrderNo(settings.IndexPartition, job.SubjID, name, patient)) {
        job.PatientID = patient;
      } else if (const int n = settings.TrimLength; n > 0) {
        const size_t width = static_cast<size_t>(n);
        if (job.SubjID.size() <= width) {
          job.PatientID = job.SubjID;
        } else if (settings.OnInvalid == 1) {
          job.PatientID = job.SubjID.substr(0, width);
          LogPatients("Left Trimmed Subject to:" + job.PatientID);
        } else if (settings.OnInvalid == 2) {
          job.PatientID = job.SubjID.substr(job.SubjID.size() - width);
          LogPatients("Right Trimmed Subject to:" + job.PatientID);
        }
        LogInvalidOrder("Invalid Order No - Job:" + std::to_string(job.JobID) +
                        " Order No:" + job.SubjID + " PatientID: " + job.PatientID);
      }
    }

    if (settings.CreateDcf) {
      // A folder that cannot be had skips the index as well: the outside
      // system and the index stay in step for the job.
      const fs::path folder = ConfiguredFolder(settings.DcfPath);
      if (folder.empty()) {
        ErrorPatients("ERROR CheckDictateComplete: no DCF_PATH for partition " +
                      std::to_string(job.Partition));
        return;
      }
      if (CheckDirectory(folder))
        DoDictateComplete(job, folder, settings.IndexPartition, true, settings.UseMpi,
                          settings.UseOrder);
    } else if (settings.UseMpi) {
      DoDictateComplete(job, {}, settings.IndexPartition, false, settings.UseMpi,
                        settings.UseOrder);
    }
  } catch (const std::exception& e) {
    ErrorPatients(std::string("ERROR CheckDictateComplete:") + e.what());
  }
}

void TDataModule1::DoDictateComplete(JobRec& job, const fs::path& dcfFolder, int indexPartition,
                                     bool createFile, bool useMpi, bool useOrder) {
  const std::string number = std::to_string(job.JobID);
  try {
    LogPatients("DoDictateComplete - Job: " + number);
    DictateCompleteRec record;
    record.Partition = indexPartition;
    record.AuthorID = job.AuthorID;
    record.EndDt = job.EndDT;
    record.EndTm = job.EndTM;
    record.JobID = job.JobID;
    record.SubjField = job.SubjField;
    if (!useMpi || useOrder) {
      record.OrderNo = TrimText(job.SubjID);
      if (useMpi) record.PatientID = TrimText(job.PatientID);
    } else {
      record.OrderNo = TrimText(job.OrderNo);
      record.PatientID = TrimText(job.SubjID);
    }

    std::string text;
    std::string line;
    if (createFile) {
      DictateCompleteFile(record, line);
      text += line;
    }
    if (useMpi) DictateCompleteDB(record, useOrder);

    if (const std::string assoc = TrimText(job.Assoc); !assoc.empty()) {
      record.MainSubject = job.SubjID;
      record.Associated = true;
      for (int i = 0; i < kMaxAssociatedOrders; ++i) {
        record.OrderNo = TrimText(GetCaretField(assoc, i));
        if (record.OrderNo.empty()) break;
        record.PatientID.clear();
        std::string name, patient;
        if (VerifyOrderNo(indexPartition, record.OrderNo, name, patient))
          record.PatientID = patient;
        if (createFile) {
          DictateCompleteFile(record, line);
          text += line;
        }
        if (useMpi) DictateCompleteDB(record, useOrder);
      }
    }

    if (createFile) {
      // Outside systems pick up "*.dc": the file appears under its name
      // only once it is whole (WriteFileDurably's temporary name ends in
      // ".tempfile").
      const fs::path file =
          dcfFolder / (number + "_" + DcfNameSubject(TrimText(job.SubjID)) + ".dc");
      if (const TFileResult written = WriteFileDurably(file, text); !written)
        throw std::runtime_error(written.Message);
      LogPatients("Created DictateComplete file: " + file.string());
    }
  } catch (const std::exception& e) {
    ErrorPatients("DoDictateComplete - Job:" + number + ": " + e.what());
  }
}

void TDataModule1::DictateCompleteFile(const DictateCompleteRec& record, std::string& line) {
  line.clear();
  try {
    if (record.OrderNo.empty() && record.PatientID.empty()) {
      WarningPatients("DictateCompleteFile: missing order no for job:" +
                      std::to_string(record.JobID));
      return;
    }
    line = LineField(record.OrderNo) + "^" + LineField(record.PatientID) + "^" +
           LineField(record.AuthorID) + "^" + LineField(record.EndDt) + "^" +
           LineField(record.EndTm) + "^" + (record.Associated ? "Y" : "N") + "^" +
           LineField(record.MainSubject) + "\r\n";
  } catch (const std::exception& e) {
    ErrorPatients("DictateCompleteFile:" + std::to_string(record.JobID) + " " + e.what());
  }
}

void TDataModule1::DictateCompleteDB(const DictateCompleteRec& record, bool orderMode) {
  const std::string number = std::to_string(record.JobID);
  // Without its key the row sought would be any row of the partition
  // whose key is empty: another order's or patient's.
  if (record.OrderNo.empty() && (orderMode || record.PatientID.empty())) {
    WarningPatients("DictateCompleteDB: missing order no for job:" + number);
    return;
  }
  if (!orderMode && record.PatientID.empty()) {
    WarningPatients("DictateCompleteDB: missing patient id for job:" + number);
    return;
  }
  if (orderMode) {
    if (record.SubjField != "O") {
      LogPatients("DictateCompleteDB: Skipping Job:" + number + " SubjField = [" +
                  record.SubjField + "]");
      return;
    }
    LogPatients("DictateCompleteDB Job:" + number + " Order:" + record.OrderNo);
  } else {
    LogPatients("DictateCompleteDB Job:" + number + " Patient:" + record.PatientID);
  }

  try {
    if (WithConfig([](const TSystem& config) { return config.NetworkBackup; })) {
      const std::string result =
          orderMode ? CreateOrderNoChangeRecord(AppPath_, record.OrderNo, record.Partition)
                    : CreatePatientChangeRecord(AppPath_, record.PatientID, record.Partition);
      if (result != "OK") LogError(result);
    }
  } catch (const std::exception& e) {
    LogError(std::string("DictateCompleteDB ccr:") + e.what());
  }

  if (!Tables_) return;
  std::string problem;
  {
    std::lock_guard guard(Locks.PatientsLock);
    auto& table = Tables_->PatientsNF;
    try {
      if (SeekPatientRow(table, orderMode, record.Partition,
                         orderMode ? record.OrderNo : record.PatientID)) {
        table.Edit();
      } else {
        table.AppendRec();
        table.SetText("Partition", std::to_string(record.Partition));
        table.SetText("OrderNo", record.OrderNo);
        table.SetText("PatientID", record.PatientID);
        table.SetText("TimeStamp", "0");
        table.SetDate("Created", LocalTime(SystemClock::now()));
      }
      table.SetDate("Dict_Date", record.EndDt);
      table.SetText("Dict_Time", record.EndTm);
      table.SetText("AuthorID", record.AuthorID);
      table.SetText("JobID", number);
      table.PostRec();
    } catch (const std::exception& e) {
      CancelPendingEdit(table);
      problem = e.what();
    }
  }
  if (!problem.empty()) ErrorPatients("ERROR DictateCompleteDB:" + number + " " + problem);
}

}  // namespace sm
