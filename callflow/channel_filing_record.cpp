// What a filed job carries: the job record built from the call, completed
// from the partition's cross-reference table.
#include <chrono>

#include "callflow/channel.h"
#include "jobdata/job_xref.h"
#include "util/date_time.h"
#include "util/text_fields.h"

namespace sm {

namespace {

std::tm LocalTimeOfMs(int64_t ms) {
  return LocalTime(SystemClock::time_point(std::chrono::milliseconds(ms)));
}

}  // namespace

JobRec TChannel::BuildJobRecord(bool unfinished) {
  JobRec job;
  job.SiteID = Author_.SiteID.empty() ? Site_ : Author_.SiteID;
  job.AuthorID = Author_.ID;
  job.Status = unfinished ? "N" : Cancelled_ ? "C" : "W";
  job.SubjID = Subject_;
  job.JobID = JobNumber_;
  const std::tm start = LocalTimeOfMs(DictationStartMs_);
  job.StartTM = Time24Text(start);
  job.StartDT = ShortDateText(start);
  const std::tm end = LocalTimeOfMs(EndDictationMs_);
  job.EndTM = Time24Text(end);
  job.EndDT = ShortDateText(end);
  job.Port = VirtualPort_;
  job.Partition = Partition_;
  job.Worktype = Worktype_;
  job.SubjField = SubjField_;
  job.PortDesc = PortDesc_;
  job.TransForm = Transform_;
  job.TransAuthor = Author_.TranAuth;
  job.Priority = Priority_;
  job.PrevJobID = 0;
  job.Assoc = AssociatedOrders_;
  job.PatientID = !PatientID_.empty() || SubjField_ == "O" ? PatientID_ : Subject_;
  job.OrderNo = OrderID_;
  job.Dept = Dept_;
  job.Location = Location_;
  if (!User1_.empty() && !User1Date_.empty()) {
    job.User[0] = User1_ + "_" + User1Date_;
  } else {
    job.User[0] = User1_.empty() ? User1Date_ : User1_;
  }
  job.Chan = Channel_;
  job.Callee = Call_.Callee;
  job.Caller = Call_.Caller;
  job.DestAddr = Call_.DestAddr;
  job.ViaAddr = Call_.ViaAddr;
  job.FromIP = Call_.FromIP;
  job.RecFormat = 0;
  return job;
}

void TChannel::ImportCrossReference(JobRec& job) {
  if (job.Partition < 1 || job.Partition > 299) {
    LogChannelError("ImportCrossReference: Invalid PartNo:" + std::to_string(job.Partition));
    return;
  }
  const PartRecord& partition = Config_->Partitions[static_cast<size_t>(job.Partition)];
  if (!partition.Xref2) return;
  if (partition.Xref2Use.empty()) {
    ChannelLog(LOG_NORMAL, "ImportCrossReference: Empty XRefUse");
    return;
  }
  if (partition.Xref2Determine.empty()) {
    ChannelLog(LOG_NORMAL, "ImportCrossReference: Empty XRefDetermine");
    return;
  }
  if (partition.Xref2Table.empty()) {
    ChannelLog(LOG_NORMAL, "ImportCrossReference: Empty XRefTable");
    return;
  }
  std::string key, error;
  GetXRefUse(job, partition.Xref2Use, key, error);
  if (key.empty()) {
    ChannelLog(LOG_NORMAL, "ImportCrossReference:  XRefUse is Empty");
    if (!error.empty()) LogChannelError(error);
    return;
  }
  const std::string value = GetHashValue(key, partition.Xref2Table);
  if (value.empty()) {
    ChannelLog(LOG_NORMAL, "ImportCrossReference Missing XRef:" + key);
    return;
  }
  ChannelLog(LOG_NORMAL, "XREF " + partition.Xref2Use + " " + key + " used to set " +
                             partition.Xref2Determine + " value to:" + value);
  try {
    if (!SetXRefDetermines(job, value, partition.Xref2Determine, error)) LogChannelError(error);
  } catch (const std::exception& e) {
    LogChannelError(std::string("SetJobFromXRefDetermine:") + e.what());
  }
}

}  // namespace sm
