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
//  - across processes, an open-file-description lock (F_OFD_SETLK) on one
//    byte of a lock file beside the database, the byte chosen by a 62-bit
//    hash of table and row. The kernel gives such a lock back when its
//    holder dies, so a killed process never leaves a record locked, and
//    unlike classic POSIX locks it is not lost when some other part of the
//    process closes the same file. One description per process is shared
//    by all its record locks; locks of one description never conflict with
//    each other, which is why the in-process table comes first, and a
//    count per byte keeps two records that hash alike from giving back
//    each other's byte.
// Readers (monitoring tools, the sqlite3 tool) take no record locks and are
// never blocked by them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace sm {

namespace fs = std::filesystem;

enum class TLockAttempt {
  Acquired,
  Busy,       // another table object or process holds it; try again later
  OwnThread,  // this thread holds it through another table object: waiting cannot help
};

class TRecordLocks {
 public:
  using TClock = std::chrono::steady_clock;

  // lockFile: shared by every process that writes the database; created
  // when missing. window: how long an attempt waits when not told.
  TRecordLocks(fs::path lockFile, std::chrono::milliseconds window);
  ~TRecordLocks();
  TRecordLocks(const TRecordLocks&) = delete;
  TRecordLocks& operator=(const TRecordLocks&) = delete;

  // One attempt at the record's lock, waiting until the given time at most
  // (a record given back in this process ends the wait at once; one held by
  // another process is looked at again within 50 ms). Raises EDatabaseError
  // when the lock file cannot be opened or locked.
  TLockAttempt TryLock(const std::string& table, int64_t rowId, TClock::time_point until);
  TLockAttempt TryLock(const std::string& table, int64_t rowId) {
    return TryLock(table, rowId, TClock::now() + Window_);
  }
  // Gives back a lock this process holds.
  void Unlock(const std::string& table, int64_t rowId);

  const fs::path& LockFile() const { return LockFile_; }

 private:
  struct THolder {
    std::thread::id Thread;
    int64_t Byte = 0;
    bool Filed = false;  // the byte is counted (held across processes)
  };
  static std::string Key(const std::string& table, int64_t rowId);
  static int64_t ByteOf(const std::string& key);
  int OpenedFile();                      // under Mutex_
  bool TryFileLock(int64_t byte);        // under Mutex_
  void FileUnlock(int64_t byte);         // under Mutex_
  void Release(const std::string& key);  // under Mutex_

  const fs::path LockFile_;
  const std::chrono::milliseconds Window_;
  std::mutex Mutex_;
  std::condition_variable Released_;
  std::unordered_map<std::string, THolder> Held_;
  std::unordered_map<int64_t, int> Bytes_;  // byte -> records holding it
  int Fd_ = -1;
};

}  // namespace sm
