#include "util/durable_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace sm {

namespace {

std::mutex& FaultLock() {
  static std::mutex lock;
  return lock;
}

TDurableFault& FaultSlot() {
  static TDurableFault fault;
  return fault;
}

int InjectedFault(TDurableStep step, const fs::path& file) {
  TDurableFault fault;
  {
    std::lock_guard guard(FaultLock());
    fault = FaultSlot();
  }
  return fault ? fault(step, file) : 0;
}

const char* StepText(TDurableStep step) {
  switch (step) {
    case TDurableStep::Write:
      return "Unable to write ";
    case TDurableStep::Sync:
      return "Unable to sync ";
    case TDurableStep::Rename:
      return "Unable to rename ";
    case TDurableStep::SyncFolder:
      return "Unable to sync the folder of ";
    case TDurableStep::Remove:
      return "Unable to remove ";
  }
  return "Unable to write ";
}

TFileResult Failed(TDurableStep step, const fs::path& file, int error,
                   const std::string& extra = {}) {
  return {error, StepText(step) + file.string() + extra + ": " + std::strerror(error)};
}

// Runs one step: an injected fault first, then the real call (which returns
// 0 or an errno).
template <class Call>
int RunStep(TDurableStep step, const fs::path& file, Call call) {
  if (const int fault = InjectedFault(step, file); fault != 0) return fault;
  return call();
}

int SyncFolderOf(const fs::path& file) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  return RunStep(TDurableStep::SyncFolder, file, [&] {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
  });
}

int WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

constexpr std::string_view kTemporaryEnd = ".tempfile";

// Opens a new temporary file beside target. A name taken already is a
// file a killed run of this process id left (a restart in a container
// reuses ids): the next name is tried.
int CreateTemporaryFor(const fs::path& target, fs::path& temp) {
  for (int attempt = 0;; ++attempt) {
    temp = TemporaryNameFor(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST || attempt + 1 == kTemporaryNameTries) return fd;
  }
}

// Fills a temporary file through fill(fd) (0 or an errno), syncs it and
// renames it over target, then syncs the folder.
TFileResult ReplaceFile(const fs::path& target, const std::function<int(int)>& fill) {
  fs::path temp;
  struct stat existing {};
  const bool keepMode = ::stat(target.c_str(), &existing) == 0;
  const int fd = CreateTemporaryFor(target, temp);
  if (fd < 0) return Failed(TDurableStep::Write, temp, errno);
  // The replacement keeps the permissions the file had.
  if (keepMode) (void)::fchmod(fd, existing.st_mode & 07777);
  const auto abandon = [&](TDurableStep step, int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Failed(step, temp, error);
  };
  if (const int e = RunStep(TDurableStep::Write, temp, [&] { return fill(fd); }); e != 0)
    return abandon(TDurableStep::Write, e);
  if (const int e = RunStep(TDurableStep::Sync, temp, [&] { return ::fsync(fd) == 0 ? 0 : errno; });
      e != 0)
    return abandon(TDurableStep::Sync, e);
  // Some file systems report a failed write only when the file is closed.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return Failed(TDurableStep::Write, temp, e);
  }
  const int renamed = RunStep(TDurableStep::Rename, target, [&] {
    return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
  });
  if (renamed != 0) {
    ::unlink(temp.c_str());
    return Failed(TDurableStep::Rename, temp, renamed, " to " + target.string());
  }
  if (const int e = SyncFolderOf(target); e != 0)
    return Failed(TDurableStep::SyncFolder, target, e);
  return {};
}

}  // namespace

void SetDurableFault(TDurableFault fault) {
  std::lock_guard guard(FaultLock());
  FaultSlot() = std::move(fault);
}

int DurableFault(TDurableStep step, const fs::path& file) {
  return InjectedFault(step, file);
}

std::optional<pid_t> TemporaryFileWriter(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name.size() <= kTemporaryEnd.size() ||
      name.compare(name.size() - kTemporaryEnd.size(), kTemporaryEnd.size(), kTemporaryEnd) != 0)
    return std::nullopt;
  const std::string_view rest(name.data(), name.size() - kTemporaryEnd.size());
  const size_t dash = rest.rfind('-');
  const size_t dot = dash == std::string_view::npos ? dash : rest.rfind('.', dash);
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 19 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view pid = rest.substr(dot + 1, dash - dot - 1);
  if (!digits(pid) || !digits(rest.substr(dash + 1))) return std::nullopt;
  const long long value = std::stoll(std::string(pid));
  if (value <= 0 || value > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(value);
}

std::vector<fs::path> SweepTemporaryFiles(
    const fs::path& folder, const std::function<bool(const fs::path&, pid_t)>& mayGo) {
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<pid_t> writer = TemporaryFileWriter(it->path());
    // Never through a link, never a folder of that name.
    std::error_code typeError;
    if (!writer || !it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    if (mayGo(it->path(), *writer) && ::unlink(it->path().c_str()) == 0)
      removed.push_back(it->path());
  }
  return removed;
}

fs::path TemporaryNameFor(const fs::path& target) {
  static std::atomic<uint64_t> counter{0};
  const std::string end = "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
                          std::string(kTemporaryEnd);
  std::string start = target.filename().native();
  if (start.size() + end.size() > NAME_MAX) {
    size_t keep = NAME_MAX - end.size();
    // Never half a character of a name in UTF-8.
    while (keep > 0 && (static_cast<unsigned char>(start[keep]) & 0xC0) == 0x80) --keep;
    start.resize(keep);
  }
  return target.parent_path() / (start + end);
}

TFileResult WriteFileDurably(const fs::path& path, std::string_view bytes) {
  return ReplaceFile(path, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); });
}

TFileResult CopyFileDurably(const fs::path& from, const fs::path& to, TCopyTime time) {
  const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    const int error = errno;
    return {error, "Unable to read " + from.string() + ": " + std::strerror(error)};
  }
  TFileResult result = ReplaceFile(to, [&](int fd) {
    char block[65536];
    for (;;) {
      const ssize_t n = ::read(source, block, sizeof block);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (const int e = WriteAll(fd, block, static_cast<size_t>(n)); e != 0) return e;
    }
    if (time == TCopyTime::Copied) return 0;
    // Set on the temporary file, so the copy appears with its time.
    struct stat st {};
    if (::fstat(source, &st) != 0) return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::futimens(fd, times) == 0 ? 0 : errno;
  });
  ::close(source);
  return result;
}

TFileResult RenameDurably(const fs::path& from, const fs::path& to) {
  const int renamed = RunStep(TDurableStep::Rename, to,
                              [&] { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; });
  if (renamed != 0) return Failed(TDurableStep::Rename, from, renamed, " to " + to.string());
  if (const int e = SyncFolderOf(to); e != 0) return Failed(TDurableStep::SyncFolder, to, e);
  if (from.parent_path() != to.parent_path())
    if (const int e = SyncFolderOf(from); e != 0) return Failed(TDurableStep::SyncFolder, from, e);
  return {};
}

TFileResult RemoveDurably(const fs::path& path) {
  const int removed =
      RunStep(TDurableStep::Remove, path, [&] { return ::unlink(path.c_str()) == 0 ? 0 : errno; });
  if (removed != 0) return Failed(TDurableStep::Remove, path, removed);
  if (const int e = SyncFolderOf(path); e != 0) return Failed(TDurableStep::SyncFolder, path, e);
  return {};
}

}  // namespace sm
