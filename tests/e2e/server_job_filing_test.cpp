// Filing new jobs on the whole server: a channel's finished recording in
// Current and a recorder's job file in an import folder each become one job
// in the job store, one SM6JOBS row and one export, even when the server
// dies outright (kill -9, as at a power cut) between any two steps of the
// filing and is started again.
#include <regex>
#include <set>
#include <thread>

#include "tests/e2e/server_fixture.h"
#include "tests/support/import_export_config.h"
#include "tests/support/job_audio.h"
#include "tests/support/job_wav_files.h"
#include "util/case_path.h"

namespace sm::test {
namespace {

constexpr int kSecond = 8000;  // bytes of mu-law

class ServerFiling : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ConfigureImportAndExport(Base);
  }

  int Rows() { return std::stoi("0" + Query("select count(*) from SM6JOBS")); }
  std::vector<fs::path> Stored() { return JobFiles(Base / "Jobs"); }
  // What the exports delivered: still in the export folder, or collected.
  std::vector<fs::path> Exported() {
    std::vector<fs::path> files = FilesLike(Base / "Export", "X", ".wav");
    for (const fs::path& file : FilesLike(Base / "Collected", "X", ".wav")) files.push_back(file);
    return files;
  }
  // The transcription system takes what was delivered, as it does: a second
  // delivery would otherwise come under the same name and go unseen.
  void Collect() {
    fs::create_directories(Base / "Collected");
    for (const fs::path& file : FilesLike(Base / "Export", "X", ".wav"))
      fs::rename(file, Base / "Collected" / file.filename());
  }
  std::vector<fs::path> Waiting(const std::string& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Base / folder, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    return files;
  }

  // The one job the installation holds: one row, one job file with the
  // audio given, one export identical to the job file; nothing of it left
  // in Current. Returns its row's job number.
  bool NoFlagFiles() { return FilesLike(Base / "Current", "F", ".FLG").empty(); }

  int OneJob(const std::string& audio) {
    EXPECT_EQ(Rows(), 1) << Log("Logs/jobs.log");
    const auto stored = Stored();
    EXPECT_EQ(stored.size(), 1u);
    const auto exported = Exported();
    EXPECT_EQ(exported.size(), 1u) << Log("Logs/Export.log");
    if (stored.size() != 1 || exported.size() != 1) return 0;
    const TJobFile job = ReadJobFile(stored[0]);
    EXPECT_TRUE(job.Read) << job.Message;
    EXPECT_EQ(job.Data, audio) << "the job is the audio that came in";
    EXPECT_EQ(ReadAll(exported[0]), ReadAll(stored[0])) << "the export is the job file";
    const int number = std::stoi("0" + Query("select job from SM6JOBS"));
    EXPECT_EQ(stored[0].filename().string(), "J" + std::to_string(number) + ".wav");
    // The export is named after the job file it was made from: X<n>.WAV
    // from a recording in Current, X<n>.wav from the job store.
    EXPECT_EQ(LowerCase(exported[0].filename().string()), "x" + std::to_string(number) + ".wav");
    EXPECT_TRUE(JobFiles(Base / "Current").empty());
    EXPECT_TRUE(FilesLike(Base / "Current", "T", ".TPX").empty());
    EXPECT_TRUE(FilesLike(Base / "Current", "F", ".FLG").empty());
    EXPECT_TRUE(FilesLike(Base / "Current", "E", ".EXP").empty());
    EXPECT_TRUE(FilesLike(Base / "Export", "X", ".TMP").empty());
    return number;
  }
};

// A recording in Current is filed within a few passes: its row, its file
// in the job store, its export, and nothing left in Current.
TEST_F(ServerFiling, RecordingInCurrentBecomesAStoredFiledAndExportedJob) {
  const std::string audio = MulawAudio(7 * kSecond, 1);
  JobRec job = DictatedJobRecord(1500, 7);
  job.PortDesc = "Ward 3";
  ASSERT_TRUE(DropRecording(Base, job, audio));
  StartServer();
  ASSERT_TRUE(WaitUntil([&] { return Rows() == 1 && JobFiles(Base / "Current").empty(); }, 30s))
      << Log("Logs/jobs.log") << Log("Logs/Solmerad.Err");
  EXPECT_EQ(OneJob(audio), 1500);
  EXPECT_EQ(Query("select status || '|' || author || '|' || wt || '|' || partno || '|' || "
                  "length || '|' || Port from SM6JOBS"),
            "W|1234|1|1|7|2");
  EXPECT_EQ(Query("select d_start_tm || ' ' || d_end_tm from SM6JOBS"), "09:00:00 09:01:00");
  EXPECT_EQ(StopServer(), 0);
}

// Files dropped by other programs into the import folder: a job file
// becomes a job under a number of this server, keeping the PORT of its
// metadata; a file that is no WAV goes to Bad with an error; an empty file
// waits where it is.
TEST_F(ServerFiling, ImportFolderTakesJobFilesAndSetsAsideWhatItCannot) {
  const std::string audio = MulawAudio(4 * kSecond, 2);
  JobRec job = DictatedJobRecord(77, 4, "5678");
  job.Port = 5;
  fs::create_directories(Base / "Import");
  ASSERT_TRUE(WriteJobWav(Base / "Import/recorder one.WAV", job, audio));
  WriteAll(Base / "Import/notes.WAV", "these are notes, not audio");
  WriteAll(Base / "Import/empty.WAV", "");
  const std::string source = ReadAll(Base / "Import/recorder one.WAV");
  StartServer();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Rows() == 1 && fs::exists(Base / "Import/Bad/notes.WAV") &&
               fs::exists(Base / "Import/Original/recorder one.WAV") && NoFlagFiles();
      },
      90s))
      << Log("Logs/Import.log") << Log("Logs/Solmerad.Err");
  const int number = OneJob(audio);
  EXPECT_GT(number, 1000) << "a number of this server";
  EXPECT_EQ(Query("select prevjob || '|' || Port || '|' || author || '|' || partno from SM6JOBS"),
            "77|5|5678|1");
  EXPECT_EQ(ReadAll(Base / "Import/Original/recorder one.WAV"), source) << "the source is kept";
  EXPECT_NE(Log("Logs/Solmerad.Err").find("Importing: Moved File to Bad Directory:"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(Base / "Import/empty.WAV"));
  EXPECT_NE(Log("Logs/ImportWaiting.log").find("Waiting Filesize: "), std::string::npos)
      << Log("Logs/ImportWaiting.log");
  EXPECT_EQ(StopServer(), 0);
}

// A recorder that writes its file into the import folder a piece a second
// (the file is not whole until it stops): the server waits for the file to
// stay as it is and then takes it whole.
TEST_F(ServerFiling, FileStillBeingWrittenIsTakenOnlyWhenComplete) {
  const std::string audio = MulawAudio(20 * kSecond, 3);
  const JobRec job = DictatedJobRecord(88, 20, "5678");
  ASSERT_TRUE(WriteJobWav(Base.parent_path() / "whole.WAV", job, audio));
  const std::string whole = ReadAll(Base.parent_path() / "whole.WAV");
  StartServer();
  const fs::path growing = Base / "Import/growing.WAV";
  // Longer than the pause between two looks at an idle folder, so that the
  // server looks at the file at least once while it grows.
  constexpr int kPieces = 20;
  const size_t piece = whole.size() / kPieces + 1;
  for (int n = 0; n < kPieces; ++n) {
    {
      std::ofstream out(growing, std::ios::binary | std::ios::app);
      out << whole.substr(n * piece, piece);
    }
    ASSERT_EQ(Rows(), 0) << "taken while still being written";
    ASSERT_TRUE(fs::exists(growing));
    std::this_thread::sleep_for(1s);
  }
  EXPECT_NE(Log("Logs/ImportWaiting.log").find("Waiting: " + growing.string()), std::string::npos)
      << "looked at while it grew";
  // The row comes first; the job's flag file and the source follow it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Rows() == 1 && fs::exists(Base / "Import/Original/growing.WAV") && NoFlagFiles();
      },
      90s))
      << Log("Logs/Import.log");
  OneJob(audio);
  EXPECT_EQ(ReadAll(Base / "Import/Original/growing.WAV"), whole);
  EXPECT_EQ(StopServer(), 0);
}

// kill -9 right after each step of the filing, then a normal start: the job
// is there exactly once, in SM6JOBS, in the job store and in the export.
class ServerFilingCrash : public ServerFiling, public ::testing::WithParamInterface<const char*> {
 protected:
  // Starts the server set to die after the step, waits for its death and
  // starts it again without.
  void CrashThenRestart(const std::string& source) {
    auto dying = SpawnServer({std::string("SOLMERAD_TEST_CRASH_AFTER=") + GetParam()});
    ASSERT_EQ(dying->Wait(120s), 128 + SIGKILL)
        << "the server did not reach the step\n"
        << Log("Logs/jobs.log") << Log("Logs/Import.log") << Log("Logs/Solmerad.Err");
    Collect();
    StartServer();
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(source) && Rows() == 1; }, 120s))
        << Log("Logs/jobs.log") << Log("Logs/Import.log") << Log("Logs/Solmerad.Err");
    // A few more passes in which nothing may be filed again.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(StopServer(), 0);
  }
};

TEST_P(ServerFilingCrash, RecordingFiledOnceAfterAKill) {
  const std::string audio = MulawAudio(3 * kSecond, 4);
  ASSERT_TRUE(DropRecording(Base, DictatedJobRecord(1600, 3), audio));
  CrashThenRestart(Base / "Current/J1600.WAV");
  EXPECT_EQ(OneJob(audio), 1600);
}

TEST_P(ServerFilingCrash, ImportFiledOnceAfterAKill) {
  const std::string audio = MulawAudio(3 * kSecond, 5);
  fs::create_directories(Base / "Import");
  ASSERT_TRUE(WriteJobWav(Base / "Import/dictation.WAV", DictatedJobRecord(99, 3, "5678"), audio));
  CrashThenRestart(Base / "Import/dictation.WAV");
  OneJob(audio);
  EXPECT_TRUE(fs::exists(Base / "Import/Original/dictation.WAV"));
}

INSTANTIATE_TEST_SUITE_P(AfterEachStep, ServerFilingCrash,
                         ::testing::Values("Stored", "Exported", "Filed", "SourceRemoved"));

}  // namespace
}  // namespace sm::test
