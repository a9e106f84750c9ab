// Worktypes taken in from comma-separated files of Public/WorktypeImport:
// one worktype a line (code, transform, description, subject length, site,
// organisation), added to or updated in the worktypes of the partition the
// organisation and site name, then the configuration saved and every
// reader told to load it again.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "service/config_lock.h"
#include "service/data_module.h"
#include "service/import_lines.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/file_ops.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr int kMaxWorktypeCode = 999;
constexpr size_t kMaxTransform = 8;
constexpr size_t kDescColumn = 25;
constexpr size_t kMaxSiteID = 6;
constexpr int kDefaultSubjLen = 20;
// A subject is keyed on the telephone; more digits than this are no
// subject length but a mistake in the file.
constexpr int kMaxSubjLen = 99;

// The descriptions the worktype lookups read as "prompt", "default", "all"
// and "invalid": a worktype so described could never be found by it.
bool ReservedDescription(const std::string& desc) {
  for (const char* reserved : {"[Prompt User]", "[Use Default]", "[All]", "[Invalid WorkType]"})
    if (desc == reserved) return true;
  return false;
}

}  // namespace

void TDataModule1::ImportWorktypes() {
  const fs::path folder = ResolvePath(AppPath_ / "Public" / "WorkTypeImport");
  SlaveFiles_.ForgetGone();
  const std::optional<fs::path> first = FirstFileByName(folder, "*.csv", &WorktypeFilesNotMoved_);
  if (!first) return;
  const fs::path file = *first;
  const std::string name = file.filename().string();
  if (!PlainImportFile(file,
                       [this](const std::string& line) { LogError("Import Worktype: " + line); }))
    return;
  if (!CanOpenExclusive(file, SlaveFiles_)) {
    Log("Waiting:" + file.string());
    return;
  }
  if (ConfigLockHeldElsewhere(*this, ConfigLockReported_)) return;
  const TConfigLockHold lock(*this, kWorktypeImportLockText,
                             [this](const std::string& line) { LogError(line); });
  if (!lock.Held()) return;
  Log("Import Worktype:" + name);

  CheckDirectory(folder / "Done");
  const fs::path moved = DonePath(folder, name);
  // One that cannot be moved is passed over (said once) while there are
  // others, and tried again when they are done.
  if (!RenameFileReplace(file, moved)) {
    if (WorktypeFilesNotMoved_.insert(name).second)
      LogError("Unable to MoveFile: " + ShownLine(file.string()));
    return;
  }
  WorktypeFilesNotMoved_.erase(name);
  SlaveFiles_.Forget(file);

  // The lines change a copy of the configuration; readers keep the one they
  // have until the whole file is in.
  std::unique_ptr<TSystem> config;
  {
    std::lock_guard guard(Locks.ChannelLock);
    config = std::make_unique<TSystem>(*Config_);
  }
  const std::optional<TImportTally> tally =
      ImportLines(moved, name, "Worktype",
                  {[this](const std::string& text) { Log(text); },
                   [this](const std::string& text) { Log(text); }},
                  [&](const std::string& line, const std::string& where) {
                    try {
                      WorkRecord record;
                      if (ParseWorktype(line, record, *config)) return TLineResult::Taken;
                    } catch (const std::exception& e) {
                      LogError(std::string("ParseWorktype Error:") + e.what() + where);
                    }
                    return TLineResult::Unparsed;
                  });
  if (!tally) {
    LogError("Unable to Open:" + moved.string());
    return;
  }
  // The file is in Done already and is not read again: say what was left.
  if (tally->LinesLeft)
    LogError("Import Worktype: Lines after " + std::to_string(kMaxImportLines) + " not read (" +
             name + ")");
  int good = tally->Good;
  const int bad = tally->Bad;

  if (good > 0) {
    // Saved first and taken over only once on disk: the configuration in
    // use is always the one in SM6.XML, and a failed save changes nothing.
    const std::string saved = config->SaveConfig(AppPath_ / "Backup", DbPath_, "SM6.XML");
    if (saved != "OK") {
      LogError("Import Worktype: Unable to save the configuration (" + saved + "); " +
               std::to_string(good) + " worktypes of " + moved.string() + " not imported");
      good = 0;
    } else {
      {
        std::lock_guard guard(Locks.ChannelLock);
        Config_ = std::move(config);
      }
      RaiseRefCount();
    }
  }
  Log("Imported " + std::to_string(good) + " Worktypes - (" + std::to_string(bad) + " Bad)");
}

bool TDataModule1::ParseWorktype(const std::string& line, WorkRecord& record, TSystem& config) {
  const std::string code = TrimText(GetCsvField(line, 0));
  const std::string transform = TrimText(GetCsvField(line, 1));
  std::string desc = TrimText(GetCsvField(line, 2));
  const std::string subjLen = TrimText(GetCsvField(line, 3));
  const std::string site = TrimText(GetCsvField(line, 4));
  const std::string org = TrimText(GetCsvField(line, 5));

  const auto codeNumber = IsAllDigits(code) && code.size() <= 4 ? ParseInt(code) : std::nullopt;
  if (!codeNumber || *codeNumber < 1 || *codeNumber > kMaxWorktypeCode) {
    Log("Import Worktype Error: Invalid Worktype Number [" + ShownLine(code) + "]");
    return false;
  }
  record.Code = *codeNumber;
  if (transform.size() > kMaxTransform) {
    Log("Import Worktype Error: TransForm to Large [" + ShownLine(transform) + "]");
    return false;
  }
  record.Transform = transform;
  if (desc.size() > kDescColumn) desc.resize(kDescColumn);
  desc = TrimText(desc);
  if (desc.empty()) {
    Log("Import Worktype Error: Worktype Desc can not be blank");
    return false;
  }
  if (ReservedDescription(desc)) {
    Log("Import Worktype Error: Worktype Desc[" + desc + "] is reserved");
    return false;
  }
  record.Desc = desc;
  // An empty field means the usual length; anything else must be a number,
  // as a stray word would otherwise switch the subject prompt off.
  record.SubjLen = kDefaultSubjLen;
  if (!subjLen.empty()) {
    const bool negative = subjLen.front() == '-';
    const std::string digits = negative ? subjLen.substr(1) : subjLen;
    const auto value = IsAllDigits(digits) && digits.size() <= 4 ? ParseInt(digits) : std::nullopt;
    if (!value || *value > kMaxSubjLen) {
      Log("Import Worktype Error: Invalid Subject Length [" + ShownLine(subjLen) + "]");
      return false;
    }
    record.SubjLen = negative ? -*value : *value;
  }
  if (site.size() > kMaxSiteID) {
    Log("Import Worktype Error: SiteID to Large [" + ShownLine(site) + "]");
    return false;
  }
  record.SiteId = site;
  int partition = config.FindPartitionByOrgAndSite(org, site);
  if (partition == 0) partition = config.FindPartitionByOrg(org);
  if (partition == 0) partition = config.FindPartitionBySite(site);
  if (partition <= 0) return false;
  record.PartNo = partition;

  const int owner = config.WorkTypeFromDescription(partition, record.Desc);
  if (!config.WorkTypeExists(partition, record.Code)) {
    if (owner > 0) {
      Log("Import Worktype Error: Worktype Desc[" + record.Desc + "] already in use!");
      return false;
    }
    record.SubjField = "A";
    record.Dept.clear();
    record.MultiSubj = false;
    record.VerifySubj = false;
    record.Barcode = false;
    record.ChgSubj = false;
    record.PlayJob = true;
    record.Trim = 0;
    record.TrimLen = 0;
    record.JobInfo.clear();
    record.DefPriority = 2;
    record.TtGoal = 0;
    record.ValidLocations.clear();
    record.WPrompt1 = record.SubjLen > 0 ? 1 : 0;
    record.WPrompt2 = 0;
    record.WPrompt3 = 0;
    record.Defined = true;
    if (config.AddWorkType(record) != 0) {
      Log("Import Worktype Error: No room for Worktype [" + code + "]");
      return false;
    }
    return true;
  }
  if (owner == record.Code || owner <= 0) return config.UpdateWorkType(record);
  Log("Import Worktype Error: Duplicate Worktype Desc!");
  return false;
}

}  // namespace sm
