#include "service/process_thread.h"

#include <thread>

#include "service/data_module.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/system_info.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// Runs a repeated task while it reports more work, at most `limit` times;
// the first exception ends the repetition and is reported.
void Repeat(const std::function<bool()>& task, int limit,
            const std::function<void(const std::string&)>& report) {
  if (!task) return;
  try {
    for (int i = 0; i < limit && task(); ++i) {
    }
  } catch (const std::exception& e) {
    report(e.what());
  }
}

void Guarded(const std::function<void()>& task,
             const std::function<void(const std::string&)>& report) {
  if (!task) return;
  try {
    task();
  } catch (const std::exception& e) {
    report(e.what());
  }
}

}  // namespace

TSMProcess::TSMProcess(TDataModule1& data, int channelCount, TProcessTasks tasks)
    : TWorkerThread("process"),
      Today(TodayName),
      Data_(data),
      ChannelCount_(channelCount),
      Tasks_(std::move(tasks)) {}

TSMProcess::~TSMProcess() {
  Terminate();
  WaitFor();
}

void TSMProcess::Execute() {
  Data_.Log("Process Execute");
  Data_.Log("Max Worktypes: 999");
  Data_.Log("Max Work Pools: 99");
  Data_.Log("Max Work Pool Items: 200");
  LastDay_.clear();
  FirstPass_ = true;
  Data_.Log("Process: Channels - " + std::to_string(ChannelCount_));
  StartChangeRecords();
  while (!Terminated()) {
    try {
      Pass();
    } catch (const std::exception& e) {
      Data_.LogError(std::string("ServiceExecute:") + e.what());
    }
    Turned();
  }
  // A change-records thread held in a share that does not answer keeps the
  // stop waiting here, and says so.
  if (ChangeRecords_) {
    ChangeRecords_->Terminate();
    if (!ChangeRecords_->Finished()) Data_.Log("Process: waiting for the change records to stop");
    ChangeRecords_->WaitFor();
  }
  try {
    Data_.Log("Process Terminating");
    Data_.SetSystemStatus("Halted");
    Data_.Log("Process Terminated");
  } catch (...) {
  }
}

void TSMProcess::Pass() {
  if (++PassCounter_ > 10) PassCounter_ = 0;
  DailyTasks();
  FirstPass_ = false;
  if (Terminated()) return;
  if (Tasks_.ProcessNewJobs) Tasks_.ProcessNewJobs();
  if (!SleepUnlessTerminated(PassPause)) return;
  Data_.UpdateSystemStatus();
  Data_.PublishQueueStatus();
  if (Terminated()) return;
  if (Tasks_.ProcessMasterPatients) Tasks_.ProcessMasterPatients();
  if (!SleepUnlessTerminated(std::chrono::milliseconds(1))) return;
  Data_.CheckForSystemUpdates();
  for (int channel = 0; channel < ChannelCount_; ++channel) Data_.UpdatePortsTable(channel);
  Repeat(Tasks_.RequestJobs, 4,
         [this](const std::string& m) { Data_.ErrorRequests("RequestJobs:" + m, ""); });
  Repeat(Tasks_.ReturnedJobs, 4,
         [this](const std::string& m) { Data_.ErrorRequests("ReturnedJobs:" + m, ""); });
  if (PassCounter_ == 0) SlowTasks();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TSMProcess::StartChangeRecords() {
  std::vector<TChangeRecordsThread::TDrain> drains;
  if (Tasks_.CheckForChanges) drains.push_back(Tasks_.CheckForChanges);
  if (Tasks_.CheckForMasterPatientChanges) drains.push_back(Tasks_.CheckForMasterPatientChanges);
  if (drains.empty() || ChangeRecords_) return;
  ChangeRecords_ = std::make_unique<TChangeRecordsThread>(
      std::move(drains), ChangePace, [this](const std::string& m) { Data_.LogError(m); });
  ChangeRecords_->Start();
}

void TSMProcess::SlowTasks() {
  Guarded(Tasks_.ImportAuthors,
          [this](const std::string& m) { Data_.ErrorAuthors("ImportAuthors:" + m); });
  Repeat(Tasks_.ImportMasterAuthors, 101,
         [this](const std::string& m) { Data_.ErrorAuthors("ImportMasterAuthors:" + m); });
  Guarded(Tasks_.ImportMasterUsers,
          [this](const std::string& m) { Data_.ErrorAuthors("ImportMasterUsers:" + m); });
  Guarded(Tasks_.ImportWorktypes,
          [this](const std::string& m) { Data_.LogError("ImportWorktypes:" + m); });
  Guarded(Tasks_.CopyMaster2Slave,
          [this](const std::string& m) { Data_.LogError("CopyMaster2Slave:" + m); });
}

void TSMProcess::DailyTasks() {
  const std::string today = Today();
  if (today == LastDay_) return;
  LastDay_ = today;
  Data_.Log("CurrentDayOfWeek is " + today);
  Data_.ResetDailyCounters();
  if (Tasks_.NetworkBackup) Tasks_.NetworkBackup();
  // At a start only the counters and the backup run; the in-progress check,
  // the sweep of shared folders and the purge wait for the first change of
  // day.
  if (FirstPass_) return;
  Data_.SweepSharedTemporaries();
  if (Tasks_.CheckInProgress) Tasks_.CheckInProgress();
  const std::string purgingDays = Data_.GetPurgingDays();
  if (ContainsText(today, purgingDays) == 0) {
    Data_.Log("Purge Program: Bypassed on " + today);
    return;
  }
  const fs::path program = Data_.AppPath() / "bin" / "SM6Purge";
  const int code = RunProcess(ResolvePath(program), "/Auto", false);
  if (code != 0) {
    Data_.LogError("Started Purge Program with ErrorCode " + std::to_string(code));
  } else {
    Data_.Log("Started Purge Program OK on " + today);
  }
}

}  // namespace sm
