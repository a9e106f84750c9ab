#pragma once
// TChangeRecordsThread: copies what the change records name to the backup
// share, on a thread of its own. A share that hangs (a stat on a dead mount
// does not return) or has gone then holds up only these copies, never the
// filing of new recordings and the imports of the process thread, and the
// markers simply wait in Changes until the share answers again.
//
// Each pass runs the drains in order. A drain returns false when the share
// could not be reached: the pass ends there and the next one waits, twice
// as long after each further failure up to LongestBackOff, so that a share
// that is down is not probed twice a second for hours.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "service/worker_thread.h"

namespace sm {

struct TChangeRecordsPace {
  std::chrono::milliseconds Pause{500};
  std::chrono::milliseconds FirstBackOff{30000};
  std::chrono::milliseconds LongestBackOff{600000};
};

class TChangeRecordsThread : public TWorkerThread {
 public:
  using TDrain = std::function<bool()>;
  using TErrorLine = std::function<void(const std::string&)>;

  TChangeRecordsThread(std::vector<TDrain> drains, TChangeRecordsPace pace, TErrorLine error);
  ~TChangeRecordsThread() override;

  // The wait before the next pass after one that ended as given.
  std::chrono::milliseconds NextWait(bool reached);

 protected:
  void Execute() override;

 private:
  bool Pass();

  std::vector<TDrain> Drains_;
  TChangeRecordsPace Pace_;
  TErrorLine Error_;
  std::chrono::milliseconds BackOff_{0};
};

}  // namespace sm
