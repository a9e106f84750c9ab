#pragma once
// New calls per source address and second, as a token bucket per address:
// a second's worth may come at once, then one per 1/rate seconds. Off at
// rate 0. Lives on the engine's libre thread.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace sm {

class TInviteRate {
 public:
  explicit TInviteRate(int perSecond) : perSecond_(perSecond) {}
  // True when a new INVITE from address at nowMs (a monotonic clock) is
  // within the rate; it is then counted.
  bool Allow(const std::string& address, uint64_t nowMs);

 private:
  struct TBucket {
    double tokens = 0;
    uint64_t lastMs = 0;
  };
  // Buckets kept at most; beyond, the full ones (idle addresses) go.
  static constexpr size_t kMaxAddresses = 4096;
  int perSecond_;
  std::unordered_map<std::string, TBucket> buckets_;
};

}  // namespace sm
