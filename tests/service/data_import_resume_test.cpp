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
  TImportEntry entry;
  entry.DoExport = true;
  entry.Exports = {PlainExport(Dir / "Out")};
  StartWithImport(entry);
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
  // The transcription system collects what it was given: a second delivery
  // would come under the same name.
  const std::vector<std::string> collected = Names(Dir / "Out");
  for (const std::string& name : collected) fs::remove(Dir / "Out" / name);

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
  // Delivered once, under the job's one number.
  std::vector<std::string> delivered = collected;
  for (const std::string& name : Names(Dir / "Out")) delivered.push_back(name);
  EXPECT_EQ(delivered, std::vector<std::string>{"X" + std::to_string(m) + ".wav"});
  if (step == TJobFilingStep::Filed) {
    EXPECT_NE(ImportLog().find("already filed as Job:" + std::to_string(m)), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, ImportCrashTable,
                         ::testing::Values(TJobFilingStep::Stored, TJobFilingStep::Exported,
                                           TJobFilingStep::Filed, TJobFilingStep::SourceRemoved),
                         [](const auto& info) {
                           return std::string(JobFilingStepName(info.param));
                         });

TEST_F(ImportFolderTest, AStuckSourceIsNeverFiledAgainAndHoldsUpNoOther) {
  StartWithImport();
  DropJobWav("a stuck.wav", ForeignJob(88));
  const fs::path stuck = Folder() / "a stuck.wav";
  {
    // The keep folder refuses this one file.
    TDurableFaultScope refuse([&](TDurableStep s, const fs::path& file) {
      return s == TDurableStep::Rename && file == Folder() / "Original/a stuck.wav" ? EACCES : 0;
    });
    Scan();
    Scan();
    EXPECT_NE(ErrorLog().find("Importing: STUCK:" + stuck.string()), std::string::npos);
    ASSERT_EQ(JobRows(), 1);
    const int filed = OnlyJob();
    // Dictations dropped after it, behind it in name order, are filed.
    DropJobWav("b.wav", ForeignJob(89));
    DropJobWav("c.wav", ForeignJob(90));
    for (int i = 0; i < 3; ++i) Scan();
    EXPECT_EQ(JobRows(), 3);
    EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"Original", "a stuck.wav"}));
    // Again after a restart; the folder rests as an idle one does.
    Restart();
    for (int i = 0; i < 3; ++i) Scan();
    EXPECT_EQ(Dwell, 30);
    EXPECT_FALSE(Problem);
    EXPECT_EQ(JobRows(), 3);
    EXPECT_EQ(JobFiles().size(), 3u);
    EXPECT_TRUE(fs::exists(stuck));
    // Read and filed once; said once in each run.
    EXPECT_EQ(Occurrences(ImportLog(), "Importing:" + stuck.string()), 1);
    EXPECT_EQ(Occurrences(ErrorLog(), "Importing: STUCK:" + stuck.string()), 2);
    EXPECT_NE(ErrorLog().find("Importing: STUCK:" + stuck.string() +
                              " (filed as Job:" + std::to_string(filed) + ", passed over"),
              std::string::npos);
  }
  Scan();
  EXPECT_EQ(JobRows(), 3);
  EXPECT_TRUE(fs::exists(Folder() / "Original/a stuck.wav"));
  EXPECT_EQ(ReadAll(Ledger()), "");
  EXPECT_NE(ImportLog().find("already filed as Job:" +
                             DbRow(Db(), "SELECT job FROM SM6JOBS WHERE prevjob = 88") +
                             ", not filed again:" + stuck.string()),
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

TEST_F(ImportFolderTest, AJobWhoseRowCouldNotBeWrittenIsFiledLaterUnderItsNumber) {
  StartWithImport();
  DropJobWav("x.wav", ForeignJob(55));
  Scan();
  // The jobs table is out of reach while the job is filed.
  DbExec(Db(), "ALTER TABLE SM6JOBS RENAME TO SM6JOBS_AWAY");
  Scan();
  DbExec(Db(), "ALTER TABLE SM6JOBS_AWAY RENAME TO SM6JOBS");
  EXPECT_NE(ErrorLog().find("is not in the jobs table, filed again later:"), std::string::npos);
  EXPECT_EQ(JobRows(), 0);
  EXPECT_TRUE(fs::exists(Folder() / "x.wav"));
  const std::string claimed = ReadAll(Ledger());
  ASSERT_FALSE(claimed.empty());
  const int m = std::stoi(claimed.substr(0, claimed.find('|')));
  Scan();
  EXPECT_EQ(JobRows(), 1);
  EXPECT_EQ(Job(m, "prevjob"), "55");
  EXPECT_EQ(JobFiles(), std::vector<std::string>{"J" + std::to_string(m) + ".wav"});
  EXPECT_TRUE(fs::exists(Folder() / "Original/x.wav"));
  EXPECT_EQ(ReadAll(Ledger()), "");
  EXPECT_TRUE(Flags().empty());
}

// A filing whose row could not be written is tried again at a later scan:
// the transcription system collected the job meanwhile and must not get it
// a second time; an archiving export still takes the job.
class ImportRetryTable : public ImportFolderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ImportRetryTable, AFilingTriedAgainDeliversNoExportTwice) {
  const bool archive = GetParam();
  TImportEntry entry;
  entry.DoExport = true;
  entry.PurgeExported = true;
  entry.Exports = {PlainExport(Dir / "Out", archive ? "<ARCHIVE>TRUE</ARCHIVE>\r\n" : "")};
  StartWithImport(entry);
  DropJobWav("x.wav", ForeignJob(55));
  Scan();
  DbExec(Db(), "ALTER TABLE SM6JOBS RENAME TO SM6JOBS_AWAY");
  Scan();
  DbExec(Db(), "ALTER TABLE SM6JOBS_AWAY RENAME TO SM6JOBS");
  ASSERT_EQ(JobRows(), 0);
  const std::vector<std::string> collected = Names(Dir / "Out");
  ASSERT_EQ(collected.size(), 1u);
  fs::remove(Dir / "Out" / collected[0]);
  Scan();

  ASSERT_EQ(JobRows(), 1);
  const int m = OnlyJob();
  EXPECT_EQ(collected[0], "X" + std::to_string(m) + ".wav");
  EXPECT_TRUE(Names(Dir / "Out").empty());
  EXPECT_EQ(Job(m, "status"), archive ? "X" : "W");
  EXPECT_EQ(fs::exists(Dir / "Archive" / ("J" + std::to_string(m) + ".wav")), archive);
  EXPECT_EQ(JobFiles().empty(), archive);
  EXPECT_NE(ReadAll(Dir / "Logs/Export.log").find("delivered before as"), std::string::npos);
  // The record of its deliveries went with the filing.
  EXPECT_EQ(Names(Dir / "Current"), std::vector<std::string>{"ImportsTaken.txt"});
}

INSTANTIATE_TEST_SUITE_P(Exports, ImportRetryTable, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Archiving" : "Copy"; });

// Moves and removals the system refuses: the file stays where it was,
// reported, and whole.
struct TRefusedCase {
  const char* Name;
  const char* Subfolder;  // whose renames (or removals) fail
  TDurableStep Step;
  bool JobWav;  // a job WAV is dropped; otherwise text
  int PurgeDays;
  std::string Error;
  const char* Stays;  // where the file is in the end
  int Rows;
};

void PrintTo(const TRefusedCase& c, std::ostream* os) {
  *os << c.Name;
}

class ImportRefusedTable : public ImportFolderTest,
                           public ::testing::WithParamInterface<TRefusedCase> {};

TEST_P(ImportRefusedTable, TheFileIsLeftWholeAndReported) {
  const TRefusedCase& c = GetParam();
  TImportEntry entry;
  entry.PurgeDays = c.PurgeDays;
  StartWithImport(entry);
  if (c.JobWav)
    DropJobWav("x.wav");
  else
    WriteAll(Folder() / "x.wav", "not audio");
  const std::string bytes = ReadAll(Folder() / "x.wav");
  const fs::path refusing = Folder() / c.Subfolder;
  {
    TDurableFaultScope refuse([&](TDurableStep step, const fs::path& file) {
      return step == c.Step && file.parent_path() == refusing ? EACCES : 0;
    });
    Scan();
    Scan();
  }
  EXPECT_NE(ErrorLog().find(c.Error), std::string::npos) << ErrorLog();
  EXPECT_EQ(ReadAll(Folder() / c.Stays), bytes);
  EXPECT_EQ(JobRows(), c.Rows);
  EXPECT_TRUE(Flags().empty());
}

INSTANTIATE_TEST_SUITE_P(Moves, ImportRefusedTable,
                         ::testing::Values(TRefusedCase{"BadRefuses", "Bad", TDurableStep::Rename,
                                                        false, 90, "Importing: STUCK:", "x.wav", 0},
                                           TRefusedCase{"KeptCopyCannotBeDeleted", "Original",
                                                        TDurableStep::Remove, true, 0,
                                                        "Importing: Unable to delete file:",
                                                        "Original/x.wav", 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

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
