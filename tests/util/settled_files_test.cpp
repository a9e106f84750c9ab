// The "writer has finished" test of the exchange folders: a file is taken
// only when its size and modification time stood still between two looks.
#include "util/settled_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::WriteAll;

void Append(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// Moves the modification time without changing size or content, as a writer
// that rewrites the same bytes does.
void Touch(const fs::path& file) {
  fs::last_write_time(file, fs::last_write_time(file) + 2s);
}

struct TWriterCase {
  const char* Name;
  // What the writer does during the pause of the first look, and then
  // between the first and the second look; empty: nothing.
  std::function<void(const fs::path&)> DuringPause;
  std::function<void(const fs::path&)> BetweenLooks;
  bool First;
  bool Second;
};

void PrintTo(const TWriterCase& c, std::ostream* os) {
  *os << c.Name;
}

class SettledFilesTable : public ::testing::TestWithParam<TWriterCase> {};

TEST_P(SettledFilesTable, TakesAFileOnlyOnceItsWriterStopped) {
  const TWriterCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir / "staff.csv";
  WriteAll(file, "1234,,Doe,,ORG,1\n");
  TSettledFiles settled;
  std::vector<std::chrono::milliseconds> pauses;
  settled.Pause = [&](std::chrono::milliseconds pause) {
    pauses.push_back(pause);
    if (c.DuringPause) c.DuringPause(file);
  };
  EXPECT_EQ(settled.Settled(file), c.First) << c.Name;
  if (c.BetweenLooks) c.BetweenLooks(file);
  EXPECT_EQ(settled.Settled(file), c.Second) << c.Name;
  // Only the first look at a file waits.
  ASSERT_EQ(pauses.size(), 1u) << c.Name;
  EXPECT_EQ(pauses[0], 1000ms);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, SettledFilesTable,
    ::testing::Values(TWriterCase{"WrittenBeforeTheFirstLook", nullptr, nullptr, true, true},
                      TWriterCase{"GrowsDuringTheFirstLook",
                                  [](const fs::path& f) { Append(f, "5678,,Roe,,ORG,1\n"); },
                                  nullptr, false, true},
                      TWriterCase{"RewrittenInPlaceDuringTheFirstLook",
                                  [](const fs::path& f) { Touch(f); }, nullptr, false, true},
                      TWriterCase{"GrowsAgainAfterASettledLook", nullptr,
                                  [](const fs::path& f) { Append(f, "9,,X,,ORG,1\n"); }, true,
                                  false},
                      TWriterCase{"StillGrowingAtBothLooks",
                                  [](const fs::path& f) { Append(f, "5,,Y,,ORG,1\n"); },
                                  [](const fs::path& f) { Append(f, "6,,Z,,ORG,1\n"); }, false,
                                  false},
                      TWriterCase{"TruncatedAndRewrittenToTheSameSize", nullptr,
                                  [](const fs::path& f) {
                                    WriteAll(f, "4321,,Eod,,ORG,1\n");
                                    Touch(f);
                                  },
                                  true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SettledFiles, MissingFilesAndFoldersAreNeverSettledAndAreForgotten) {
  TempDir dir;
  TSettledFiles settled;
  settled.Pause = [](std::chrono::milliseconds) {};
  EXPECT_FALSE(settled.Settled(dir / "absent.csv"));
  fs::create_directories(dir / "folder.csv");
  EXPECT_FALSE(settled.Settled(dir / "folder.csv"));
  EXPECT_EQ(settled.Known(), 0u);

  WriteAll(dir / "a.csv", "a");
  WriteAll(dir / "b.csv", "b");
  EXPECT_TRUE(settled.Settled(dir / "a.csv"));
  EXPECT_TRUE(settled.Settled(dir / "b.csv"));
  EXPECT_EQ(settled.Known(), 2u);
  fs::remove(dir / "a.csv");
  settled.ForgetGone();
  EXPECT_EQ(settled.Known(), 1u);
  settled.Forget(dir / "b.csv");
  EXPECT_EQ(settled.Known(), 0u);

  // A file that comes back under a known name is looked at anew, pause and
  // all: what was known of the old one says nothing about the new writer.
  int pauses = 0;
  settled.Pause = [&](std::chrono::milliseconds) { ++pauses; };
  WriteAll(dir / "a.csv", "again");
  EXPECT_TRUE(settled.Settled(dir / "a.csv"));
  EXPECT_EQ(pauses, 1);
}

TEST(SettledFiles, FileRemovedDuringTheFirstLookIsNotSettled) {
  TempDir dir;
  TSettledFiles settled;
  settled.Pause = [&](std::chrono::milliseconds) { fs::remove(dir / "gone.csv"); };
  WriteAll(dir / "gone.csv", "x");
  EXPECT_FALSE(settled.Settled(dir / "gone.csv"));
  EXPECT_EQ(settled.Known(), 0u);
}

// The import folders' mode: no pause, and the first look never settles a
// file, however still it stands; a later look settles it only when nothing
// changed since the look before.
TEST(SettledFiles, WithoutAPauseAFileSettlesOnlyAtALaterUnchangedLook) {
  TempDir dir;
  const fs::path file = dir / "dictation.wav";
  WriteAll(file, "RIFF");
  TSettledFiles settled(TSettledFiles::TFirstLook::NotSettled);
  int pauses = 0;
  settled.Pause = [&](std::chrono::milliseconds) { ++pauses; };
  struct TStep {
    const char* Writer;
    std::function<void(const fs::path&)> Change;
    bool Settled;
  };
  const std::vector<TStep> steps = {
      {"first look", nullptr, false},
      {"appended since", [](const fs::path& f) { Append(f, "more"); }, false},
      {"touched since", [](const fs::path& f) { Touch(f); }, false},
      {"unchanged since", nullptr, true},
      {"still unchanged", nullptr, true},
      {"appended again", [](const fs::path& f) { Append(f, "x"); }, false},
  };
  for (const TStep& step : steps) {
    if (step.Change) step.Change(file);
    EXPECT_EQ(settled.Settled(file), step.Settled) << step.Writer;
  }
  EXPECT_EQ(pauses, 0);
  // Gone and back: a first look again.
  fs::remove(file);
  EXPECT_FALSE(settled.Settled(file));
  WriteAll(file, "RIFF");
  EXPECT_FALSE(settled.Settled(file));
  EXPECT_TRUE(settled.Settled(file));
}

TEST(SettledFiles, TheRealPauseIsSpentWhenNoneIsGiven) {
  TempDir dir;
  WriteAll(dir / "a.csv", "a");
  TSettledFiles settled;
  settled.FirstLookPause = 30ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(settled.Settled(dir / "a.csv"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

// Looks close together (a folder scanned again at once after it gave a
// job): a file that stood still between them is not taken until it has
// stood still for MinStable, counted from the last change seen.
TEST(SettledFiles, LooksCloseTogetherWaitForTheFileToStandStillLongEnough) {
  TempDir dir;
  const fs::path file = dir / "dictation.wav";
  WriteAll(file, "RIFF");
  TSettledFiles settled(TSettledFiles::TFirstLook::NotSettled);
  settled.MinStable = std::chrono::seconds(10);
  std::chrono::steady_clock::time_point now{};
  settled.Now = [&] { return now; };
  struct TStep {
    int After;  // seconds since the look before
    bool Append;
    bool Settled;
  };
  const std::vector<TStep> steps = {
      {0, false, false},  // first look
      {1, false, false},  // still for 1 s
      {1, true, false},   // a piece written in between
      {1, false, false},  // still for 1 s since the piece
      {8, false, false},  // 9 s
      {1, false, true},   // 10 s
      {1, false, true},
  };
  for (size_t n = 0; n < steps.size(); ++n) {
    now += std::chrono::seconds(steps[n].After);
    if (steps[n].Append) Append(file, "piece");
    EXPECT_EQ(settled.Settled(file), steps[n].Settled) << "look " << n;
  }
}

}  // namespace
}  // namespace sm
