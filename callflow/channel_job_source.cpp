// Where the transcription's jobs come from: the data module's selections,
// each of which picks one job and marks it taken in one step under the jobs
// lock. Virtual, so that a test channel can hand out jobs of its own.
#include "callflow/channel.h"
#include "service/data_module.h"
#include "service/work_pool_filter.h"

namespace sm {

int TChannel::SelectAJob(const std::string& tranId, int& partition, bool remote,
                         const std::vector<int>& skipJobs,
                         const std::optional<TCondition>& poolFilter, JobRec& job, int selector,
                         int& worktype) {
  return Data_.GetAJob(tranId, partition, remote, skipJobs, poolFilter, job, selector, worktype);
}

int TChannel::SelectRoutedJob(const std::string& tranId, JobRec& job,
                              const std::vector<int>& skipJobs) {
  return Data_.GetRoutedJob(tranId, job, skipJobs);
}

int TChannel::SelectUnsignedJob(const std::string& tranId, JobRec& job) {
  return Data_.GetUnsignedJob(tranId, job);
}

int TChannel::SelectSavedJob(const std::string& tranId, int& partition,
                             const std::vector<int>& skipJobs, JobRec& job, int lowestJob,
                             int& worktype) {
  return Data_.GetSavedJob(tranId, partition, skipJobs, job, lowestJob, worktype);
}

int TChannel::SelectSpecificAuthorSubject(const std::string& tranId, const std::string& partition,
                                          JobRec& job, const std::string& author,
                                          const std::string& subject, const std::string& worktype) {
  return Data_.GetSpecificAuthorSubject(tranId, partition, job, author, subject, worktype);
}

bool TChannel::TakeJobNumber(int jobNumber, const std::string& tranId, JobRec& job,
                             std::string& status) {
  return Data_.TakeJobNumber(jobNumber, tranId, job, status);
}

std::optional<TCondition> TChannel::WorkPoolFilter(int pool, int level) {
  return BuildPoolFilter(*Config_, pool, level, SystemClock::now());
}

}  // namespace sm
