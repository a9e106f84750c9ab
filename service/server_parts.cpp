#include "service/server_parts.h"

#include "service/data_module.h"

namespace sm {

TServiceParts ServerParts(TDataModule1& data) {
  TServiceParts parts;
  return parts;
}

}  // namespace sm
