// The copy of the authors table that the network backup keeps on its share:
// a database file of its own holding SM6AUTHORS as read at one moment.
#include <string>

#include "service/data_module.h"
#include "util/case_path.h"
#include "util/durable_file.h"

namespace sm {

namespace {

constexpr const char* kAuthorTable = "SM6AUTHORS";
constexpr const char* kBackupName = "SM6AUTHORS_BACKUP.adt";

}  // namespace

void TDataModule1::BackupAuthorTable(const fs::path& targetFolder) {
  const fs::path local = DbPath_ / kBackupName;
  const fs::path target = ResolvePath(targetFolder) / kBackupName;
  try {
    if (!Engine_) throw std::runtime_error("the database is not open");
    std::error_code ec;
    fs::remove(local, ec);
    if (ec) throw std::runtime_error("Unable to delete " + local.string() + ": " + ec.message());
    Engine_->CopyTableToFile(kAuthorTable, local);
    // The share is usually another file system, where a rename cannot
    // reach: the copy goes across whole and synced under a temporary name
    // in the target folder, and only then takes the backup's name.
    const TFileResult copied = CopyFileDurably(local, target);
    fs::remove(local, ec);
    if (copied)
      Log("Author Table has been successfully BACKED UP to: " + target.string());
    else
      LogError("Author Table has NOT been successfully BACKED UP to: " + target.string() + " (" +
               copied.Message + ")");
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(local, ec);
    LogError(std::string("Error: Backing up Author Table:") + e.what());
  }
}

}  // namespace sm
