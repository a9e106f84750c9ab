// The System and Channels rows that monitoring tools read, the reload
// checks, and the configuration values the rest of the server asks for.
#include "config/xml.h"
#include "service/data_module.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/file_ops.h"
#include "util/text_fields.h"
#include "util/text_file.h"

namespace sm {

namespace {

constexpr uint32_t kStatusRefreshMs = 4000;

// The status rows are fixed-width like every table: a number wider than its
// column (an 8-digit author ID in the 6-digit AuthorID) is written empty.
// Monitoring tools then show no value, instead of the whole row being
// refused and tried again at every pass, one error each time.
void SetNumber(TKolAdsTable& table, const char* column, int64_t number) {
  if (table.Fits(column, number)) {
    table.SetInteger(column, number);
  } else {
    table.Set(column, TFieldValue());
  }
}

}  // namespace

bool TDataModule1::LocateSystemRow() {
  auto& table = Tables_->SystemTable;
  // A row no server has claimed is an earlier installation's one row.
  return table.Locate(TQuery(Eq("Server", ServerName_))) ||
         table.Locate(TQuery(TCondition::IsEmpty("Server")));
}

void TDataModule1::EditSystemRow() {
  auto& table = Tables_->SystemTable;
  if (LocateSystemRow()) {
    table.Edit();
  } else {
    table.AppendRec();
  }
  table.SetText("Server", ServerName_);
}

int TDataModule1::ConfiguredChannelCount() {
  return WithConfig([](const TSystem& config) { return config.Channels; });
}

std::string TDataModule1::GetPurgingDays() {
  const std::string days = WithConfig([](const TSystem& config) { return config.PurgingDays; });
  Log("GetPurgingDays[" + days + "]");
  return days;
}

void TDataModule1::SetChannelCount(int count) {
  if (!Tables_) return;
  try {
    std::lock_guard guard(Locks.JobsLock);
    EditSystemRow();
    SetNumber(Tables_->SystemTable, "Channels", count);
    Tables_->SystemTable.PostRec();
  } catch (const std::exception& e) {
    Tables_->SystemTable.Cancel();
    LogError(std::string("Channels:") + e.what());
  }
}

bool TDataModule1::UpdateSystemStatus() {
  if (!Tables_) return false;
  const uint32_t now = TickCount();
  bool dirty = !StatusWritten_ || now < LastStatusTick_ || now - LastStatusTick_ > kStatusRefreshMs;
  const TErrorAccounting errors = ErrorSnapshot();
  if (errors.Errors != LastErrors_ || errors.Warnings != LastWarnings_) dirty = true;
  LastErrors_ = errors.Errors;
  LastWarnings_ = errors.Warnings;

  TSharedState copy;
  int32_t fatalToday = 0;
  int32_t active = 0;
  std::string status = "Running";
  {
    std::lock_guard guard(Locks.ChannelLock);
    if (!HeldStatus_.empty()) status = HeldStatus_;
    if (Shared.JobNumber != LastJobWritten_) dirty = true;
    LastJobWritten_ = Shared.JobNumber;
    for (uint8_t mark : Shared.InCall) active += mark == 1 ? 1 : 0;
    // No workstation ever registers with this server: ActivePC stays 0.
    const int32_t activePC = 0;
    if (active != Shared.CachedActive || activePC != Shared.CachedActivePC) dirty = true;
    Shared.CachedActive = active;
    Shared.CachedActivePC = activePC;
    if (dirty) {
      copy.Counters = Shared.Counters;
      copy.SipRegistration = Shared.SipRegistration;
      copy.JobNumber = Shared.JobNumber;
      fatalToday = FatalToday_;
    }
  }
  if (!dirty) return true;
  LastStatusTick_ = now;
  StatusWritten_ = true;
  try {
    std::lock_guard guard(Locks.JobsLock);
    auto& t = Tables_->SystemTable;
    EditSystemRow();
    t.SetText("Status", (status + " @ " + LogStamp()).substr(0, 34));
    t.SetText("LastErr", errors.LastErr.substr(0, 199));
    t.SetText("LastErrTm", errors.LastErrTm.substr(0, 19));
    SetNumber(t, "Errors", errors.Errors);
    t.SetText("LastWarn", errors.LastWarn.substr(0, 199));
    t.SetText("LastWarnTm", errors.LastWarnTm.substr(0, 19));
    SetNumber(t, "Warnings", errors.Warnings);
    for (int i = 0; i < 10; ++i)
      t.SetText("SIP" + std::to_string(i), copy.SipRegistration[static_cast<size_t>(i)]);
    SetNumber(t, "LastJob", copy.JobNumber);
    SetNumber(t, "Active", active);
    SetNumber(t, "DictJobs", copy.Counters.DictJobs);
    SetNumber(t, "TranJobs", copy.Counters.TranJobs);
    SetNumber(t, "ImportJobs", copy.Counters.ImportJobs);
    SetNumber(t, "ExportJobs", copy.Counters.ExportJobs);
    SetNumber(t, "DToday", copy.Counters.DToday);
    SetNumber(t, "TToday", copy.Counters.TToday);
    SetNumber(t, "IToday", copy.Counters.IToday);
    SetNumber(t, "EToday", copy.Counters.EToday);
    t.SetInteger("ActivePC", 0);
    SetNumber(t, "SoloToday", fatalToday);
    t.PostRec();
    return true;
  } catch (const EFieldValueError& e) {
    // Refused for what it holds: the same values would be refused again, so
    // the row waits for the next change or refresh instead of a retry.
    Tables_->SystemTable.Cancel();
    LogError(std::string("UpdateSystemStatus:") + e.what());
    return false;
  } catch (const std::exception& e) {
    Tables_->SystemTable.Cancel();
    // Written again at the next pass.
    StatusWritten_ = false;
    LogError(std::string("UpdateSystemStatus:") + e.what());
    return false;
  }
}

void TDataModule1::SetSystemStatus(const std::string& text) {
  {
    std::lock_guard guard(Locks.ChannelLock);
    HeldStatus_ = text;
  }
  if (!Tables_) return;
  try {
    std::lock_guard guard(Locks.JobsLock);
    auto& t = Tables_->SystemTable;
    EditSystemRow();
    if (FatalLimitReached()) t.SetText("LastErr", "Max Fatal Errors Exceeded: Reboot Server!!!");
    t.SetText("Status", text + " @ " + LogStamp());
    SetNumber(t, "Active", 0);
    t.PostRec();
  } catch (...) {
    Tables_->SystemTable.Cancel();
  }
}

void TDataModule1::UpdatePortsTable(int channel) {
  if (channel < 0 || channel >= kBoardChannels || !Tables_) return;
  TChannelBoardRec board;
  {
    std::lock_guard guard(Locks.ChannelLock);
    auto& published = Shared.LastPublishedSeq[static_cast<size_t>(channel)];
    board = Shared.Board[static_cast<size_t>(channel)];
    if (board.UpdateSeq == published) return;
    published = board.UpdateSeq;
  }
  try {
    std::lock_guard guard(Locks.JobsLock);
    auto& t = Tables_->ChannelsTable;
    // A row no server has claimed is an earlier installation's.
    if (t.Locate(TQuery(Eq("Server", ServerName_) && Eq("Chan", channel))) ||
        t.Locate(TQuery(TCondition::IsEmpty("Server") && Eq("Chan", channel)))) {
      t.Edit();
    } else {
      t.AppendRec();
      t.SetInteger("Chan", channel);
    }
    t.SetText("Server", ServerName_);
    SetNumber(t, "Port", board.Port);
    SetNumber(t, "status", board.StatusCode);
    t.SetText("Text", board.StatusText);
    // Author identifiers are keyed on the telephone: the column is numeric.
    const auto authorNumber = ParseInt(TrimText(board.AuthorID));
    if (authorNumber) {
      SetNumber(t, "AuthorID", *authorNumber);
    } else {
      t.Set("AuthorID", TFieldValue());
    }
    t.SetText("Author", board.AuthorName.empty() ? board.AuthorID : board.AuthorName);
    t.SetText("SubjectID", board.SubjectID);
    t.SetText("SiteID", board.SiteID);
    SetNumber(t, "PartNo", board.PartNo);
    t.SetText("BeginTM", board.BeginTM);
    t.SetText("JobID", board.JobID < 1 ? std::string() : std::to_string(board.JobID));
    SetNumber(t, "Answered", board.Answered);
    t.SetText("Caller", board.Caller);
    t.SetText("Callee", board.Callee);
    t.SetText("DestAddr", board.DestAddr);
    t.SetText("ViaAddr", board.ViaAddr);
    t.SetText("FromIP", board.FromIP);
    t.PostRec();
  } catch (const EFieldValueError& e) {
    // Refused for what it holds: writing the same record again would fail
    // again. It is written at the channel's next status change.
    Tables_->ChannelsTable.Cancel();
    LogError(std::string("UpdatePortsTable:") + e.what());
  } catch (const std::exception& e) {
    Tables_->ChannelsTable.Cancel();
    {
      // Not published: try again at the next pass.
      std::lock_guard guard(Locks.ChannelLock);
      Shared.LastPublishedSeq[static_cast<size_t>(channel)] = -1;
    }
    LogError(std::string("UpdatePortsTable:") + e.what());
  }
}

void TDataModule1::CheckForSystemUpdates() {
  if (!Tables_) return;
  try {
    int64_t refCount = -1;
    bool haveRow = false;
    {
      std::lock_guard guard(Locks.JobsLock);
      auto& t = Tables_->SystemTable;
      if (LocateSystemRow()) {
        haveRow = true;
        try {
          refCount = t.AsInteger("RefCount");
        } catch (const std::exception&) {
          refCount = 0;  // unreadable counts as zero
        }
      }
    }
    if (haveRow && refCount != LastRefCount_) {
      LastRefCount_ = refCount;
      UpdateSystemInfo();
    }
    const fs::path file = DbPath_ / "FuncXref.xml";
    const int64_t age = FileWriteStamp(file);
    if (age != FuncXrefAge_) {
      Log("ReLoading:" + file.string());
      FuncXrefAge_ = age;
      const std::string text = ReadTextFile(file);
      std::string message;
      if (ValidateCommandTable(text, message)) {
        std::lock_guard guard(Locks.ChannelLock);
        Shared.CommandTableText = text;
      } else {
        LogError("Unable to Load FuncXref:" + message);
      }
    }
  } catch (const std::exception& e) {
    LogError(std::string("CheckForSystemUpdates:") + e.what());
  }
}

int TDataModule1::SilenceTimeout(const std::string& kind) {
  try {
    TLastAuthor author;
    {
      std::lock_guard guard(Locks.AuthorRecordLock);
      author = LastAuthor_;
    }
    std::lock_guard guard(Locks.ChannelLock);
    const TSystem& config = *Config_;
    auto partitionSilence = [&](int partition, int fallback) {
      if (partition >= 1 && partition < kPartitionSlots)
        return config.Partitions[static_cast<size_t>(partition)].Silence;
      return fallback;
    };
    int value = 5;
    if (kind == "Partition") {
      value = config.Silence >= 1 ? config.Silence : 5;
      value = partitionSilence(author.PartNo, value);
    } else {
      value = partitionSilence(author.PartNo, value);
      if (author.Silence > 0) value = author.Silence;
    }
    if (value < 1) value = 5;
    while (value > 60) value /= 60;
    Shared.CurrentSilence = value;
    return value;
  } catch (...) {
    return 0;
  }
}

}  // namespace sm
