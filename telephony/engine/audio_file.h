#pragma once
// Raw mu-law files played to and recorded from a call, kept off the media
// thread: a play is read ahead and a recording is written behind by the
// file thread, and the media thread only takes bytes from and gives bytes
// to memory, so that a slow disk never delays the 20 ms send tick. Both
// count their bytes from the start offset the SIP thread gave.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sm {

class TPlayStream {
 public:
  static constexpr size_t kReadChunk = 8000;  // one second
  static constexpr size_t kAhead = 24000;     // read ahead while less waits

  ~TPlayStream();
  // On the caller's thread: opens the file and reads its first second, so
  // that the play starts at the next tick. offset -1 or past the end plays
  // nothing. False when the file cannot be opened.
  bool Open(const std::string& path, int64_t offset);
  // Media thread: up to n bytes of what was read ahead.
  size_t Take(uint8_t* out, size_t n);
  // Media thread: the file's end was read and every byte taken.
  bool Finished();
  int64_t Played() const { return played_.load(); }
  // File thread: reads on while less than ahead bytes wait.
  void ReadAhead(size_t ahead = kAhead);
  // No more bytes are wanted: the file thread closes the file.
  void Release() { released_.store(true); }
  bool Released() const { return released_.load(); }
  void Close();

 private:
  std::mutex io_;  // the file: the opening thread, then the file thread
  int fd_ = -1;
  int64_t pos_ = 0;
  std::mutex buf_;  // what was read ahead: the file thread and the media thread
  std::vector<uint8_t> data_;
  size_t head_ = 0;
  bool eof_ = false;
  std::atomic<int64_t> played_{0};
  std::atomic<bool> released_{false};
};

class TRecordStream {
 public:
  static constexpr size_t kWriteChunk = 1600;  // 200 ms
  // Audio reaches the file (the page cache) at most this long after the
  // last write, chunk or not, so that a crash of the process loses less
  // than a second of a dictation. One file-thread pass short of 200 ms.
  static constexpr auto kMaxWriteDelay = std::chrono::milliseconds(180);
  // What may wait for the disk before the recording is given up as failed:
  // more than the longest pause one silence fill can add.
  static constexpr size_t kMaxPending = 11u * 60u * 8000u;

  ~TRecordStream();
  // Writes from offset on, overwriting what lies there and extending the
  // file as needed; offset -1, or one past the end, continues at the end (a
  // hole would be read back as loud noise). False when it cannot be opened.
  bool Open(const std::string& path, int64_t offset);
  // Media thread: keeps the bytes for the file thread.
  void Append(const uint8_t* data, size_t n);
  // File thread: writes what waits, once there is a chunk of it or the
  // last write is kMaxWriteDelay old. After a failed write nothing more is
  // written: audio after a gap must never be joined to audio before it.
  void WriteOut(bool all = false);
  // Writes the rest, syncs the file to the disk and closes it, so that the
  // recording is whole when its end is reported. Not on the media thread.
  // False when any of it could not be written.
  bool Finish();
  bool Finished() const { return finished_.load(); }
  // Bytes taken from the call.
  int64_t Recorded() const { return recorded_.load(); }
  // Bytes in the file from the start offset on: all of Recorded() once
  // finished, unless the recording failed.
  int64_t Written() const { return written_.load(); }
  bool Failed() const { return failed_.load(); }
  // The errno of the failed write (0 when none, or the disk took nothing
  // for too long).
  int Error() const { return error_.load(); }
  const std::string& Path() const { return path_; }

  // The end of the recording is reported once, by whoever sees it first:
  // the file thread when a write fails, or the channel when it stops the
  // recording. True for the first caller only.
  bool ClaimReport() { return !reported_.exchange(true); }
  // Called on the file thread once a failed recording is finished, unless
  // its end was reported otherwise. Set before the stream is handed to the
  // file thread.
  void SetFailureReport(std::function<void(TRecordStream&)> report) {
    failureReport_ = std::move(report);
  }
  // File thread: a failed recording is finished and reported at once.
  void ReportFailure();

 private:
  void Fail(int error);

  std::string path_;
  std::mutex io_;  // the file: the file thread and the finishing thread
  int fd_ = -1;
  int64_t pos_ = 0;
  std::chrono::steady_clock::time_point lastWrite_;
  std::string folder_;  // set when Open created the file
  std::mutex buf_;      // bytes not yet written: the media thread and the writers
  std::vector<uint8_t> pending_;
  std::atomic<int64_t> recorded_{0}, written_{0};
  std::atomic<bool> failed_{false}, finished_{false}, reported_{false};
  std::atomic<int> error_{0};
  std::function<void(TRecordStream&)> failureReport_;
};

// Failure-injection seam for tests: called before each write of a
// recording with the file's path; a nonzero errno makes that write fail as
// if the system had returned it (ENOSPC for a full disk). Process-wide; an
// empty function removes it.
using TRecordWriteFault = std::function<int(const std::string& path)>;
void SetRecordWriteFault(TRecordWriteFault fault);

// Sets a fault for the life of the object.
class TRecordWriteFaultScope {
 public:
  explicit TRecordWriteFaultScope(TRecordWriteFault fault) {
    SetRecordWriteFault(std::move(fault));
  }
  ~TRecordWriteFaultScope() { SetRecordWriteFault(nullptr); }
  TRecordWriteFaultScope(const TRecordWriteFaultScope&) = delete;
  TRecordWriteFaultScope& operator=(const TRecordWriteFaultScope&) = delete;
};

// The one thread that reads ahead for every play and writes behind for
// every recording. Streams are handed over when they start and dropped
// once released (plays) or finished (recordings).
class TFileThread {
 public:
  TFileThread();
  ~TFileThread();
  TFileThread(const TFileThread&) = delete;
  TFileThread& operator=(const TFileThread&) = delete;

  void Add(std::shared_ptr<TPlayStream> play);
  void Add(std::shared_ptr<TRecordStream> record);

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false, woken_ = false;
  std::vector<std::shared_ptr<TPlayStream>> plays_;
  std::vector<std::shared_ptr<TRecordStream>> records_;
  std::thread thread_;
};

}  // namespace sm
