// Replacing kept files: a failure at any step leaves the old file whole and
// is reported; moves across file systems are complete or reported.
#include "util/durable_file.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "audio/audio_file.h"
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

// Both ways a kept file is written: whole from memory, and audio streamed
// through TAudioOutput. Each returns the failure, empty on success.
struct Writer {
  const char* Name;
  std::function<std::string(const fs::path&, const std::string&)> Write;
};
const Writer kWriters[] = {
    {"text",
     [](const fs::path& target, const std::string& bytes) -> std::string {
       const TFileResult written = WriteFileDurably(target, bytes);
       return written ? "" : written.Message + " ";
     }},
    {"audio",
     [](const fs::path& target, const std::string& bytes) -> std::string {
       TAudioOutput out;
       if (!out.Open(target)) return "open failed: " + std::to_string(out.Error());
       if (!out.File().Write(bytes)) return "write failed";
       std::string message;
       return out.Commit(message) ? "" : message + " ";
     }},
};

TEST(DurableWrite, TheTemporaryNameFitsWhateverTheTargetsLength) {
  const std::string pid = std::to_string(::getpid());
  // Two bytes a character: one of the two names puts the cut inside a
  // character unless the cut steps back.
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";
  const std::string cases[] = {
      accented + ".wav",
      "n" + accented.substr(2) + ".wav",
      "J1000.wav",
      std::string(NAME_MAX - 4, 'n') + ".wav",
  };
  for (const std::string& name : cases) {
    SCOPED_TRACE(name.size());
    const fs::path temp = TemporaryNameFor(fs::path("/some/folder") / name);
    const std::string tempName = temp.filename().native();
    EXPECT_EQ(temp.parent_path(), "/some/folder");
    EXPECT_LE(tempName.size(), size_t{NAME_MAX});
    EXPECT_TRUE(tempName.ends_with(".tempfile"));
    EXPECT_EQ(TemporaryFileWriter(temp), ::getpid());
    const std::string start = tempName.substr(0, tempName.find("." + pid + "-"));
    EXPECT_EQ(name.rfind(start, 0), 0u);
    if (!start.empty()) EXPECT_NE(static_cast<unsigned char>(start.back()), 0xC3);
  }
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.Name);
    TempDir dir;
    for (const std::string& name : cases) {
      EXPECT_EQ(writer.Write(dir / name, "audio of " + name), "");
      EXPECT_EQ(ReadAll(dir / name), "audio of " + name);
    }
    EXPECT_EQ(FolderNames(dir.Path()).size(), std::size(cases));
  }
}

// A killed run of the same process id (a restart in a container) left
// temporary files under the names the next writes would take.
TEST(DurableWrite, AStaleTemporaryUnderTheNextNameIsPassedOver) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.Name);
    TempDir dir;
    const fs::path target = dir / "J1000.wav";
    // The next name, as the seam sees it; the counter behind it is
    // process-wide, so the following ones are known too.
    fs::path seen;
    {
      TDurableFaultScope look([&](TDurableStep step, const fs::path& file) {
        if (step == TDurableStep::Sync && file.native().ends_with(".tempfile")) seen = file;
        return 0;
      });
      ASSERT_EQ(writer.Write(target, "first"), "");
    }
    ASSERT_TRUE(TemporaryFileWriter(seen));
    const std::string name = seen.filename().native();
    const size_t dash = name.rfind('-');
    const int used = std::stoi(name.substr(dash + 1));
    std::vector<std::string> stale;
    for (int n = used + 1; n <= used + 5; ++n) {
      stale.push_back(name.substr(0, dash + 1) + std::to_string(n) + ".tempfile");
      WriteAll(dir / stale.back(), "left by a killed run");
    }
    EXPECT_EQ(writer.Write(target, "second"), "");
    EXPECT_EQ(ReadAll(target), "second");
    for (const std::string& left : stale) EXPECT_EQ(ReadAll(dir / left), "left by a killed run");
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
