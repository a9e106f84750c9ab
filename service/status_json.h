#pragma once
// /status.json: the status snapshot as the status page reads it (and any
// monitoring tool that prefers JSON to the metrics). Plain ASCII: every
// text from outside is escaped.
#include <string>

#include "service/status_snapshot.h"

namespace sm {

std::string StatusJson(const TStatusSnapshot& snapshot);

}  // namespace sm
