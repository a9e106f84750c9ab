#pragma once
// Work-pool items turned into conditions on the jobs table. A pool level is
// the union of its items; each item is the intersection of its switched-on
// parts. The conditions are built at each selection: an age condition counts
// its hours back from that moment.
#include <optional>
#include <string>

#include "config/system.h"
#include "jobdata/table_query.h"
#include "util/date_time.h"

namespace sm {

// The jobs one item selects; std::nullopt when the item can select no job
// (a PRIORITY_COMP that is no comparison, a list switched on without a
// number above 0, or no condition at all): such an item matches no job.
std::optional<TCondition> BuildItemFilter(const ItemRec& item, SystemClock::time_point now);

// The union of the defined items of pool/level (items 1..200 in order);
// std::nullopt when the level has no usable item.
std::optional<TCondition> BuildPoolFilter(const TSystem& config, int pool, int level,
                                          SystemClock::time_point now);

// A condition as readable text for log lines: the SQL of the table with the
// values written in place of their placeholders.
std::string ConditionText(const TCondition& condition, const TTableDef& def);

}  // namespace sm
