#include "service/server_parts.h"

#include <csignal>
#include <cstdlib>
#include <utility>

#include "callflow/channel.h"
#include "service/data_module.h"
#include "service/process_thread.h"
#include "telephony/sip_thread.h"
#include "util/system_info.h"

namespace sm {

namespace {

// The crash tests start the server with SOLMERAD_TEST_CRASH_AFTER naming a
// step of the pickup and imports ("Stored", "Exported", "Filed",
// "SourceRemoved") or of a channel's filing and inserts (RecordingStepName);
// the server then kills itself, as a power cut would, right after that
// step.
void InstallCrashTestHook(TDataModule1& data) {
  const char* step = std::getenv("SOLMERAD_TEST_CRASH_AFTER");
  if (!step || !*step) return;
  const std::string wanted = step;
  data.Log("SOLMERAD_TEST_CRASH_AFTER is set: the server stops dead after filing step " + wanted);
  data.FilingStepHook = [wanted](TJobFilingStep done) {
    if (wanted == JobFilingStepName(done)) std::raise(SIGKILL);
  };
  data.RecordingStepHook = [wanted](TRecordingStep done) {
    if (wanted == RecordingStepName(done)) std::raise(SIGKILL);
  };
}

}  // namespace

TServiceParts ServerParts(TDataModule1& data) {
  InstallCrashTestHook(data);
  TServiceParts parts;
  parts.NewChannelThread = [&data](int channel) {
    return std::make_unique<TChannel>(data, channel, ComputerNameText());
  };
  parts.NewSipThread = [&data] { return NewServerSipThread(data); };
  parts.NewProcessThread = [&data](int channelCount) {
    TProcessTasks tasks;
    tasks.ProcessNewJobs = [&data] { data.ProcessNewJobs(); };
    tasks.ProcessMasterPatients = [&data] { data.ProcessMasterPatients(); };
    tasks.RequestJobs = [&data] { return data.RequestJobs(); };
    tasks.ReturnedJobs = [&data] { return data.ReturnedJobs(); };
    tasks.ImportAuthors = [&data] { data.ImportAuthors(); };
    tasks.ImportMasterAuthors = [&data] { return data.ImportMasterAuthors(); };
    tasks.ImportMasterUsers = [&data] { data.ImportMasterUsers(); };
    tasks.ImportWorktypes = [&data] { data.ImportWorktypes(); };
    tasks.CopyMaster2Slave = [&data] { data.CopyMaster2Slave(); };
    tasks.NetworkBackup = [&data] { data.NetworkBackup(); };
    tasks.CheckForChanges = [&data] { return data.CheckForChanges(); };
    tasks.CheckForMasterPatientChanges = [&data] { return data.CheckForMasterPatientChanges(); };
    return std::make_unique<TSMProcess>(data, channelCount, std::move(tasks));
  };
  return parts;
}

}  // namespace sm
