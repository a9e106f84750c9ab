#pragma once
// The worker threads as the service sees them. The channel threads, the SIP
// thread and the process thread are built by their own subsystems and handed
// to the service through TServiceParts; a part that is not there is logged
// as absent and the service runs without it.
#include <functional>
#include <memory>
#include <string>

#include "service/worker_thread.h"

namespace sm {

class TChannelThreadBase : public TWorkerThread {
 public:
  using TWorkerThread::TWorkerThread;
  // Asks the channel to end its call and its thread (reset flag 1).
  virtual void RequestReset() = 0;
};

class TSipThreadBase : public TWorkerThread {
 public:
  using TWorkerThread::TWorkerThread;
  virtual void SetChannel(int channel, TChannelThreadBase* thread) = 0;
  virtual void SetChannelCount(int count) = 0;
  // Copies the SIP settings of the loaded configuration; logMain is called
  // with "Using New SIP INI File" between the PBX accounts and the rest.
  virtual void TakeSipSettings(const std::function<void(const std::string&)>& logMain) = 0;
  // True once the SIP engine listens and the channels waiting for a call
  // have been offered to it: from then on calls are answered.
  virtual bool Answering() const = 0;
};

struct TServiceParts {
  std::function<std::unique_ptr<TChannelThreadBase>(int channel)> NewChannelThread;
  std::function<std::unique_ptr<TSipThreadBase>()> NewSipThread;
  std::function<std::unique_ptr<TWorkerThread>(int channelCount)> NewProcessThread;
};

}  // namespace sm
