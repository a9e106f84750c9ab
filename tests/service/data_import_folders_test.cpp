// The import folders: job files of other recorders become jobs under new
// numbers; what cannot be taken in goes to Bad or waits, and nothing is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/import_folders.h"
#include "util/durable_file.h"

namespace sm::test {
namespace {

using namespace std::chrono_literals;

// ---- a job file taken in

struct TFiledCase {
  // Used both as the printed label and as the generated test name, so each value must be unique
  // and a valid test name.
  const char* Name;
  std::string File;
  // Format tag handed to AudioFormat; the stored job must carry the same tag back.
  uint16_t Tag;
  // Partition set on the import entry; when nonzero it wins over the job's own, as in
  // EntryPartitionWins, where 2 beats 3.
  int EntryPartNo;
  // Partition written into the foreign job; when both this and the entry's are zero the new job
  // gets partition 1.
  int JobPartition;
  // Zero means the copy kept in Original is deleted after the import; any other value keeps it.
  int PurgeDays;
  int Partition;  // expected
  int RecFormat;  // expected
};

// Gives gtest a readable label for a failing case, the case name, instead of a dump of the
// struct's bytes.
void PrintTo(const TFiledCase& c, std::ostream* os) {
  *os << c.Name;
}

class ImportFiledTable : public ImportFolderTest,
                         public ::testing::WithParamInterface<TFiledCase> {};

// Each case drops one foreign job file and expects it to be filed as a new job after exactly two
// scans.
TEST_P(ImportFiledTable, BecomesANewJobAndTheSourceIsKeptOrDeleted) {
  const TFiledCase& c = GetParam();
  TImportEntry entry;
  entry.PartNo = c.EntryPartNo;
  entry.PurgeDays = c.PurgeDays;
  StartWithImport(entry);
  JobRec source = ForeignJob(1234);
  source.Partition = c.JobPartition;
  TWaveFormat format = AudioFormat(c.Tag);
  // Three seconds of audio at the format's byte rate.
  const size_t bytes = 3 * 8000 * format.BitsPerSample / 8;
  DropJobWav(c.File, source, format, bytes);

  Scan();  // the first look never takes a file
  // After a scan that only looked, Dwell stays 30; after the scan that took the file it is 0.
  EXPECT_EQ(Dwell, 30);
  EXPECT_EQ(JobRows(), 0);
  Scan();
  EXPECT_EQ(Dwell, 0);
  EXPECT_FALSE(Problem);

  ASSERT_EQ(JobRows(), 1);
  const int m = OnlyJob();
  // The job gets a fresh number; the foreign number 1234 survives only as prevjob and author.
  EXPECT_NE(m, 1234);
  // Expected: prevjob 1234, Port 7, the case's partition and recformat, length 3 seconds, author
  // 1234, status W.
  EXPECT_EQ(
      Job(m, "prevjob, Port, partno, recformat, length, author, status"),
      "1234|7|" + std::to_string(c.Partition) + "|" + std::to_string(c.RecFormat) + "|3|1234|W");
  // (the note keeps the start of a long name)
  EXPECT_NE(Notes(m).find("Imported From: " + c.File.substr(0, 40)), std::string::npos);
  // Only J<number>.wav reaches the job store; the source file name is never reused there.
  EXPECT_EQ(JobFiles(), std::vector<std::string>{"J" + std::to_string(m) + ".wav"});
  // The stored job carries the same audio in the same format.
  std::string message;
  TWaveFormat stored;
  // Reading the stored header back proves the format tag passed through unchanged.
  ASSERT_TRUE(GetWaveFormat(Dir / "Jobs" / ("J" + std::to_string(m) + ".wav"), message, stored));
  EXPECT_EQ(stored.FormatTag, c.Tag);
  int64_t seconds = 0;
  // Turning the job back into raw audio and comparing it with SomeAudio(bytes) checks the audio
  // bytes themselves, not just the header.
  ASSERT_TRUE(JobAudioToVox(Dir / "Jobs" / ("J" + std::to_string(m) + ".wav"), Dir / "back.raw",
                            seconds, message));
  EXPECT_EQ(ReadAll(Dir / "back.raw"), SomeAudio(bytes));

  // The source always leaves the folder; a copy stays in Original exactly when PurgeDays is
  // nonzero.
  EXPECT_FALSE(fs::exists(Folder() / c.File));
  EXPECT_EQ(fs::exists(Folder() / "Original" / c.File), c.PurgeDays != 0);
  if (c.PurgeDays == 0) {
    EXPECT_NE(
        ImportLog().find("Importing: deleting file:" + (Folder() / "Original" / c.File).string()),
        std::string::npos);
  }
  // Without exports on the entry the line ends in (No Exports), unlike the export test below.
  EXPECT_NE(
      ImportLog().find("Importing From Job:1234 To Job:" + std::to_string(m) + " (No Exports)"),
      std::string::npos);
  // A clean import leaves no flags, an empty ledger, one counted import and no Import line in the
  // error log.
  EXPECT_TRUE(Flags().empty());
  EXPECT_EQ(ReadAll(Ledger()), "");
  EXPECT_EQ(Counters().ImportJobs, 1);
  EXPECT_EQ(ErrorLog().find("Import"), std::string::npos) << ErrorLog();
}

// The names cover upper and mixed case endings, blanks and bars, non-ASCII bytes and 250
// characters (246 + 4), of which the note keeps the first 40.
INSTANTIATE_TEST_SUITE_P(
    Files, ImportFiledTable,
    ::testing::Values(
        TFiledCase{"MuLawKeptInOriginal", "rec1.wav", 7, 0, 3, 90, 3, 2},
        TFiledCase{"PcmUpperCaseName", "REC2.WAV", 1, 0, 3, 90, 3, 1},
        TFiledCase{"OkiAdpcm", "rec3.Wav", 16, 0, 3, 90, 3, 6},
        TFiledCase{"RhetorexAdpcm", "rec4.wav", 256, 0, 3, 90, 3, 11},
        TFiledCase{"EntryPartitionWins", "rec5.wav", 7, 2, 3, 90, 2, 2},
        TFiledCase{"NoPartitionAnywhereGivesOne", "rec6.wav", 7, 0, 0, 90, 1, 2},
        TFiledCase{"PurgeDaysZeroDeletesTheKeptCopy", "rec7.wav", 7, 0, 3, 0, 3, 2},
        TFiledCase{"NameWithBlanksAndBars", "dict ation | 1.wav", 7, 0, 3, 90, 3, 2},
        TFiledCase{"NameWithNonAsciiBytes", "Diktat-\xC3\xA4\xFF.wav", 7, 0, 3, 90, 3, 2},
        TFiledCase{"NameOf250Characters", std::string(246, 'n') + ".wav", 7, 0, 3, 90, 3, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// Two sources share the foreign number 500: one is taken per scan, and each still gets a job
// number of its own.
TEST_F(ImportFolderTest, OneJobPerScanAndEachSourceItsOwnNumber) {
  StartWithImport();
  DropJobWav("a.wav", ForeignJob(500));
  DropJobWav("b.wav", ForeignJob(500));
  Scan();  // first looks
  Scan();
  EXPECT_EQ(JobRows(), 1);
  // After the second scan a.wav has been taken and b.wav still waits for the next one.
  EXPECT_TRUE(fs::exists(Folder() / "Original/a.wav"));
  EXPECT_TRUE(fs::exists(Folder() / "b.wav"));
  Scan();
  EXPECT_EQ(JobRows(), 2);
  // Two distinct job numbers, with min and max prevjob both 500, show the shared source number did
  // not collide.
  EXPECT_EQ(DbRow(Db(), "SELECT count(DISTINCT job), min(prevjob), max(prevjob) FROM SM6JOBS"),
            "2|500|500");
  EXPECT_EQ(JobFiles().size(), 2u);
}

TEST_F(ImportFolderTest, WithExportsTheJobIsExportedAndAnArchivingExportPurgesIt) {
  TImportEntry entry;
  entry.DoExport = true;
  entry.PurgeExported = true;
  // One plain export into Out and one marked ARCHIVE, which moves the job file into the Archive
  // directory.
  entry.Exports = {PlainExport(Dir / "Out"),
                   PlainExport(Dir / "Archiving", "<ARCHIVE>TRUE</ARCHIVE>\r\n")};
  StartWithImport(entry);
  DropJobWav("x.wav", ForeignJob(1234));
  Scan();
  Scan();
  ASSERT_EQ(JobRows(), 1);
  const std::string m = std::to_string(OnlyJob());
  EXPECT_NE(ImportLog().find("Importing From Job:1234 To Job:" + m + " (Checking for Exports)"),
            std::string::npos);
  // Archived at once: the job file left the job store for the archive.
  EXPECT_TRUE(JobFiles().empty());
  const fs::path archived = Dir / "Archive" / ("J" + m + ".wav");
  ASSERT_TRUE(fs::exists(archived));
  EXPECT_NE(ImportLog().find("Moved Exported File To:" + archived.string()), std::string::npos);
  // The export copy X<number>.wav must match the archived file byte for byte and be the only file
  // in Out.
  EXPECT_EQ(ReadAll(Dir / "Out" / ("X" + m + ".wav")), ReadAll(archived));
  EXPECT_EQ(Names(Dir / "Out"), std::vector<std::string>{"X" + m + ".wav"});
  // Status X and a set export_dt mark the job as exported.
  EXPECT_EQ(Job(std::stoi(m), "status"), "X");
  EXPECT_NE(Job(std::stoi(m), "export_dt"), "");
  // Purging the exported job does not touch the source copy kept in Original.
  EXPECT_TRUE(fs::exists(Folder() / "Original/x.wav"));
}

// ---- files that are not taken in

struct TBadCase {
  const char* Name;
  // Copied to the entry; TooSmall sets 100000, so its 8000 bytes of audio are rejected.
  int MinFileSize;
  // Writes the file into the folder.
  std::function<void(ImportFolderTest&, const fs::path&)> Write;
  std::string Logged;  // part of a line of Import.log, Solmerad.Err or Warning.log
};

void PrintTo(const TBadCase& c, std::ostream* os) {
  *os << c.Name;
}

// Republishes DropJobWav as Drop so the case lambdas, which receive an ImportFolderTest reference,
// can call it after a cast. The cast holds because the running fixture is this class.
class ImportBadTable : public ImportFolderTest, public ::testing::WithParamInterface<TBadCase> {
 public:
  void Drop(const std::string& name, const JobRec& job, TWaveFormat format, size_t bytes) {
    DropJobWav(name, job, format, bytes);
  }
};

// Each round writes x.wav again, so the second rejection meets a same-named file already in Bad.
TEST_P(ImportBadTable, GoesToBadWithoutANumberAndNeverReplacesAnEarlierOne) {
  const TBadCase& c = GetParam();
  TImportEntry entry;
  entry.MinFileSize = c.MinFileSize;
  StartWithImport(entry);
  // The same name rejected twice: both copies survive in Bad.
  for (int round = 0; round < 2; ++round) {
    c.Write(*this, Folder() / "x.wav");
    // Captured before scanning so the copy in Bad can be compared with what was dropped.
    const std::string before = ReadAll(Folder() / "x.wav");
    // Two scans, because the first only looks at a file.
    Scan();
    Scan();
    EXPECT_FALSE(fs::exists(Folder() / "x.wav"));
    // The second round must land as x~1.wav; overwriting x.wav would lose the first rejected file.
    const fs::path bad = Folder() / "Bad" / (round == 0 ? "x.wav" : "x~1.wav");
    ASSERT_TRUE(fs::exists(bad)) << round;
    EXPECT_EQ(ReadAll(bad), before);
    EXPECT_NE(ErrorLog().find("Importing: Moved File to Bad Directory:" + bad.string()),
              std::string::npos);
  }
  // The reason may be logged in any of the three logs, so they are searched together.
  EXPECT_NE((ImportLog() + ErrorLog() + WarningLog()).find(c.Logged), std::string::npos)
      << c.Logged;
  EXPECT_EQ(JobRows(), 0);
  EXPECT_TRUE(JobFiles().empty());
  EXPECT_TRUE(Flags().empty());
  EXPECT_EQ(ReadAll(Ledger()), "");
  // A rejected file never reaches Original.
  EXPECT_FALSE(fs::exists(Folder() / "Original/x.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportBadTable,
    ::testing::Values(
        TBadCase{"NotAWav", 0,
                 [](ImportFolderTest&, const fs::path& f) { WriteAll(f, "Dear Doctor, ..."); },
                 "ReadHeaderInfo - ReadSolmeradXML"},
        TBadCase{"WavWithoutMetadata", 0,
                 [](ImportFolderTest&, const fs::path& f) {
                   // A plain RIFF file: format chunk, data, nothing after.
                   std::string riff = "RIFF";
                   // The header bytes are built with explicit lengths because they contain zero
                   // bytes, where a plain literal would end.
                   riff += std::string("\x2E\x00\x00\x00WAVEfmt \x12\x00\x00\x00", 16);
                   riff += std::string("\x07\x00\x01\x00\x40\x1F\x00\x00\x40\x1F\x00\x00", 12);
                   riff += std::string("\x01\x00\x08\x00\x00\x00", 6);
                   riff += std::string("data\x04\x00\x00\x00", 8) + "abcd";
                   WriteAll(f, riff);
                 },
                 "ReadHeaderInfo - ReadSolmeradXML"},
        TBadCase{"TooSmall", 100000,
                 [](ImportFolderTest& t, const fs::path& f) {
                   // A valid job of 8000 audio bytes; only the entry's MinFileSize of 100000
                   // rejects it.
                   static_cast<ImportBadTable&>(t).Drop(f.filename().string(), ForeignJob(),
                                                        AudioFormat(), 8000);
                 },
                 " bytes, should be > 100000 bytes "},
        TBadCase{"FormatTagZero", 0,
                 [](ImportFolderTest& t, const fs::path& f) {
                   // AudioFormat(0) gives a format tag of zero, which the import refuses.
                   static_cast<ImportBadTable&>(t).Drop(f.filename().string(), ForeignJob(),
                                                        AudioFormat(0), 8000);
                 },
                 "Bad WAV Format:"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ImportFolderTest, ALinkGoesToBadAsALinkAndWhatItPointsToIsLeftAlone) {
  StartWithImport();
  TempDir elsewhere;
  WriteAll(elsewhere / "secret.wav", "not for the server");
  // The link sits in the folder but points at a file outside it.
  fs::create_symlink(elsewhere / "secret.wav", Folder() / "link.wav");
  // One scan is enough: the link goes to Bad at the first look, without the wait regular files
  // get.
  Scan();
  // The link itself is moved, still pointing at the same target.
  EXPECT_TRUE(fs::is_symlink(Folder() / "Bad/link.wav"));
  EXPECT_EQ(fs::read_symlink(Folder() / "Bad/link.wav"), elsewhere / "secret.wav");
  // The target keeps its content, and nothing is added beside it.
  EXPECT_EQ(ReadAll(elsewhere / "secret.wav"), "not for the server");
  EXPECT_EQ(Names(elsewhere.Path()), std::vector<std::string>{"secret.wav"});
  EXPECT_NE(ErrorLog().find("Importing: not a regular file:" + (Folder() / "link.wav").string()),
            std::string::npos);
  EXPECT_EQ(JobRows(), 0);
}

TEST_F(ImportFolderTest, ALongNameRejectedTwiceIsShortenedToFitNotLost) {
  StartWithImport();
  const std::string name = std::string(251, 'b') + ".wav";  // 255, the longest a name can be
  for (int round = 0; round < 2; ++round) {
    WriteAll(Folder() / name, "text " + std::to_string(round));
    Scan();
    Scan();
  }
  // Both rejected copies survive in Bad. The second cannot take a suffix beyond 255 characters, so
  // it is shortened but keeps .wav.
  const auto bad = Names(Folder() / "Bad");
  ASSERT_EQ(bad.size(), 2u);
  for (const std::string& kept : bad) {
    EXPECT_LE(kept.size(), 255u);
    EXPECT_TRUE(kept.ends_with(".wav")) << kept;
  }
  // The first round keeps its name unchanged.
  EXPECT_EQ(ReadAll(Folder() / "Bad" / name), "text 0");
}

// ---- files that wait

TEST_F(ImportFolderTest, AnEmptyFileWaitsAndIsNotBad) {
  StartWithImport();
  WriteAll(Folder() / "empty.wav", "");
  // An empty file is neither taken nor sent to Bad; after three scans two size waits are logged
  // and Dwell stays 30.
  for (int i = 0; i < 3; ++i) Scan();
  EXPECT_TRUE(fs::exists(Folder() / "empty.wav"));
  EXPECT_FALSE(fs::exists(Folder() / "Bad/empty.wav"));
  EXPECT_EQ(Occurrences(WaitingLog(), "Waiting Filesize: " + (Folder() / "empty.wav").string()), 2);
  EXPECT_EQ(Dwell, 30);
}

TEST_F(ImportFolderTest, AGrowingFileIsTakenOnlyOnceItStoodStillBetweenTwoScans) {
  StartWithImport();
  // The recorder writes the header and some audio, then more, then stops.
  DropJobWav("growing.wav", ForeignJob(), AudioFormat(), 8000);
  const std::string whole = ReadAll(Folder() / "growing.wav");
  // Only the first 3000 bytes exist at the first scan, then 6000, then the whole file, so the size
  // changes between every pair of scans.
  WriteAll(Folder() / "growing.wav", whole.substr(0, 3000));
  Scan();
  WriteAll(Folder() / "growing.wav", whole.substr(0, 6000));
  Scan();
  WriteAll(Folder() / "growing.wav", whole);
  Scan();
  EXPECT_EQ(JobRows(), 0);
  EXPECT_TRUE(fs::exists(Folder() / "growing.wav"));
  // One Waiting line per scan, since no two scans saw the same size.
  EXPECT_EQ(Occurrences(WaitingLog(), "Waiting: " + (Folder() / "growing.wav").string()), 3);
  // Rewritten with the same size: its time moved, still not taken.
  fs::last_write_time(Folder() / "growing.wav", fs::last_write_time(Folder() / "growing.wav") + 1s);
  Scan();
  EXPECT_EQ(JobRows(), 0);
  // Size and time have now stood still between two scans, so the file is taken.
  Scan();
  EXPECT_EQ(JobRows(), 1);
  // 8000 audio bytes give a length of 1.
  EXPECT_EQ(Job(OnlyJob(), "length"), "1");
}

TEST_F(ImportFolderTest, HeaderFilesAreWaitedForAndUnknownFormatsNeverImport) {
  TImportEntry entry;
  entry.FileFormat = 2;
  StartWithImport(entry);
  WriteAll(Folder() / "1234WAV.SMF", "audio");
  Scan();
  Scan();
  // For 1234WAV.SMF the header awaited is 1234WAV.HED.
  EXPECT_EQ(Occurrences(WaitingLog(), "Waiting: " + (Folder() / "1234WAV.HED").string()), 1);
  WriteAll(Folder() / "1234wav.hed", "");
  std::string header;
  Data->ImportFiles().Forget(Folder() / "1234wav.hed");
  // The lower-case header exists but is empty; the check still reports waiting and returns the
  // header name 1234wav.HED.
  EXPECT_TRUE(Data->WaitingForHeader(Folder(), "1234wav.smf", 2, header));
  EXPECT_EQ(header, "1234wav.HED");
  // Fifteen seconds later the empty header is logged as a header size wait.
  Clock += std::chrono::seconds(15);
  EXPECT_TRUE(Data->WaitingForHeader(Folder(), "1234wav.smf", 2, header));
  EXPECT_NE(WaitingLog().find("Waiting Header Filesize: " + (Folder() / "1234wav.hed").string()),
            std::string::npos);
  WriteAll(Folder() / "d.Wav.wav", "x");
  // With format 3, d.Wav.wav expects the header d.TXT.wav.
  EXPECT_TRUE(Data->WaitingForHeader(Folder(), "d.Wav.wav", 3, header));
  EXPECT_EQ(header, "d.TXT.wav");
  // Formats 1, 4, 5 and 6 never wait for a header.
  for (int format : {1, 4, 5, 6})
    EXPECT_FALSE(Data->WaitingForHeader(Folder(), "x", format, header));
  // Format 7 always waits, on the header MISSING.FILE_FORMAT, so such a file is never imported.
  EXPECT_TRUE(Data->WaitingForHeader(Folder(), "x.wav", 7, header));
  EXPECT_EQ(header, "MISSING.FILE_FORMAT");
}

// ---- the problem flag over scans

struct TProblemCase {
  const char* Name;
  // The problem state passed in, as left by the previous scan.
  bool ProblemOnEntry;
  int Failing;  // files that fail (not audio: they go to Bad)
  // The problem state ImportJobs is expected to return.
  bool Problem;
  std::vector<std::string> Errors;  // the errors expected, in full or up to the folder
  int Looked;                       // files looked at (and moved to Bad)
};

void PrintTo(const TProblemCase& c, std::ostream* os) {
  *os << c.Name;
}

class ImportProblemTable : public ImportFolderTest,
                           public ::testing::WithParamInterface<TProblemCase> {};

TEST_P(ImportProblemTable, ReportsOnceWhenFilesFailAndOnceWhenAllIsWell) {
  const TProblemCase& c = GetParam();
  StartWithImport();
  for (int i = 0; i < c.Failing; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.wav", i);
    WriteAll(Folder() / name, "x");
  }
  int dwell = -1;
  // The first look at each file: it may still be being written.
  EXPECT_FALSE(Data->ImportJobs(Folder(), 1, 0, dwell, false, false, 0));
  Clock += std::chrono::seconds(15);
  const bool problem = Data->ImportJobs(Folder(), 1, 0, dwell, c.ProblemOnEntry, false, 0);
  EXPECT_EQ(problem, c.Problem);
  EXPECT_EQ(dwell, 30);
  const std::string errors = ErrorLog();
  // Each listed error kind must be logged exactly once, with the folder after it, and each
  // unlisted kind not at all.
  for (const char* kind : {"PROBLEM FILES:", "SERIOUS PROBLEM:", "Now OK:"}) {
    const std::string line = std::string("ImportJobs ") + kind;
    const bool expected = std::find(c.Errors.begin(), c.Errors.end(), line) != c.Errors.end();
    EXPECT_EQ(Occurrences(errors, line), expected ? 1 : 0) << kind;
    if (expected) {
      EXPECT_NE(errors.find(line + Folder().string()), std::string::npos) << kind;
    }
  }
  // Files moved to Bad must equal Looked, which is 26 even when 30 fail.
  EXPECT_EQ(Occurrences(errors, "Importing: Moved File to Bad Directory:"), c.Looked);
}

// One failure is no problem; two raise it; a state that is already known is not reported again; a
// scan with no failures clears it with Now OK; the 26th failure stops the scan with SERIOUS
// PROBLEM.
INSTANTIATE_TEST_SUITE_P(
    Scans, ImportProblemTable,
    ::testing::Values(
        TProblemCase{"OneFailingFileIsNoProblem", false, 1, false, {}, 1},
        TProblemCase{"TwoAreAProblem", false, 2, true, {"ImportJobs PROBLEM FILES:"}, 2},
        TProblemCase{"AlreadyKnownIsNotRepeated", true, 2, true, {}, 2},
        TProblemCase{"NoFailureEndsTheProblem", true, 0, false, {"ImportJobs Now OK:"}, 0},
        TProblemCase{"NoFailureNoProblemNoWord", false, 0, false, {}, 0},
        TProblemCase{"TheTwentySixthStopsTheScan",
                     false,
                     30,
                     true,
                     {"ImportJobs PROBLEM FILES:", "ImportJobs SERIOUS PROBLEM:"},
                     26},
        TProblemCase{"SeriousAlreadyKnown", true, 30, true, {}, 26}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ImportFolderTest, TheProblemFilesErrorNamesTheFirstFailingFile) {
  StartWithImport();
  WriteAll(Folder() / "a.wav", "x");
  WriteAll(Folder() / "b.wav", "x");
  Scan();  // first looks
  Scan();
  // The error names the first failing file, a.wav, followed by a blank.
  EXPECT_NE(ErrorLog().find("ImportJobs PROBLEM FILES:" + (Folder() / "a.wav").string() + " "),
            std::string::npos);
}

// Dictations dropped together are all new at the first look: they wait,
// and none counts as a failing file.
class ImportBatchTable : public ImportFolderTest, public ::testing::WithParamInterface<int> {};

TEST_P(ImportBatchTable, DictationsDroppedTogetherAreAllFiledWithoutAProblem) {
  const int count = GetParam();
  StartWithImport();
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%02d.wav", i);
    DropJobWav(name, ForeignJob(100 + i), AudioFormat(), 800);
  }
  // The first scan only looks: every file logs Waiting and none counts as failing.
  Scan();
  EXPECT_FALSE(Problem);
  EXPECT_EQ(Occurrences(WaitingLog(), "Waiting: "), count);
  // One job a scan, from the next scan on.
  for (int i = 0; i < count; ++i) Scan();
  EXPECT_EQ(JobRows(), count);
  // Every source has left the folder; only Original remains.
  EXPECT_EQ(Names(Folder()), std::vector<std::string>{"Original"});
  EXPECT_FALSE(Problem);
  for (const char* kind : {"PROBLEM FILES:", "SERIOUS PROBLEM:", "Now OK:"})
    EXPECT_EQ(ErrorLog().find(std::string("ImportJobs ") + kind), std::string::npos) << kind;
}

// 30 is above the 26 failures that stop a scan, yet waiting files are not failures, so no problem
// is raised.
INSTANTIATE_TEST_SUITE_P(Batches, ImportBatchTable, ::testing::Values(2, 30),
                         [](const auto& info) { return std::to_string(info.param) + "Files"; });

TEST_F(ImportFolderTest, AFolderThatVanishedIsReportedAndItsStateKept) {
  StartWithImport();
  fs::remove_all(Folder());
  int dwell = 0;
  // An unreadable folder returns the problem state it was given: true stays true, false stays
  // false, and no Now OK is written.
  EXPECT_TRUE(Data->ImportJobs(Folder(), 1, 0, dwell, true, false, 0));
  EXPECT_FALSE(Data->ImportJobs(Folder(), 1, 0, dwell, false, false, 0));
  EXPECT_EQ(ErrorLog().find("Now OK"), std::string::npos);
  EXPECT_NE(ErrorLog().find("ImportJobs:Unable to read " + Folder().string()), std::string::npos);
  // The scan does not recreate the missing folder.
  EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(ImportFolderTest, TheCrossReferenceOfTheEntryCompletesTheJob) {
  TImportEntry entry;
  // The table maps work type 1 to NEURO, so a job of work type 1 gets Dept NEURO.
  entry.Extra =
      "<XREF>TRUE</XREF>\n<XREF_USE>Work Type</XREF_USE>\n"
      "<XREF_DETERMINE>Dept</XREF_DETERMINE>\n<XREF_TABLE>12=CARD#1=NEURO</XREF_TABLE>\n";
  StartWithImport(entry);
  DropJobWav("x.wav");  // worktype 1
  ScanUntilTaken();
  EXPECT_EQ(Job(OnlyJob(), "Dept"), "NEURO");
  EXPECT_NE(ImportLog().find("XREF Work Type 1 used to set Dept value to:NEURO"),
            std::string::npos);
}

}  // namespace
}  // namespace sm::test
