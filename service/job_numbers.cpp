#include "service/job_numbers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <string>

#include "service/data_module.h"
#include "util/case_path.h"

namespace sm {

int DrawJobNumber(TDataModule1& data) {
  // Drawn without ChannelLock: it is a round trip to the table server.
  if (const std::optional<int> shared = data.DrawSharedJobNumber()) {
    std::lock_guard channels(data.Locks.ChannelLock);
    data.Shared.JobNumber = std::max(data.Shared.JobNumber, *shared);
    return *shared;
  }
  std::lock_guard channels(data.Locks.ChannelLock);
  // The counter holds the last number handed out.
  if (data.Shared.JobNumber >= INT32_MAX) throw std::overflow_error("Job number out of range");
  return ++data.Shared.JobNumber;
}

TFileResult RenameRecordingToJob(const fs::path& folder, std::string& name, int m) {
  const size_t digits = name.find_first_not_of("0123456789", 1);
  if (name.empty() || name[0] != 'R' || digits == 1 || digits == std::string::npos ||
      name[digits] != 'P')
    return {EINVAL, "Not a recording name: " + name};
  const std::string renamed = "R" + std::to_string(m) + name.substr(digits);
  if (FileExists(folder / renamed))
    return {EEXIST, "Recording exists already: " + (folder / renamed).string()};
  TFileResult moved = RenameDurably(ResolvePath(folder / name), folder / renamed);
  if (moved) name = renamed;
  return moved;
}

fs::path JobFlagFile(const fs::path& base, int n) {
  return base / "Current" / ("F" + std::to_string(n) + ".FLG");
}

fs::path JobNumberInUse(const fs::path& base, int n) {
  const std::string number = std::to_string(n);
  const fs::path current = base / "Current";
  for (const fs::path& file :
       {base / "Jobs" / ("J" + number + ".wav"), base / "Archive" / ("J" + number + ".wav"),
        current / ("J" + number + ".wav"), current / ("T" + number + ".TPX"),
        JobFlagFile(base, n)}) {
    if (FileExists(file)) return file;
  }
  return {};
}

}  // namespace sm
