#include "service/change_records_thread.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace sm {

TChangeRecordsThread::TChangeRecordsThread(std::vector<TDrain> drains, TChangeRecordsPace pace,
                                           TErrorLine error)
    : TWorkerThread("Change Records"),
      Drains_(std::move(drains)),
      Pace_(pace),
      Error_(std::move(error)) {}

TChangeRecordsThread::~TChangeRecordsThread() {
  Terminate();
  WaitFor();
}

void TChangeRecordsThread::Execute() {
  while (!Terminated()) {
    const bool reached = Pass();
    Turned();
    if (!SleepUnlessTerminated(NextWait(reached))) return;
  }
}

bool TChangeRecordsThread::Pass() {
  for (const TDrain& drain : Drains_) {
    if (Terminated()) return true;
    try {
      if (!drain()) return false;
    } catch (const std::exception& e) {
      Error_(std::string("Change Records:") + e.what());
    }
  }
  return true;
}

std::chrono::milliseconds TChangeRecordsThread::NextWait(bool reached) {
  if (reached) {
    BackOff_ = std::chrono::milliseconds(0);
    return Pace_.Pause;
  }
  BackOff_ =
      BackOff_.count() == 0 ? Pace_.FirstBackOff : std::min(BackOff_ * 2, Pace_.LongestBackOff);
  return BackOff_;
}

}  // namespace sm
