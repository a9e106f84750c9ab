// Case-insensitive names, whole-file text, trimming and file groups.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "support/files.h"
#include "support/local_time.h"
#include "support/temp_dir.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/durable_file.h"
#include "util/file_ops.h"
#include "util/striped_locks.h"
#include "util/text_file.h"

namespace sm {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// A file time for a local date and time.
std::filesystem::file_time_type FileTimeAt(int year, int month, int day, int hour, int minute,
                                           int second) {
  return std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(
      test::LocalTime(year, month, day, hour, minute, second)));
}

TEST(CasePath, FindsEntriesDroppedInAnyCase) {
  TempDir dir;
  WriteAll(dir / "Prompts/Welcome.MLW", "x");
  EXPECT_EQ(ResolvePath(dir / "PROMPTS/welcome.mlw"), dir / "Prompts/Welcome.MLW");
  EXPECT_TRUE(FileExists(dir / "prompts/WELCOME.mlw"));
  // An exact match wins over a case variant beside it.
  WriteAll(dir / "Prompts/welcome.mlw", "y");
  EXPECT_EQ(ResolvePath(dir / "Prompts/welcome.mlw"), dir / "Prompts/welcome.mlw");
  // A missing name keeps its spelling below the folders that do exist.
  EXPECT_EQ(ResolvePath(dir / "PROMPTS/New/File.txt"), dir / "Prompts/New/File.txt");
}

TEST(CasePath, WildcardsIgnoreCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"J1000.WAV", "J*.wav", true},
      {"j1000.wav", "J*.WAV", true},
      {"J1000.WAV", "K*.wav", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"anything", "*.*", true},
      {"x.txt.bak", "*.txt", false},
      {"F12.FLG", "F*.FLG", true},
      {"", "*", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(TextFile, ReadsLinesOfEveryEndingAndStopsAtTheLimit) {
  TempDir dir;
  WriteAll(dir / "a.txt", "one\r\ntwo\nthree\rfour");
  EXPECT_EQ(ReadTextFile(dir / "A.TXT"), "onetwothreefour");
  EXPECT_EQ(ReadTextFileWithBreaks(dir / "a.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n");
  EXPECT_EQ(ReadFirstLine(dir / "a.txt"), "one");
  EXPECT_EQ(ReadTextFile(dir / "missing.txt"), "");
  std::string many;
  for (int i = 0; i < 100005; ++i) many += "x\n";
  WriteAll(dir / "many.txt", many);
  EXPECT_EQ(ReadTextFile(dir / "many.txt").size(), kMaxTextFileLines);
}

TEST(TextFile, ReadsOnlyTheHeadOfAHugeFile) {
  TempDir dir;
  // A sparse file: gigabytes long, but no disk space taken.
  const auto huge = dir / "huge.txt";
  WriteAll(huge, "first line\r\nsecond\r\n");
  std::filesystem::resize_file(huge, 4ull * 1024 * 1024 * 1024);
  const std::string text = ReadTextFile(huge);
  EXPECT_EQ(text.substr(0, 16), "first linesecond");
  EXPECT_LE(text.size(), kMaxTextFileBytes);
  EXPECT_EQ(ReadFirstLine(huge), "first line");

  // The size cap comes before the line cap: a line cut by it ends the text.
  WriteAll(dir / "a.txt", "one\ntwo\nthree\n");
  EXPECT_EQ(ReadTextLines(dir / "a.txt", 6), (std::vector<std::string>{"one", "tw"}));
  WriteAll(dir / "long.txt", std::string(kMaxFirstLineBytes + 10, 'x'));
  EXPECT_EQ(ReadFirstLine(dir / "long.txt").size(), kMaxFirstLineBytes);
}

TEST(TextFile, WriteReplacesWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  WriteAll(dir / "SM6.XML", "old text that is longer");
  WriteTextFile(dir / "sm6.xml", "new");
  EXPECT_EQ(ReadAll(dir / "SM6.XML"), "new");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"SM6.XML"});
  try {
    WriteTextFile(dir / "no/such/folder/x.txt", "t");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Unable to write " + (dir / "no/such/folder/x.txt").string(), 0),
              0u)
        << e.what();
  }
}

TEST(TextFile, WriteFailureAtEachStepThrowsAndKeepsTheOldText) {
  for (const auto failing : {TDurableStep::Write, TDurableStep::Sync, TDurableStep::Rename}) {
    TempDir dir;
    WriteAll(dir / "SM6.INI", "[Main]\r\n");
    TDurableFaultScope fault(
        [failing](TDurableStep step, const fs::path&) { return step == failing ? ENOSPC : 0; });
    EXPECT_THROW(WriteTextFile(dir / "SM6.INI", "[Main]\r\nCHANNELS=8\r\n"), std::runtime_error);
    EXPECT_EQ(ReadAll(dir / "SM6.INI"), "[Main]\r\n");
  }
}

TEST(TextFile, TrimKeepsTheLastHalf) {
  TempDir dir;
  std::string big(3000000, 'a');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  WriteAll(dir / "big.log", big);
  TrimFileTail(dir / "big.log", 2000000);
  EXPECT_EQ(ReadAll(dir / "big.log"), big.substr(2000000));
  TrimFileTail(dir / "big.log", 2000000);  // under the limit: untouched
  EXPECT_EQ(GetFileSizeOf(dir / "big.log"), 1000000u);
  EXPECT_EQ(GetFileSizeOf(dir / "missing"), 0u);
}

TEST(FileOps, EraseSingleAndWildcard) {
  TempDir dir;
  EXPECT_TRUE(EraseFiles(dir / "absent.txt"));
  EXPECT_FALSE(EraseFiles(dir / "*.FLG"));
  WriteAll(dir / "F1.flg", "");
  WriteAll(dir / "f2.FLG", "");
  WriteAll(dir / "J1.wav", "");
  EXPECT_TRUE(EraseFiles(dir / "F*.FLG"));
  EXPECT_FALSE(std::filesystem::exists(dir / "F1.flg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "f2.FLG"));
  EXPECT_TRUE(std::filesystem::exists(dir / "J1.wav"));
}

TEST(FileOps, EraseFilesExClearsReadOnlyAndReportsFailures) {
  TempDir dir;
  WriteAll(dir / "a.tmp", "");
  std::filesystem::permissions(dir / "a.tmp", std::filesystem::perms::owner_read);
  EXPECT_TRUE(IsReadOnly(dir / "a.tmp"));
  EraseFilesEx(dir.Path(), "*.tmp");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.tmp"));
  if (::geteuid() != 0) {  // root may delete anything
    WriteAll(dir / "locked/b.tmp", "");
    std::filesystem::permissions(
        dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(EraseFilesEx(dir / "locked", "*.tmp"), std::runtime_error);
  }
}

TEST(StripedLocks, ManyNamesShareAFixedSet) {
  TStripedLocks<8> locks;
  std::set<std::mutex*> seen;
  for (int i = 0; i < 10000; ++i)
    seen.insert(&locks.For("Authors/0_" + std::to_string(i) + ".log"));
  EXPECT_LE(seen.size(), 8u);
  EXPECT_EQ(&locks.For("Authors/0_1234.log"), &locks.For(std::string("Authors/0_1234.log")));
}

TEST(FileOps, ListFilesByNameAndByTime) {
  TempDir dir;
  WriteAll(dir / "b.txt", "");
  WriteAll(dir / "A.TXT", "");
  WriteAll(dir / "c.dat", "");
  const auto names = ListFiles(dir.Path(), "*.txt", "NAME");
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "b.txt"}));
  const auto byTime = ListFiles(dir.Path(), "*.txt", "TIME");
  ASSERT_EQ(byTime.size(), 2u);
  EXPECT_EQ(byTime[0].size(), std::string("yyyymmddhhmmss;A.TXT").size());
  EXPECT_EQ(byTime[0][14], ';');
  // The stamp is year, month, day: a date whose day and month differ pins
  // the order.
  std::filesystem::last_write_time(dir / "b.txt", FileTimeAt(2026, 3, 7, 10, 11, 12));
  std::filesystem::last_write_time(dir / "A.TXT", FileTimeAt(2026, 7, 3, 10, 11, 12));
  EXPECT_EQ(ListFiles(dir.Path(), "*.txt", "TIME"),
            (std::vector<std::string>{"20260307101112;b.txt", "20260703101112;A.TXT"}));
}

TEST(FileOps, RenameFilesMovesEveryExtension) {
  TempDir dir;
  WriteAll(dir / "J100.wav", "w");
  WriteAll(dir / "J100.txt", "t");
  RenameFiles(dir.Path(), "J100", "J200");
  EXPECT_EQ(ReadAll(dir / "J200.WAV"), "w");
  EXPECT_EQ(ReadAll(dir / "J200.TXT"), "t");
  try {
    RenameFiles(dir.Path(), "J100", "J300");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RenameFiles: No files that have name of J100");
  }
}

TEST(FileOps, DirectoriesAndNamePieces) {
  TempDir dir;
  EXPECT_TRUE(EnsureDirectory(dir / "a/b/c"));
  EXPECT_TRUE(EnsureDirectory(""));
  EXPECT_TRUE(ForceDir(dir / "A/B/C"));  // exists in another case
  EXPECT_FALSE(ForceDir(dir / "x/y"));   // one level only
  WriteAll(dir / "file", "");
  try {
    CreateDirectoryChecked(dir / "file/sub");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create directory: " + (dir / "file/sub").string());
  }
  EXPECT_EQ(ExtractFileName("/a/b/J1.wav"), "J1.wav");
  EXPECT_EQ(ExtractFileDir("/a/b/J1.wav"), "/a/b");
  EXPECT_EQ(NameWithoutExtension("/a/J1.wav"), "J1");
  EXPECT_EQ(ExtensionOf("J1.wave.x"), "WAV");
  EXPECT_EQ(DefaultExtension("j1", "wav"), "J1.WAV");
  EXPECT_EQ(DefaultExtension("j1.txt", "wav"), "J1.TXT");
  EXPECT_EQ(IncludeTrailingSlash("/a"), "/a/");
  EXPECT_EQ(ExcludeTrailingSlash("/a//"), "/a");
}

TEST(FileOps, RenameReplacesTarget) {
  TempDir dir;
  WriteAll(dir / "from", "new");
  WriteAll(dir / "to", "old");
  EXPECT_TRUE(RenameFileReplace(dir / "FROM", dir / "to"));
  EXPECT_EQ(ReadAll(dir / "to"), "new");
  EXPECT_FALSE(RenameFileReplace(dir / "from", dir / "again"));
}

}  // namespace
}  // namespace sm
