// Moving a finished job's audio out of the job store into the archive.
#include <cerrno>
#include <string>

#include "service/data_module.h"
#include "util/case_path.h"
#include "util/durable_file.h"

namespace sm {

namespace {

// Jobs and Archive may lie on different file systems (a large archive disk):
// then the audio is copied whole and synced before the stored file goes.
TFileResult MoveIntoArchive(const fs::path& source, const fs::path& target) {
  TFileResult moved = RenameDurably(source, target);
  if (moved.Error != EXDEV) return moved;
  if (moved = CopyFileDurably(source, target); !moved) return moved;
  return RemoveDurably(source);
}

}  // namespace

void TDataModule1::ArchiveJob(int job) {
  const std::string name = "J" + std::to_string(job) + ".wav";
  // Other programs write the name in either case; an archived file of the
  // same name in another case is replaced, not doubled.
  const fs::path stored = ResolvePath(AppPath_ / "Jobs" / name);
  const fs::path archived = ResolvePath(AppPath_ / "Archive" / name);
  if (FileExists(stored)) {
    if (const TFileResult moved = MoveIntoArchive(stored, archived); moved)
      LogRequests("Archived File:" + name, "");
    else
      ErrorRequests(
          "Unable to Archive File - Error: " + std::to_string(moved.Error) + " " + stored.string(),
          "");
  } else if (FileExists(archived)) {
    LogRequests("File aleady in Archive:" + name, "");
  } else {
    ErrorRequests("File to Archive does not exist:" + archived.string(), "");
  }
}

}  // namespace sm
