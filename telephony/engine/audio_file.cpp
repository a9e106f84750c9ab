#include "telephony/engine/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "util/case_path.h"

namespace sm {

namespace {
constexpr auto kFilePass = std::chrono::milliseconds(20);

// Opens path as a regular file; -1 otherwise. size gets its length.
int OpenRegular(const std::string& path, int flags, int64_t& size) {
  const std::string real = ResolvePath(path).string();
  int fd = ::open(real.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = st.st_size;
  return fd;
}

std::mutex& FaultLock() {
  static std::mutex lock;
  return lock;
}

TRecordWriteFault& FaultSlot() {
  static TRecordWriteFault fault;
  return fault;
}

int InjectedWriteFault(const std::string& path) {
  TRecordWriteFault fault;
  {
    std::lock_guard<std::mutex> g(FaultLock());
    fault = FaultSlot();
  }
  return fault ? fault(path) : 0;
}
}  // namespace

void SetRecordWriteFault(TRecordWriteFault fault) {
  std::lock_guard<std::mutex> g(FaultLock());
  FaultSlot() = std::move(fault);
}

TPlayStream::~TPlayStream() {
  Close();
}

void TPlayStream::Close() {
  std::lock_guard<std::mutex> g(io_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TPlayStream::Open(const std::string& path, int64_t offset) {
  {
    std::lock_guard<std::mutex> g(io_);
    int64_t size = 0;
    fd_ = OpenRegular(path, O_RDONLY, size);
    if (fd_ < 0) return false;
    pos_ = offset < 0 ? size : std::min<int64_t>(offset, size);
  }
  ReadAhead(kReadChunk);
  return true;
}

void TPlayStream::ReadAhead(size_t ahead) {
  std::lock_guard<std::mutex> io(io_);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(buf_);
      if (eof_ || data_.size() - head_ >= ahead) return;
    }
    std::vector<uint8_t> chunk(kReadChunk);
    ssize_t r = -1;
    if (fd_ >= 0) {
      do {
        r = ::pread(fd_, chunk.data(), chunk.size(), pos_);
      } while (r < 0 && errno == EINTR);
    }
    std::lock_guard<std::mutex> g(buf_);
    if (r <= 0) {
      eof_ = true;  // the end, or a file that cannot be read on: the play ends there
      return;
    }
    pos_ += r;
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
    data_.insert(data_.end(), chunk.begin(), chunk.begin() + r);
  }
}

size_t TPlayStream::Take(uint8_t* out, size_t n) {
  std::lock_guard<std::mutex> g(buf_);
  const size_t got = std::min(n, data_.size() - head_);
  std::copy_n(data_.data() + head_, got, out);
  head_ += got;
  played_.fetch_add(static_cast<int64_t>(got));
  return got;
}

bool TPlayStream::Finished() {
  std::lock_guard<std::mutex> g(buf_);
  return eof_ && head_ == data_.size();
}

TRecordStream::~TRecordStream() {
  Finish();
}

bool TRecordStream::Open(const std::string& path, int64_t offset) {
  std::lock_guard<std::mutex> g(io_);
  path_ = path;
  int64_t size = 0;
  fd_ = OpenRegular(path, O_WRONLY | O_CREAT | O_EXCL, size);
  if (fd_ >= 0) {
    folder_ = ResolvePath(path).parent_path().string();  // a new name to make durable
    if (folder_.empty()) folder_ = ".";
  } else if (errno == EEXIST) {
    fd_ = OpenRegular(path, O_WRONLY, size);
  }
  if (fd_ < 0) {
    finished_.store(true);
    return false;
  }
  pos_ = (offset < 0 || offset > size) ? size : offset;
  lastWrite_ = std::chrono::steady_clock::now();
  return true;
}

void TRecordStream::Fail(int error) {
  int none = 0;  // the first failure is the one to report
  error_.compare_exchange_strong(none, error);
  failed_.store(true);
}

void TRecordStream::Append(const uint8_t* data, size_t n) {
  recorded_.fetch_add(static_cast<int64_t>(n));
  std::lock_guard<std::mutex> g(buf_);
  if (failed_.load()) return;
  if (pending_.size() + n > kMaxPending) {
    // The disk has not taken a byte for minutes: what follows could only
    // be written with a hole, so the recording is reported as failed.
    Fail(0);
    pending_.clear();
    return;
  }
  pending_.insert(pending_.end(), data, data + n);
}

void TRecordStream::WriteOut(bool all) {
  std::lock_guard<std::mutex> io(io_);
  const auto now = std::chrono::steady_clock::now();
  std::vector<uint8_t> out;
  {
    std::lock_guard<std::mutex> g(buf_);
    if (failed_.load()) {
      pending_.clear();
      return;
    }
    if (pending_.empty()) return;
    if (!all && pending_.size() < kWriteChunk && now - lastWrite_ < kMaxWriteDelay) return;
    out.swap(pending_);
  }
  lastWrite_ = now;
  size_t done = 0;
  int error = EBADF;
  while (fd_ >= 0 && done < out.size()) {
    ssize_t w = -1;
    if (const int fault = InjectedWriteFault(path_); fault != 0) {
      errno = fault;
    } else {
      w = ::pwrite(fd_, out.data() + done, out.size() - done, pos_);
    }
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(w);
    pos_ += w;
    written_.fetch_add(w);
  }
  if (done < out.size()) Fail(error);
}

bool TRecordStream::Finish() {
  WriteOut(true);
  std::lock_guard<std::mutex> io(io_);
  if (fd_ >= 0) {
    if (::fdatasync(fd_) != 0) Fail(errno);
    if (::close(fd_) != 0) Fail(errno);
    fd_ = -1;
    if (!folder_.empty()) {
      // The file's name in its folder survives a power cut only once the
      // folder is synced too.
      const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0 || ::fsync(dir) != 0) Fail(errno);
      if (dir >= 0) ::close(dir);
    }
  }
  finished_.store(true);
  return !failed_.load();
}

void TRecordStream::ReportFailure() {
  if (!failed_.load() || !ClaimReport()) return;
  // What was written before the failure is the dictation's only copy: it
  // is synced before anybody hears that the recording has ended.
  Finish();
  if (failureReport_) failureReport_(*this);
}

TFileThread::TFileThread() {
  thread_ = std::thread([this] { Run(); });
}

TFileThread::~TFileThread() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TFileThread::Add(std::shared_ptr<TPlayStream> play) {
  {
    std::lock_guard<std::mutex> g(lock_);
    plays_.push_back(std::move(play));
    woken_ = true;
  }
  wake_.notify_one();
}

void TFileThread::Add(std::shared_ptr<TRecordStream> record) {
  std::lock_guard<std::mutex> g(lock_);
  records_.push_back(std::move(record));
}

void TFileThread::Run() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    wake_.wait_for(g, kFilePass, [&] { return stop_ || woken_; });
    woken_ = false;
    // Finished streams leave here, so that their last reference (and the
    // closing of a play's file) is this thread's.
    std::vector<std::shared_ptr<TPlayStream>> plays = plays_;
    std::erase_if(plays_, [](const auto& p) { return p->Released(); });
    std::erase_if(records_, [](const auto& r) { return r->Finished(); });
    std::vector<std::shared_ptr<TRecordStream>> records = records_;
    g.unlock();
    for (auto& p : plays) {
      if (p->Released()) {
        p->Close();
      } else {
        p->ReadAhead();
      }
    }
    for (auto& r : records) {
      r->WriteOut();
      if (r->Failed()) r->ReportFailure();
    }
    plays.clear();
    records.clear();
    g.lock();
  }
}

}  // namespace sm
