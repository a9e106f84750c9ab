// The status page's copy of the server's state, and the queue figures the
// process thread counts for it.
#include <algorithm>
#include <cstdio>

#include "service/data_module.h"
#include "util/date_time.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// The queue figures need table counts and folder listings: often enough
// for a page that refreshes every two seconds, rare enough to cost
// nothing beside the imports.
constexpr uint32_t kQueueRefreshMs = 5000;
// A folder with more files than this is shown with this many: the count
// is there to show a backlog, not to list a folder of millions.
constexpr int64_t kFolderCountLimit = 100000;

std::string IsoStamp(const std::tm& t) {
  // Room for any int the fields may hold, so that no stamp is ever cut.
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

bool BeginsWith(const std::string& text, std::string_view start) {
  return text.compare(0, start.size(), start) == 0;
}

TChannelState StateOf(const TChannelBoardRec& board, bool inCall) {
  if (inCall) return TChannelState::InCall;
  if (BeginsWith(board.StatusText, "Disabled")) return TChannelState::Disabled;
  if (BeginsWith(board.StatusText, "Terminated")) return TChannelState::Stopped;
  return TChannelState::Idle;
}

int64_t FilesIn(const fs::path& folder) {
  std::error_code ec;
  int64_t files = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) ++files;
    if (files >= kFolderCountLimit) break;
  }
  return files;
}

}  // namespace

const char* ChannelStateName(TChannelState state) {
  switch (state) {
    case TChannelState::InCall:
      return "call";
    case TChannelState::Disabled:
      return "disabled";
    case TChannelState::Stopped:
      return "stopped";
    case TChannelState::Idle:
      break;
  }
  return "idle";
}

bool RegistrationUp(const std::string& text) {
  return BeginsWith(text, "Success");
}

TStatusSnapshot TDataModule1::StatusSnapshot() {
  TStatusSnapshot snapshot;
  const SystemClock::time_point clock = SystemClock::now();
  const std::tm now = LocalTime(clock);
  const int64_t nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock.time_since_epoch()).count();
  snapshot.Server = ServerName_;
  snapshot.TakenAt = IsoStamp(now);
  const TErrorAccounting errors = ErrorSnapshot();
  snapshot.Errors = errors.Errors;
  snapshot.LastError = errors.LastErr;
  snapshot.LastErrorAt = errors.LastErrTm;
  snapshot.Warnings = errors.Warnings;
  snapshot.LastWarning = errors.LastWarn;
  snapshot.LastWarningAt = errors.LastWarnTm;

  std::lock_guard guard(Locks.ChannelLock);
  snapshot.Status = HeldStatus_.empty() ? "Running" : HeldStatus_;
  snapshot.Started = StartedText_;
  snapshot.Channels = Config_ ? std::clamp(Config_->Channels, 0, kBoardChannels) : 0;
  snapshot.CallsAnswered = Shared.CallsAnswered;
  snapshot.Jobs = Shared.Counters;
  snapshot.FatalErrorsToday = FatalToday_;
  for (size_t i = 0; i < Shared.SipRegistration.size(); ++i)
    if (!Shared.SipRegistration[i].empty())
      snapshot.Registrations.emplace_back(static_cast<int>(i), Shared.SipRegistration[i]);
  for (int channel = 0; channel < snapshot.Channels; ++channel) {
    TChannelStatus tile;
    tile.Channel = channel;
    tile.Board = Shared.Board[static_cast<size_t>(channel)];
    const bool inCall = Shared.InCall[static_cast<size_t>(channel)] == 1;
    tile.State = StateOf(tile.Board, inCall);
    if (inCall) {
      ++snapshot.CallsInProgress;
      const int64_t connected = Shared.CallConnected[static_cast<size_t>(channel)];
      if (connected > 0) tile.CallSeconds = std::max<int64_t>(0, nowSeconds - connected);
    }
    snapshot.Board.push_back(std::move(tile));
  }
  snapshot.Queues = Queues_;
  return snapshot;
}

void TDataModule1::SetStartTime() {
  const std::tm now = LocalTime(SystemClock::now());
  {
    std::lock_guard guard(Locks.ChannelLock);
    StartedText_ = IsoStamp(now);
  }
  try {
    std::lock_guard guard(Locks.JobsLock);
    EditSystemRow();
    Tables_->SystemTable.SetDate("Start_Dt", now);
    Tables_->SystemTable.SetText("Start_Tm", LongTimeText(now));
    Tables_->SystemTable.PostRec();
  } catch (const std::exception& e) {
    Tables_->SystemTable.Cancel();
    LogError(std::string("SetStartTime:") + e.what());
  }
}

// The backup share as the page shows it: reachable when its folder may be
// written and the last copy to it did not fail; the change records that
// wait to be copied are its files waiting.
TFolderBacklog TDataModule1::BackupShareBacklog() {
  const TBackupShare share = BackupShareFolder();
  const std::string path = WithConfig([](const TSystem& c) { return c.NetworkBackupPath; });
  TFolderBacklog backlog{"backup", 0, "share", ConfiguredFolder(path).string(), true, 0};
  backlog.Available = !share.Folder.empty() && NetworkFlag_;
  backlog.Files = FilesIn(AppPath_ / "Changes");
  return backlog;
}

void TDataModule1::PublishQueueStatus() {
  if (!Tables_) return;
  const uint32_t tick = TickCount();
  if (QueuesCounted_ && tick >= LastQueueTick_ && tick - LastQueueTick_ < kQueueRefreshMs) return;
  LastQueueTick_ = tick;
  QueuesCounted_ = true;

  TQueueStatus queues;
  queues.Counted = true;
  const std::tm now = LocalTime(SystemClock::now());
  queues.CountedAt = IsoStamp(now);
  const std::string today = ShortDateText(now);
  std::vector<std::pair<int, std::string>> partitions;
  std::vector<TFolderBacklog> folders;
  WithConfig([&](const TSystem& config) {
    for (int p = 1; p < kPartitionSlots; ++p) {
      const PartRecord& part = config.Partitions[static_cast<size_t>(p)];
      if (part.Defined) partitions.emplace_back(p, TrimText(part.Desc));
    }
    for (int slot = 0; slot < kImportSlots; ++slot) {
      const ImportRecord& entry = config.Imports[static_cast<size_t>(slot)];
      if (entry.Defined && entry.Enabled)
        folders.push_back({"import", slot, TrimText(entry.Desc), entry.Path, true, 0});
    }
    for (int slot = 0; slot < kExportSlots; ++slot) {
      const ExportRecord& entry = config.Exports[static_cast<size_t>(slot)];
      if (entry.Defined && entry.Enabled)
        folders.push_back({"export", slot, TrimText(entry.Desc), entry.Path, true, 0});
    }
    return 0;
  });

  try {
    std::lock_guard guard(Locks.JobsLock);
    auto& jobs = Tables_->JobsTable;
    for (const auto& [partition, name] : partitions) {
      TPartitionQueue queue{partition, name};
      queue.Waiting = jobs.Count(Eq("partno", partition) && Eq("status", "W"));
      queue.InProgress = jobs.Count(Eq("partno", partition) && Eq("status", "I"));
      queue.DoneToday =
          jobs.Count(Eq("partno", partition) && Eq("status", "T") && Eq("t_end_dt", today));
      queues.Partitions.push_back(std::move(queue));
    }
  } catch (const std::exception& e) {
    // The page keeps the last counts; the tables report their own trouble.
    Log(std::string("PublishQueueStatus:") + e.what());
    std::lock_guard guard(Locks.ChannelLock);
    queues.Partitions = Queues_.Partitions;
  }
  for (TFolderBacklog& folder : folders) {
    const fs::path path = ConfiguredFolder(folder.Path);
    folder.Path = path.string();
    std::error_code ec;
    // A link is not used by the import either; a folder not there yet is
    // made by the first import or export, so it is not reported missing.
    const fs::file_status status = fs::symlink_status(path, ec);
    folder.Available = !path.empty() && !fs::is_symlink(status) &&
                       (!fs::exists(status) || fs::is_directory(status));
    if (folder.Available) folder.Files = FilesIn(path);
  }
  if (WithConfig([](const TSystem& config) { return config.NetworkBackup; }))
    folders.push_back(BackupShareBacklog());
  queues.Folders = std::move(folders);
  queues.JobStoreFreeBytes = FreeSpaceQuery(AppPath_ / "Jobs");

  std::lock_guard guard(Locks.ChannelLock);
  Queues_ = std::move(queues);
}

}  // namespace sm
