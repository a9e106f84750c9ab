#include "audio/dvi_text_header.h"

#include <cstdio>
#include <exception>

#include "audio/header_file.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/header_dates.h"
#include "util/text_fields.h"
#include "util/text_file.h"

namespace sm {

namespace {

std::string DurationText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buf;
}

// The rest of the line that starts with key (leading blanks allowed), or
// none. A key inside another ("JobNum=" in "Original JobNum=") is not it.
std::optional<std::string> KeyValue(const std::string& upperText, std::string_view key) {
  size_t lineStart = 0;
  while (lineStart < upperText.size()) {
    size_t lineEnd = upperText.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string::npos) lineEnd = upperText.size();
    size_t at = lineStart;
    while (at < lineEnd && (upperText[at] == ' ' || upperText[at] == '\t')) ++at;
    if (upperText.compare(at, key.size(), key) == 0 && at + key.size() <= lineEnd)
      return upperText.substr(at + key.size(), lineEnd - at - key.size());
    lineStart = lineEnd + 1;
  }
  return std::nullopt;
}

std::string TextOf(const std::string& upperText, std::string_view key) {
  return CutJobText(KeyValue(upperText, key).value_or(""));
}

int NumberOf(const std::string& upperText, std::string_view key) {
  return ParseInt(TrimText(KeyValue(upperText, key).value_or(""))).value_or(0);
}

}  // namespace

bool DVIHeaderText(const JobRec& job, const fs::path& voicePath, std::string& text,
                   std::string& message) {
  std::string ctimeText;
  const auto end = DateTextToUnixTime(job.EndDT + " " + job.EndTM, ctimeText);
  if (!end) {
    message = "ExportDVIHeader: Invalid end of dictation:" + OneLineValue(job.EndDT) + " " +
              OneLineValue(job.EndTM);
    return false;
  }
  const auto line = [&](std::string_view key, std::string_view value) {
    text += std::string(key) + OneLineValue(value) + "\r\n";
  };
  text.clear();
  line("Author ID=", job.AuthorID);
  line("Subject ID=", job.SubjID);
  line("Tran ID=0", "");
  line("JobNum=", std::to_string(job.JobID));
  line("Author Time=", ctimeText);
  line("Author Time Long=", std::to_string(*end));
  line("Work Type=", std::to_string(job.Worktype));
  line("Department=", job.Dept.empty() ? "0" : job.Dept);
  line("Location Code=", job.Location.empty() ? "0" : job.Location);
  line("Account=0", "");
  line("VoiceName=", voicePath.string());
  line("VoiceSize=", std::to_string(GetFileSizeOf(voicePath)));
  line("Priority=", job.Priority == "0" || job.Priority == "1" ? "1" : "0");
  line("Original JobNum=", std::to_string(job.PrevJobID));
  line("Port Number=", std::to_string(job.Port));
  line("System ID=0", "");
  line("Routed ID=0", "");
  line("InAuthTime=", DurationText(job.Length));
  message = "OK";
  return true;
}

bool ExportDVIHeader(const JobRec& job, const fs::path& folder, const std::string& baseName,
                     fs::path& headerPath, std::string& message) {
  try {
    if (!IsPlainFileName(baseName)) {
      message = "ExportDVIHeader: Invalid file name:" + baseName;
      return false;
    }
    std::string text;
    if (!DVIHeaderText(job, folder / (baseName + ".WAV"), text, message)) return false;
    headerPath = folder / (baseName + ".TXT");
    return WriteHeaderFile(folder / (baseName + ".TMP"), headerPath, text, "ExportDVIHeader",
                           message);
  } catch (const std::exception& e) {
    message = std::string("ExportDVIHeader: ") + e.what();
    return false;
  }
}

bool ImportDVIHeader(const fs::path& folder, JobRec& job, std::string& message,
                     const std::string& fileName) {
  message = "ImportDVIHeader: UNKNOWN ERROR";
  try {
    const fs::path path = folder / fileName;
    std::string bytes;
    // A file that cannot be read counts as empty.
    if (RefusedHeader(ReadHeaderFile(path, bytes), "ImportDVIHeader", path, message)) return false;
    if (bytes.empty()) {
      message = "ImportDVIHeader: Empty File:" + path.string();
      return false;
    }
    const std::string text = UpperCase(bytes);

    job.Status = "W";
    job.Partition = 1;
    job.Length = 0;
    for (std::string* field :
         {&job.PortDesc, &job.PatientID, &job.Assoc, &job.TransAuthor, &job.TransForm,
          &job.SubjField, &job.SiteID, &job.Location, &job.Dept, &job.RoutedID, &job.AuthorName})
      field->clear();
    job.TTGoalHours = 0;

    job.AuthorID = TextOf(text, "AUTHOR ID=");
    job.SubjID = TextOf(text, "SUBJECT ID=");
    job.JobID = job.PrevJobID = NumberOf(text, "JOBNUM=");

    std::tm end = LocalNow();
    const std::string authorTime = TrimText(TextOf(text, "AUTHOR TIME="));
    if (!authorTime.empty()) {
      end = ParseHeaderDate(authorTime);
    } else if (const int seconds = NumberOf(text, "AUTHOR TIME LONG="); seconds != 0) {
      end = UnixTimeToDateTime(seconds).value_or(end);
    }
    job.EndDT = ShortDateText(end);
    job.EndTM = Time24Text(end);
    const std::tm start =
        SecondsBefore(end, TimeTextToSeconds(TextOf(text, "INAUTHTIME="))).value_or(end);
    job.StartDT = ShortDateText(start);
    job.StartTM = Time24Text(start);

    job.Worktype = NumberOf(text, "WORK TYPE=");
    job.Dept = TextOf(text, "DEPARTMENT=");
    if (NumberOf(text, "LOCATION CODE=") != 0) job.Location = TextOf(text, "LOCATION CODE=");
    const std::string priority = TrimText(TextOf(text, "PRIORITY="));
    job.Priority = priority == "2" ? "0" : priority == "1" ? "1" : "2";
    job.Port = NumberOf(text, "PORT NUMBER=");
    message = "OK";
    return true;
  } catch (const std::exception& e) {
    message = std::string("ImportDVIHeader: ") + e.what();
    return false;
  }
}

}  // namespace sm
