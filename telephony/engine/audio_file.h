#pragma once
// Raw mu-law files played to and recorded from a call. Both count their
// bytes from the start offset the SIP thread gave.
#include <cstdint>
#include <string>
#include <vector>

namespace sm {

class TPlayFile {
 public:
  ~TPlayFile();
  // offset -1 or past the end plays nothing. False when the file cannot be opened.
  bool Open(const std::string& path, int64_t offset);
  // Fills up to n bytes; fewer at the end of the file.
  size_t Read(uint8_t* out, size_t n);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int64_t Played() const { return played_; }

 private:
  int fd_ = -1;
  int64_t pos_ = 0;
  int64_t played_ = 0;
  std::vector<uint8_t> buf_;
  size_t bufPos_ = 0;
  bool eof_ = false;
};

class TRecordFile {
 public:
  ~TRecordFile();
  // Writes from offset on, overwriting what lies there and extending the
  // file as needed; offset -1, or one past the end, continues at the end (a
  // hole would be read back as loud noise). False when it cannot be opened.
  bool Open(const std::string& path, int64_t offset);
  bool Write(const uint8_t* data, size_t n);
  // Writes out what is buffered; false on a write error.
  bool Flush();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int64_t Recorded() const { return recorded_; }
  bool Failed() const { return failed_; }

 private:
  int fd_ = -1;
  int64_t pos_ = 0;  // file position of buf_[0]
  int64_t recorded_ = 0;
  std::vector<uint8_t> buf_;
  bool failed_ = false;
};

}  // namespace sm
