// Change records on their way to the backup share: a job's row, audio and
// CSV line, a patient index row; a share out of reach or full stops the
// pass and is reported once, a failed write keeps only its own record, and
// nothing is written to the share while a channel would wait on a lock.
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/job_table_support.h"
#include "service/status_json.h"
#include "support/temp_dir.h"
#include "util/change_records.h"
#include "util/date_time.h"
#include "util/durable_file.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

class ChangeRecordsTest : public JobTableTest {
 protected:
  ChangeRecordsTest() {
    EditFile(Dir / "DB/SM6.XML", "<CREATE_CSV>FALSE</CREATE_CSV>", "<CREATE_CSV>TRUE</CREATE_CSV>");
    EditFile(Dir / "DB/SM6.XML", "<CSV_FILE>FALSE</CSV_FILE>", "<CSV_FILE>TRUE</CSV_FILE>");
  }

  // Starts with the backup on, to SharePath: by default a folder made
  // beside the installation, with the setting that says it is meant to be
  // there.
  void Begin() {
    EditFile(Dir / "DB/SM6.INI", "NETWORK_BACKUP=0", "NETWORK_BACKUP=1");
    EditFile(Dir / "DB/SM6.INI", "NETWORK_BACKUP_PATH=",
             std::string("NETWORK_BACKUP_LOCAL=") + (LocalShare ? "1" : "0") +
                 "\nNETWORK_BACKUP_PATH=" + (ShareText.empty() ? SharePath.string() : ShareText));
    std::error_code ec;
    if (MakeShare) fs::create_directories(SharePath, ec);
    Start();
    Data->FreeSpaceQuery = [this](const fs::path&) { return Free; };
    DbExec(Db(), "INSERT INTO SM6AUTHORS (ID, PartNo, Name) VALUES ('1234', 1, 'Dr Demo')");
  }

  // A job filed with its audio; filing leaves its change record.
  void File(int number, const std::string& audio = "") {
    JobRec job = DictatedJob(number);
    Data->AddJob(job, false, false, "", false);
    if (!audio.empty()) {
      fs::create_directories(Dir / "Jobs");
      WriteAll(Dir / "Jobs" / ("J" + std::to_string(number) + ".wav"), audio);
    }
  }
  std::set<std::string> Markers() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir / "Changes"))
      names.insert(e.path().filename().string());
    return names;
  }
  void Mark(const std::string& name) {
    WriteAll(Dir / "Changes" / name, "12/13/2026 10:00:00\r\n");
  }
  // False when the share could not be reached.
  bool Pass() { return Data->CheckForChanges(); }
  fs::path Server() const { return SharePath / ("Backup_" + ComputerNameText()); }
  std::string Errors() { return ErrorLog(); }

  fs::path SharePath = Dir / "share";
  std::string ShareText;  // the setting as written, when not SharePath
  bool MakeShare = true, LocalShare = true;
  std::optional<uint64_t> Free = uint64_t{50} << 30;
};

struct stat Stat(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Field n (from 1) of a CSV line without quoted commas.
std::string CsvField(const std::string& line, int n) {
  size_t begin = 0;
  for (int i = 1; i < n; ++i) begin = line.find(',', begin) + 1;
  return line.substr(begin, line.find_first_of(",\r", begin) - begin);
}

TEST_F(ChangeRecordsTest, AJobChangeCopiesTheRowTheAudioOnceAndTheCsvLine) {
  Begin();
  File(1000, "first recording");
  ASSERT_EQ(Markers(), std::set<std::string>{"1000.chg"});
  Pass();
  EXPECT_TRUE(Markers().empty());

  const std::string xml = ReadAll(Server() / "JobData/J1000.XML");
  EXPECT_EQ(xml.rfind("<SOLM_XML>\r\n<JOB>1000</JOB>\r\n<PARTNO>1</PARTNO>\r\n", 0), 0u) << xml;
  EXPECT_NE(xml.find("<STATUS>W</STATUS>"), std::string::npos);
  EXPECT_NE(xml.find("<D_END_DT>" + ShortDateText(HoursAgo(1)) + "</D_END_DT>"), std::string::npos);
  const fs::path wav = Server() / "JobWav/J1000.wav";
  EXPECT_EQ(ReadAll(wav), "first recording");
  // The copy keeps the job file's time: a later look can tell it is the same.
  EXPECT_EQ(Stat(wav).st_mtim.tv_sec, Stat(Dir / "Jobs/J1000.wav").st_mtim.tv_sec);
  EXPECT_EQ(Stat(wav).st_mtim.tv_nsec, Stat(Dir / "Jobs/J1000.wav").st_mtim.tv_nsec);

  std::string line = ReadAll(Dir / "Public/CSV/1000.csv");
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 19) << line;
  EXPECT_EQ(CsvField(line, 2), "1000");
  EXPECT_EQ(CsvField(line, 3), "W");
  EXPECT_EQ(CsvField(line, 13), "1234");
  EXPECT_EQ(CsvField(line, 14), "\"Dr Demo\"");

  // A later change refreshes the row and the line, not the same audio.
  Data->SetJobStatus(1000, "77", "H", false, HoursAgo(0), true);
  ASSERT_EQ(Markers(), std::set<std::string>{"1000.chg"});
  Pass();
  EXPECT_NE(ReadAll(Server() / "JobData/J1000.XML").find("<STATUS>H</STATUS>"), std::string::npos);
  EXPECT_EQ(CsvField(ReadAll(Dir / "Public/CSV/1000.csv"), 3), "H");
  EXPECT_EQ(Occurrences(JobsLog(), "ProcessChanges:Copy File From:"), 1);

  // A job file replaced by another recording (an unfinished job completed)
  // goes to the share again.
  WriteAll(Dir / "Jobs/J1000.wav", "the final recording");
  Data->JobComment(1000, "completed");
  Pass();
  EXPECT_EQ(ReadAll(wav), "the final recording");
  EXPECT_EQ(Occurrences(JobsLog(), "ProcessChanges:Copy File From:"), 2);
  EXPECT_TRUE(Markers().empty());
}

TEST_F(ChangeRecordsTest, EachKindOfRecordEndsAsItShould) {
  Begin();
  File(1001, "audio 1001");
  File(1002, "audio 1002");
  File(1004);  // purged: its row, no audio
  File(1005, "audio 1005");
  Data->SetJobStatus(1002, "77", "D", false, HoursAgo(0), false);
  for (const std::string& name : Markers()) fs::remove(Dir / "Changes" / name);
  for (const char* name :
       {"abc.chg", "0.chg", "12x.chg", "4242.chg", "1001.CHG", "1002.chg", "1004.chg", "notes.txt"})
    Mark(name);
  // A record a stopped run was working on.
  Mark("1005.chg.taken");
  fs::create_directories(Dir / "Changes/77.chg");
  Pass();
  Pass();

  EXPECT_EQ(Markers(), (std::set<std::string>{"77.chg", "notes.txt"}));
  struct Case {
    int job;
    const char* logged;  // in the jobs log, "" for none
    bool xml, wav;
  };
  const Case cases[] = {
      {0, "ProcessChanges File Bad Job ID:0", false, false},
      {4242, "ProcessChanges: No job #4242", false, false},
      {1001, "ProcessChanges File:1001.CHG", true, true},
      {1002, "ProcessChanges File:1002.chg", true, false},
      {1004, "ProcessChanges3: No Job File:", true, false},
      {1005, "ProcessChanges File:1005.chg", true, true},
  };
  for (const Case& c : cases) {
    const std::string number = std::to_string(c.job);
    EXPECT_EQ(Occurrences(JobsLog(), c.logged), c.job == 0 ? 3 : 1) << c.logged;
    EXPECT_EQ(fs::exists(Server() / "JobData" / ("J" + number + ".XML")), c.xml) << number;
    EXPECT_EQ(fs::exists(Server() / "JobWav" / ("J" + number + ".wav")), c.wav) << number;
  }
  EXPECT_NE(ReadAll(Server() / "JobData/J1002.XML").find("<STATUS>D</STATUS>"), std::string::npos);
  EXPECT_EQ(ReadAll(Server() / "JobWav/J1005.wav"), "audio 1005");
  EXPECT_EQ(Occurrences(Errors(), "Changes: not a change record, left alone: " +
                                      (Dir / "Changes/77.chg").string()),
            1);
}

TEST_F(ChangeRecordsTest, APassHandsOnAtMost102RecordsAndEndsOnItsBudget) {
  Begin();
  fs::create_directories(Dir / "Changes");
  for (int job = 5000; job < 5110; ++job) Mark(std::to_string(job) + ".chg");
  EXPECT_TRUE(Pass());
  EXPECT_EQ(Markers().size(), 8u);
  EXPECT_EQ(*Markers().begin(), "5102.chg");
  // A spent budget ends the pass after the record in hand; the next pass
  // goes on with the next one.
  Data->ChangeRecordsBudget = std::chrono::milliseconds(0);
  EXPECT_TRUE(Pass());
  EXPECT_EQ(Markers().size(), 7u);
  EXPECT_EQ(*Markers().begin(), "5103.chg");
  EXPECT_TRUE(Pass());
  EXPECT_EQ(*Markers().begin(), "5104.chg");
}

TEST_F(ChangeRecordsTest, AShareOutOfReachOrFullIsReportedOnceAndItsReturnOnce) {
  SharePath = Dir / "x/backup";
  WriteAll(Dir / "x", "a file where the share's folder should be");
  Begin();
  File(1000, "audio");
  File(1001, "audio");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Pass());
  EXPECT_EQ(Markers().size(), 2u);
  EXPECT_EQ(Occurrences(Errors(), "ProcessChanges: No Network  Directory"), 1);

  fs::remove(Dir / "x");
  fs::create_directories(SharePath);
  EXPECT_TRUE(Pass());
  EXPECT_TRUE(Markers().empty());
  EXPECT_EQ(Occurrences(Errors(), "ProcessChanges: Network Directories OK!"), 1);
  EXPECT_TRUE(fs::exists(Server() / "JobWav/J1001.wav"));

  Free = uint64_t{999999999};
  File(1002, "audio");
  Pass();
  Pass();
  EXPECT_EQ(Markers(), std::set<std::string>{"1002.chg"});
  EXPECT_EQ(Occurrences(Errors(), "ProcessChanges: Out of Disk Space: " + Server().string()), 1);

  // A free space that cannot be read does not hold the copy back.
  Free = std::nullopt;
  Pass();
  EXPECT_TRUE(Markers().empty());
  EXPECT_EQ(Occurrences(Errors(), "ProcessChanges: Network Directories OK!"), 2);
}

TEST_F(ChangeRecordsTest, AFailedWriteToTheShareKeepsOnlyItsRecord) {
  Begin();
  for (int job : {1000, 1001, 1002}) File(job, "audio " + std::to_string(job));
  {
    TDurableFaultScope fault([](TDurableStep step, const fs::path& file) {
      return step == TDurableStep::Write && file.filename().string().rfind("J1001.wav", 0) == 0
                 ? EIO
                 : 0;
    });
    Pass();
    Pass();
  }
  EXPECT_EQ(Markers(), std::set<std::string>{"1001.chg"});
  EXPECT_TRUE(fs::exists(Server() / "JobWav/J1002.wav"));
  EXPECT_FALSE(fs::exists(Server() / "JobWav/J1001.wav"));
  for (const auto& e : fs::directory_iterator(Server() / "JobWav"))
    EXPECT_EQ(e.path().extension(), ".wav") << "a partial copy was left: " << e.path();
  EXPECT_EQ(Occurrences(Errors(), "ProcessChanges3:"), 1) << Errors();

  Pass();
  EXPECT_TRUE(Markers().empty());
  EXPECT_EQ(ReadAll(Server() / "JobWav/J1001.wav"), "audio 1001");
}

TEST_F(ChangeRecordsTest, TheShareIsWrittenWithoutTheJobsLockAndAChangeMeanwhileWaits) {
  Begin();
  File(1000, "audio");
  std::vector<std::string> heldDuring;
  bool changed = false;
  TDurableFaultScope watch([&](TDurableStep step, const fs::path& file) {
    const std::string path = file.string();
    const bool share = path.find("/JobData/") != std::string::npos ||
                       path.find("/JobWav/") != std::string::npos ||
                       path.find("/Public/CSV/") != std::string::npos;
    if (step != TDurableStep::Write || !share) return 0;
    const bool free = std::async(std::launch::async, [&] {
                        if (!Data->Locks.JobsLock.try_lock()) return false;
                        Data->Locks.JobsLock.unlock();
                        return true;
                      }).get();
    if (!free) heldDuring.push_back(path);
    if (!changed) {
      // A transcriptionist changes the job while its old row is written.
      changed = true;
      Data->SetJobStatus(1000, "77", "T", false, HoursAgo(0), true);
    }
    return 0;
  });
  Pass();
  EXPECT_TRUE(heldDuring.empty()) << heldDuring.front();
  EXPECT_EQ(Markers(), std::set<std::string>{"1000.chg"});
  EXPECT_NE(ReadAll(Server() / "JobData/J1000.XML").find("<STATUS>W</STATUS>"), std::string::npos);
  Pass();
  EXPECT_TRUE(Markers().empty());
  EXPECT_NE(ReadAll(Server() / "JobData/J1000.XML").find("<STATUS>T</STATUS>"), std::string::npos);
}

TEST_F(ChangeRecordsTest, TheCsvLineFollowsThePartitionsSettings) {
  EditFile(Dir / "DB/SM6.XML", "<CSV_FOLDER></CSV_FOLDER>",
           "<CSV_FOLDER> Reports\\Cardio </CSV_FOLDER>");
  Begin();
  File(1000, "audio");
  File(1001, "audio");
  File(1002, "audio");
  DbExec(Db(), "UPDATE SM6JOBS SET partno = 0 WHERE job = 1001");
  DbExec(Db(), "UPDATE SM6JOBS SET partno = 7 WHERE job = 1002");
  Pass();
  EXPECT_EQ(CsvField(ReadAll(Dir / "Public/Reports/Cardio/1000.csv"), 2), "1000");
  EXPECT_NE(Errors().find("UpdateCSV:1001"), std::string::npos);
  EXPECT_NE(Errors().find("UpdateCSV: Illegal Partition 0"), std::string::npos);
  EXPECT_NE(Errors().find("UpdateCSV: Partition not VALID 7"), std::string::npos);
  EXPECT_TRUE(Markers().empty());

  // A file that cannot be written is tried ten times in the pass.
  int refused = 0;
  TDurableFaultScope fault([&](TDurableStep step, const fs::path& file) {
    if (step != TDurableStep::Write || file.string().find("/Cardio/1000.csv") == std::string::npos)
      return 0;
    ++refused;
    return EACCES;
  });
  Data->JobComment(1000, "again");
  Pass();
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(Occurrences(JobsLog(), "UpdateCSV - Retry:"), 9);
  EXPECT_NE(Errors().find("UpdateCSV1 - Job 1000:"), std::string::npos);
  EXPECT_EQ(CsvField(ReadAll(Dir / "Public/Reports/Cardio/1000.csv"), 3), "W") << "old line kept";
}

TEST_F(ChangeRecordsTest, RecordsWaitWhileTheBackupIsOff) {
  Start();
  fs::create_directories(Dir / "Changes");
  Mark("1000.chg");
  Mark("P01_5.cmp");
  Pass();
  Data->CheckForMasterPatientChanges();
  EXPECT_EQ(Markers(), (std::set<std::string>{"1000.chg", "P01_5.cmp"}));
  EXPECT_FALSE(fs::exists(SharePath));
}

// A share that is not mounted leaves a missing folder or an empty
// mount-point folder on the server's own disk; copies there would fill the
// disk the recordings need and back up nothing.
struct TShareCase {
  const char* Name;
  const char* Folder;  // below the test's folder; "" for one on another file system
  bool Exists;
  bool Local;           // the setting that says the folder is meant to be local
  bool Windows;         // written as a Windows share name
  const char* Refusal;  // what the error line says; "" when the copy goes
  uint64_t FreeMiB = 50000;
};

void PrintTo(const TShareCase& c, std::ostream* out) {
  *out << c.Name;
}

class ShareRefusalTest : public ChangeRecordsTest,
                         public ::testing::WithParamInterface<TShareCase> {
 protected:
  TempDir Elsewhere{"/dev/shm"};
};

TEST_P(ShareRefusalTest, TheSharesOwnFolderIsNeverMadeNorOneOnTheServersDiskWritten) {
  const TShareCase& c = GetParam();
  SharePath = *c.Folder ? Dir / c.Folder : Elsewhere / "share";
  if (!*c.Folder) {
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(Elsewhere.Path().c_str(), &a), 0);
    ASSERT_EQ(::stat(Dir.Path().c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the test folder's file system";
  }
  if (c.Windows) {
    // \\tmp\<test folder>\... : made into a folder, it would land in the
    // test's own folder.
    ShareText = SharePath.string();
    std::replace(ShareText.begin(), ShareText.end(), '/', '\\');
    ShareText = "\\" + ShareText;
  }
  fs::create_directories(SharePath.parent_path());
  MakeShare = c.Exists;
  LocalShare = c.Local;
  Begin();
  Free = c.FreeMiB * 1024 * 1024;
  File(1000, "audio");
  for (int i = 0; i < 3; ++i) Pass();
  Data->NetworkBackup();

  if (!*c.Refusal) {
    EXPECT_TRUE(Markers().empty());
    EXPECT_EQ(ReadAll(Server() / "JobWav/J1000.wav"), "audio");
    EXPECT_TRUE(fs::exists(Server() / TodayName() / "DB/SM6.XML"));
    return;
  }
  EXPECT_EQ(Markers(), std::set<std::string>{"1000.chg"});
  EXPECT_EQ(fs::exists(SharePath), c.Exists);
  if (c.Exists) {
    EXPECT_TRUE(fs::is_empty(SharePath)) << "something was written to the share";
  }
  EXPECT_EQ(Occurrences(Errors(), "ProcessChanges: No Network  Directory: "), 1) << Errors();
  EXPECT_EQ(Occurrences(Errors(), "NetworkBackup: No Network  Directory: "), 1) << Errors();
  EXPECT_EQ(Occurrences(Errors(), c.Refusal), 2) << Errors();
  EXPECT_EQ(Errors().find("Could Not Create Directory"), std::string::npos) << Errors();
}

INSTANTIATE_TEST_SUITE_P(
    , ShareRefusalTest,
    ::testing::Values(
        TShareCase{"MissingFolder", "mnt/share", false, false, false, "is not there"},
        TShareCase{"MissingFolderMeantLocal", "mnt/share", false, true, false, "is not there"},
        TShareCase{"EmptyMountPointOnTheServersDisk", "mnt/share", true, false, false,
                   "lies on the installation's own file system"},
        TShareCase{"WindowsShareName", "nas/Backup", false, false, true, "names a Windows share"},
        TShareCase{"LocalWhenMeantToBe", "mnt/share", true, true, false, ""},
        // Its copies stop at 1 GB free, not at the limit for the server's disk.
        TShareCase{"OnAnotherFileSystem", "", true, false, false, "", 1500}),
    [](const auto& info) { return std::string(info.param.Name); });

// The server refuses new calls below 1000 MB free: copies onto its own disk
// stop well above that, while a share elsewhere keeps its own 1 GB limit.
TEST_F(ChangeRecordsTest, CopiesToAShareOnTheServersDiskStopWellAboveTheCallRefusalLimit) {
  constexpr uint64_t MiB = 1024 * 1024;
  Begin();
  Free = 1500 * MiB;
  File(1000, "audio");
  Pass();
  EXPECT_EQ(Markers(), std::set<std::string>{"1000.chg"});
  EXPECT_FALSE(fs::exists(Server() / "JobWav/J1000.wav"));
  EXPECT_EQ(Occurrences(Errors(), "ProcessChanges: Out of Disk Space: " + Server().string()), 1);

  Free = 2001 * MiB;
  Pass();
  EXPECT_TRUE(Markers().empty());
  EXPECT_EQ(ReadAll(Server() / "JobWav/J1000.wav"), "audio");
}

// The status page's copy shows the backup share as a folder that is
// available or not, with the change records waiting for it.
TEST_F(ChangeRecordsTest, TheStatusPageShowsWhetherTheBackupShareIsReachable) {
  const auto backupRow = [this] {
    Data->PublishQueueStatus();
    const TStatusSnapshot s = Data->StatusSnapshot();
    for (const TFolderBacklog& folder : s.Queues.Folders)
      if (folder.Kind == "backup") return std::optional<TFolderBacklog>(folder);
    return std::optional<TFolderBacklog>();
  };
  MakeShare = false;
  Begin();
  File(1000, "audio");
  Pass();
  std::optional<TFolderBacklog> row = backupRow();
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->Available);
  EXPECT_EQ(row->Path, SharePath.string());
  EXPECT_EQ(row->Files, 1);
  EXPECT_NE(StatusJson(Data->StatusSnapshot()).find(R"("kind":"backup")"), std::string::npos);

  // Mounted, but Backup_<host> cannot be made on it: still not reachable.
  Data.reset();
  fs::create_directories(SharePath);
  WriteAll(Server(), "in the way");
  Start();
  Pass();
  row = backupRow();
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->Available);

  Data.reset();
  fs::remove(Server());
  Start();
  Pass();
  row = backupRow();
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->Available);
  EXPECT_EQ(row->Files, 0);
}

class PatientChangesTest : public ChangeRecordsTest {
 protected:
  PatientChangesTest() {
    EditFile(Dir / "DB/SM6.XML", "<USE_MPI>FALSE</USE_MPI>", "<USE_MPI>TRUE</USE_MPI>");
  }
  void Row(const std::string& partition, const std::string& order, const std::string& patient) {
    DbExec(Db(), "INSERT INTO SM6MP (Partition, OrderNo, PatientID, PtName) VALUES ('" + partition +
                     "', '" + order + "', '" + patient + "', 'Pat " + patient + "')");
  }
};

TEST_F(PatientChangesTest, NamesGiveTheirRowsTargetsOrTheirErrors) {
  Begin();
  Row("1", "100200", "555");
  Row("1", "100201", "556");
  Row("150", "777", "888");
  fs::create_directories(Dir / "Changes");
  struct Case {
    const char* name;
    const char* target;  // in MPI, or "" with the error line
    const char* error;
  };
  const Case cases[] = {
      {"P01_555.cmp", "1_P555.mpi", ""},
      {"N01_100200.cmp", "1_X100200.mpi", ""},
      {"p01_556.CMP", "1_P556.mpi", ""},
      {"N150_777.cmp", "150_X777.mpi", ""},
      {"N1_9.cmp", "", "ProcessMPChanges: Invalid File Name:N1_9.cmp"},
      {"N1_123456.cmp", "", "ProcessMPChanges: Invalid File Name2:N1_123456.cmp"},
      {"Nab_12345.cmp", "", "ProcessMPChanges: Invalid Partition:Nab_12345.cmp"},
      {"N00_12345.cmp", "", "ProcessMPChanges: Invalid Partition:N00_12345.cmp"},
      {"P001_.cmp", "", "ProcessMPChanges File Bad PatientID:"},
      {"N02_100200.cmp", "", "ProcessMPChanges - Can not find record for:N02_100200.cmp"},
  };
  for (const Case& c : cases) Mark(c.name);

  bool patientsHeld = false;
  TDurableFaultScope watch([&](TDurableStep step, const fs::path& file) {
    if (step == TDurableStep::Write && file.string().find("/MPI/") != std::string::npos)
      patientsHeld |= !std::async(std::launch::async, [&] {
                         if (!Data->Locks.PatientsLock.try_lock()) return false;
                         Data->Locks.PatientsLock.unlock();
                         return true;
                       }).get();
    return 0;
  });
  Data->CheckForMasterPatientChanges();
  EXPECT_FALSE(patientsHeld);
  EXPECT_TRUE(Markers().empty());
  const std::string patientsLog = ReadAll(Dir / "Logs/Patients.log");
  for (const Case& c : cases) {
    if (*c.target) {
      const fs::path target = Server() / "MPI" / c.target;
      EXPECT_NE(patientsLog.find("UpdateMPTran:" + target.string()), std::string::npos) << c.name;
      EXPECT_EQ(ReadAll(target).rfind("<MPI>\r\n<PARTITION>", 0), 0u) << c.name;
    } else {
      EXPECT_EQ(Occurrences(Errors(), c.error), 1) << c.name;
    }
  }
  EXPECT_NE(ReadAll(Server() / "MPI/150_X777.mpi").find("<PATIENTID>888</PATIENTID>"),
            std::string::npos);
  EXPECT_NE(ReadAll(Server() / "MPI/1_P555.mpi").find("<ORDERNO>100200</ORDERNO>"),
            std::string::npos);
}

TEST_F(PatientChangesTest, KeysWithSlashesAndDotsReachTheShareAsThemselves) {
  Begin();
  struct Case {
    const char* order;
    const char* patient;
    const char* target;  // in MPI
  } cases[] = {
      {"2024/00123", "P1", "1_X2024%2F00123.mpi"},
      {"2024_00123", "P2", "1_X2024_00123.mpi"},
      {"..", "P3", "1_X%2E%2E.mpi"},
      {"A%41", "P4", "1_XA%2541.mpi"},
  };
  for (const auto& c : cases) {
    Row("1", c.order, c.patient);
    ASSERT_EQ(CreateOrderNoChangeRecord(Dir.Path(), c.order, 1), "OK");
  }
  // A marker of the older form, waiting at an upgrade, still names its row.
  Row("1", "100300", "P5");
  Mark("N01_100300.cmp");
  Data->CheckForMasterPatientChanges();
  EXPECT_TRUE(Markers().empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    const std::string mpi = ReadAll(Server() / "MPI" / c.target);
    EXPECT_NE(mpi.find("<ORDERNO>" + std::string(c.order) + "</ORDERNO>"), std::string::npos)
        << mpi;
    EXPECT_NE(mpi.find("<PATIENTID>" + std::string(c.patient) + "</PATIENTID>"), std::string::npos)
        << mpi;
  }
  EXPECT_NE(ReadAll(Server() / "MPI/1_X100300.mpi").find("<PATIENTID>P5</PATIENTID>"),
            std::string::npos);
}

}  // namespace
}  // namespace sm::test
