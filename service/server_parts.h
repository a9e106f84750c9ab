#pragma once
// The worker threads of the full server, built around its data module.
#include "service/service_threads.h"

namespace sm {

class TDataModule1;

TServiceParts ServerParts(TDataModule1& data);

}  // namespace sm
