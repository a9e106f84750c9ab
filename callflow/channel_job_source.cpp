// Where the transcription's jobs come from: the data module's selections,
// each of which picks one job and marks it taken in one step under the jobs
// lock. Until the selections are part of the server these report a failure
// (-1, no job), so a transcription call hears GET_JOB_ERROR and ends.
#include "callflow/channel.h"

namespace sm {

namespace {
const std::string kNotBuilt = ": not built yet";
}

int TChannel::SelectAJob(const std::string& tranId, int& partition, bool remote,
                         const std::vector<int>& skipJobs,
                         const std::optional<TCondition>& poolFilter, JobRec& job, int selector,
                         int& worktype) {
  ChannelLog(LOG_NORMAL, "GetAJob" + kNotBuilt);
  return -1;
}

int TChannel::SelectRoutedJob(const std::string& tranId, JobRec& job,
                              const std::vector<int>& skipJobs) {
  ChannelLog(LOG_NORMAL, "GetRoutedJob" + kNotBuilt);
  return -1;
}

int TChannel::SelectUnsignedJob(const std::string& tranId, JobRec& job) {
  ChannelLog(LOG_NORMAL, "GetUnsignedJob" + kNotBuilt);
  return -1;
}

int TChannel::SelectSavedJob(const std::string& tranId, int& partition,
                             const std::vector<int>& skipJobs, JobRec& job, int lowestJob,
                             int& worktype) {
  ChannelLog(LOG_NORMAL, "GetSavedJob" + kNotBuilt);
  return -1;
}

int TChannel::SelectSpecificAuthorSubject(const std::string& tranId, const std::string& partition,
                                          JobRec& job, const std::string& author,
                                          const std::string& subject, const std::string& worktype) {
  ChannelLog(LOG_NORMAL, "GetSpecificAuthorSubject" + kNotBuilt);
  return -1;
}

bool TChannel::TakeJobNumber(int jobNumber, const std::string& tranId, JobRec& job,
                             std::string& status) {
  ChannelLog(LOG_NORMAL, "TakeJobNumber" + kNotBuilt);
  status.clear();
  return false;
}

std::optional<TCondition> TChannel::WorkPoolFilter(int pool, int level) {
  ChannelLog(LOG_NORMAL, "BuildPoolFilter" + kNotBuilt);
  return std::nullopt;
}

}  // namespace sm
