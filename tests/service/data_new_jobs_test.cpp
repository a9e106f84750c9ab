// The pickup of new recordings: each Current/J<n>.WAV becomes a row, one
// stored job file and its exports, exactly once, whatever happens between
// the steps; the import folders are visited by their dwell while the disk
// has room.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <tuple>

#include "audio/job_wav.h"
#include "service/job_numbers.h"
#include "service/job_table_support.h"
#include "support/files.h"
#include "support/job_audio.h"
#include "util/durable_file.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

// Thrown by a filing-step hook: the server dies at that point.
struct TSimulatedDeath {};

class PickupTest : public JobTableTest {
 protected:
  // The demo's export folder enabled, taking every job as a plain copy.
  void EnableExport(bool archive = false) {
    const fs::path db = Dir / "DB/SM6.XML";
    EditFile(db, "<PATH>/srv/solmerad/export</PATH>",
             "<PATH>" + (Dir / "Export").string() + "</PATH>");
    EditFile(db, "<WAV_FORMAT>256</WAV_FORMAT>", "<WAV_FORMAT>0</WAV_FORMAT>");
    EditFile(db, "<ARCHIVE>FALSE</ARCHIVE>\r\n<ENABLED>FALSE</ENABLED>",
             std::string("<ARCHIVE>") + (archive ? "TRUE" : "FALSE") +
                 "</ARCHIVE>\r\n<ENABLED>TRUE</ENABLED>");
    fs::create_directories(Dir / "Export");
  }
  void PurgeExported() {
    EditFile(Dir / "DB/SM6.XML", "<PURGE_EXPORTED>FALSE", "<PURGE_EXPORTED>TRUE");
  }
  void AddImportFolder(const std::string& path) {
    EditFile(Dir / "DB/SM6.XML", "</IMPORTS>",
             "<IMPORT>\n<PATH>" + path + "</PATH>\n<ENABLED>TRUE</ENABLED>\n</IMPORT>\n</IMPORTS>");
  }
  TDataModule1& StartPickup() {
    Start();
    Data->PickupPause = std::chrono::milliseconds(0);
    // Passes follow each other at once here; how long an import file must
    // stand still is the import's own test.
    Data->ImportFiles().MinStable = std::chrono::milliseconds(0);
    Data->FreeSpaceQuery = [this](const fs::path&) { return FreeMB * 1024 * 1024; };
    return *Data;
  }
  // Dies the way a crash would and starts again on the same installation.
  void Restart() {
    Data.reset();
    StartPickup();
  }

  // A finished recording of the job as a channel leaves it; its bytes.
  std::string Recording(const JobRec& job, const std::string& name = "",
                        const std::string& folder = "Current") {
    std::string audio(8000 + static_cast<size_t>(job.JobID % 97) * 80, '\0');
    uint32_t h = static_cast<uint32_t>(job.JobID) * 2654435761u + static_cast<uint32_t>(Made++);
    for (char& b : audio) {
      h = h * 1103515245u + 12345u;
      b = static_cast<char>(h >> 16);
    }
    WriteAll(Dir / "raw.ul", audio);
    TWaveFormat format;
    format.FormatTag = 7;
    format.SamplesPerSec = 8000;
    format.BitsPerSample = 8;
    std::string message;
    const fs::path file =
        Dir / folder / (name.empty() ? "J" + std::to_string(job.JobID) + ".WAV" : name);
    EXPECT_TRUE(Vox2SolmeradWav(Dir / "raw.ul", file, job, message, format)) << message;
    return ReadAll(file);
  }
  void Pickup() {
    bool more = false;
    Data->ImportSolmerad(Dir / "Current", more);
  }
  int Rows() { return std::stoi(DbRow(Db(), "SELECT count(*) FROM SM6JOBS")); }
  std::vector<fs::path> Stored() {
    auto files = JobFiles(Dir / "Jobs");
    for (auto& f : JobFiles(Dir / "Archive")) files.push_back(f);
    return files;
  }
  std::vector<fs::path> Exported() { return FilesLike(Dir / "Export", "", ""); }
  // What the transcription system took from the export folder, as it does:
  // moved away (into Collected).
  std::vector<fs::path> Collect() {
    std::vector<fs::path> taken;
    fs::create_directories(Dir / "Collected");
    for (const fs::path& file : Exported()) {
      taken.push_back(Dir / "Collected" / file.filename());
      fs::rename(file, taken.back());
    }
    return taken;
  }

  uint64_t FreeMB = 50000;
  int Made = 0;
};

struct FilingCase {
  const char* status;
  bool archivingExport;
  bool purgeExported;
  const char* store;  // where the job file goes
  bool exported;
  const char* rowStatus;
};
class PickupStatusTest : public PickupTest, public ::testing::WithParamInterface<FilingCase> {};

TEST_P(PickupStatusTest, ANewRecordingBecomesItsRowItsStoredFileAndItsExport) {
  const FilingCase& c = GetParam();
  EnableExport(c.archivingExport);
  if (c.purgeExported) PurgeExported();
  StartPickup();

  const JobRec job = DictatedJob(1234, c.status);
  const std::string bytes = Recording(job);
  Pickup();

  EXPECT_EQ(Job(1234, "status || '|' || author || '|' || partno || '|' || wt || '|' || length"),
            std::string(c.rowStatus) + "|1234|1|1|60");
  EXPECT_EQ(Job(1234, "d_start_tm"), job.StartTM);
  EXPECT_TRUE(ReadAll(Dir / c.store / "J1234.wav") == bytes);
  EXPECT_EQ(Stored().size(), 1u);
  EXPECT_TRUE(JobFiles(Dir / "Current").empty());
  EXPECT_NE(JobsLog().find("MoveWave File:" + (Dir / c.store / "J1234.wav").string()),
            std::string::npos);
  if (c.exported) {
    ASSERT_EQ(Exported().size(), 1u);
    EXPECT_EQ(Exported()[0].filename(), "X1234.WAV");
    EXPECT_TRUE(ReadAll(Exported()[0]) == bytes);
  } else {
    EXPECT_TRUE(Exported().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, PickupStatusTest,
    ::testing::Values(FilingCase{"W", false, false, "Jobs", true, "W"},
                      FilingCase{"W", false, true, "Jobs", true, "W"},  // a plain export keeps it
                      FilingCase{"W", true, false, "Jobs", true, "X"},
                      FilingCase{"W", true, true, "Archive", true, "X"},
                      FilingCase{"C", false, false, "Jobs", false, "C"},
                      FilingCase{"C", false, true, "Archive", false, "C"},  // never exported
                      FilingCase{"N", false, true, "Jobs", false, "N"}),    // waits for more
    [](const auto& info) {
      return std::string(info.param.status) + (info.param.archivingExport ? "Archiving" : "") +
             (info.param.purgeExported ? "PurgeExported" : "");
    });

TEST_F(PickupTest, RecordingsAreTakenLowestNumberFirstOnePerPass) {
  StartPickup();
  Recording(DictatedJob(1000));
  Recording(DictatedJob(900));
  bool more = false;
  Data->ImportSolmerad(Dir / "Current", more);
  EXPECT_TRUE(more);
  EXPECT_EQ(Rows(), 1);
  EXPECT_FALSE(Job(900, "status").empty());
  Data->ImportSolmerad(Dir / "Current", more);
  EXPECT_FALSE(more);
  EXPECT_EQ(Rows(), 2);
}

// A number already archived by another job: the recording is filed under a
// new number, before anything (its export included) is done under the old
// one, and it carries the new number itself.
TEST_F(PickupTest, ANumberArchivedByAnotherJobIsReassigned) {
  EnableExport();
  StartPickup();
  WriteAll(Dir / "Archive/J1500.wav", "another job's audio");
  Recording(DictatedJob(1500));
  Pickup();

  const int n = std::stoi(DbRow(Db(), "SELECT job FROM SM6JOBS"));
  EXPECT_NE(n, 1500);
  EXPECT_EQ(Job(n, "prevjob"), "1500");
  EXPECT_NE(ErrorLog().find("MoveWave - Duplicate: Job 1500 Reassigned to " + std::to_string(n)),
            std::string::npos);
  EXPECT_TRUE(ReadAll(Dir / "Archive/J1500.wav") == "another job's audio");
  const TJobFile stored = ReadJobFile(Dir / "Jobs" / ("J" + std::to_string(n) + ".wav"));
  ASSERT_TRUE(stored.Read) << stored.Message;
  EXPECT_EQ(stored.Job.JobID, n);
  EXPECT_EQ(stored.Job.PrevJobID, 1500);
  EXPECT_FALSE(fs::exists(JobFlagFile(Dir.Path(), n)));
  EXPECT_NE(JobsLog().find("MoveWave: Deleted Flag File:" + JobFlagFile(Dir.Path(), n).string()),
            std::string::npos);
  EXPECT_TRUE(JobFiles(Dir / "Current").empty());
  ASSERT_EQ(Exported().size(), 1u);
  EXPECT_EQ(Exported()[0].filename(), "X" + std::to_string(n) + ".WAV");
}

// Death between rewriting the renumbered recording and giving it its new
// name: the recording already carries the new number and is filed under it.
TEST_F(PickupTest, ARenumberingCutShortIsFinishedUnderTheNewNumber) {
  EnableExport();
  StartPickup();
  WriteAll(Dir / "Archive/J2100.wav", "another job's audio");
  JobRec job = DictatedJob(2150);
  job.PrevJobID = 2100;
  Recording(job, "J2100.WAV");
  WriteAll(JobFlagFile(Dir.Path(), 2150), "reserved");
  Pickup();

  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Job(2150, "prevjob"), "2100");
  EXPECT_TRUE(fs::exists(Dir / "Jobs/J2150.wav"));
  EXPECT_FALSE(fs::exists(JobFlagFile(Dir.Path(), 2150)));
  EXPECT_TRUE(JobFiles(Dir / "Current").empty());
  EXPECT_EQ(ErrorLog().find("MoveWave - Duplicate"), std::string::npos);
  ASSERT_EQ(Exported().size(), 1u);
  EXPECT_EQ(Exported()[0].filename(), "X2150.WAV");
}

// A number whose job file in Jobs belongs to a filed job: the design would
// overwrite that job's audio. Only an unfinished (N) row takes its final
// recording under its own number.
class PickupJobsFileTest : public PickupTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PickupJobsFileTest, AJobFileOfAnotherFiledJobIsNeverReplaced) {
  const std::string rowStatus = GetParam();
  StartPickup();
  JobRec first = DictatedJob(1600, rowStatus);
  Data->AddJob(first, false, false, "", false);
  WriteAll(Dir / "Jobs/J1600.wav", "the first recording");

  const std::string bytes = Recording(DictatedJob(1600, "W"));
  Pickup();
  EXPECT_TRUE(JobFiles(Dir / "Current").empty());
  EXPECT_EQ(Job(1600, "status"), "W");
  if (rowStatus == "W") {
    EXPECT_EQ(Rows(), 2);
    EXPECT_TRUE(ReadAll(Dir / "Jobs/J1600.wav") == "the first recording");
    EXPECT_EQ(DbRow(Db(), "SELECT prevjob FROM SM6JOBS WHERE job <> 1600"), "1600");
  } else {
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(ReadAll(Dir / "Jobs/J1600.wav") == bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(RowStatuses, PickupJobsFileTest, ::testing::Values("W", "N"));

// A recording whose job data cannot be read is kept for inspection under a
// name of its own, never filed as job 0 and never overwritten.
TEST_F(PickupTest, AnUnreadableRecordingIsSetAsideUnderANameOfItsOwn) {
  StartPickup();
  WriteAll(Dir / "Current/J1700.WAV", "first: no job data");
  Pickup();
  WriteAll(Dir / "Current/J1700.WAV", "second: no job data");
  Pickup();
  Recording(DictatedJob(0), "J1701.WAV");  // readable, but no job number
  Pickup();

  EXPECT_EQ(ReadAll(Dir / "Current/Bad/J1700.WAV"), "first: no job data");
  EXPECT_EQ(ReadAll(Dir / "Current/Bad/J1700-2.WAV"), "second: no job data");
  EXPECT_TRUE(fs::exists(Dir / "Current/Bad/J1701.WAV"));
  EXPECT_TRUE(JobFiles(Dir / "Current").empty());
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(Stored().empty());
  const std::string errors = ErrorLog();
  EXPECT_NE(errors.find("ReadSolmeradXML:"), std::string::npos);
  EXPECT_NE(errors.find("Moved File To:" + (Dir / "Current/Bad/J1700-2.WAV").string()),
            std::string::npos);
  EXPECT_NE(errors.find("Job ID < 1 [0]"), std::string::npos);
}

// A recording that cannot be stored keeps its place in Current without a
// row; it rests while the others are picked up and the import folders are
// visited, and is filed once it can be.
TEST_F(PickupTest, ARecordingThatCannotBeStoredRestsWhileTheOthersGoOn) {
  StartPickup();
  int freeSpaceLooks = 0;
  Data->FreeSpaceQuery = [&](const fs::path&) {
    ++freeSpaceLooks;
    return uint64_t{50000} * 1024 * 1024;
  };
  const std::string stuck = Recording(DictatedJob(1800));
  Recording(DictatedJob(1801));
  {
    TDurableFaultScope full([&](TDurableStep step, const fs::path& file) {
      return step == TDurableStep::Write && file.string().find("J1800") != std::string::npos
                 ? ENOSPC
                 : 0;
    });
    Data->ProcessNewJobs();
    EXPECT_NE(ErrorLog().find("MoveWave: Error Moving File -" + std::to_string(ENOSPC)),
              std::string::npos);
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(ReadAll(Dir / "Current/J1800.WAV") == stuck);
    // The resting recording does not count as waiting: the pass goes on to
    // the free-space test and the import folders.
    EXPECT_EQ(freeSpaceLooks, 0);
    Data->ProcessNewJobs();
    EXPECT_FALSE(Job(1801, "status").empty());
    EXPECT_EQ(freeSpaceLooks, 1);
  }
  // Thirty passes without it.
  for (int pass = 3; pass <= 31; ++pass) Data->ProcessNewJobs();
  EXPECT_TRUE(Job(1800, "status").empty()) << "tried again before its rest was over";
  Data->ProcessNewJobs();
  EXPECT_EQ(Job(1800, "status"), "W");
  EXPECT_TRUE(ReadAll(Dir / "Jobs/J1800.wav") == stuck);
  EXPECT_TRUE(JobFiles(Dir / "Current").empty());
}

// A row the table refuses (it stays readable) is no filed job: the
// recording stays in Current until a later pass files it.
TEST_F(PickupTest, ARowTheTableRefusesLeavesTheRecordingForALaterPass) {
  StartPickup();
  const std::string bytes = Recording(DictatedJob(1900));
  DbExec(Db(),
         "CREATE TRIGGER refuse_jobs BEFORE INSERT ON SM6JOBS "
         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  Pickup();
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(ReadAll(Dir / "Current/J1900.WAV") == bytes);
  EXPECT_NE(ErrorLog().find("ImportSolmerad: Job 1900 was not filed"), std::string::npos)
      << ErrorLog();

  DbExec(Db(), "DROP TRIGGER refuse_jobs");
  for (int pass = 0; pass < 40 && Job(1900, "status").empty(); ++pass) Data->ProcessNewJobs();
  EXPECT_EQ(Job(1900, "status"), "W");
  EXPECT_EQ(Stored().size(), 1u);
  EXPECT_TRUE(ReadAll(Dir / "Jobs/J1900.wav") == bytes);
  EXPECT_TRUE(JobFiles(Dir / "Current").empty());
}

// The same with exports: what was delivered before the row was refused is
// not delivered again when the filing is tried again, and an archiving
// export still takes the job.
class PickupRetryTest : public PickupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PickupRetryTest, AFilingTriedAgainDeliversNoExportTwice) {
  const bool archive = GetParam();
  EnableExport(archive);
  PurgeExported();
  StartPickup();
  const std::string bytes = Recording(DictatedJob(1950));
  DbExec(Db(),
         "CREATE TRIGGER refuse_jobs BEFORE INSERT ON SM6JOBS "
         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  Pickup();
  ASSERT_EQ(Rows(), 0);
  const std::vector<fs::path> collected = Collect();
  ASSERT_EQ(collected.size(), 1u);

  DbExec(Db(), "DROP TRIGGER refuse_jobs");
  for (int pass = 0; pass < 40 && Job(1950, "status").empty(); ++pass) Data->ProcessNewJobs();
  EXPECT_EQ(Job(1950, "status"), archive ? "X" : "W");
  EXPECT_TRUE(Exported().empty());
  EXPECT_TRUE(ReadAll(Dir / (archive ? "Archive" : "Jobs") / "J1950.wav") == bytes);
  EXPECT_TRUE(ReadAll(collected[0]) == bytes);
  EXPECT_EQ(Stored().size(), 1u);
  // Nothing is left of the filing in Current, its record of deliveries
  // included.
  EXPECT_TRUE(FilesLike(Dir / "Current", "", "").empty());
}

INSTANTIATE_TEST_SUITE_P(Exports, PickupRetryTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Archiving" : "Copy"; });

TEST_F(PickupTest, ShortDiskSpaceStopsTheImportFoldersUntilThereIsRoomAgain) {
  AddImportFolder((Dir / "Import").string());
  StartPickup();
  struct Step {
    uint64_t freeMB;
    bool outOfDisk;
    const char* error;
    bool scanned;  // the import folder
  };
  const Step steps[] = {
      {999, true, "Out of Disk Space - Available: 999 MB + Required:1000 MB", false},
      {1500, true, nullptr, false},
      {2000, true, nullptr, false},
      {2001, false, "Disk Space OK - Available: 2001 MB + Required:1000 MB", true},
      {1500, false, nullptr, false},  // the folder now dwells 30 passes
      {999, true, "Out of Disk Space - Available: 999 MB + Required:1000 MB", false},
  };
  int number = 2000;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.freeMB);
    FreeMB = s.freeMB;
    const std::string errorsBefore = ErrorLog();
    const std::string waitingBefore = ReadAll(Dir / "Logs/ImportWaiting.log");
    // New recordings are picked up whatever the disk.
    Recording(DictatedJob(++number));
    Data->ProcessNewJobs();
    EXPECT_FALSE(Job(number, "status").empty());
    EXPECT_TRUE(JobFiles(Dir / "Current").empty());
    EXPECT_EQ(Data->OutOfDisk(), s.outOfDisk);
    const std::string added = ErrorLog().substr(errorsBefore.size());
    if (s.error) {
      EXPECT_EQ(Occurrences(added, s.error), 1) << added;
    } else {
      EXPECT_EQ(added.find("Disk Space"), std::string::npos) << added;
    }
    const std::string scans = ReadAll(Dir / "Logs/ImportWaiting.log").substr(waitingBefore.size());
    EXPECT_EQ(Occurrences(scans, "Dwell:30:" + (Dir / "Import").string()), s.scanned ? 1 : 0);
  }
}

TEST_F(PickupTest, ImportFoldersAreScannedByTheirDwellAndOnlyWhenReachable) {
  WriteAll(Dir / "NotAFolder", "x");
  fs::create_directories(Dir / "Elsewhere");
  fs::create_symlink(Dir / "Elsewhere", Dir / "Linked");
  AddImportFolder((Dir / "Empty").string());
  AddImportFolder((Dir / "NotAFolder/Inbox").string());
  AddImportFolder((Dir / "Linked").string());
  StartPickup();

  auto waiting = [&] { return ReadAll(Dir / "Logs/ImportWaiting.log"); };
  for (int pass = 0; pass < 31; ++pass) Data->ProcessNewJobs();
  // A missing folder is created; an empty folder is scanned at the first
  // pass and again 30 passes later.
  EXPECT_TRUE(fs::is_directory(Dir / "Empty"));
  EXPECT_EQ(Occurrences(waiting(), "Dwell:30:" + (Dir / "Empty").string()), 2);
  // A folder that cannot be made is reported once, a link refused once; neither is scanned.
  EXPECT_EQ(
      Occurrences(ErrorLog(), "Could Not Create Directory -" + (Dir / "NotAFolder/Inbox").string()),
      1);
  EXPECT_EQ(Occurrences(ErrorLog(), "symbolic link, not used:" + (Dir / "Linked").string()), 1);
  EXPECT_EQ(waiting().find("NotAFolder"), std::string::npos);
  EXPECT_EQ(waiting().find("Linked"), std::string::npos);

  // Reachable again: reported and scanned at once.
  fs::remove(Dir / "NotAFolder");
  fs::remove(Dir / "Linked");
  fs::create_directories(Dir / "Linked");
  Data->ProcessNewJobs();
  EXPECT_EQ(
      Occurrences(ErrorLog(), "Input Directory now OK:" + (Dir / "NotAFolder/Inbox").string()), 1);
  EXPECT_EQ(Occurrences(ErrorLog(), "Input Directory now OK:" + (Dir / "Linked").string()), 1);
  EXPECT_EQ(Occurrences(waiting(), "Dwell:30:" + (Dir / "Linked").string()), 1);
}

// The import folders wait while new recordings wait; a folder that gave a
// job is scanned again at the next pass, one that gave nothing 30 passes on.
TEST_F(PickupTest, ImportFoldersWaitForTheNewRecordingsAndDwellByWhatTheyGave) {
  AddImportFolder((Dir / "Import").string());
  StartPickup();
  Recording(DictatedJob(3000));
  Recording(DictatedJob(3001));
  fs::create_directories(Dir / "Import");
  Recording(DictatedJob(77), "RECORDER.WAV", "Import");
  auto scans = [&] { return ReadAll(Dir / "Logs/ImportWaiting.log"); };

  const std::string folder = (Dir / "Import").string();

  Data->ProcessNewJobs();
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(scans().find("Dwell:"), std::string::npos);
  // The first look at the recorder's file: it may still be being written.
  Data->ProcessNewJobs();
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Occurrences(scans(), "Dwell:30:" + folder), 1);
  for (int pass = 3; pass < 32; ++pass) Data->ProcessNewJobs();
  EXPECT_EQ(Occurrences(scans(), "Dwell:"), 1);
  EXPECT_EQ(Rows(), 2);
  Data->ProcessNewJobs();
  EXPECT_EQ(Rows(), 3);
  EXPECT_FALSE(fs::exists(Dir / "Import/RECORDER.WAV"));
  EXPECT_EQ(Occurrences(scans(), "Dwell:0:" + folder), 1);
  Data->ProcessNewJobs();
  EXPECT_EQ(Occurrences(scans(), "Dwell:30:" + folder), 2);
}

// Death after any step of filing, then a new start: every job is filed,
// stored and exported exactly once, under one number.
class PickupCrashTest : public PickupTest,
                        public ::testing::WithParamInterface<std::tuple<TJobFilingStep, bool>> {};

TEST_P(PickupCrashTest, AJobSurvivesDeathAfterAnyFilingStepExactlyOnce) {
  const auto [step, duplicate] = GetParam();
  EnableExport();
  StartPickup();
  if (duplicate) WriteAll(Dir / "Archive/J1900.wav", "another job's audio");
  const std::string bytes = Recording(DictatedJob(1900));

  Data->FilingStepHook = [step = step](TJobFilingStep done) {
    if (done == step) throw TSimulatedDeath{};
  };
  EXPECT_THROW(Pickup(), TSimulatedDeath);
  // The transcription system collects what it was given: a second delivery
  // would come under the same name.
  const std::vector<fs::path> collected = Collect();
  Restart();
  Pickup();
  Pickup();

  ASSERT_EQ(Rows(), 1);
  const int n = std::stoi(DbRow(Db(), "SELECT job FROM SM6JOBS"));
  EXPECT_EQ(n != 1900, duplicate);
  EXPECT_EQ(Job(n, "prevjob"), duplicate ? "1900" : "0");
  const auto stored = JobFiles(Dir / "Jobs");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].filename(), "J" + std::to_string(n) + ".wav");
  EXPECT_EQ(ReadJobFile(stored[0]).Job.JobID, n);
  if (!duplicate) {
    EXPECT_TRUE(ReadAll(stored[0]) == bytes);
  }
  EXPECT_TRUE(JobFiles(Dir / "Current").empty());
  EXPECT_FALSE(fs::exists(JobFlagFile(Dir.Path(), n)));
  std::vector<fs::path> delivered = collected;
  for (const fs::path& file : Exported()) delivered.push_back(file);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].filename(), "X" + std::to_string(n) + ".WAV");
  EXPECT_TRUE(ReadAll(delivered[0]) == ReadAll(stored[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PickupCrashTest,
    ::testing::Combine(::testing::Values(TJobFilingStep::Exported, TJobFilingStep::Stored,
                                         TJobFilingStep::Filed, TJobFilingStep::SourceRemoved),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(JobFilingStepName(std::get<0>(info.param))) +
             (std::get<1>(info.param) ? "Renumbered" : "");
    });

}  // namespace
}  // namespace sm::test
