#include "telephony/engine/invite_rate.h"

#include <algorithm>
#include <iterator>

namespace sm {

bool TInviteRate::Allow(const std::string& address, uint64_t nowMs) {
  if (perSecond_ <= 0) return true;
  const double full = perSecond_;
  auto refill = [&](TBucket& b) {
    b.tokens = std::min(full, b.tokens + (nowMs - b.lastMs) * full / 1000.0);
    b.lastMs = nowMs;
  };
  if (buckets_.size() >= kMaxAddresses && !buckets_.contains(address)) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      refill(it->second);
      it = it->second.tokens >= full ? buckets_.erase(it) : std::next(it);
    }
  }
  auto [it, fresh] = buckets_.try_emplace(address);
  TBucket& b = it->second;
  if (fresh) {
    b.tokens = full;
    b.lastMs = nowMs;
  }
  refill(b);
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

}  // namespace sm
