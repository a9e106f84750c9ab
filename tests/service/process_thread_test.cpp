// The background loop: its order, daily tasks and the purge program.
#include "service/process_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service/data_module.h"
#include "support/files.h"
#include "support/installation.h"
#include "support/killed_write.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/system_info.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

// A day of the week that the test changes while the thread reads it.
class TestDay {
 public:
  explicit TestDay(std::string day) : Day_(std::move(day)) {}
  void Set(std::string day) {
    std::lock_guard guard(Lock_);
    Day_ = std::move(day);
  }
  std::function<std::string()> Reader() {
    return [this] {
      std::lock_guard guard(Lock_);
      return Day_;
    };
  }

 private:
  std::mutex Lock_;
  std::string Day_;
};

class ProcessThreadTest : public ::testing::Test {
 protected:
  ProcessThreadTest() { test::CopyDemoConfiguration(Dir.Path()); }

  void SetPurgingDays(const std::string& days) {
    std::string xml = test::ReadAll(Dir / "DB/SM6.XML");
    const std::string from = "<PURGING_DAYS>None</PURGING_DAYS>";
    xml.replace(xml.find(from), from.size(), "<PURGING_DAYS>" + days + "</PURGING_DAYS>");
    test::WriteAll(Dir / "DB/SM6.XML", xml);
  }
  // A purge program that leaves a mark of its argument.
  void InstallPurgeProgram() {
    test::WriteAll(Dir / "bin/SM6Purge", "#!/bin/sh\necho \"$1\" >> purged.txt\n");
    std::filesystem::permissions(Dir / "bin/SM6Purge", std::filesystem::perms::owner_all);
  }
  std::string Log() { return test::ReadAll(Dir / "Logs/Solmerad.log"); }

  test::TempDir Dir;
};

TEST_F(ProcessThreadTest, PurgeRunsAtAChangeToAPurgeDayOnly) {
  SetPurgingDays("Monday,Thursday");
  InstallPurgeProgram();
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  TSMProcess process(data, 0, {});
  TestDay today("Monday");
  process.Today = today.Reader();
  // A start on a Monday: counters and backup, but no purge.
  process.DailyTasks();  // first pass
  EXPECT_NE(Log().find("CurrentDayOfWeek is Monday"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Dir / "bin/purged.txt"));
  // The process thread clears the first-pass mark after its first pass;
  // here that is the thread's own job, so run it briefly.
  process.PassPause = 1ms;
  process.Start();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return Log().find("Process: Channels - 0") != std::string::npos; }, 10s));
  today.Set("Tuesday");
  ASSERT_TRUE(test::WaitUntil(
      [&] { return Log().find("Purge Program: Bypassed on Tuesday") != std::string::npos; }, 10s));
  today.Set("Thursday");
  ASSERT_TRUE(test::WaitUntil(
      [&] { return Log().find("Started Purge Program OK on Thursday") != std::string::npos; },
      10s));
  ASSERT_TRUE(
      test::WaitUntil([&] { return std::filesystem::exists(Dir / "bin/purged.txt"); }, 10s));
  process.Terminate();
  process.WaitFor();
  EXPECT_EQ(test::ReadAll(Dir / "bin/purged.txt"), "/Auto\n");  // once per day
  EXPECT_NE(Log().find("GetPurgingDays[Monday,Thursday]"), std::string::npos);
  EXPECT_NE(Log().find("Process Terminated"), std::string::npos);
}

// Folders other servers write too (the backup share, the master folder)
// may hold a write of theirs in progress: only temporaries a day old go,
// and only at a change of day, never at the start.
TEST_F(ProcessThreadTest, TheDailyPassSweepsDayOldTemporariesFromSharedFolders) {
  namespace fs = std::filesystem;
  const fs::path share = Dir / "share", master = Dir / "master";
  const fs::path jobWav = share / ("Backup_" + ComputerNameText()) / "JobWav";
  std::string ini = test::ReadAll(Dir / "DB/SM6.INI");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"NETWORK_BACKUP=0", "NETWORK_BACKUP=1"},
        {"NETWORK_BACKUP_PATH=", "NETWORK_BACKUP_LOCAL=1\nNETWORK_BACKUP_PATH=" + share.string()},
        {"MASTER_PATH=", "MASTER_PATH=" + master.string()}})
    ini.replace(ini.find(from), from.size(), to);
  test::WriteAll(Dir / "DB/SM6.INI", ini);
  fs::create_directories(jobWav);
  fs::create_directories(master);
  const auto aged = [](const fs::path& file, std::chrono::hours age) {
    const auto then = fs::last_write_time(file) - age;
    fs::last_write_time(file, then);
    return file;
  };
  const fs::path oldOnShare = aged(test::KilledWrite(jobWav / "J1000.wav"), 25h);
  const fs::path oldInMaster = aged(test::KilledWrite(master / "Solm.xml"), 48h);
  const fs::path recent = aged(test::KilledWrite(jobWav / "J1001.wav"), 23h);
  for (const fs::path& file : {oldOnShare, oldInMaster, recent}) ASSERT_FALSE(file.empty());

  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  TSMProcess process(data, 0, {});
  TestDay today("Monday");
  process.Today = today.Reader();
  process.PassPause = 1ms;
  process.Start();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return Log().find("Process: Channels - 0") != std::string::npos; }, 10s));
  EXPECT_TRUE(fs::exists(oldOnShare)) << "swept on the start-up path";
  today.Set("Tuesday");
  ASSERT_TRUE(test::WaitUntil(
      [&] { return Log().find("CurrentDayOfWeek is Tuesday") != std::string::npos; }, 10s));
  ASSERT_TRUE(test::WaitUntil([&] { return !fs::exists(oldInMaster); }, 10s));
  process.Terminate();
  process.WaitFor();
  EXPECT_FALSE(fs::exists(oldOnShare));
  EXPECT_TRUE(fs::exists(recent)) << "a write of another server may still be under way";
  EXPECT_NE(Log().find("a day ago or more: " + oldOnShare.string()), std::string::npos);
}

TEST_F(ProcessThreadTest, MissingPurgeProgramIsReportedWithItsErrorCode) {
  SetPurgingDays("Friday");
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  TSMProcess process(data, 0, {});
  TestDay today("Thursday");
  process.Today = today.Reader();
  process.PassPause = 1ms;
  process.Start();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return Log().find("CurrentDayOfWeek is Thursday") != std::string::npos; }, 10s));
  today.Set("Friday");
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return test::ReadAll(Dir / "Logs/Solmerad.Err")
                   .find("Started Purge Program with ErrorCode 2") != std::string::npos;
      },
      10s));
  process.Terminate();
  process.WaitFor();
}

TEST_F(ProcessThreadTest, PassRunsTasksInOrderAndSurvivesFailures) {
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  std::mutex lock;
  std::vector<std::string> calls;
  auto record = [&](const char* name) {
    std::lock_guard guard(lock);
    calls.push_back(name);
  };
  TProcessTasks tasks;
  tasks.NetworkBackup = [&] { record("backup"); };
  tasks.ProcessNewJobs = [&] { record("import"); };
  std::atomic<int> changes{0};
  tasks.CheckForChanges = [&] {
    ++changes;
    return true;
  };
  int requests = 0;
  tasks.RequestJobs = [&] {
    record("request");
    return ++requests < 100;  // always more: at most 4 a pass
  };
  tasks.ReturnedJobs = [&]() -> bool { throw std::runtime_error("bad return file"); };
  tasks.ImportAuthors = [&] { record("authors"); };
  TSMProcess process(data, 2, std::move(tasks));
  process.PassPause = 1ms;
  process.Start();
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        std::lock_guard guard(lock);
        return std::count(calls.begin(), calls.end(), "authors") >= 1;
      },
      20s));
  process.Terminate();
  process.WaitFor();
  std::lock_guard guard(lock);
  ASSERT_GE(calls.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 7),
            (std::vector<std::string>{"backup", "import", "request", "request", "request",
                                      "request", "import"}));
  // The change records run beside the passes, on their own thread.
  EXPECT_GE(changes.load(), 1);
  // The slow tasks first run on the eleventh pass.
  const auto firstAuthors = std::find(calls.begin(), calls.end(), "authors");
  EXPECT_EQ(std::count(calls.begin(), firstAuthors, "import"), 11);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "backup"), 1);
  EXPECT_NE(test::ReadAll(Dir / "Logs/Requests.log").find("ReturnedJobs:bad return file"),
            std::string::npos);
  EXPECT_NE(Log().find("Process Terminated"), std::string::npos);
}

TEST_F(ProcessThreadTest, ABackupShareThatHangsOrIsDownNeverHoldsUpFiling) {
  TDataModule1 data(Dir.Path());
  ASSERT_TRUE(data.DataStart());
  std::atomic<int> filings{0}, changes{0}, patientChanges{0};
  std::atomic<bool> reachable{false};
  std::mutex lock;
  std::condition_variable wake;
  bool hung = true;
  TProcessTasks tasks;
  tasks.ProcessNewJobs = [&] { ++filings; };
  tasks.CheckForChanges = [&] {
    ++changes;
    std::unique_lock guard(lock);
    wake.wait(guard, [&] { return !hung; });  // as a stat on a dead mount
    return reachable.load();
  };
  tasks.CheckForMasterPatientChanges = [&] {
    ++patientChanges;
    return true;
  };
  TSMProcess process(data, 0, std::move(tasks));
  process.PassPause = 1ms;
  process.ChangePace = {1ms, 400ms, 800ms};
  process.Start();

  // The share does not answer: the passes and their filing go on.
  ASSERT_TRUE(test::WaitUntil([&] { return filings.load() >= 20; }, 20s));
  EXPECT_EQ(changes.load(), 1);

  // It answers that it is not there: probed again only after 400 ms, then
  // 800 ms, and the patient index's records are not tried meanwhile.
  {
    std::lock_guard guard(lock);
    hung = false;
  }
  wake.notify_all();
  std::this_thread::sleep_for(1000ms);
  EXPECT_LE(changes.load(), 3);
  EXPECT_EQ(patientChanges.load(), 0);

  // Back again: the records go at the usual pace.
  reachable = true;
  ASSERT_TRUE(test::WaitUntil([&] { return patientChanges.load() >= 10; }, 20s));
  process.Terminate();
  process.WaitFor();
}

}  // namespace
}  // namespace sm
