// The header file that tells a transcription system which job the
// transcriptionist has just opened: one line of "^"-separated fields, in a
// file named after the transcriptionist's TranAuth (TRANS_BEGIN "F") or in
// a folder of that name (TRANS_BEGIN "D").
#include <algorithm>
#include <cstdio>
#include <thread>

#include "callflow/channel.h"
#include "service/data_module.h"
#include "util/durable_file.h"
#include "util/file_ops.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// The site as a number of at least three digits. A site that is not a
// number is written as it stands, so the transcription system still sees
// which site it is; a "^" in it becomes "," as in the other fields.
std::string SiteField(const std::string& site) {
  const std::string trimmed = TrimText(site);
  if (const std::optional<int32_t> n = ParseInt(trimmed)) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", static_cast<int>(*n));
    return text;
  }
  std::string kept = trimmed;
  std::replace(kept.begin(), kept.end(), '^', ',');
  return kept;
}

// TranAuth names a file or folder: only a plain name that leads nowhere
// else is used.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && SafeNamePart(name) == name;
}

}  // namespace

std::string TChannel::TransHeaderLine() const {
  std::string assoc = Job_.Assoc;
  std::replace(assoc.begin(), assoc.end(), '^', ',');
  const std::string fields[] = {
      "DICTATION",
      Job_.StartDT,
      Job_.StartTM,
      Job_.TransAuthor,
      std::to_string(JobNumber_),
      Job_.Priority == "2" ? "N" : "Y",
      Job_.SubjID,
      Job_.SubjField,
      SiteField(Job_.SiteID),
      Job_.TransForm,
      Author_.TranAuth,
      assoc,
      Job_.PrevJobID == 0 ? std::string() : std::to_string(Job_.PrevJobID),
      Job_.PatientID,
      Job_.RecdDT,
      Job_.RecdTM,
      "",
  };
  std::string line;
  for (const std::string& field : fields) {
    if (&field != &fields[0]) line += '^';
    line += field;
  }
  return line;
}

void TChannel::TransHeader() {
  const std::string begin = TrimText(TransBegin_);
  const std::string beginPath = TrimText(TransBeginPath_);
  if (begin.empty() || beginPath.empty()) return;
  try {
    const std::filesystem::path folder = Data_.ConfiguredFolder(beginPath);
    if (!EnsureDirectory(folder)) {
      LogChannelWarning("TransHeader: Could not create directory [" + folder.string() + "]");
      return;
    }
    if (begin != "F" && begin != "D") {
      LogChannelError("TransHeader: Invalid TransBegin Value [" + begin + "]");
      return;
    }
    const std::string tranAuth = TrimText(Author_.TranAuth);
    if (!PlainName(tranAuth)) {
      LogChannelWarning("TransHeader: TranAuth [" + Author_.TranAuth +
                        "] is no plain name: no header written");
      return;
    }
    std::filesystem::path file;
    if (begin == "F") {
      file = folder / (tranAuth + ".trn");
    } else {
      const std::filesystem::path own = folder / tranAuth;
      if (!EnsureDirectory(own)) {
        LogChannelWarning("TransHeader: Could not create directory [" + own.string() + "]");
        return;
      }
      file = own / "trans.hed";
    }
    const std::string text = TransHeaderLine() + "\r\n\r\n";
    if (WriteFileDurably(file, text)) return;
    std::this_thread::sleep_for(Timing.HeaderRetry);
    if (const TFileResult again = WriteFileDurably(file, text); !again)
      LogChannelError("Exception - TransHeader2:" + again.Message);
  } catch (const std::exception& e) {
    LogChannelError(std::string("Exception - TransHeader1:") + e.what());
  }
}

}  // namespace sm
