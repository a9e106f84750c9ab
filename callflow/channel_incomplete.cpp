// Unfinished jobs of an author: offered at the start of each job of a
// call, matched by worktype and subject, and loaded back into Current to be
// dictated on and filed again under their old number.
//
// An unfinished job is its raw recording in InComplete (the only copy of
// the audio as it will be dictated on) and its stored job WAV in Jobs,
// whose metadata gives the job's attributes back.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "audio/job_wav.h"
#include "callflow/channel.h"
#include "callflow/commands.h"
#include "callflow/give_up_codes.h"
#include "service/job_numbers.h"
#include "util/case_path.h"
#include "util/durable_file.h"
#include "util/file_ops.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// Keys tried at the offer before the caller is given up.
constexpr int kOfferAttempts = 4;
// The call ends as a login given up.
constexpr int kOfferGiveUp = kAuthorGiveUp;
// Characters of TRANSFORM a job takes over.
constexpr size_t kTransformChars = 8;

// The job number of "<prefix>J<digits>.vox" (case ignored), or none when
// the name is anything else: another author's name that merely begins with
// this one ("P1A123J7.vox" for author 12), a claimed recording, a stray file.
std::optional<int> JobOfRecordingName(const std::string& name, const std::string& prefix) {
  const std::string head = prefix + "J";
  const std::string tail = ".vox";
  if (name.size() <= head.size() + tail.size()) return std::nullopt;
  if (!SameTextIgnoreCase(std::string_view(name).substr(0, head.size()), head)) return std::nullopt;
  if (!SameTextIgnoreCase(std::string_view(name).substr(name.size() - tail.size()), tail))
    return std::nullopt;
  const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  if (!IsAllDigits(digits)) return std::nullopt;
  // Too many digits for a job number: counted as no number, never offered.
  return ParseInt(digits).value_or(0);
}

// A rename that failed only in syncing the folders has still moved the file.
bool Moved(const TFileResult& result, const fs::path& from, const fs::path& to) {
  if (result) return true;
  if (result.Error == ENOENT || result.Error == EXDEV) return false;
  return !FileExists(from) && FileExists(to);
}

}  // namespace

bool TChannel::NotInComplete(int& result) {
  if (!UsesIncomplete() && !UsesIncompleteExtended()) LastIncompleteJob_ = 0;
  if (LastIncompleteJob_ <= 0) return true;
  JobRec record;
  if (!GetNextInCompleteJob(record)) {
    AuthorLog("GetNextInCompleteJob: FALSE");
    return true;
  }
  AuthorLog("GetNextInCompleteJob: TRUE");
  for (int attempt = 0; attempt < kOfferAttempts; ++attempt) {
    // Keys pressed during the offer answer it.
    if (PlayPromptNoFlush("ASK_INCOMPLETE") == LINE_OFF) {
      result = LINE_OFF;
      return true;
    }
    int key = NO_DIGIT;
    GetDigit(key, false);
    AuthorLog("NotInComplete GetDigit: " + std::to_string(key));
    if (key == LINE_OFF) {
      result = LINE_OFF;
      return true;
    }
    if (key == '1') {
      TakeOverIncomplete(record);
      return false;
    }
    if (key == '2') {
      LastIncompleteJob_ = 0;
      return true;
    }
    if (PlayPromptNoFlush("INVALID_KEY") == LINE_OFF) {
      result = LINE_OFF;
      return true;
    }
  }
  PlayPrompt("MAX_RETRIES");
  result = kOfferGiveUp;
  return true;
}

std::vector<TChannel::TIncompleteRecording> TChannel::ListIncompleteRecordings() {
  const std::string prefix = IncompletePrefix();
  std::vector<TIncompleteRecording> found;
  for (const fs::path& path : FindFiles(PathOf("InComplete"), prefix + "J*.vox")) {
    if (const std::optional<int> job = JobOfRecordingName(path.filename().string(), prefix))
      found.push_back({path, *job});
  }
  // The folder's own order changes from one listing to the next; the name
  // order makes the offers and the first unfinished job repeatable.
  std::sort(found.begin(), found.end(),
            [](const TIncompleteRecording& a, const TIncompleteRecording& b) {
              return a.Path.filename().string() < b.Path.filename().string();
            });
  return found;
}

bool TChannel::ReadStoredJob(int job, JobRec& record, std::string& message) {
  std::string text;
  if (!ReadWavXml(ResolvePath(PathOf("Jobs/J" + std::to_string(job) + ".WAV")), text, message))
    return false;
  return ParseJobXml(text, record, message);
}

bool TChannel::GetNextInCompleteJob(JobRec& record) {
  FirstIncompleteJob_ = 0;
  try {
    const std::vector<TIncompleteRecording> recordings = ListIncompleteRecordings();
    if (!recordings.empty()) FirstIncompleteJob_ = recordings.front().Job;
    // The smallest number above the job last offered.
    int best = -1;
    for (const TIncompleteRecording& r : recordings) {
      if (r.Job >= 1 && r.Job > LastIncompleteJob_ && (best == -1 || r.Job < best)) best = r.Job;
    }
    LastIncompleteJob_ = best;
    AuthorLog("LastInCompleteJob: " + std::to_string(best));
    if (best <= 0) return false;
    std::string message;
    return ReadStoredJob(best, record, message);
  } catch (const std::exception& e) {
    LogChannelError(std::string("GetNextInCompleteJob:") + e.what());
    return false;
  }
}

int TChannel::CheckForInCompleteJob(JobRec& record) {
  try {
    for (const TIncompleteRecording& r : ListIncompleteRecordings()) {
      if (r.Job < 1) continue;
      JobRec stored;
      std::string message;
      if (!ReadStoredJob(r.Job, stored, message)) continue;
      if (stored.Worktype == Worktype_ && stored.SubjID == Subject_) {
        record = stored;
        return r.Job;
      }
    }
  } catch (const std::exception& e) {
    LogChannelError(std::string("CheckForInCompleteJob:") + e.what());
  }
  return -1;
}

void TChannel::TakeOverIncomplete(const JobRec& record) {
  Worktype_ = record.Worktype;
  Subject_ = record.SubjID;
  Site_ = record.SiteID;
  SubjField_ = record.SubjField;
  PortDesc_ = record.PortDesc;
  Transform_ = record.TransForm.substr(0, kTransformChars);
  Priority_ = record.Priority;
  AssociatedOrders_ = record.Assoc;
  PatientID_ = record.PatientID;
  OrderID_ = record.OrderNo;
  Dept_ = record.Dept;
  Location_ = record.Location;
  DictationStartMs_ = Now();
}

void TChannel::CheckIncompleteStart(int& state) {
  if (!UsesIncompleteExtended() || FirstIncompleteJob_ <= 0) {
    AuthorLog("Skipping Check for Incomplete Job");
    return;
  }
  AuthorLog("Checking for Incomplete Job");
  JobRec record;
  const int n = CheckForInCompleteJob(record);
  if (n < 1) {
    AuthorLog("Did not find Incomplete Job");
    return;
  }
  state = D_RESUME_INCOMPLETE;
  JobNumber_ = n;
  TakeOverIncomplete(record);
  AuthorLog("Found Incomplete Job: " + std::to_string(n));
}

// The rename is the claim: of two callers who accepted the same job, only
// one can move the file, and the other finds it gone. Across file systems
// the file is first renamed to a claim name beside itself, then copied
// durably, and only then is the claim removed, so no byte is ever lost.
int TChannel::ClaimIncompleteRecording() {
  const fs::path source = ResolvePath(IncompleteFileName());
  const fs::path target = ResolvePath(CurrentPath_ / RecordingName_);
  const TFileResult moved = RenameDurably(source, target);
  if (Moved(moved, source, target)) return 0;
  if (moved.Error != EXDEV) return moved.Error;

  fs::path claim = source;
  claim += ".claim" + std::to_string(Channel_);
  if (const TFileResult claimed = RenameDurably(source, claim); !Moved(claimed, source, claim))
    return claimed.Error;
  if (const TFileResult copied = CopyFileDurably(claim, target); !copied) {
    if (const TFileResult back = RenameDurably(claim, source); !back)
      LogChannelError("Unable to Return Incomplete File:" + claim.string() + " " + back.Message);
    return copied.Error;
  }
  // The copy is whole in Current: a claim left behind is only a spare copy,
  // never offered again.
  if (const TFileResult removed = RemoveDurably(claim); !removed)
    LogChannelError("Unable to Remove Incomplete File:" + removed.Message);
  return 0;
}

bool TChannel::LoadIncompleteJob() {
  const int n = JobNumber_;
  RecordingName_ = RecordingFileName();
  if (const int error = ClaimIncompleteRecording(); error != 0) {
    // Another caller took it, or it cannot be moved: the flag file and the
    // stored WAV are left as they are, for whoever has the job.
    LogChannelError("Unable to Load Incomplete File:" + RecordingName_ +
                    " Err = " + std::to_string(error));
    return false;
  }
  WriteJobFlag(JobFlagFile(Base_, n));
  AuthorLog("Loading Incomplete Job: " + std::to_string(n));
  // The audio is in Current now; the job is filed again from there.
  const fs::path stored = PathOf("Jobs/J" + std::to_string(n) + ".wav");
  if (const TFileResult removed = RemoveDurably(ResolvePath(stored)); removed) {
    AuthorLog("Deleted : " + stored.string());
  } else {
    AuthorLog("Unable to Delete : " + stored.string() + "Err = " + std::to_string(removed.Error));
  }
  return true;
}

}  // namespace sm
