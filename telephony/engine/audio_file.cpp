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
}  // namespace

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
  return true;
}

void TRecordStream::Append(const uint8_t* data, size_t n) {
  recorded_.fetch_add(static_cast<int64_t>(n));
  std::lock_guard<std::mutex> g(buf_);
  if (failed_.load()) return;
  if (pending_.size() + n > kMaxPending) {
    // The disk has not taken a byte for minutes: what follows could only
    // be written with a hole, so the recording is reported as failed.
    failed_.store(true);
    pending_.clear();
    return;
  }
  pending_.insert(pending_.end(), data, data + n);
}

void TRecordStream::WriteOut(bool all) {
  std::lock_guard<std::mutex> io(io_);
  std::vector<uint8_t> out;
  {
    std::lock_guard<std::mutex> g(buf_);
    if (pending_.empty() || (!all && pending_.size() < kWriteChunk)) return;
    out.swap(pending_);
  }
  size_t done = 0;
  while (fd_ >= 0 && done < out.size()) {
    ssize_t w = ::pwrite(fd_, out.data() + done, out.size() - done, pos_);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
    pos_ += w;
  }
  if (done < out.size()) failed_.store(true);
}

bool TRecordStream::Finish() {
  WriteOut(true);
  std::lock_guard<std::mutex> io(io_);
  if (fd_ >= 0) {
    if (::fdatasync(fd_) != 0) failed_.store(true);
    if (::close(fd_) != 0) failed_.store(true);
    fd_ = -1;
    if (!folder_.empty()) {
      // The file's name in its folder survives a power cut only once the
      // folder is synced too.
      const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0 || ::fsync(dir) != 0) failed_.store(true);
      if (dir >= 0) ::close(dir);
    }
  }
  finished_.store(true);
  return !failed_.load();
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
    for (auto& r : records) r->WriteOut();
    plays.clear();
    records.clear();
    g.lock();
  }
}

}  // namespace sm
