// The job filters of the work pools, one per item level, derived from the
// pools' items after every load. The work-pool selection fills this in;
// until then every pool has empty filters.
#include "config/system.h"

namespace sm {

void TSystem::BuildWorkPoolFilters() {
  for (auto& pool : WorkPools) pool.Filters.fill(std::string());
}

}  // namespace sm
