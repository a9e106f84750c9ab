// Authors taken in from comma-separated files of Public/AuthorImport: one
// author per line (ID, TranAuth, Name, site, organisation, worktype), each
// written as that author's SM6AUTHORS row of the partition the organisation
// and site name.
#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "service/data_module.h"
#include "service/import_lines.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/file_ops.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr size_t kMaxIdDigits = 8;
constexpr size_t kMaxTranAuth = 8;
constexpr size_t kMaxSiteID = 6;
constexpr size_t kNameColumn = 30;
constexpr int kMaxWorkType = 99999;  // the width of the WorkType column

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void TDataModule1::ImportAuthors() {
  const fs::path folder = ResolvePath(AppPath_ / "Public" / "AuthorImport");
  AuthorImportFiles_.ForgetGone();
  const std::optional<fs::path> first = FirstFileByName(folder, "*.csv", &AuthorFilesNotMoved_);
  if (!first) return;
  const fs::path file = *first;
  const std::string name = file.filename().string();
  if (!PlainImportFile(file,
                       [this](const std::string& line) { ErrorAuthors("Author Import: " + line); }))
    return;
  // A file with no share modes to tell: it is taken once its size and time
  // stood still between two looks.
  if (!AuthorImportFiles_.Settled(file)) {
    LogAuthors("Waiting:" + file.string());
    return;
  }
  LogAuthors("Author Import:" + name);
  TAuthorImport defaults;
  WithConfig([&](const TSystem& c) {
    defaults.FastFwd = c.FastFwd;
    defaults.Rewind = c.Rewind;
    defaults.Silence = c.Silence;
  });

  CheckDirectory(folder / "Done");
  const fs::path moved = DonePath(folder, name);
  // One that cannot be moved is passed over (said once) while there are
  // others, and tried again when they are done.
  if (!RenameFileReplace(file, moved)) {
    if (AuthorFilesNotMoved_.insert(name).second)
      ErrorAuthors("Unable to MoveFile:" + ShownLine(file.string()));
    return;
  }
  AuthorFilesNotMoved_.erase(name);
  AuthorImportFiles_.Forget(file);

  const std::optional<TImportTally> tally =
      ImportLines(moved, name, "Author",
                  {[this](const std::string& text) { Log(text); },
                   [this](const std::string& text) { LogAuthors(text); }},
                  [&](const std::string& line, const std::string& where) {
                    TAuthorImport author = defaults;
                    try {
                      if (!ParseAuthorLine(line, author, where)) return TLineResult::Unparsed;
                    } catch (const std::exception& e) {
                      ErrorAuthors(std::string("Import Author Error:") + e.what() + where);
                      return TLineResult::Unparsed;
                    }
                    return ImportAuthorRow(author) ? TLineResult::Taken : TLineResult::Failed;
                  });
  if (!tally) {
    ErrorAuthors("Unable to Open:" + moved.string());
    return;
  }
  // The file is in Done already and is not read again: say what was left.
  if (tally->LinesLeft)
    ErrorAuthors("Import Author: Lines after " + std::to_string(kMaxImportLines) + " not read (" +
                 name + ")");
  const int good = tally->Good;
  const int bad = tally->Bad;
  LogAuthors("Imported " + std::to_string(good) + " Authors - (" + std::to_string(bad) + " Bad)");
}

bool TDataModule1::ParseAuthorLine(const std::string& line, TAuthorImport& author,
                                   const std::string& where) {
  author.Where = where;
  author.ID = TrimText(GetCsvField(line, 0));
  author.TranAuth = TrimText(GetCsvField(line, 1));
  author.Name = TrimText(GetCsvField(line, 2));
  author.SiteID = TrimText(GetCsvField(line, 3));
  author.Org = TrimText(GetCsvField(line, 4));
  const std::string workType = TrimText(GetCsvField(line, 5));

  // The ID is stored as a number: anything but digits (a header line, a
  // name in the wrong column) would become author 0 and every such line
  // would overwrite the one before it. Author 0 is refused for the same
  // reason.
  if (author.ID.size() > kMaxIdDigits || !AllDigits(author.ID) ||
      author.ID.find_first_not_of('0') == std::string::npos) {
    Log("Import Author Error: Invalid AuthorID [" + ShownLine(author.ID) + "]" + where);
    return false;
  }
  if (author.TranAuth.size() > kMaxTranAuth) {
    Log("Import Author Error: Invalid Trans Author [" + ShownLine(author.TranAuth) + "]" + where);
    return false;
  }
  if (author.SiteID.size() > kMaxSiteID) {
    Log("Import Author Error: Invalid SiteCode [" + ShownLine(author.SiteID) + "]" + where);
    return false;
  }
  // A worktype that is not a number is a mistake in the file, not worktype
  // 0 (which would make the author choose one at every call).
  author.WorkType = 0;
  if (!workType.empty()) {
    const auto number = ParseInt(workType);
    if (!AllDigits(workType) || !number || *number > kMaxWorkType) {
      Log("Import Author Error: Invalid WorkType [" + ShownLine(workType) + "]" + where);
      return false;
    }
    author.WorkType = *number;
  }
  // The Name column holds 30 characters; a longer name is cut, as the
  // author's other details are still good.
  if (author.Name.size() > kNameColumn) author.Name.resize(kNameColumn);
  if (author.TranAuth.empty()) author.TranAuth = author.ID;
  author.PartNo = WithConfig([&](const TSystem& c) {
    int partition = c.FindPartitionByOrgAndSite(author.Org, author.SiteID);
    if (partition == 0) partition = c.FindPartitionByOrg(author.Org);
    if (partition == 0) partition = c.FindPartitionBySite(author.SiteID);
    return partition;
  });
  return author.PartNo > 0;
}

bool TDataModule1::ImportAuthorRow(const TAuthorImport& author) {
  if (!Tables_) return false;
  auto& table = Tables_->AuthorsTable2;
  const int64_t id = ParseInt(author.ID).value_or(0);
  try {
    const bool known = table.Locate(TQuery(Eq("ID", id) && Eq("PartNo", int64_t{author.PartNo})));
    if (known) {
      LogAuthors("Author:" + author.ID + " already in database");
      table.Edit();
    } else {
      table.AppendRec();
    }
    table.SetInteger("ID", id);
    table.SetText("Name", author.Name);
    table.SetInteger("PartNo", author.PartNo);
    table.SetText("TranAuth", author.TranAuth);
    table.SetInteger("WorkType", author.WorkType);
    table.SetInteger("FastFwd", author.FastFwd);
    table.SetInteger("Rewind", author.Rewind);
    table.SetInteger("Silence", author.Silence);
    table.SetInteger("Priority", 2);
    table.SetText("Logging", "");
    table.SetText("Compress", "");
    table.SetText("PartList", "");
    // A new author has no password until the administrator gives one. A
    // known author keeps his: a staff feed imported every night must not
    // open every author's dictations to whoever knows an ID.
    if (!known) table.SetText("Password", "");
    // Not a table name: the command table selection finds no table of
    // this name and falls back to the port's, partition's or default one.
    table.SetText("CmdTable", "Use Default");
    table.SetText("LI", "N");
    table.SetText("ListPart", "H");
    table.SetInteger("InputGain", 1);
    table.SetText("SiteID", author.SiteID);
    table.PostRec();
    LogAuthors("Import Author: " + author.ID + " " + author.Name);
    return true;
  } catch (const std::exception& e) {
    try {
      if (table.State() == TTableState::Edit || table.State() == TTableState::Insert)
        table.Cancel();
    } catch (const std::exception&) {
    }
    LogAuthors(std::string("Import Author Error:") + e.what() + author.Where);
    return false;
  }
}

}  // namespace sm
