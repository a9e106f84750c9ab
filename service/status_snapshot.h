#pragma once
// What the status page, status.json and the metrics show: a copy of what
// the data module publishes, taken under its locks in one go, so that the
// web thread renders it and writes to its sockets holding no lock at all.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/channel_board.h"

namespace sm {

// Jobs of one partition in the job store, counted by the process thread.
struct TPartitionQueue {
  int Partition = 0;
  std::string Name;
  int64_t Waiting = 0;     // status W
  int64_t InProgress = 0;  // status I
  int64_t DoneToday = 0;   // transcribed today
};

// An import or export folder and the files that wait in it: recordings
// not yet picked up by the import, or jobs the receiving system has not
// taken yet from an export.
struct TFolderBacklog {
  std::string Kind;  // "import" or "export"
  int Slot = 0;
  std::string Name;
  std::string Path;
  bool Available = true;
  int64_t Files = 0;
};

// The queue figures the process thread publishes every few seconds (they
// need the tables and folder listings, which the web thread never touches).
struct TQueueStatus {
  bool Counted = false;  // false until the first count after the start
  std::string CountedAt;
  std::vector<TPartitionQueue> Partitions;
  std::vector<TFolderBacklog> Folders;
  std::optional<uint64_t> JobStoreFreeBytes;
};

// The four states a channel tile is coloured by.
enum class TChannelState { Idle, InCall, Disabled, Stopped };
const char* ChannelStateName(TChannelState state);

struct TChannelStatus {
  int Channel = 0;
  TChannelState State = TChannelState::Idle;
  TChannelBoardRec Board;
  // Seconds since the call connected, none between calls.
  std::optional<int64_t> CallSeconds;
};

struct TStatusSnapshot {
  std::string Server;
  std::string Status;   // "Running", or what SetSystemStatus holds
  std::string Started;  // "YYYY-MM-DD HH:MM:SS", empty before the start
  std::string TakenAt;  // the same, when this copy was taken
  int Channels = 0;
  int CallsInProgress = 0;
  int64_t CallsAnswered = 0;
  TJobCounters Jobs;
  int32_t Errors = 0, Warnings = 0, FatalErrorsToday = 0;
  std::string LastError, LastErrorAt, LastWarning, LastWarningAt;
  // PBX account n's last registration text, empty when it has none.
  std::vector<std::pair<int, std::string>> Registrations;
  std::vector<TChannelStatus> Board;
  TQueueStatus Queues;
};

// True when a registration text of the SIP thread says the account is
// registered ("Success @ <stamp>"; a failure reads "Failed @ <stamp>").
bool RegistrationUp(const std::string& text);

}  // namespace sm
