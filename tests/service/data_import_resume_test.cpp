// An import is never filed twice: a crash between any two steps of filing,
// a source that cannot be moved away, or a broken ledger file leaves every
// dictation exactly once in SM6JOBS and in the job store.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/import_folders.h"
#include "util/durable_file.h"

namespace sm::test {
namespace {

// Thrown by the filing hook: no handler of the server catches it, so the
// filing stops dead at that step as it would when the process is killed.
struct TKilled {};

class ImportCrashTable : public ImportFolderTest,
                         public ::testing::WithParamInterface<TJobFilingStep> {};

TEST_P(ImportCrashTable, TheNextRunFilesTheSourceOnceUnderItsNumber) {
  const TJobFilingStep step = GetParam();
  StartWithImport();
  DropJobWav("dictation 1.wav", ForeignJob(77));
  Data->FilingStepHook = [step](TJobFilingStep done) {
    if (done == step) throw TKilled{};
  };
  Scan();
  EXPECT_THROW(Scan(), TKilled);
  // The number the source was given, as the ledger holds it.
  const std::string claimed = ReadAll(Ledger());
  ASSERT_FALSE(claimed.empty());
  const int m = std::stoi(claimed.substr(0, claimed.find('|')));

  Restart();
  Problem = false;
  for (int i = 0; i < 3; ++i) Scan();

  EXPECT_EQ(JobRows(), 1);
  EXPECT_EQ(Job(m, "job, prevjob, Port"), std::to_string(m) + "|77|7");
  EXPECT_EQ(JobFiles(), std::vector<std::string>{"J" + std::to_string(m) + ".wav"});
  EXPECT_FALSE(fs::exists(Folder() / "dictation 1.wav"));
  EXPECT_TRUE(fs::exists(Folder() / "Original/dictation 1.wav"));
  EXPECT_EQ(ReadAll(Ledger()), "");
  EXPECT_TRUE(Flags().empty());
  EXPECT_EQ(Names(Dir / "Current"), std::vector<std::string>{"ImportsTaken.txt"});
  if (step == TJobFilingStep::Filed)
    EXPECT_NE(ImportLog().find("already filed as Job:" + std::to_string(m)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Steps, ImportCrashTable,
                         ::testing::Values(TJobFilingStep::Stored, TJobFilingStep::Exported,
                                           TJobFilingStep::Filed, TJobFilingStep::SourceRemoved),
                         [](const auto& info) {
                           return std::string(JobFilingStepName(info.param));
                         });

TEST_F(ImportFolderTest, AStuckSourceIsNeverFiledAgain) {
  StartWithImport();
  DropJobWav("stuck.wav", ForeignJob(88));
  {
    // The keep folder refuses every file.
    TDurableFaultScope refuse([&](TDurableStep s, const fs::path& file) {
      return s == TDurableStep::Rename && file.parent_path() == Folder() / "Original" ? EACCES : 0;
    });
    Scan();
    Scan();
    EXPECT_EQ(Dwell, 1800);
    EXPECT_NE(ErrorLog().find("Importing: STUCK:" + (Folder() / "stuck.wav").string()),
              std::string::npos);
    ASSERT_EQ(JobRows(), 1);
    // 1800 passes later, and again after a restart.
    Scan();
    Restart();
    Scan();
    Scan();
    EXPECT_EQ(Dwell, 1800);
    EXPECT_EQ(JobRows(), 1);
    EXPECT_EQ(JobFiles().size(), 1u);
    EXPECT_TRUE(fs::exists(Folder() / "stuck.wav"));
  }
  Scan();
  EXPECT_EQ(JobRows(), 1);
  EXPECT_TRUE(fs::exists(Folder() / "Original/stuck.wav"));
  EXPECT_EQ(ReadAll(Ledger()), "");
  EXPECT_NE(ImportLog().find("already filed as Job:" + std::to_string(OnlyJob()) +
                             ", not filed again:" + (Folder() / "stuck.wav").string()),
            std::string::npos);
}

TEST_F(ImportFolderTest, ASourceThatCannotBeClaimedStaysUntilItCanBe) {
  StartWithImport();
  DropJobWav("x.wav");
  {
    TDurableFaultScope full(
        [&](TDurableStep s, const fs::path&) { return s == TDurableStep::Write ? ENOSPC : 0; });
    Scan();
    Scan();
  }
  EXPECT_NE(ErrorLog().find("Importing: Unable to update the import ledger, file left in place:"),
            std::string::npos);
  EXPECT_EQ(JobRows(), 0);
  EXPECT_TRUE(JobFiles().empty());
  EXPECT_TRUE(Flags().empty());
  EXPECT_TRUE(fs::exists(Folder() / "x.wav"));
  Scan();
  EXPECT_EQ(JobRows(), 1);
  EXPECT_TRUE(fs::exists(Folder() / "Original/x.wav"));
}

TEST_F(ImportFolderTest, AFileThatChangedUnderAClaimedNameIsANewDictation) {
  StartWithImport();
  DropJobWav("x.wav", ForeignJob(11));
  Data->FilingStepHook = [](TJobFilingStep done) {
    if (done == TJobFilingStep::Filed) throw TKilled{};
  };
  Scan();
  EXPECT_THROW(Scan(), TKilled);
  const int first = OnlyJob();
  // Another recording arrives under the same name before the restart.
  fs::remove(Folder() / "x.wav");
  DropJobWav("x.wav", ForeignJob(12), AudioFormat(), 16000);
  Restart();
  Scan();
  Scan();
  EXPECT_EQ(JobRows(), 2);
  EXPECT_NE(OnlyJob(), first);
  EXPECT_EQ(Job(OnlyJob(), "prevjob, length"), "12|2");
  EXPECT_EQ(ReadAll(Ledger()), "");
}

TEST_F(ImportFolderTest, BrokenLedgerLinesAreReportedAndTheRestIsKept) {
  fs::create_directories(Folder());
  DropJobWav("claimed.wav", ForeignJob(99));
  const auto look = LookAtSource(Folder() / "claimed.wav");
  ASSERT_TRUE(look);
  TImportClaim claim = *look;
  claim.Job = 4321;
  WriteAll(Ledger(),
           "garbage without bars\n"
           "12|34\n"
           "x|1|2|/a\n"
           "5|1|2|relative/path\n"
           "6|1|2|/bad%zzescape\n" +
               TImportLedger::FormatLine(Folder() / "claimed.wav", claim) + "\n");
  StartWithImport();
  Scan();
  Scan();
  // The good line was used: the dictation is filed under the number it held.
  EXPECT_EQ(JobRows(), 1);
  EXPECT_EQ(Job(4321, "prevjob"), "99");
  for (int line = 1; line <= 5; ++line)
    EXPECT_NE(ErrorLog().find("ImportsTaken.txt line " + std::to_string(line) + " ignored: "),
              std::string::npos)
        << line;
  EXPECT_EQ(ErrorLog().find("ImportsTaken.txt line 6"), std::string::npos);
  EXPECT_EQ(ReadAll(Ledger()), "");
}

}  // namespace
}  // namespace sm::test
