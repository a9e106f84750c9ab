// The metadata block of a job file, described once as a list of tags that
// both the writer and the reader walk, so that the two cannot drift apart.
#include <exception>
#include <string_view>
#include <vector>

#include "audio/job_wav.h"
#include "config/xml.h"

namespace sm {

namespace {

struct TJobTag {
  const char* Tag;
  std::string JobRec::*Text = nullptr;
  int32_t JobRec::*Number = nullptr;
  int User = -1;                      // USER1..USER10 live in an array
  const char* Default = "";           // the value read when the tag is missing or empty
  const char* DefaultFrom = nullptr;  // or: the value just read for this tag
  bool Unbounded = false;             // kept whole instead of cut to the capacity
};

TJobTag Text(const char* tag, std::string JobRec::*field, const char* def = "") {
  TJobTag t{tag};
  t.Text = field;
  t.Default = def;
  return t;
}

TJobTag Number(const char* tag, int32_t JobRec::*field) {
  TJobTag t{tag};
  t.Number = field;
  return t;
}

const std::vector<TJobTag>& JobTags() {
  static const std::vector<TJobTag> tags = [] {
    std::vector<TJobTag> list = {
        Text("AUTHORID", &JobRec::AuthorID, "0"),
        Text("STATUS", &JobRec::Status, "U"),
        Text("SUBJID", &JobRec::SubjID),
        Number("JOBID", &JobRec::JobID),
        Text("STARTTM", &JobRec::StartTM, "00:00:00"),
        Text("STARTDT", &JobRec::StartDT, "01/01/1900"),
        Text("ENDTM", &JobRec::EndTM),
        Text("ENDDT", &JobRec::EndDT),
        Number("PORT", &JobRec::Port),
        Number("PARTITION", &JobRec::Partition),
        Number("WORKTYPE", &JobRec::Worktype),
        Text("SITEID", &JobRec::SiteID),
        Number("LENGTH", &JobRec::Length),
        Text("SUBJFIELD", &JobRec::SubjField),
        Text("PORT_DESC", &JobRec::PortDesc),
        Number("PREVJOBID", &JobRec::PrevJobID),
        Text("TRANSFORM", &JobRec::TransForm),
        Text("TRANSAUTHOR", &JobRec::TransAuthor),
        Text("PRIORITY", &JobRec::Priority, "2"),
        Text("ORDERNO", &JobRec::OrderNo),
        Text("PATIENTID", &JobRec::PatientID),
        Text("ASSOC", &JobRec::Assoc),
        Text("DEPT", &JobRec::Dept),
        Text("LOCATION", &JobRec::Location),
        Number("CHAN", &JobRec::Chan),
        Text("CALLEE", &JobRec::Callee),
        Text("CALLER", &JobRec::Caller),
        Text("DESTADDR", &JobRec::DestAddr),
        Text("VIAADDR", &JobRec::ViaAddr),
        Text("FROMIP", &JobRec::FromIP),
        Number("REC_FORMAT", &JobRec::RecFormat),
    };
    list[6].DefaultFrom = "STARTTM";
    list[7].DefaultFrom = "STARTDT";
    list[21].Unbounded = true;
    static const char* const users[] = {"USER1", "USER2", "USER3", "USER4", "USER5",
                                        "USER6", "USER7", "USER8", "USER9", "USER10"};
    for (int i = 0; i < 10; ++i) {
      TJobTag t{users[i]};
      t.User = i;
      list.push_back(t);
    }
    for (auto tail :
         {Text("PTNAME", &JobRec::PtName), Text("PATIENT_DOB", &JobRec::PatientDOB),
          Text("ORDERDRNM", &JobRec::OrderDrNm), Text("MCKESSONCODE", &JobRec::McKessonCode),
          Text("FACILITY", &JobRec::Facility), Text("EXAMCODE", &JobRec::ExamCode),
          Text("EXAMDESC", &JobRec::ExamDesc)})
      list.push_back(tail);
    return list;
  }();
  return tags;
}

std::string& TextOf(JobRec& job, const TJobTag& tag) {
  return tag.User >= 0 ? job.User[static_cast<size_t>(tag.User)] : job.*tag.Text;
}

const std::string& TextOf(const JobRec& job, const TJobTag& tag) {
  return tag.User >= 0 ? job.User[static_cast<size_t>(tag.User)] : job.*tag.Text;
}

}  // namespace

std::string BuildJobXml(const JobRec& job) {
  std::string text = "<SMXML>";
  for (const TJobTag& tag : JobTags()) {
    if (tag.Number)
      text += XmlIntElement(tag.Tag, job.*tag.Number);
    else
      text += XmlStringElement(tag.Tag, TextOf(job, tag));
  }
  text += "</SMXML>";
  return text;
}

bool ParseJobXml(const std::string& text, JobRec& job, std::string& message) {
  try {
    if (XmlGetElementText("SMXML", text).empty()) {
      message = "XML Error: Missing SMXML";
      return false;
    }
    JobRec read = job;
    for (const TJobTag& tag : JobTags()) {
      if (tag.Number) {
        read.*tag.Number = XmlGetInt(tag.Tag, text, 0);
        continue;
      }
      // The end of a dictation defaults to its start as just read.
      std::string def = tag.Default;
      if (tag.DefaultFrom)
        def = std::string_view(tag.DefaultFrom) == "STARTTM" ? read.StartTM : read.StartDT;
      std::string value = XmlGetString(tag.Tag, text, def);
      if (!tag.Unbounded && value.size() > kJobTextCapacity) value.resize(kJobTextCapacity);
      TextOf(read, tag) = std::move(value);
    }
    read.TTGoalHours = 0;
    read.RoutedID.clear();
    read.AuthorName.clear();
    job = std::move(read);
    message = "OK";
    return true;
  } catch (const std::exception& e) {
    message = std::string("Exception:") + e.what();
    return false;
  }
}

}  // namespace sm
