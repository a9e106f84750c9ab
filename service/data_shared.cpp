// Shared counters, the channel board and the silence time-out.
#include "service/data_module.h"

namespace sm {

void TDataModule1::CountDictatedJob() {
  std::lock_guard guard(Locks.ChannelLock);
  ++Shared.Counters.DictJobs;
  ++Shared.Counters.DToday;
  Shared.CachedActive = -1;
}

void TDataModule1::CountTranscribedJob() {
  std::lock_guard guard(Locks.ChannelLock);
  ++Shared.Counters.TranJobs;
  ++Shared.Counters.TToday;
  Shared.CachedActive = -1;
}

void TDataModule1::CountImportedJob() {
  std::lock_guard guard(Locks.ChannelLock);
  ++Shared.Counters.ImportJobs;
  ++Shared.Counters.IToday;
  Shared.CachedActive = -1;
}

void TDataModule1::CountExportedJob() {
  std::lock_guard guard(Locks.ChannelLock);
  ++Shared.Counters.ExportJobs;
  ++Shared.Counters.EToday;
  Shared.CachedActive = -1;
}

void TDataModule1::MarkStatusChanged() {
  std::lock_guard guard(Locks.ChannelLock);
  Shared.CachedActive = -1;
}

void TDataModule1::SetSipRegistration(int index, const std::string& text) {
  if (index < 0 || index > 9) return;
  std::lock_guard guard(Locks.ChannelLock);
  Shared.SipRegistration[static_cast<size_t>(index)] = text;
  Shared.CachedActive = -1;
}

void TDataModule1::ResetDailyCounters() {
  std::lock_guard guard(Locks.ChannelLock);
  Shared.Counters.DToday = Shared.Counters.TToday = Shared.Counters.IToday =
      Shared.Counters.EToday = 0;
  Shared.CachedActive = -1;
  FatalToday_ = 0;
}

void TDataModule1::InitChannelBoard() {
  std::lock_guard guard(Locks.ChannelLock);
  for (auto& record : Shared.Board) record = TChannelBoardRec{};
}

std::string TDataModule1::SharedConfigText() {
  std::lock_guard guard(Locks.ChannelLock);
  return Shared.ConfigText;
}

std::string TDataModule1::SharedCommandTableText() {
  std::lock_guard guard(Locks.ChannelLock);
  return Shared.CommandTableText;
}

}  // namespace sm
