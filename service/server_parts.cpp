#include "service/server_parts.h"

#include "service/data_module.h"
#include "service/process_thread.h"

namespace sm {

TServiceParts ServerParts(TDataModule1& data) {
  TServiceParts parts;
  parts.NewProcessThread = [&data](int channelCount) {
    return std::make_unique<TSMProcess>(data, channelCount, TProcessTasks{});
  };
  return parts;
}

}  // namespace sm
