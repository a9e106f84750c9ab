#pragma once
// TSMProcess: the one background thread. It drives every periodic task of
// the data module in a fixed order: a pass at least every 500 ms, slow tasks
// every eleventh pass, daily tasks at the first pass and at each change of
// the day of the week. The copies of the change records to the backup share
// run beside it, on a thread it starts and stops (TChangeRecordsThread).
#include <functional>
#include <memory>
#include <string>

#include "service/change_records_thread.h"
#include "service/worker_thread.h"

namespace sm {

class TDataModule1;

// The job-workflow tasks of a pass, in their places in the order. A task
// that is not built into this server is left empty and skipped.
struct TProcessTasks {
  std::function<void()> ProcessNewJobs;
  // The change records' drains, run on their own thread; false: the backup
  // share could not be reached.
  std::function<bool()> CheckForChanges;
  std::function<void()> ProcessMasterPatients;
  std::function<bool()> CheckForMasterPatientChanges;
  std::function<bool()> RequestJobs;   // true: more may be waiting
  std::function<bool()> ReturnedJobs;  // true: more may be waiting
  std::function<void()> ImportAuthors;
  std::function<bool()> ImportMasterAuthors;
  std::function<void()> ImportMasterUsers;
  std::function<void()> ImportWorktypes;
  std::function<void()> CopyMaster2Slave;
  std::function<void()> NetworkBackup;
  std::function<void()> CheckInProgress;
};

class TSMProcess : public TWorkerThread {
 public:
  TSMProcess(TDataModule1& data, int channelCount, TProcessTasks tasks);
  ~TSMProcess() override;

  // Once-a-day steps; called at the start of every pass.
  void DailyTasks();

  // For tests: the day name and the pause of a pass.
  std::function<std::string()> Today;
  std::chrono::milliseconds PassPause{500};
  TChangeRecordsPace ChangePace;

 protected:
  void Execute() override;

 private:
  void Pass();
  void SlowTasks();
  void StartChangeRecords();

  TDataModule1& Data_;
  int ChannelCount_;
  TProcessTasks Tasks_;
  std::string LastDay_;
  bool FirstPass_ = true;
  int PassCounter_ = 0;
  std::unique_ptr<TChangeRecordsThread> ChangeRecords_;
};

}  // namespace sm
