#pragma once
// /metrics: the status snapshot in the Prometheus text exposition format
// (version 0.0.4), every name prefixed "solmerad_", counters ending in
// "_total", sizes in bytes.
#include <string>

#include "service/status_snapshot.h"

namespace sm {

std::string StatusMetrics(const TStatusSnapshot& snapshot);

}  // namespace sm
