#include "telephony/engine/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/case_path.h"

namespace sm {

namespace {
constexpr size_t kReadChunk = 8000;   // one second
constexpr size_t kWriteChunk = 1600;  // 200 ms
}  // namespace

TPlayFile::~TPlayFile() {
  Close();
}

void TPlayFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TPlayFile::Open(const std::string& path, int64_t offset) {
  Close();
  played_ = 0;
  buf_.clear();
  bufPos_ = 0;
  eof_ = false;
  std::string real = ResolvePath(path).string();
  fd_ = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  pos_ = offset < 0 ? st.st_size : std::min<int64_t>(offset, st.st_size);
  return true;
}

size_t TPlayFile::Read(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n && fd_ >= 0) {
    if (bufPos_ == buf_.size()) {
      if (eof_) break;
      buf_.resize(kReadChunk);
      ssize_t r;
      do {
        r = ::pread(fd_, buf_.data(), kReadChunk, pos_);
      } while (r < 0 && errno == EINTR);
      if (r <= 0) {
        buf_.clear();
        eof_ = true;
        break;
      }
      buf_.resize(static_cast<size_t>(r));
      pos_ += r;
      bufPos_ = 0;
    }
    size_t take = std::min(n - got, buf_.size() - bufPos_);
    std::copy_n(buf_.data() + bufPos_, take, out + got);
    bufPos_ += take;
    got += take;
  }
  played_ += static_cast<int64_t>(got);
  return got;
}

TRecordFile::~TRecordFile() {
  Close();
}

bool TRecordFile::Open(const std::string& path, int64_t offset) {
  Close();
  recorded_ = 0;
  failed_ = false;
  buf_.clear();
  std::string real = ResolvePath(path).string();
  fd_ = ::open(real.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  pos_ = (offset < 0 || offset > st.st_size) ? st.st_size : offset;
  return true;
}

bool TRecordFile::Write(const uint8_t* data, size_t n) {
  if (fd_ < 0) return false;
  buf_.insert(buf_.end(), data, data + n);
  recorded_ += static_cast<int64_t>(n);
  return buf_.size() < kWriteChunk || Flush();
}

bool TRecordFile::Flush() {
  size_t done = 0;
  while (fd_ >= 0 && done < buf_.size()) {
    ssize_t w = ::pwrite(fd_, buf_.data() + done, buf_.size() - done, pos_);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed_ = true;
      break;
    }
    done += static_cast<size_t>(w);
    pos_ += w;
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(done));
  if (failed_) buf_.clear();
  return !failed_;
}

void TRecordFile::Close() {
  if (fd_ < 0) return;
  Flush();
  ::close(fd_);
  fd_ = -1;
}

}  // namespace sm
