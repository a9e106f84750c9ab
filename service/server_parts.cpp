#include "service/server_parts.h"

#include <utility>

#include "callflow/channel.h"
#include "service/data_module.h"
#include "service/process_thread.h"
#include "telephony/sip_thread.h"
#include "util/system_info.h"

namespace sm {

TServiceParts ServerParts(TDataModule1& data) {
  TServiceParts parts;
  parts.NewChannelThread = [&data](int channel) {
    return std::make_unique<TChannel>(data, channel, ComputerNameText());
  };
  parts.NewSipThread = [&data] { return NewServerSipThread(data); };
  parts.NewProcessThread = [&data](int channelCount) {
    TProcessTasks tasks;
    tasks.ImportAuthors = [&data] { data.ImportAuthors(); };
    return std::make_unique<TSMProcess>(data, channelCount, std::move(tasks));
  };
  return parts;
}

}  // namespace sm
