// The files of the remote stations' folders as the process thread takes
// them: one at a time in name order, each read once, then removed or, when
// it cannot be acted on, kept in the folder's Bad subfolder; the returns
// themselves; the clean-up of requests left from an earlier run; and the
// logged copy that delivers a job's audio.

#include <algorithm>

#include "service/data_module.h"
#include "service/import_entries.h"
#include "util/case_path.h"
#include "util/durable_file.h"

namespace sm {

namespace {

// The job field of a handled station file's line in its ledger: it
// names no job.
constexpr int kHandledStationFile = 1;

// A request left from an earlier run is for a station that has long given
// up on it; past this many the folder is not the stations' any more.
constexpr int kMaxLeftoverRequests = 50;

}  // namespace

TImportLedger& TDataModule1::HandledStationFiles() {
  if (!HandledStationFiles_) {
    HandledStationFiles_ =
        std::make_unique<TImportLedger>(AppPath_ / "Current" / "StationFilesHandled.txt");
    HandledStationFiles_->Load([this](const std::string& problem) {
      ErrorRequests("StationFilesHandled.txt " + problem, "");
    });
  }
  return *HandledStationFiles_;
}

bool TDataModule1::HandledBefore(const fs::path& path) {
  TImportLedger& handled = HandledStationFiles();
  const TImportClaim* claim = handled.Find(path);
  if (!claim) return false;
  const std::optional<TImportClaim> look = LookAtSource(path);
  // Another file under the name (the station wrote it once the first was
  // gone from its view) is new work; a file gone meanwhile is nothing.
  const bool same = look && look->Size == claim->Size && look->Modified == claim->Modified;
  if (same && !RemoveDurably(path)) return true;
  if (same) LogRequests("Deleted at last:" + QuoteStationText(path.string()), "");
  if (const TFileResult dropped = handled.Drop(path); !dropped) {
    ErrorRequests("Unable to update " + handled.File().string() + ": " + dropped.Message, "");
    return true;
  }
  return same || !look;
}

std::optional<TStationFile> TDataModule1::TakeStationFile(const fs::path& folder,
                                                          std::string_view extension) {
  const std::vector<std::string> names = StationFileNames(folder, extension);
  // What was remembered of files that are gone is forgotten.
  for (const fs::path& gone : HandledStationFiles().SourcesIn(folder))
    if (std::find(names.begin(), names.end(), gone.filename().string()) == names.end())
      HandledStationFiles().Drop(gone);
  std::erase_if(HeldStationFiles_, [&](const auto& held) {
    return held.first.parent_path() == folder &&
           std::find(names.begin(), names.end(), held.first.filename().string()) == names.end();
  });
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    const std::string shown = QuoteStationText(path.string());
    if (const auto held = HeldStationFiles_.find(path);
        held != HeldStationFiles_.end() && held->second)
      continue;
    if (HandledBefore(path)) continue;
    if (!IsRegularEntry(path)) {
      // A link, FIFO or folder under a station's name is never read.
      DisposeStationFile({name, path, ""}, "not a plain file", "");
      continue;
    }
    // A file still being written is looked at again at the next pass; the
    // files after it are not held up by it.
    if (!CanOpenExclusive(path, StationFiles_)) {
      LogRequests("Waiting:" + shown, "");
      continue;
    }
    TStationFile file{name, path, ""};
    if (const std::optional<TImportClaim> look = LookAtSource(path)) {
      file.Size = look->Size;
      file.Modified = look->Modified;
    }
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
  // The scan is through: what was on hold is tried again at the next one.
  for (auto& [path, passedOver] : HeldStationFiles_)
    if (path.parent_path() == folder) passedOver = false;
  return std::nullopt;
}

void TDataModule1::HoldStationFile(const TStationFile& file, const std::string& reason) {
  const auto [held, first] = HeldStationFiles_.try_emplace(file.Path, true);
  held->second = true;
  if (first)
    ErrorRequests("Left for a later pass:" + QuoteStationText(file.Path.string()) + " (" +
                      QuoteStationText(reason) + ")",
                  "");
}

bool TDataModule1::DisposeStationFile(const TStationFile& file,
                                      const std::optional<std::string>& reason,
                                      const std::string& author) {
  StationFiles_.Forget(file.Path);
  HeldStationFiles_.erase(file.Path);
  const std::string shown = QuoteStationText(file.Path.string());
  if (reason) {
    fs::path badPath;
    const TFileResult moved = SetAsideStationFile(file.Path, badPath);
    if (moved) {
      ErrorRequests("Bad file " + shown + ": " + QuoteStationText(*reason) + " - moved to " +
                        QuoteStationText(badPath.string()),
                    author);
      return true;
    }
    ErrorRequests(
        "Unable to set aside " + shown + " (" + QuoteStationText(*reason) + "): " + moved.Message,
        author);
  }
  const TFileResult removed = RemoveDurably(file.Path);
  if (removed) return true;
  // The file stays: it is remembered as handled, by its size and time,
  // until it can be removed, so that it is never acted on again.
  const TFileResult remembered =
      HandledStationFiles().Claim(file.Path, {kHandledStationFile, file.Size, file.Modified});
  if (!remembered) {
    ErrorRequests("Unable to Delete:" + shown + " (" + removed.Message + ") nor to remember it (" +
                      remembered.Message + ") - taken again at a later pass",
                  author);
    return false;
  }
  ErrorRequests("Unable to Delete:" + shown + " (" + removed.Message +
                    ") - it will not be acted on again; its removal is tried at every pass",
                author);
  return true;
}

bool TDataModule1::ReturnedJobs() {
  const fs::path folder = AppPath_ / "Public" / "Returns";
  const std::optional<TStationFile> file = TakeStationFile(folder, ".return");
  if (!file) return false;
  LogRequests("RETURNED:" + QuoteStationText(file->Name) + " ->" + QuoteStationText(file->Line),
              "");
  const TReturnLine ret = ParseReturnLine(file->Line);
  std::string problem;
  switch (CheckReturn(ret, QuoteStationText(file->Name), problem)) {
    case TReturnCheck::Bad:
      DisposeStationFile(*file, problem, "");
      return true;
    case TReturnCheck::NotNow:
      HoldStationFile(*file, problem);
      return true;
    case TReturnCheck::Good:
      break;
  }
  // The file goes only once what it asked for is stored: a crash or a
  // failing table in between applies it again, which changes nothing the
  // second time.
  if (!ApplyReturn(ret)) {
    HoldStationFile(*file, "Job Number: " + ret.JobText + " could not be written");
    return true;
  }
  DisposeStationFile(*file, std::nullopt, ret.TranID);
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
