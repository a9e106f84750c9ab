#pragma once
// Failure-injection seam of the job WAV writer, for tests: called before
// each read of a recording, each write of a job file and its sync to the
// disk, with the file acted on; a nonzero errno makes that call fail as if
// the system had returned it. Called once more (Filed) when the job file
// has been renamed into place, before its size is checked: a test moves
// it on there as the new-recording pickup may; the result is not used.
// Process-wide; an empty function removes it. (Tests run as root, so taking
// permissions away does not make a write fail.)
#include <filesystem>
#include <functional>

namespace sm {

enum class TFilingStep { Read, Write, Sync, Filed };

using TFilingFault = std::function<int(TFilingStep, const std::filesystem::path&)>;
void SetFilingFault(TFilingFault fault);
// The errno the seam gives for this step and file; 0 to go on.
int FilingFault(TFilingStep step, const std::filesystem::path& file);

class TFilingFaultScope {
 public:
  explicit TFilingFaultScope(TFilingFault fault) { SetFilingFault(std::move(fault)); }
  ~TFilingFaultScope() { SetFilingFault(nullptr); }
  TFilingFaultScope(const TFilingFaultScope&) = delete;
  TFilingFaultScope& operator=(const TFilingFaultScope&) = delete;
};

}  // namespace sm
