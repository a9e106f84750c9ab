#include "util/change_records.h"

#include <exception>

#include "util/case_path.h"
#include "util/date_time.h"
#include "util/durable_file.h"
#include "util/file_ops.h"
#include "util/text_fields.h"

namespace sm {

namespace {

std::string CreateMarker(const char* operation, const fs::path& base, const std::string& name) {
  try {
    std::string folderText = base.string();
    while (folderText.size() > 1 && (folderText.back() == '\\' || folderText.back() == '/'))
      folderText.pop_back();
    const fs::path folder = fs::path(folderText) / "Changes";
    if (!EnsureDirectory(folder))
      return std::string(operation) + " Error: Could not create directory for Change Record";
    // Patient and order numbers come from other systems: whatever they hold,
    // the marker stays in the Changes folder.
    const fs::path marker = folder / SafeNamePart(name);
    if (PathExists(marker)) return "OK";
    const std::tm now = LocalTime(SystemClock::now());
    const TFileResult written =
        WriteFileDurably(marker, ShortDateText(now) + " " + LongTimeText(now) + "\r\n");
    if (!written) return std::string(operation) + " Error:" + written.Message;
    return "OK";
  } catch (const std::exception& e) {
    return std::string(operation) + " Error:" + e.what();
  }
}

std::string Partition(int partition) {
  return ZeroPad(std::to_string(partition), 2);
}

}  // namespace

std::string CreateChangeRecord(const fs::path& base, int job) {
  return CreateMarker("CreateChangeRecord", base, std::to_string(job) + ".chg");
}

std::string CreatePatientChangeRecord(const fs::path& base, const std::string& patient,
                                      int partition) {
  return CreateMarker("CreatePatientChangeRecord", base,
                      "P" + Partition(partition) + "_" + EncodeNamePart(patient) + ".cmp");
}

std::string CreateOrderNoChangeRecord(const fs::path& base, const std::string& order,
                                      int partition) {
  return CreateMarker("CreateOrderNoChangeRecord", base,
                      "N" + Partition(partition) + "_" + EncodeNamePart(order) + ".cmp");
}

}  // namespace sm
