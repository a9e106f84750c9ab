#pragma once
// A file descriptor closed on every way out of the scope that opened it.
#include <unistd.h>

namespace sm {

class TFd {
 public:
  explicit TFd(int fd) : Fd_(fd) {}
  ~TFd() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return Fd_; }
  bool Open() const { return Fd_ >= 0; }

 private:
  int Fd_;
};

}  // namespace sm
