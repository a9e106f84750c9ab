#include "jobdata/record_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jobdata/table_error.h"
#include "util/case_path.h"

namespace sm {

namespace {

constexpr auto kLongestPoll = std::chrono::milliseconds(50);

}  // namespace

TFileLockSpace::~TFileLockSpace() {
  // Closing the description gives back every byte it still holds.
  if (Fd_ >= 0) ::close(Fd_);
}

int TFileLockSpace::OpenedFile() {
  if (Fd_ >= 0) return Fd_;
  const fs::path file = ResolvePath(LockFile_);
  Fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (Fd_ < 0)
    throw EDatabaseError("Unable to open record lock file " + file.string() + ": " +
                         std::strerror(errno));
  return Fd_;
}

bool TFileLockSpace::TryLock(int64_t key) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(key);
  range.l_len = 1;
  for (;;) {
    if (::fcntl(OpenedFile(), F_OFD_SETLK, &range) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw EDatabaseError("Unable to lock record lock file " + LockFile_.string() + ": " +
                         std::strerror(errno));
  }
}

void TFileLockSpace::Unlock(int64_t key) {
  struct flock range {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(key);
  range.l_len = 1;
  // Unlocking a range this description holds does not fail on Linux; if it
  // ever did, the byte is given back when the process ends.
  while (::fcntl(Fd_, F_OFD_SETLK, &range) != 0 && errno == EINTR) {
  }
}

TRecordLocks::TRecordLocks(std::unique_ptr<TProcessLockSpace> space,
                           std::chrono::milliseconds window)
    : Space_(std::move(space)), Window_(window) {}

TRecordLocks::~TRecordLocks() = default;

std::string TRecordLocks::Key(const std::string& table, int64_t rowId) {
  return table + '\x1f' + std::to_string(rowId);
}

int64_t TRecordLocks::HashOf(const std::string& key) {
  // FNV-1a: stable across processes and builds, which std::hash is not.
  uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  // 62 bits keep a file lock's start + length inside the positive range of off_t.
  return static_cast<int64_t>(hash & ((uint64_t{1} << 62) - 1));
}

bool TRecordLocks::TrySharedLock(int64_t hash) {
  auto count = Hashes_.find(hash);
  if (count != Hashes_.end()) {
    // Another record of this process hashes alike and already holds the
    // key against other processes.
    ++count->second;
    return true;
  }
  if (!Space_->TryLock(hash)) return false;
  Hashes_[hash] = 1;
  return true;
}

void TRecordLocks::SharedUnlock(int64_t hash) {
  auto count = Hashes_.find(hash);
  if (count == Hashes_.end()) return;
  if (--count->second > 0) return;
  Hashes_.erase(count);
  Space_->Unlock(hash);
}

void TRecordLocks::Release(const std::string& key) {
  const auto it = Held_.find(key);
  if (it == Held_.end()) return;
  if (it->second.Shared) SharedUnlock(it->second.Hash);
  Held_.erase(it);
  Released_.notify_all();
}

TLockAttempt TRecordLocks::TryLock(const std::string& table, int64_t rowId,
                                   TClock::time_point deadline) {
  const std::string key = Key(table, rowId);
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(Mutex_);
  for (auto it = Held_.find(key); it != Held_.end(); it = Held_.find(key)) {
    if (it->second.Thread == self) return TLockAttempt::OwnThread;
    if (Released_.wait_until(lock, deadline) == std::cv_status::timeout && Held_.count(key) != 0)
      return TLockAttempt::Busy;
  }
  // Reserved in this process; now the other processes.
  THolder& holder = Held_[key];
  holder.Thread = self;
  holder.Hash = HashOf(key);
  auto pause = std::chrono::milliseconds(1);
  try {
    for (;;) {
      if (TrySharedLock(holder.Hash)) {
        holder.Shared = true;
        return TLockAttempt::Acquired;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        Release(key);
        return TLockAttempt::Busy;
      }
      // No wait on a lock of another process can be woken: poll, soon at
      // first and then less often.
      lock.unlock();
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, kLongestPoll);
      lock.lock();
    }
  } catch (...) {
    Release(key);
    throw;
  }
}

void TRecordLocks::Unlock(const std::string& table, int64_t rowId) {
  std::lock_guard lock(Mutex_);
  Release(Key(table, rowId));
}

bool TRecordLocks::StillHeld(const std::string& table, int64_t rowId) {
  std::lock_guard lock(Mutex_);
  const auto it = Held_.find(Key(table, rowId));
  return it != Held_.end() && it->second.Shared && Space_->StillHeld(it->second.Hash);
}

}  // namespace sm
