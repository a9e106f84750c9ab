#pragma once
// Replacing files the installation keeps (the configuration, its backups and
// its copy for slave servers, files moved across file systems, the service
// unit) so that a power cut at any moment leaves either the old file or the
// new one whole, never an empty or half-written file: the bytes go to a
// temporary name in the same folder, are synced to disk, the temporary file
// is renamed over the target and the folder is synced so the rename itself
// survives. Log files are appended to and do not come here.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sm {

namespace fs = std::filesystem;

// The steps of a durable replace, named for failure reports and the fault
// seam below.
enum class TDurableStep { Write, Sync, Rename, SyncFolder, Remove };

// The outcome of a durable operation: Error is the errno of the failing step
// (0 on success) and Message says which step failed on which file.
struct TFileResult {
  int Error = 0;
  std::string Message;
  explicit operator bool() const { return Error == 0; }
};

// Replaces the file at path by bytes. On failure the file is as it was,
// except when only the final folder sync failed: then the new file is in
// place but a power cut may still bring the old one back.
TFileResult WriteFileDurably(const fs::path& path, std::string_view bytes);
// A name for the temporary file of a durable write to target, in target's
// folder: the start of target's name, this process's id, a number counted
// up and ".tempfile" ("<target>.<pid>-<n>.tempfile"), the start cut so
// that the name fits the file system's limit whatever target's length.
// A writer that finds the name taken (a file a killed run of the same
// process id left) asks for the next, up to kTemporaryNameTries times.
fs::path TemporaryNameFor(const fs::path& target);
constexpr int kTemporaryNameTries = 100;
// Whether a copy gets the time it was made or keeps the source's
// modification time (a copy that is later compared with its source).
enum class TCopyTime { Copied, Source };
// The same with the content of another file, streamed (job audio may be
// large). The source is left as it is.
TFileResult CopyFileDurably(const fs::path& from, const fs::path& to,
                            TCopyTime time = TCopyTime::Copied);
// rename(2) replacing the target, then both folders synced. Error is EXDEV
// when the two names lie on different file systems.
TFileResult RenameDurably(const fs::path& from, const fs::path& to);

// unlink(2), then the folder synced (the source of a move across file
// systems, once its copy is safe).
TFileResult RemoveDurably(const fs::path& path);

// The process id a temporary name of a durable write carries (see
// TemporaryNameFor); none for any other name. A write cut
// short by a kill leaves its temporary file behind under such a name.
std::optional<pid_t> TemporaryFileWriter(const fs::path& file);
// Removes the temporary files of durable writes directly in folder (not
// below it) for which mayGo(file, writer) holds; returns those removed.
std::vector<fs::path> SweepTemporaryFiles(const fs::path& folder,
                                          const std::function<bool(const fs::path&, pid_t)>& mayGo);

// Failure-injection seam for tests: called before each step with the step
// and the file it acts on (the temporary file for Write and Sync, the target
// for Rename, the file whose folder is synced for SyncFolder); a nonzero
// errno makes that step fail as if the system had returned it. Process-wide;
// an empty function removes it.
using TDurableFault = std::function<int(TDurableStep, const fs::path&)>;
void SetDurableFault(TDurableFault fault);
// The errno the seam gives for this step and file, 0 to go on: for the
// writers that sync a file of their own (job files converted from a
// recording, a copied file's time), so that their sync fails in a test as
// the helpers' does.
int DurableFault(TDurableStep step, const fs::path& file);

// Sets a fault for the life of the object.
class TDurableFaultScope {
 public:
  explicit TDurableFaultScope(TDurableFault fault) { SetDurableFault(std::move(fault)); }
  ~TDurableFaultScope() { SetDurableFault(nullptr); }
  TDurableFaultScope(const TDurableFaultScope&) = delete;
  TDurableFaultScope& operator=(const TDurableFaultScope&) = delete;
};

}  // namespace sm
