// The engine log's writer thread: lines keep their order and the time they
// were written at, and a writer stuck on its file costs lines (counted and
// reported), never a wait of whoever logs.
#include "telephony/engine/engine_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "tests/support/sip_engine_support.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

TEST(EngineLog, LinesArriveInOrderStampedWhenWritten) {
  auto dir = TempDir("engine_log_order");
  const fs::path path = dir / "GTSIP.log";
  {
    TEngineLog log;
    log.Configure(LOG_DETAIL, path.string());
    for (int i = 0; i < 3000; ++i)
      log.Write(i % 2 ? LOG_CALLS : LOG_DEBUG, "line " + std::to_string(i));
    log.Flush();
    auto lines = Lines(ReadBytes(path));
    ASSERT_EQ(lines.size(), 1500u);  // level 4 is above the configured 3
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string tail = ":line " + std::to_string(2 * i + 1);
      ASSERT_GE(lines[i].size(), tail.size());
      EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail);
      EXPECT_EQ(lines[i].find('/'), 2u) << lines[i];  // the stamp's date
    }
    EXPECT_EQ(log.Dropped(), 0u);
  }
  TEngineLog off;
  off.Configure(0, (dir / "off.log").string());
  off.Write(LOG_ERRORS, "nothing");
  off.Flush();
  EXPECT_FALSE(fs::exists(dir / "off.log"));
  fs::remove_all(dir);
}

// The log file is a pipe nobody reads yet: the writer blocks opening it,
// as on a disk that does not answer. Writing goes on at once; what the
// full queue could not take is counted and reported once the writer is
// through.
TEST(EngineLog, FullQueueDropsLinesAndReportsHowMany) {
  auto dir = TempDir("engine_log_full");
  const fs::path path = dir / "GTSIP.log";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  constexpr size_t kLimit = 8;
  constexpr int kLines = 200;
  TEngineLog log(kLimit);
  log.Configure(LOG_DEBUG, path.string());
  for (int i = 0; i < kLines; ++i) log.Write(LOG_ERRORS, "line " + std::to_string(i));
  // Kept: what the writer took before it blocked and what the queue holds.
  const uint64_t dropped = log.Dropped();
  EXPECT_GE(dropped, kLines - 2 * kLimit);

  // Every line is either in the file, in its order, or counted in a report
  // that follows it; the last line reports the last drops.
  uint64_t kept = 0, reported = 0;
  int last = -1;
  std::string text;
  for (int round = 0; round < 20 && kept + reported < kLines; ++round) {
    int fd = ::open(path.c_str(), O_RDONLY);  // the writer's open goes through
    ASSERT_GE(fd, 0);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fd);
    text += got;
    for (const std::string& l : Lines(got)) {
      const size_t stampEnd = l.find("M:");  // "... 12:44:44 AM:"
      ASSERT_NE(stampEnd, std::string::npos) << l;
      const std::string msg = l.substr(stampEnd + 2);
      if (msg.rfind("line ", 0) == 0) {
        const int n = std::stoi(msg.substr(5));
        EXPECT_GT(n, last) << "out of order: " << l;
        last = n;
        ++kept;
      } else {
        ASSERT_NE(msg.find(" engine log lines dropped"), std::string::npos) << l;
        reported += std::stoull(msg);
      }
    }
  }
  log.Flush();
  auto lines = Lines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(" engine log lines dropped"), std::string::npos) << lines.back();
  EXPECT_EQ(reported, dropped);
  EXPECT_EQ(kept + dropped, static_cast<uint64_t>(kLines));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sm::test
