// The master patient index fed from outside: hospital systems drop one
// patient information file per order into the PIF_PATH folder of each
// partition that uses the index, and every pass of the process thread takes
// up to twelve of them into SM6MP. Those folders are written by other
// programs, so an entry is read as untrusted input: never through a link,
// only its first line and only a bounded one; whatever cannot become a row
// is kept in the folder's Bad subfolder with the reason logged.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "service/data_module.h"
#include "service/import_entries.h"
#include "service/patient_index_rows.h"
#include "service/station_files.h"
#include "util/case_path.h"
#include "util/change_records.h"
#include "util/date_time.h"
#include "util/durable_file.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// A large drop of files is worked off over several passes, so that the
// other periodic tasks of the process thread are not held up.
constexpr int kPatientFilesPerPass = 12;

// The partitions whose index is fed from a folder, as configured now.
struct TPatientSource {
  int Partition = 0;
  std::string Folder;
  std::string Extension;
  bool OrderMode = false;
};

// The fields of a patient information file's line, trimmed.
struct TPatientLine {
  std::string OrderNo;
  std::string PatientID;
  std::string PtName;
  std::string ExamCode;
  std::string ExamDesc;
  std::string ExamDate;
  std::string OrderDr;
};

TPatientLine SplitPatientLine(const std::string& line) {
  TPatientLine fields;
  fields.OrderNo = TrimText(GetCaretField(line, 0));
  fields.PatientID = TrimText(GetCaretField(line, 1));
  fields.PtName = TrimText(GetCaretField(line, 2));
  fields.ExamCode = TrimText(GetCaretField(line, 3));
  fields.ExamDesc = TrimText(GetCaretField(line, 4));
  fields.ExamDate = TrimText(GetCaretField(line, 5));
  fields.OrderDr = TrimText(GetCaretField(line, 6));
  return fields;
}

// Control bytes (a tab aside) mean the file is not text at all: stored,
// they would reach the call flow, the .dc files and every tool reading the
// table.
bool HasControlBytes(const std::string& line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t') || b == 0x7F;
  });
}

// The date ("mm/dd/yyyy") and time ("hh:mm:ss") of a packed file time
// (date in the upper 16 bits, time in two-second steps in the lower).
std::string PackedDateText(int32_t packed) {
  const auto date = static_cast<uint32_t>(packed) >> 16;
  char text[16] = {};
  std::snprintf(text, sizeof text, "%02u/%02u/%04u", (date >> 5) & 0x0Fu, date & 0x1Fu,
                1980u + (date >> 9));
  return text;
}

std::string PackedTimeText(int32_t packed) {
  const auto time = static_cast<uint32_t>(packed) & 0xFFFFu;
  char text[16] = {};
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu,
                (time & 0x1Fu) * 2);
  return text;
}

enum class TWrite { Written, Older, TooWide, Refused, Failed };

struct TPatientFile {
  int Partition = 0;
  bool OrderMode = false;
  int32_t FileTime = 0;  // packed
};

// The row of the file's key, inserted or updated; Older leaves a row that a
// newer file wrote as it is. Raises the table's errors.
TWrite WritePatientRow(TKolAdsTable& table, const TPatientLine& fields, const TPatientFile& file,
                       std::string& problem, bool& updated) {
  for (const auto& [column, key] :
       {std::pair{"OrderNo", &fields.OrderNo}, std::pair{"PatientID", &fields.PatientID}}) {
    if (const size_t width = ColumnWidth(table, column); key->size() > width) {
      problem = std::string(" ") + column + " longer than " + std::to_string(width) + " characters";
      return TWrite::TooWide;
    }
  }
  updated = SeekPatientRow(table, file.OrderMode, file.Partition,
                           file.OrderMode ? fields.OrderNo : fields.PatientID);
  if (updated) {
    if (ParseInt(table.AsText("TimeStamp")).value_or(0) > file.FileTime) return TWrite::Older;
    table.Edit();
  } else {
    table.AppendRec();
  }
  table.SetText("Partition", std::to_string(file.Partition));
  table.SetText("OrderNo", fields.OrderNo);
  table.SetText("PatientID", fields.PatientID);
  // An update keeps what an earlier file gave and this one leaves out.
  for (const auto& [column, value] :
       {std::pair{"PtName", &fields.PtName}, std::pair{"ExamCode", &fields.ExamCode},
        std::pair{"ExamDesc", &fields.ExamDesc}, std::pair{"ExamDate", &fields.ExamDate},
        std::pair{"OrderDr", &fields.OrderDr}}) {
    if (!value->empty()) table.Set(column, *value);
  }
  table.SetDate("FileDate", PackedDateText(file.FileTime));
  table.SetText("FileTime", PackedTimeText(file.FileTime));
  table.SetText("TimeStamp", std::to_string(file.FileTime));
  table.SetDate("Created", LocalTime(SystemClock::now()));
  table.PostRec();
  return TWrite::Written;
}

}  // namespace

void TDataModule1::ProcessMasterPatients() {
  if (!CreateMPI()) return;
  try {
    const auto sources = WithConfig([](const TSystem& config) {
      std::vector<TPatientSource> found;
      for (int n = 1; n < kPartitionSlots; ++n) {
        const PartRecord* entry = DefinedPartition(config, n);
        if (entry && entry->UseMpi)
          found.push_back({n, entry->PifPath, entry->PifExt, entry->UseOrder});
      }
      return found;
    });
    for (const TPatientSource& source : sources) {
      try {
        GetPatients(source.Folder, source.Extension, source.Partition, source.OrderMode);
      } catch (const std::exception& e) {
        LogError(std::string("ProcessMasterPatients1:") + e.what());
      }
    }
  } catch (const std::exception& e) {
    LogError(std::string("ProcessMasterPatients2:") + e.what());
  }
}

void TDataModule1::GetPatients(const std::string& folderText, const std::string& extension,
                               int partition, bool orderMode) {
  fs::path folder;
  std::string suffix;
  try {
    const std::string trimmedExtension = TrimText(extension);
    if (TrimText(folderText).empty() || trimmedExtension.empty()) return;
    folder = ResolvePath(ConfiguredFolder(folderText));
    // A folder that is not there (a share not mounted yet) is looked for
    // again on the next pass, without a message on every pass.
    if (!DirectoryExists(folder)) return;
    suffix = "." + trimmedExtension;
    CheckDirectory(folder / "Bad");
  } catch (const std::exception& e) {
    ErrorPatients(std::string("GetPatients1:") + e.what());
    return;
  }
  try {
    PatientFiles_.ForgetGone();
    // Name order: a file still being written is met first again on the
    // next pass.
    const std::vector<std::string> names = StationFileNames(folder, suffix);
    const size_t count = std::min(names.size(), static_cast<size_t>(kPatientFilesPerPass));
    for (size_t i = 0; i < count; ++i) {
      const fs::path path = folder / names[i];
      bool moveToBad = false;
      // A file whose time cannot be read is no reason to refuse it: the
      // next pass looks again. (What is no plain file goes to Bad below.)
      const int32_t fileTime = DosFileAge(path);
      if (fileTime == -1 && IsRegularEntry(path)) continue;
      if (!ImportPatient(path, partition, fileTime, orderMode, moveToBad)) continue;
      PatientFiles_.Forget(path);
      if (moveToBad) {
        // Kept beside earlier rejects of the same name, never over them:
        // each is the evidence of what an outside system sent.
        fs::path badPath;
        if (const TFileResult moved = SetAsideStationFile(path, badPath); !moved)
          ErrorPatients("GetPatients - Unable to Move File:" + path.string() + " " + moved.Message);
      } else if (!RemoveDurably(path)) {
        ErrorPatients("GetPatients - Unable to Delete File:" + path.string());
      }
    }
  } catch (const std::exception& e) {
    ErrorPatients(std::string("GetPatients2:") + e.what());
  }
}

bool TDataModule1::ImportPatient(const fs::path& path, int partition, int32_t fileTime,
                                 bool orderMode, bool& moveToBad) {
  moveToBad = false;
  LogPatients("ImportPatient:" + path.string());

  // A link, FIFO or folder is no file of an outside system's: it is never
  // followed or waited on.
  std::error_code ec;
  const fs::file_status entry = fs::symlink_status(path, ec);
  if (ec || entry.type() == fs::file_type::not_found) return false;
  if (entry.type() != fs::file_type::regular) {
    moveToBad = true;
    ErrorPatients("ImportPatient: Can not read line:" + path.string() + " (not a plain file)");
    return true;
  }
  if (!CanOpenExclusive(path, PatientFiles_)) {
    LogPatients("ImportPatient: Waiting:" + path.string());
    return false;
  }

  std::string line;
  int error = 0;
  const TStationRead read = ReadStationLine(path, line, error);
  if (read == TStationRead::Gone) return false;
  DropByteOrderMark(line);
  if (read == TStationRead::CannotOpen) {
    ErrorPatients("ImportPatient: Can not open file:" + path.string() + " (" +
                  StationReadText(read, error) + ")");
    return false;
  }
  if (read != TStationRead::Line || HasControlBytes(line)) {
    moveToBad = true;
    ErrorPatients("ImportPatient: Can not read line:" + path.string() + " (" +
                  (read == TStationRead::Line ? std::string("not a line of text")
                                              : StationReadText(read, error)) +
                  ")");
    return true;
  }

  const TPatientLine fields = SplitPatientLine(line);
  if (fields.OrderNo.empty()) {
    moveToBad = true;
    ErrorPatients("ImportPatient - Error: No Order No:" + path.string());
    return true;
  }
  if (fields.PatientID.empty()) {
    moveToBad = true;
    ErrorPatients("ImportPatient - Error: No Patient ID:" + path.string());
    return true;
  }

  if (!Tables_) return false;
  // Messages wait until PatientsLock is released: the log locks are never
  // taken inside it.
  TWrite outcome = TWrite::Written;
  std::string problem;
  bool updated = false;
  {
    std::lock_guard guard(Locks.PatientsLock);
    auto& table = Tables_->PatientsNF;
    try {
      outcome = WritePatientRow(table, fields, {partition, orderMode, fileTime}, problem, updated);
    } catch (const EFieldValueError& e) {
      CancelPendingEdit(table);
      outcome = TWrite::Refused;
      problem = e.what();
    } catch (const std::exception& e) {
      CancelPendingEdit(table);
      outcome = TWrite::Failed;
      problem = e.what();
    }
  }
  switch (outcome) {
    case TWrite::Written:
      break;
    case TWrite::Older:
      LogPatients("ImportPatient:Duplicate Key - File Ignored:" + path.string());
      return true;
    case TWrite::TooWide:
    case TWrite::Refused:
      // The file holds what no row can: a key longer than its column,
      // which stored cut would name another order or patient and overwrite
      // that row, or an exam date that is no date.
      moveToBad = true;
      ErrorPatients("ImportPatient - Error:" + problem + ":" + path.string());
      return true;
    case TWrite::Failed:
      // The database failed, not the file: it stays for a later pass
      // instead of being lost to Bad.
      ErrorPatients("ImportPatient - Error:" + problem + ":" + path.string());
      return false;
  }
  if (updated) LogPatients("ImportPatient:Duplicate Key File Processed:" + path.string());

  try {
    if (WithConfig([](const TSystem& config) { return config.NetworkBackup; })) {
      const std::string result =
          orderMode ? CreateOrderNoChangeRecord(AppPath_, fields.OrderNo, partition)
                    : CreatePatientChangeRecord(AppPath_, fields.PatientID, partition);
      if (result != "OK") ErrorPatients("ImportPatient ccr:" + result);
    }
  } catch (const std::exception& e) {
    ErrorPatients(std::string("ImportPatient2 Error:") + e.what());
  }
  return true;
}

}  // namespace sm
