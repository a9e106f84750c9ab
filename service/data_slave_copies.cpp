// What a slave server takes over from its master through the master folder
// (MASTER_PATH): one file per author or user row to write or delete, and
// the master's configuration. Also the RefCount of the System row, which
// tells every reader of the configuration to load it again.
//
// The master folder is a share that other programs write: a row file is
// read as untrusted text. Its key comes from its name only, the row it
// carries must be that key's, and values reach the tables bound, never
// pasted into a filter.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobdata/record_xml.h"
#include "jobdata/table_error.h"
#include "service/config_lock.h"
#include "service/data_module.h"
#include "service/import_lines.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/file_descriptor.h"
#include "util/file_ops.h"
#include "util/text_fields.h"
#include "util/text_file.h"

namespace sm {

namespace {

// A row of SM6AUTHORS or SM6USER as XML is a few kilobytes.
constexpr uintmax_t kMaxRowFileBytes = 64 * 1024;
constexpr size_t kAuthorIdDigits = 8;  // ID N 8
constexpr size_t kPartNoDigits = 4;    // PartNo N 4
constexpr size_t kUserIdColumn = 8;    // ID C 8
// The characters of a user file's name before its key.
constexpr size_t kUserPrefix = 5;

constexpr const char* kDeleteAuthor = "Delete_Author_record";
constexpr const char* kDeleteUser = "Delete_User_record";

// A row file that can never be acted on: its name has no key, or what it
// holds is not that key's row. Such a file is deleted after the message.
class ERowFileRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A key number: 1 to maxDigits digits, above 0.
std::optional<int64_t> KeyNumber(const std::string& digits, size_t maxDigits) {
  if (digits.size() > maxDigits || !IsAllDigits(digits)) return std::nullopt;
  const int64_t number = std::stoll(digits);
  if (number <= 0) return std::nullopt;
  return number;
}

// The text between the first opening and the next closing after it.
std::string Between(const std::string& name, char opening, char closing) {
  const size_t open = name.find(opening);
  if (open == std::string::npos) return {};
  const size_t close = name.find(closing, open + 1);
  if (close == std::string::npos) return {};
  return name.substr(open + 1, close - open - 1);
}

struct TAuthorKey {
  int64_t PartNo = 0;
  int64_t ID = 0;
  std::string Shown() const {
    return "ID = " + std::to_string(ID) + " and PartNo = " + std::to_string(PartNo);
  }
  TQuery Query() const { return TQuery(Eq("ID", ID) && Eq("PartNo", PartNo)); }
};

std::optional<TAuthorKey> AuthorKeyFromTexts(const std::string& partition, const std::string& id) {
  const auto partNo = KeyNumber(TrimText(partition), kPartNoDigits);
  const auto number = KeyNumber(TrimText(id), kAuthorIdDigits);
  if (!partNo || !number) return std::nullopt;
  return TAuthorKey{*partNo, *number};
}

// P<partition>ID<author>.author: the digits between the first "P" and
// the "I" after it, and between the first "D" and the "." after it.
std::optional<TAuthorKey> AuthorKeyFromName(const std::string& name) {
  return AuthorKeyFromTexts(Between(name, 'P', 'I'), Between(name, 'D', '.'));
}

// The ID as the column stores it: trimmed and cut to its width. A longer
// key would be stored cut and never found again.
std::string UserKey(const std::string& id) {
  std::string key = TrimText(id);
  if (key.size() > kUserIdColumn) key.resize(kUserIdColumn);
  return TrimText(key);
}

std::string UserShown(const std::string& key) {
  return "ID = \"" + key + "\"";
}

// The characters from the sixth to the one before the first ".".
std::optional<std::string> UserKeyFromName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot <= kUserPrefix) return std::nullopt;
  std::string key = UserKey(name.substr(kUserPrefix, dot - kUserPrefix));
  if (key.empty()) return std::nullopt;
  return key;
}

void CancelEdit(TKolAdsTable& table) {
  try {
    if (table.State() == TTableState::Edit || table.State() == TTableState::Insert) table.Cancel();
  } catch (const std::exception&) {
  }
}

// Every row of the query, deleted; how many there were.
int DeleteRows(TKolAdsTable& table, const TQuery& query) {
  int deleted = 0;
  while (table.Locate(query)) {
    table.DeleteRec();
    ++deleted;
  }
  return deleted;
}

// The file's modification time and size, to tell whether two files are the
// same version of one file.
struct TFileVersion {
  fs::file_time_type Modified{};
  uintmax_t Size = 0;
  bool operator==(const TFileVersion&) const = default;
};

std::optional<TFileVersion> VersionOf(const fs::path& file) {
  std::error_code ec;
  const auto modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return TFileVersion{modified, size};
}

// Gives the copy the source's modification time, synced with the file, so
// that the configuration loaded from it records the master's file time.
bool KeepModificationTime(const fs::path& copy, fs::file_time_type modified, std::string& error) {
  std::error_code ec;
  fs::last_write_time(copy, modified, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  const TFd file(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Open() || ::fsync(file.Get()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// The master folder of a slave with MASTER_PATH set; empty otherwise.
fs::path MasterFolder(TDataModule1& data) {
  const auto [slave, path] = data.WithConfig(
      [](const TSystem& c) { return std::make_pair(c.SlaveSolmerad, c.MasterPath); });
  if (!slave || TrimText(path).empty()) return {};
  return data.ConfiguredFolder(path);
}

// The text of a row file; a file too large to be a row is refused unread.
std::string ReadRowFile(const fs::path& file) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  if (!ec && size > kMaxRowFileBytes)
    throw ERowFileRefused("not a row file (" + std::to_string(size) + " bytes)");
  return TrimText(ReadTextFile(file));
}

// The first row file of the mask in the master folder, once its writer is
// done with it: work gets its name and trimmed text and acts on the table,
// true when it wrote a row. The file is then removed, and so is one that
// work refused (its name has no key, it is not that key's row, a value the
// table cannot hold); one that failed for the database's sake (still busy
// after the retries) stays for the next pass. True when a row was written
// and the file is gone.
bool TakeRowFile(
    TDataModule1& data, TKolAdsTable& table, const std::string& mask, const std::string& label,
    const std::function<bool(const std::string& name, const std::string& text)>& work) {
  const fs::path folder = MasterFolder(data);
  if (folder.empty()) return false;
  TSettledFiles& looks = data.SlaveFiles();
  looks.ForgetGone();
  const auto file = FirstFileByName(folder, mask);
  if (!file) return false;
  if (!PlainImportFile(*file,
                       [&](const std::string& line) { data.ErrorSlave(label + ": " + line); }))
    return false;
  if (!TDataModule1::CanOpenExclusive(*file, looks)) {
    data.LogSlave(label + " Waiting:" + file->string());
    return false;
  }
  const std::string name = file->filename().string();
  data.LogSlave(label + ":" + ShownLine(name));
  bool written = false;
  try {
    written = work(name, ReadRowFile(*file));
  } catch (const std::exception& e) {
    CancelEdit(table);
    const bool refused =
        dynamic_cast<const ERowFileRefused*>(&e) || dynamic_cast<const EFieldValueError*>(&e);
    data.ErrorSlave(label + ": " + ShownLine(name) +
                    (refused ? " refused: " : " kept for the next pass: ") + e.what());
    if (!refused) return false;
    written = false;
  }
  looks.Forget(*file);
  if (!RemoveDurably(*file)) {
    data.ErrorSlave("Unable to DeleteFile:" + file->string());
    return false;
  }
  return written;
}

}  // namespace

bool TDataModule1::ImportMasterAuthors() {
  if (!Tables_) return false;
  auto& table = Tables_->AuthorsTable2;
  return TakeRowFile(
      *this, table, "*.author", "Author Master Import",
      [&](const std::string& name, const std::string& text) {
        const auto key = AuthorKeyFromName(name);
        if (!key) throw ERowFileRefused("no partition and author in the file name");
        if (text == kDeleteAuthor) {
          LogSlave("Deleting Author:" + key->Shown());
          if (DeleteRows(table, key->Query()) == 0)
            LogSlave("Unable to Delete Author:" + key->Shown());
          return false;
        }
        LogAuthors("Updating Author:" + key->Shown());
        if (table.Locate(key->Query())) {
          table.Edit();
        } else {
          table.AppendRec();
          LogSlave("Inserting New Author:" + key->Shown());
        }
        const int fields = XmlToRecord(table, text);
        // The row names its own ID and partition: one that
        // differs from the name's would overwrite another
        // author's row.
        if (table.AsInteger("ID") != key->ID || table.AsInteger("PartNo") != key->PartNo)
          throw ERowFileRefused("the row is not that of " + key->Shown());
        table.PostRec();
        LogSlave("Author Master Import: " + ShownLine(name) + " UPDATED " + std::to_string(fields) +
                 " Fields");
        return true;
      });
}

void TDataModule1::ImportMasterUsers() {
  if (!Tables_) return;
  auto& table = Tables_->UsersTable;
  TakeRowFile(*this, table, "*.user", "Master User Import",
              [&](const std::string& name, const std::string& text) {
                const auto key = UserKeyFromName(name);
                if (!key) throw ERowFileRefused("no user in the file name");
                const TQuery query(Eq("ID", *key));
                const std::string shown = UserShown(ShownLine(*key));
                if (text == kDeleteUser) {
                  LogSlave("Deleting User:" + shown);
                  if (DeleteRows(table, query) == 0) LogSlave("Unable to Delete User:" + shown);
                  return false;
                }
                LogAuthors("Updating User:" + shown);
                if (table.Locate(query)) {
                  table.Edit();
                } else {
                  table.AppendRec();
                  LogAuthors("Inserting New User:" + shown);
                }
                const int fields = XmlToRecord(table, text);
                if (table.AsText("ID") != *key)
                  throw ERowFileRefused("the row is not that of " + shown);
                table.PostRec();
                LogSlave("User Import: " + ShownLine(name) + " UPDATED " + std::to_string(fields) +
                         " Fields");
                return true;
              });
}

void TDataModule1::DeleteAuthorRecord(const std::string& partition, const std::string& id) {
  if (!Tables_) return;
  const auto key = AuthorKeyFromTexts(partition, id);
  if (!key) {
    ErrorSlave("DeleteAuthorRecord Error: no author " + ShownLine(TrimText(id)) + " in partition " +
               ShownLine(TrimText(partition)));
    return;
  }
  auto& table = Tables_->AuthorsTable2;
  try {
    LogSlave("Deleting Author:" + key->Shown());
    if (DeleteRows(table, key->Query()) == 0) LogSlave("Unable to Delete Author:" + key->Shown());
  } catch (const std::exception& e) {
    ErrorSlave(std::string("DeleteAuthorRecord Error:") + e.what());
  }
}

void TDataModule1::DeleteUserRecord(const std::string& id) {
  if (!Tables_) return;
  const std::string key = UserKey(id);
  const std::string shown = UserShown(ShownLine(key));
  if (key.empty()) {
    ErrorSlave("DeleteUserRecord Error: no user ID");
    return;
  }
  auto& table = Tables_->UsersTable;
  try {
    LogSlave("Deleting User:" + shown);
    if (DeleteRows(table, TQuery(Eq("ID", key))) == 0) LogSlave("Unable to Delete User:" + shown);
  } catch (const std::exception& e) {
    ErrorSlave(std::string("DeleteUserRecord Error:") + e.what());
  }
}

void TDataModule1::CopyMaster2Slave() {
  const fs::path folder = MasterFolder(*this);
  if (folder.empty()) return;
  const fs::path source = ResolvePath(folder / "Solm.xml");
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return;
  const auto version = VersionOf(source);
  if (!version) return;
  const int32_t age = DosFileAge(source);
  if (age == WithConfig([](const TSystem& c) { return c.FileAge; })) return;
  // A master file that did not load is kept beside the configuration with
  // its time: the same file is not copied, or reported, again.
  const fs::path refused = ResolvePath(DbPath_ / "Solm.xml.refused");
  if (VersionOf(refused) == version) return;
  // Only a new master file waits for the lock: the warning then says that
  // something is held up.
  if (ConfigLockHeldElsewhere(*this, ConfigLockReported_)) return;

  LogSlave("Copying: " + source.string());
  const TConfigLockHold lock(*this, kMasterCopyLockText,
                             [this](const std::string& line) { ErrorSlave(line); });
  if (!lock.Held()) return;
  // The copy is made and tried beside SM6.XML, which it replaces only once
  // it loads: neither a crash nor a master file caught half-written can
  // leave a configuration the server cannot start with.
  const fs::path copy = ResolvePath(DbPath_ / "Solm.xml.copy");
  if (!CopyFileLogged(source, copy, true, "CopyMaster2Slave")) return;
  std::string error;
  if (!KeepModificationTime(copy, version->Modified, error)) {
    ErrorSlave("CopyMaster2Slave: Unable to set the time of " + copy.string() + ": " + error);
    RemoveDurably(copy);
    return;
  }
  auto probe = std::make_unique<TSystem>();
  probe->Site = WithConfig([](const TSystem& c) { return c.Site; });
  if (!probe->LoadConfigFile(copy)) {
    ErrorSlave("CopyMaster2Slave: " + source.string() + " does not load (" + probe->StatusMessage +
               "); the configuration is kept, the file set aside as " + refused.string());
    if (const TFileResult kept = RenameDurably(copy, refused); !kept) {
      ErrorSlave("CopyMaster2Slave: " + kept.Message);
      RemoveDurably(copy);
    }
    return;
  }
  const fs::path target = ResolvePath(DbPath_ / "SM6.XML");
  if (const TFileResult renamed = RenameDurably(copy, target); !renamed) {
    ErrorSlave("CopyMaster2Slave: Unable to replace " + target.string() + ": " + renamed.Message);
    RemoveDurably(copy);
    return;
  }
  RemoveDurably(refused);
  RaiseRefCount();
  LogSlave("Done Copying: " + source.string());
}

void TDataModule1::RaiseRefCount() {
  if (!Tables_) return;
  std::lock_guard guard(Locks.JobsLock);
  auto& table = Tables_->SystemTable;
  try {
    if (LocateSystemRow()) {
      table.Edit();
      int64_t count = 0;
      try {
        count = table.AsInteger("RefCount");
      } catch (const EDatabaseError&) {
        count = 0;  // unreadable counts as zero, as the reload check reads it
      }
      table.SetInteger("RefCount", count + 1);
    } else {
      table.AppendRec();
      table.SetText("Server", ServerName());
      table.SetInteger("RefCount", 2);
    }
    table.PostRec();
  } catch (const std::exception& e) {
    CancelEdit(table);
    LogError(std::string("RaiseRefCount:") + e.what());
  }
}

}  // namespace sm
