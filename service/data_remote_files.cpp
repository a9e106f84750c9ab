// The files of the remote stations' folders as the process thread takes
// them: one at a time in name order, each read once, then removed or, when
// it cannot be acted on, kept in the folder's Bad subfolder; the returns
// themselves; the clean-up of requests left from an earlier run; and the
// logged copy that delivers a job's audio.
#include <sys/stat.h>

#include "service/data_module.h"
#include "util/case_path.h"
#include "util/durable_file.h"

namespace sm {

namespace {

// A request left from an earlier run is for a station that has long given
// up on it; past this many the folder is not the stations' any more.
constexpr int kMaxLeftoverRequests = 50;

bool IsPlainFile(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::optional<TStationFile> TDataModule1::TakeStationFile(const fs::path& folder,
                                                          std::string_view extension) {
  const std::vector<std::string> names = StationFileNames(folder, extension);
  for (auto it = names.begin(); it != names.end(); ++it) {
    const std::string& name = *it;
    const fs::path path = folder / name;
    const std::string shown = QuoteStationText(path.string());
    if (!IsPlainFile(path)) {
      // A link, FIFO or folder under a station's name is never read.
      DisposeStationFile({name, path, ""}, "not a plain file", "");
      continue;
    }
    if (!CanOpenExclusive(path, StationFiles_)) {
      LogRequests("Waiting:" + shown, "");
      // The files after it are looked at now, so that each can be taken
      // at the next pass instead of one pass after another.
      for (auto later = std::next(it); later != names.end(); ++later)
        if (IsPlainFile(folder / *later)) CanOpenExclusive(folder / *later, StationFiles_);
      return std::nullopt;
    }
    TStationFile file{name, path, ""};
    int error = 0;
    const TStationRead read = ReadStationLine(path, file.Line, error);
    if (read == TStationRead::Line) {
      UnopenableStationFiles_.erase(path);
      return file;
    }
    if (read == TStationRead::Gone) continue;
    if (read == TStationRead::CannotOpen) {
      // Left where it is (its owner may still put it right) and passed
      // over, so that it does not hold up the files after it; said once.
      if (UnopenableStationFiles_.insert(path).second)
        ErrorRequests("Unable to Open:" + shown + " " + StationReadText(read, error), "");
      continue;
    }
    DisposeStationFile(file, StationReadText(read, error), "");
  }
  return std::nullopt;
}

void TDataModule1::DisposeStationFile(const TStationFile& file,
                                      const std::optional<std::string>& reason,
                                      const std::string& author) {
  StationFiles_.Forget(file.Path);
  const std::string shown = QuoteStationText(file.Path.string());
  if (!reason) {
    if (const TFileResult removed = RemoveDurably(file.Path); !removed)
      ErrorRequests("Unable to Delete:" + shown, author);
    return;
  }
  fs::path badPath;
  if (const TFileResult moved = SetAsideStationFile(file.Path, badPath); !moved) {
    ErrorRequests(
        "Unable to set aside " + shown + " (" + QuoteStationText(*reason) + "): " + moved.Message,
        author);
    // Removed all the same: a file that stays would be acted on again at
    // every pass.
    if (!RemoveDurably(file.Path)) ErrorRequests("Unable to Delete:" + shown, author);
    return;
  }
  ErrorRequests("Bad file " + shown + ": " + QuoteStationText(*reason) + " - moved to " +
                    QuoteStationText(badPath.string()),
                author);
}

bool TDataModule1::ReturnedJobs() {
  const fs::path folder = AppPath_ / "Public" / "Returns";
  const std::optional<TStationFile> file = TakeStationFile(folder, ".return");
  if (!file) return false;
  LogRequests("RETURNED:" + QuoteStationText(file->Name) + " ->" + QuoteStationText(file->Line),
              "");
  const TReturnLine ret = ParseReturnLine(file->Line);
  // The transcriptionist names his log file only once he is known.
  const std::optional<std::string> problem = ReturnProblem(ret, QuoteStationText(file->Name));
  const std::string author = problem ? std::string() : ret.TranID;
  DisposeStationFile(*file, problem, author);
  if (!problem) ApplyReturn(ret);
  return true;
}

void TDataModule1::DeleteRequests() {
  const fs::path folder = AppPath_ / "Public" / "Requests";
  const std::string mask = (folder / "*.request").string();
  LogRequests("DeleteRequests: Mask = " + mask, "");
  int deleted = 0;
  for (const std::string& name : StationFileNames(folder, ".request")) {
    if (deleted > kMaxLeftoverRequests) {
      ErrorRequests("DeleteRequests:" + folder.string() + "/ File Delete Count Exceeded", "");
      return;
    }
    const fs::path path = folder / name;
    LogRequests("Deleting on Startup:" + QuoteStationText(path.string()), "");
    // Whatever the entry is (a link is removed, not followed).
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec)) || !fs::remove(path, ec)) {
      ErrorRequests("DeleteRequests: Unable to Delete:" + QuoteStationText(path.string()), "");
      continue;
    }
    ++deleted;
  }
  LogRequests("DeleteRequests: Deleted " + std::to_string(deleted) + " Files From:" + mask, "");
}

TFileResult TDataModule1::CopyFileLogged(const fs::path& source, const fs::path& target,
                                         bool logSuccess, const std::string& caller,
                                         const TCopyOptions& options) {
  const TFileResult copied = CopyFileDurably(source, target, options.Time);
  if (!copied) {
    if (options.ReportFailure)
      LogError(caller + ":Cound not Copy File From:" + source.string() + " To " + target.string() +
               " Error: " + std::to_string(copied.Error));
    return copied;
  }
  if (logSuccess) {
    const std::string line =
        caller + ":Copy File From:" + source.string() + " To:" + target.string();
    if (caller == "ProcessChanges")
      LogJobs(line);
    else
      Log(line);
  }
  return copied;
}

}  // namespace sm
