#pragma once
// An open file of the audio readers and writers. Files reach the server from
// disk, other recorders and remote stations, so every size field read from
// one is checked against the bytes the file really holds before it is used
// to seek, read or allocate: on Linux a seek past the end succeeds and a
// read there returns nothing, which would hide a size field that lies.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sm {

namespace fs = std::filesystem;

class TAudioFile {
 public:
  TAudioFile() = default;
  ~TAudioFile();
  TAudioFile(TAudioFile&& other) noexcept;
  TAudioFile& operator=(TAudioFile&& other) noexcept;
  TAudioFile(const TAudioFile&) = delete;
  TAudioFile& operator=(const TAudioFile&) = delete;

  // An existing file, its name found without regard to case. On failure the
  // object is closed and Error() holds the system error number.
  static TAudioFile OpenRead(const fs::path& path);
  static TAudioFile OpenReadWrite(const fs::path& path);
  // A new file that must not exist yet.
  static TAudioFile CreateNew(const fs::path& path);

  bool IsOpen() const { return Fd_ >= 0; }
  int Error() const { return Error_; }

  // Reads until count bytes have arrived or the file ends: the number read
  // (fewer than count only at the end of the file), or -1 on an error.
  int64_t Read(void* buffer, size_t count);
  bool Write(const void* data, size_t count);
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }

  int64_t Position();
  int64_t Size();
  // Bytes from the position to the end of the file, 0 when unknown.
  uint64_t Remaining();
  bool SeekTo(int64_t offset);
  // Moves forward; fails (EINVAL) rather than pass the end of the file.
  bool Skip(uint64_t count);
  bool Sync();
  // True when the file closed without a reported write error.
  bool Close();

 private:
  explicit TAudioFile(int fd) : Fd_(fd) {}
  static TAudioFile OpenWith(const fs::path& path, int flags);
  int Fd_ = -1;
  int Error_ = 0;
};

// How a block copy between two files ended.
enum class TCopyResult { Done, ReadError, EndOfFile, WriteError };

// Copies count bytes from the position of `in` to `out` in blocks of at most
// `block` bytes. A file that ends early (it shrank, or its size was never
// true, as with files of /proc and /sys) ends the copy with EndOfFile:
// the loop never waits for bytes that cannot come.
TCopyResult CopyBytes(TAudioFile& in, TAudioFile& out, uint64_t count, size_t block);

// A file the installation keeps, written whole or not at all: the bytes go
// to a temporary name beside the target, are synced, and the temporary file
// is renamed over the target and the folder synced. A crash or power cut
// leaves the old file or the whole new one. Dropped without Commit, the
// temporary file is removed and the target left as it was.
class TAudioOutput {
 public:
  TAudioOutput() = default;
  ~TAudioOutput();
  TAudioOutput(const TAudioOutput&) = delete;
  TAudioOutput& operator=(const TAudioOutput&) = delete;

  // False with Error() set when the temporary file cannot be created.
  bool Open(const fs::path& target);
  TAudioFile& File() { return File_; }
  int Error() const { return Error_; }
  // Sync, close, rename over the target, sync the folder. The message names
  // the failing step and file.
  bool Commit(std::string& message);

 private:
  fs::path Target_;
  fs::path Temp_;
  TAudioFile File_;
  int Error_ = 0;
};

// Little-endian fields of RIFF files.
uint16_t ReadLe16(const uint8_t* bytes);
uint32_t ReadLe32(const uint8_t* bytes);
void AppendLe16(std::string& out, uint16_t value);
void AppendLe32(std::string& out, uint32_t value);

}  // namespace sm
