// Replacing kept files: a failure at any step leaves the old file whole and
// is reported; moves across file systems are complete or reported.
#include "util/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/files.h"
#include "support/temp_dir.h"
#include "util/file_ops.h"

namespace sm {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fails the given step with EIO, every time it is reached.
TDurableFault FailAt(TDurableStep failing) {
  return [failing](TDurableStep step, const fs::path&) { return step == failing ? EIO : 0; };
}

TEST(DurableWrite, EachFailedStepIsReportedAndLeavesAWholeFile) {
  struct Case {
    const char* name;
    TDurableStep step;
    const char* message;
    const char* left;  // the content the file has afterwards
  } cases[] = {
      {"write", TDurableStep::Write, "Unable to write ", "old content"},
      {"sync", TDurableStep::Sync, "Unable to sync ", "old content"},
      {"rename", TDurableStep::Rename, "Unable to rename ", "old content"},
      // The rename has happened: the new file is in place, but the save is
      // still reported, as it may not survive a power cut.
      {"folder sync", TDurableStep::SyncFolder, "Unable to sync the folder of ", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteAll(dir / "SM6.XML", "old content");
    TDurableFaultScope fault(FailAt(c.step));
    const TFileResult result = WriteFileDurably(dir / "SM6.XML", "new");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.Error, EIO);
    EXPECT_EQ(result.Message.rfind(c.message, 0), 0u) << result.Message;
    EXPECT_EQ(ReadAll(dir / "SM6.XML"), c.left);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"SM6.XML"});
  }
}

TEST(DurableWrite, ReplacesTheFileKeepingItsPermissions) {
  TempDir dir;
  WriteAll(dir / "SM6.XML", "old content that is longer");
  fs::permissions(dir / "SM6.XML", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(WriteFileDurably(dir / "SM6.XML", "new"));
  EXPECT_EQ(ReadAll(dir / "SM6.XML"), "new");
  EXPECT_EQ(fs::status(dir / "SM6.XML").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"SM6.XML"});
  const TFileResult missing = WriteFileDurably(dir / "no/such/folder/x", "t");
  EXPECT_EQ(missing.Error, ENOENT);
}

// The first rename (the move itself) meets another file system; later steps
// fail as the case says.
TDurableFault AcrossFileSystems(std::optional<TDurableStep> failing) {
  auto renames = std::make_shared<int>(0);
  return [renames, failing](TDurableStep step, const fs::path&) {
    if (step == TDurableStep::Rename && ++*renames == 1) return EXDEV;
    return failing && step == *failing ? EIO : 0;
  };
}

TEST(RenameFileReplace, MoveAcrossFileSystemsIsWholeOrReported) {
  struct Case {
    const char* name;
    std::optional<TDurableStep> failing;
    bool moved;
    const char* target;
    bool sourceLeft;
  } cases[] = {
      {"clean move", std::nullopt, true, "job audio", false},
      {"copy not synced", TDurableStep::Sync, false, "older", true},
      {"copy not renamed", TDurableStep::Rename, false, "older", true},
      // Two copies are left: the caller must not take the move as done.
      {"source stays", TDurableStep::Remove, false, "job audio", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteAll(dir / "from/J1.WAV", "job audio");
    WriteAll(dir / "to/J1.WAV", "older");
    TDurableFaultScope fault(AcrossFileSystems(c.failing));
    EXPECT_EQ(RenameFileReplace(dir / "from/J1.WAV", dir / "to/J1.WAV"), c.moved);
    EXPECT_EQ(ReadAll(dir / "to/J1.WAV"), c.target);
    EXPECT_EQ(fs::exists(dir / "from/J1.WAV"), c.sourceLeft);
    EXPECT_EQ(FolderNames(dir / "to"), std::vector<std::string>{"J1.WAV"});
  }
}

TEST(RenameFileReplace, MovesToAnotherRealFileSystem) {
  TempDir dir;
  const fs::path shm = "/dev/shm";
  struct stat here {
  }, there{};
  if (::stat(dir.Path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path target = shm / ("solmerad-move-" + dir.Path().filename().string());
  std::string audio(300000, '\0');
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7);
  WriteAll(dir / "J2.WAV", audio);
  const bool moved = RenameFileReplace(dir / "J2.WAV", target);
  const std::string copied = ReadAll(target);
  std::error_code ec;
  fs::remove(target, ec);
  EXPECT_TRUE(moved);
  EXPECT_EQ(copied, audio);
  EXPECT_FALSE(fs::exists(dir / "J2.WAV"));
}

TEST(DurableCopy, LeavesTheSourceAndReportsAMissingOne) {
  TempDir dir;
  WriteAll(dir / "SM6.XML", "configuration");
  WriteAll(dir / "Solm.XML", "stale");
  ASSERT_TRUE(CopyFileDurably(dir / "SM6.XML", dir / "Solm.XML"));
  EXPECT_EQ(ReadAll(dir / "Solm.XML"), "configuration");
  EXPECT_EQ(ReadAll(dir / "SM6.XML"), "configuration");
  const TFileResult missing = CopyFileDurably(dir / "none.xml", dir / "Solm.XML");
  EXPECT_EQ(missing.Error, ENOENT);
  EXPECT_EQ(ReadAll(dir / "Solm.XML"), "configuration");
}

}  // namespace
}  // namespace sm
