// Plays read ahead and recordings written behind by the file thread.
#include "telephony/engine/audio_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "tests/support/sip_engine_support.h"

namespace sm::test {
namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Polls until done() holds or ten seconds pass.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// The side that sends and records (the media thread) only takes bytes from
// and gives bytes to memory: past the first second a play has only what
// the file thread read ahead, and a recording reaches its file through the
// file thread while it runs, the rest when it is finished.
TEST(SipEngineAudioFile, FileThreadReadsAheadAndWritesBehind) {
  auto dir = TempDir("filethread");
  const std::string audio = RandomBytes(5 * 8000, 3);
  WriteBytes(dir / "play.raw", audio);
  auto takeAll = [](TPlayStream& ps) {
    std::string got;
    uint8_t frame[160];
    for (int i = 0; i < 2000 && !ps.Finished(); ++i) {
      size_t n = ps.Take(frame, sizeof frame);
      got.append(reinterpret_cast<char*>(frame), n);
      if (n < sizeof frame) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
  };
  {
    TPlayStream alone;
    ASSERT_TRUE(alone.Open((dir / "play.raw").string(), 0));
    uint8_t frame[160];
    size_t taken = 0;
    for (int i = 0; i < 100; ++i) taken += alone.Take(frame, sizeof frame);
    EXPECT_EQ(taken, TPlayStream::kReadChunk);
    EXPECT_FALSE(alone.Finished());
  }
  TFileThread files;
  auto play = std::make_shared<TPlayStream>();
  ASSERT_TRUE(play->Open((dir / "play.raw").string(), 800));
  files.Add(play);
  EXPECT_TRUE(takeAll(*play) == audio.substr(800));
  play->Release();

  const auto path = dir / "rec.raw";
  auto record = std::make_shared<TRecordStream>();
  ASSERT_TRUE(record->Open(path.string(), 0));
  files.Add(record);
  record->Append(reinterpret_cast<const uint8_t*>(audio.data()), 4000);
  EXPECT_TRUE(Eventually([&] { return ReadBytes(path).size() == 4000; }));
  record->Append(reinterpret_cast<const uint8_t*>(audio.data()) + 4000, 100);
  EXPECT_TRUE(record->Finish());
  EXPECT_TRUE(ReadBytes(path) == audio.substr(0, 4100));
  std::filesystem::remove_all(dir);
}

// A disk that takes nothing for minutes fails the recording: the bytes
// waiting for it are bounded, and the failure is reported at the end.
TEST(SipEngineAudioFile, RecordingThatCannotReachTheDiskFails) {
  auto dir = TempDir("stalled");
  TRecordStream rs;
  ASSERT_TRUE(rs.Open((dir / "r.raw").string(), 0));
  const std::vector<uint8_t> second(8000, 0x55);
  for (size_t i = 0; i * second.size() <= TRecordStream::kMaxPending; ++i)
    rs.Append(second.data(), second.size());
  EXPECT_TRUE(rs.Failed());
  EXPECT_FALSE(rs.Finish());
  std::filesystem::remove_all(dir);
}

// While a recording runs its audio reaches the file within a write chunk's
// time, whole chunk or not: a crash of the process loses less than a
// second of a dictation.
TEST(SipEngineAudioFile, RecordingReachesItsFileWhileItRuns) {
  auto dir = TempDir("writebehind");
  const auto path = dir / "rec.raw";
  TFileThread files;
  auto record = std::make_shared<TRecordStream>();
  ASSERT_TRUE(record->Open(path.string(), 0));
  files.Add(record);
  const std::string audio = RandomBytes(TRecordStream::kWriteChunk / 2, 5);
  record->Append(reinterpret_cast<const uint8_t*>(audio.data()), audio.size());
  EXPECT_TRUE(Eventually([&] { return ReadBytes(path).size() == audio.size(); }))
      << "less than a chunk waits for the end of the recording";
  EXPECT_FALSE(record->Finished());
  EXPECT_TRUE(record->Finish());
  std::filesystem::remove_all(dir);
}

// A write that fails (a full disk) ends the recording where it failed:
// the file keeps what came before, is synced and reported at once through
// the stream's failure report, and nothing recorded later is written, even
// when the disk takes writes again (that would join audio across a gap).
TEST(SipEngineAudioFile, FailedWriteStopsTheRecordingWhereItFailed) {
  auto dir = TempDir("writefault");
  const auto path = dir / "rec.raw";
  const std::string audio = RandomBytes(4 * TRecordStream::kWriteChunk, 9);
  const auto* bytes = reinterpret_cast<const uint8_t*>(audio.data());
  std::atomic<int> writes{0};
  TRecordWriteFaultScope fault(
      [&](const std::string& file) { return file == path.string() && ++writes == 2 ? ENOSPC : 0; });
  std::promise<std::pair<int64_t, int>> reported;
  std::atomic<int> reports{0};
  TFileThread files;
  auto record = std::make_shared<TRecordStream>();
  ASSERT_TRUE(record->Open(path.string(), 0));
  record->SetFailureReport([&](TRecordStream& r) {
    if (reports++ == 0) reported.set_value({r.Written(), r.Error()});
  });
  files.Add(record);
  const size_t chunk = TRecordStream::kWriteChunk;
  record->Append(bytes, chunk);
  ASSERT_TRUE(Eventually([&] { return ReadBytes(path).size() == chunk; }));
  record->Append(bytes + chunk, chunk);  // this write fails
  auto future = reported.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::pair<int64_t, int>{static_cast<int64_t>(chunk), ENOSPC}));
  EXPECT_TRUE(record->Finished()) << "finished before it was reported";
  EXPECT_FALSE(record->ClaimReport()) << "reported once";

  record->Append(bytes + 2 * chunk, 2 * chunk);  // the disk would take these
  EXPECT_FALSE(record->Finish());
  EXPECT_TRUE(ReadBytes(path) == audio.substr(0, chunk));
  EXPECT_EQ(writes.load(), 2);
  EXPECT_EQ(reports.load(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sm::test
