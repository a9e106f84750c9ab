#pragma once
// An insert in the middle of a recording cuts the recording at the
// insertion point and records on at its end; the old audio after that point
// waits in a copy ("C" + channel + ".TMP" in the installation folder) until
// it is appended behind the new audio. While it waits, that copy holds the
// only audio of the end of the dictation, and a copy left over from an
// earlier insert looks just the same. So a marker beside it ("C" + channel +
// ".INS") names the recording and the insertion point while the insert is
// under way, and, once the new audio is in, the length at which the old tail
// starts; the recovery at the next start puts the recording together again
// from it after a crash.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/durable_file.h"

namespace sm {

namespace fs = std::filesystem;

// Which step of a file splice failed, with its errno.
enum class TSpliceStep {
  None,
  OpenTarget,
  SeekTarget,
  OpenSource,
  SeekSource,
  Read,
  Write,
  Truncate,
  Sync
};
struct TSpliceResult {
  TSpliceStep Step = TSpliceStep::None;
  int Error = 0;
  explicit operator bool() const { return Step == TSpliceStep::None; }
};

// Cuts the file to length bytes and syncs it.
TSpliceResult TruncateFile(const fs::path& path, int64_t length);
// Appends the source's bytes from offset to its end to the target, and
// syncs the target.
TSpliceResult AppendFileFrom(const fs::path& target, const fs::path& source, int64_t offset);

struct TInsertMarker {
  std::string Recording;  // file name in Current
  int64_t InsertAt = 0;   // where the copy's tail starts
  // The recording's length once the new audio was in: the old tail is
  // appended from here.
  std::optional<int64_t> TailAt;
  // The recording has been cut at InsertAt (a line of its own, written once
  // the cut is on the disk): before, the recording is still whole, and its
  // length cannot tell, since a cut followed by as many new bytes gives the
  // same length.
  bool Cut = false;
};

fs::path InsertCopyFile(const fs::path& base, int channel);
fs::path InsertMarkerFile(const fs::path& base, int channel);
// Written through a synced temporary name, replacing the marker.
TFileResult WriteInsertMarker(const fs::path& path, const TInsertMarker& marker);
// None when the file is missing or is not a marker.
std::optional<TInsertMarker> ReadInsertMarker(const fs::path& path);

// Puts a recording whose insert did not end together again from the copy
// and the marker, and removes both: a recording the marker does not know
// as cut is whole (unless it is just the head, which only the cut leaves)
// and keeps its length; otherwise it is cut where the old tail goes (the
// marker learns where first, when it does not know) and the copy's tail is
// appended. On Failed the marker and the copy stay, so that this can be
// done again; Message says what failed. `appended` is called once the tail
// is back, before the marker goes.
enum class TInsertRepair { Whole, Restored, Failed };
struct TInsertRepairResult {
  TInsertRepair Outcome = TInsertRepair::Failed;
  std::string Message;
};
TInsertRepairResult CompleteInsert(const fs::path& recording, const fs::path& copy,
                                   const fs::path& markerFile, TInsertMarker marker,
                                   const std::function<void()>& appended = {});

}  // namespace sm
