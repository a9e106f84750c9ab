#include "audio/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "util/case_path.h"
#include "util/durable_file.h"

namespace sm {

TAudioFile::~TAudioFile() {
  if (Fd_ >= 0) ::close(Fd_);
}

TAudioFile::TAudioFile(TAudioFile&& other) noexcept
    : Fd_(std::exchange(other.Fd_, -1)), Error_(other.Error_) {}

TAudioFile& TAudioFile::operator=(TAudioFile&& other) noexcept {
  if (this != &other) {
    if (Fd_ >= 0) ::close(Fd_);
    Fd_ = std::exchange(other.Fd_, -1);
    Error_ = other.Error_;
  }
  return *this;
}

TAudioFile TAudioFile::OpenWith(const fs::path& path, int flags) {
  const fs::path found = ResolvePath(path);
  int fd;
  do {
    fd = ::open(found.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  TAudioFile file(fd);
  if (fd < 0) file.Error_ = errno;
  return file;
}

TAudioFile TAudioFile::OpenRead(const fs::path& path) {
  return OpenWith(path, O_RDONLY);
}

TAudioFile TAudioFile::OpenReadWrite(const fs::path& path) {
  return OpenWith(path, O_RDWR);
}

TAudioFile TAudioFile::CreateNew(const fs::path& path) {
  return OpenWith(path, O_WRONLY | O_CREAT | O_EXCL);
}

int64_t TAudioFile::Read(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(Fd_, out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error_ = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool TAudioFile::Write(const void* data, size_t count) {
  const auto* in = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(Fd_, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error_ = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

int64_t TAudioFile::Position() {
  const off_t at = ::lseek(Fd_, 0, SEEK_CUR);
  if (at < 0) Error_ = errno;
  return at;
}

int64_t TAudioFile::Size() {
  struct stat st {};
  if (::fstat(Fd_, &st) != 0) {
    Error_ = errno;
    return -1;
  }
  return st.st_size;
}

uint64_t TAudioFile::Remaining() {
  const int64_t size = Size();
  const int64_t at = Position();
  if (size < 0 || at < 0 || at >= size) return 0;
  return static_cast<uint64_t>(size - at);
}

bool TAudioFile::SeekTo(int64_t offset) {
  if (::lseek(Fd_, offset, SEEK_SET) < 0) {
    Error_ = errno;
    return false;
  }
  return true;
}

bool TAudioFile::Skip(uint64_t count) {
  if (count > Remaining()) {
    Error_ = EINVAL;
    return false;
  }
  return SeekTo(Position() + static_cast<int64_t>(count));
}

bool TAudioFile::Sync() {
  if (::fsync(Fd_) != 0) {
    Error_ = errno;
    return false;
  }
  return true;
}

bool TAudioFile::Close() {
  if (Fd_ < 0) return true;
  const int result = ::close(std::exchange(Fd_, -1));
  if (result != 0) Error_ = errno;
  return result == 0;
}

TCopyResult CopyBytes(TAudioFile& in, TAudioFile& out, uint64_t count, size_t block) {
  std::vector<uint8_t> buffer(block);
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count, block));
    const int64_t got = in.Read(buffer.data(), want);
    if (got < 0) return TCopyResult::ReadError;
    if (got == 0) return TCopyResult::EndOfFile;
    if (!out.Write(buffer.data(), static_cast<size_t>(got))) return TCopyResult::WriteError;
    count -= static_cast<uint64_t>(got);
    if (static_cast<size_t>(got) < want) return TCopyResult::EndOfFile;
  }
  return TCopyResult::Done;
}

// ------------------------------------------------------------ TAudioOutput

TAudioOutput::~TAudioOutput() {
  if (!Temp_.empty()) {
    File_.Close();
    ::unlink(Temp_.c_str());
  }
}

bool TAudioOutput::Open(const fs::path& target) {
  Target_ = ResolvePath(target);
  // A name taken already is a file a killed run left: the next is tried.
  for (int attempt = 1;; ++attempt) {
    const fs::path temp = TemporaryNameFor(Target_);
    File_ = TAudioFile::CreateNew(temp);
    if (File_.IsOpen()) {
      Temp_ = temp;
      return true;
    }
    Error_ = File_.Error();
    if (Error_ != EEXIST || attempt == kTemporaryNameTries) return false;
  }
}

bool TAudioOutput::Commit(std::string& message) {
  if (Temp_.empty()) {
    message = "Unable to write " + Target_.string() + ": not open";
    return false;
  }
  if (const int fault = DurableFault(TDurableStep::Sync, Temp_);
      fault != 0 || !File_.Sync() || !File_.Close()) {
    Error_ = fault != 0 ? fault : File_.Error();
    message = "Unable to sync " + Temp_.string() + ": Error = " + std::to_string(Error_);
    return false;
  }
  const TFileResult renamed = RenameDurably(Temp_, Target_);
  std::error_code ec;
  if (!renamed && fs::exists(Temp_, ec)) {
    Error_ = renamed.Error;
    message = renamed.Message;
    return false;
  }
  Temp_.clear();
  if (!renamed) {
    // Only the folder sync failed: the new file is in place, but a power
    // cut may still undo the rename.
    Error_ = renamed.Error;
    message = renamed.Message;
    return false;
  }
  return true;
}

// ------------------------------------------------------------ byte order

uint16_t ReadLe16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t ReadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void AppendLe16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void AppendLe32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace sm
