#pragma once
// systemd's side of a service's notifications: a datagram socket of the
// test's own at the path the service is given as NOTIFY_SOCKET, every
// message kept with the time it came.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sm::test {

class NotifySocket {
 public:
  // onMessage runs on the reader thread at each message, before it is kept.
  explicit NotifySocket(const std::filesystem::path& path,
                        std::function<void(const std::string&)> onMessage = {})
      : Path_(path), OnMessage_(std::move(onMessage)) {
    Fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(Fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    timeval step{0, 100 * 1000};
    ::setsockopt(Fd_, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
    Reader_ = std::thread([this] {
      char buffer[4096];
      while (!Stop_) {
        const ssize_t n = ::recv(Fd_, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        const std::string message(buffer, static_cast<size_t>(n));
        if (OnMessage_) OnMessage_(message);
        std::lock_guard guard(Lock_);
        Messages_.push_back({std::chrono::steady_clock::now(), message});
      }
    });
  }
  ~NotifySocket() {
    Stop_ = true;
    Reader_.join();
    ::close(Fd_);
  }
  struct TMessage {
    std::chrono::steady_clock::time_point At;
    std::string Text;
  };
  std::vector<TMessage> Messages() {
    std::lock_guard guard(Lock_);
    return Messages_;
  }
  size_t CountSince(const std::string& text, std::chrono::steady_clock::time_point since) {
    size_t n = 0;
    for (const TMessage& m : Messages())
      if (m.At >= since && m.Text.find(text) != std::string::npos) ++n;
    return n;
  }
  // Sends a message of the test's own into the socket. Datagrams keep their
  // order: whatever the service sent before this is kept before it, however
  // late the reader thread takes it up.
  void SendMark(const std::string& mark) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", Path_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::sendto(fd, mark.data(), mark.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(mark.size()));
    ::close(fd);
  }
  // Messages holding text that were kept after the first holding mark
  // (none before the mark has been kept).
  size_t CountAfterMark(const std::string& text, const std::string& mark) {
    size_t n = 0;
    bool after = false;
    for (const TMessage& m : Messages()) {
      if (after && m.Text.find(text) != std::string::npos) ++n;
      after = after || m.Text.find(mark) != std::string::npos;
    }
    return n;
  }

 private:
  std::filesystem::path Path_;
  std::function<void(const std::string&)> OnMessage_;
  int Fd_ = -1;
  std::atomic<bool> Stop_{false};
  std::mutex Lock_;
  std::vector<TMessage> Messages_;
  std::thread Reader_;
};

}  // namespace sm::test
