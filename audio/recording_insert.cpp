#include "audio/recording_insert.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "util/case_path.h"
#include "util/file_descriptor.h"
#include "util/text_file.h"

namespace sm {

namespace {

constexpr size_t kSpliceBlock = 20480;
constexpr int64_t kLargestMarkerFile = 4096;

TSpliceResult Failed(TSpliceStep step, int error = errno) {
  return {step, error};
}

bool WriteAll(int fd, const char* bytes, size_t count) {
  for (size_t done = 0; done < count;) {
    const ssize_t put = ::write(fd, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

std::optional<int64_t> Length(const std::string& text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

TSpliceResult TruncateFile(const fs::path& path, int64_t length) {
  TFd fd(::open(ResolvePath(path).c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.Open()) return Failed(TSpliceStep::OpenTarget);
  if (length < 0) return Failed(TSpliceStep::Truncate, EINVAL);
  if (::ftruncate(fd.Get(), length) != 0) return Failed(TSpliceStep::Truncate);
  if (::fsync(fd.Get()) != 0) return Failed(TSpliceStep::Sync);
  return {};
}

TSpliceResult AppendFileFrom(const fs::path& target, const fs::path& source, int64_t offset) {
  if (const int fault = DurableFault(TDurableStep::Write, target); fault != 0)
    return Failed(TSpliceStep::Write, fault);
  TFd out(::open(ResolvePath(target).c_str(), O_WRONLY | O_CLOEXEC));
  if (!out.Open()) return Failed(TSpliceStep::OpenTarget);
  if (::lseek(out.Get(), 0, SEEK_END) < 0) return Failed(TSpliceStep::SeekTarget);
  TFd in(::open(ResolvePath(source).c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Open()) return Failed(TSpliceStep::OpenSource);
  if (offset < 0) return Failed(TSpliceStep::SeekSource, EINVAL);
  if (::lseek(in.Get(), offset, SEEK_SET) < 0) return Failed(TSpliceStep::SeekSource);
  std::string block(kSpliceBlock, '\0');
  for (;;) {
    const ssize_t got = ::read(in.Get(), block.data(), block.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failed(TSpliceStep::Read);
    }
    if (!WriteAll(out.Get(), block.data(), static_cast<size_t>(got)))
      return Failed(TSpliceStep::Write);
  }
  if (::fsync(out.Get()) != 0) return Failed(TSpliceStep::Sync);
  return {};
}

fs::path InsertCopyFile(const fs::path& base, int channel) {
  return base / ("C" + std::to_string(channel) + ".TMP");
}

fs::path InsertMarkerFile(const fs::path& base, int channel) {
  return base / ("C" + std::to_string(channel) + ".INS");
}

TFileResult WriteInsertMarker(const fs::path& path, const TInsertMarker& marker) {
  std::string text =
      "RECORDING=" + marker.Recording + "\r\nINSERT_AT=" + std::to_string(marker.InsertAt) + "\r\n";
  if (marker.Cut || marker.TailAt) text += "CUT=DONE\r\n";
  if (marker.TailAt) text += "TAIL_AT=" + std::to_string(*marker.TailAt) + "\r\n";
  return WriteFileDurably(ResolvePath(path), text);
}

std::optional<TInsertMarker> ReadInsertMarker(const fs::path& path) {
  const fs::path file = ResolvePath(path);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec || size > static_cast<uintmax_t>(kLargestMarkerFile)) return std::nullopt;
  TInsertMarker marker;
  bool insertAt = false;
  for (const std::string& line : ReadTextLines(file, kLargestMarkerFile)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "RECORDING") {
      marker.Recording = value;
    } else if (key == "INSERT_AT") {
      const auto at = Length(value);
      if (!at) return std::nullopt;
      marker.InsertAt = *at;
      insertAt = true;
    } else if (key == "TAIL_AT") {
      marker.TailAt = Length(value);
      if (!marker.TailAt) return std::nullopt;
      marker.Cut = true;
    } else if (key == "CUT") {
      marker.Cut = true;
    }
  }
  if (marker.Recording.empty() || !insertAt) return std::nullopt;
  return marker;
}

namespace {

std::string SpliceError(const char* what, const fs::path& file, const TSpliceResult& result) {
  return std::string(what) + file.string() + " - Error:" + std::to_string(result.Error);
}

}  // namespace

TInsertRepairResult CompleteInsert(const fs::path& recording, const fs::path& copy,
                                   const fs::path& markerFile, TInsertMarker marker,
                                   const std::function<void()>& appended) {
  std::error_code ec;
  const auto size = fs::file_size(ResolvePath(recording), ec);
  if (ec) return {TInsertRepair::Failed, "Unable to read the size of " + recording.string()};
  const auto recorded = static_cast<int64_t>(size);
  if (!marker.Cut && recorded > marker.InsertAt) {
    const TFileResult unmarked = RemoveDurably(ResolvePath(markerFile));
    if (unmarked) RemoveDurably(ResolvePath(copy));
    return {unmarked ? TInsertRepair::Whole : TInsertRepair::Failed, unmarked.Message};
  }
  if (!marker.TailAt) {
    marker.TailAt = recorded;
    if (const TFileResult marked = WriteInsertMarker(markerFile, marker); !marked)
      return {TInsertRepair::Failed, "Unable to update the insert marker:" + marked.Message};
  } else if (recorded > *marker.TailAt) {
    if (const TSpliceResult cut = TruncateFile(recording, *marker.TailAt); !cut)
      return {TInsertRepair::Failed, SpliceError("Unable to cut ", recording, cut)};
  }
  if (const TSpliceResult append = AppendFileFrom(recording, copy, marker.InsertAt); !append)
    return {TInsertRepair::Failed, SpliceError("Unable to append to ", recording, append)};
  if (appended) appended();
  // The marker goes before the copy: a marker without its copy is a lost
  // tail, a copy without its marker only a spare.
  if (const TFileResult unmarked = RemoveDurably(ResolvePath(markerFile)); !unmarked)
    return {TInsertRepair::Restored, unmarked.Message};
  RemoveDurably(ResolvePath(copy));
  return {TInsertRepair::Restored, {}};
}

}  // namespace sm
