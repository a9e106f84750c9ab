#pragma once
// Record locks of the table wrapper. An edit holds the lock of its record,
// never the database's write lock: the caller's code between Edit and
// PostRec may write through other table objects (the System counters, a
// patient row) without waiting for itself, and each post is its own short
// transaction.
//
// A record is named by its table and its row identity. The lock is taken in
// two places:
//  - in this process, a table of held records (table + row) with the thread
//    that took each; a waiter sleeps on a condition variable and wakes as
//    soon as the record is given back;
//  - across processes, a lock on a 62-bit hash of table and row in a lock
//    space that every writer of the database shares and that gives a
//    holder's locks back when the holder dies (TProcessLockSpace). For the
//    embedded database it is an open-file-description lock (F_OFD_SETLK) on
//    one byte of a lock file beside the database; unlike classic POSIX
//    locks it is not lost when some other part of the process closes the
//    same file. One description per process is shared by all its record
//    locks; locks of one holder never conflict with each other, which is why
//    the in-process table comes first, and a count per key keeps two records
//    that hash alike from giving back each other's lock.
// Readers (monitoring tools, the sqlite3 tool) take no record locks and are
// never blocked by them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace sm {

namespace fs = std::filesystem;

// The locks other processes see. Called only under the record locks' own
// mutex, and never twice for a key without an Unlock between.
class TProcessLockSpace {
 public:
  virtual ~TProcessLockSpace() = default;
  // False when another process holds the key. Raises EDatabaseError when
  // the lock space cannot be reached.
  virtual bool TryLock(int64_t key) = 0;
  virtual void Unlock(int64_t key) = 0;
  // Whether a key this process took is still its own. A lock space whose
  // locks live in a session (a table server's) loses them with the
  // session; an edit must then not be posted, as another server may have
  // taken the record meanwhile. Raises EDatabaseError when the lock space
  // cannot be reached.
  virtual bool StillHeld(int64_t /*key*/) { return true; }
};

// The embedded database's lock space: one byte of a lock file per key.
class TFileLockSpace : public TProcessLockSpace {
 public:
  explicit TFileLockSpace(fs::path lockFile) : LockFile_(std::move(lockFile)) {}
  ~TFileLockSpace() override;
  TFileLockSpace(const TFileLockSpace&) = delete;
  TFileLockSpace& operator=(const TFileLockSpace&) = delete;
  bool TryLock(int64_t key) override;
  void Unlock(int64_t key) override;

 private:
  int OpenedFile();
  const fs::path LockFile_;
  int Fd_ = -1;
};

enum class TLockAttempt {
  Acquired,
  Busy,       // another table object or process holds it; try again later
  OwnThread,  // this thread holds it through another table object: waiting cannot help
};

class TRecordLocks {
 public:
  using TClock = std::chrono::steady_clock;

  // space: shared by every process that writes the database. window: how
  // long an attempt waits when not told.
  TRecordLocks(std::unique_ptr<TProcessLockSpace> space, std::chrono::milliseconds window);
  // The lock file of the embedded database (created when missing).
  TRecordLocks(fs::path lockFile, std::chrono::milliseconds window)
      : TRecordLocks(std::make_unique<TFileLockSpace>(std::move(lockFile)), window) {}
  ~TRecordLocks();
  TRecordLocks(const TRecordLocks&) = delete;
  TRecordLocks& operator=(const TRecordLocks&) = delete;

  // One attempt at the record's lock, waiting until the given time at most
  // (a record given back in this process ends the wait at once; one held by
  // another process is looked at again within 50 ms). Raises EDatabaseError
  // when the lock space cannot be reached.
  TLockAttempt TryLock(const std::string& table, int64_t rowId, TClock::time_point until);
  TLockAttempt TryLock(const std::string& table, int64_t rowId) {
    return TryLock(table, rowId, TClock::now() + Window_);
  }
  // Gives back a lock this process holds.
  void Unlock(const std::string& table, int64_t rowId);
  // Whether the lock taken on the record is still held against other
  // processes (see TProcessLockSpace::StillHeld).
  bool StillHeld(const std::string& table, int64_t rowId);

 private:
  struct THolder {
    std::thread::id Thread;
    int64_t Hash = 0;
    bool Shared = false;  // the hash is counted (held across processes)
  };
  static std::string Key(const std::string& table, int64_t rowId);
  static int64_t HashOf(const std::string& key);
  bool TrySharedLock(int64_t hash);      // under Mutex_
  void SharedUnlock(int64_t hash);       // under Mutex_
  void Release(const std::string& key);  // under Mutex_

  const std::unique_ptr<TProcessLockSpace> Space_;
  const std::chrono::milliseconds Window_;
  std::mutex Mutex_;
  std::condition_variable Released_;
  std::unordered_map<std::string, THolder> Held_;
  std::unordered_map<int64_t, int> Hashes_;  // hash -> records holding it
};

}  // namespace sm
