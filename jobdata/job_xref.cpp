/*
 * Reads and sets JobRec fields by the names that cross-reference settings use. TextField maps the
 * five text names to member pointers and is shared by the const getter and the setter. Both
 * functions handle "Work Type" and "Partition" separately, as decimal numbers. Matching is exact
 * and case-sensitive, and an unknown name always yields false with an error text.
 */
#include "jobdata/job_xref.h"

#include <optional>

#include "util/text_fields.h"

namespace sm {

namespace {

// The text field a name stands for, in a record or a const record.
template <class Job>
auto* TextField(Job& job, std::string_view name) {
  using Text = decltype(&job.AuthorID);
  // Text is a pointer to std::string that carries the const-ness of Job. The getter therefore gets
  // a const pointer and the setter a writable one. Any other name returns a null of that type, so
  // callers fall through to the numeric names.
  if (name == "Author") return &job.AuthorID;
  if (name == "Dept") return &job.Dept;
  if (name == "Location") return &job.Location;
  if (name == "SiteID") return &job.SiteID;
  if (name == "Subject") return &job.SubjID;
  return Text{nullptr};
}

}  // namespace

bool GetXRefUse(const JobRec& job, std::string_view name, std::string& value, std::string& error) {
  value.clear();
  error.clear();
  if (const std::string* text = TextField(job, name)) {
    value = *text;
    return true;
  }
  if (name == "Work Type" || name == "Partition") {
    value = std::to_string(name == "Work Type" ? job.Worktype : job.Partition);
    return true;
  }
  error = "GetXRefUse: Invalid XREFUse:" + std::string(name);
  return false;
}

bool SetXRefDetermines(JobRec& job, std::string_view value, std::string_view name,
                       std::string& error) {
  error.clear();
  if (std::string* text = TextField(job, name)) {
    *text = std::string(value.substr(0, kJobTextCapacity));
    return true;
  }
  if (name == "Work Type") {
    // A value ParseInt cannot read still succeeds and sets Worktype to 0, unlike Partition below.
    job.Worktype = ParseInt(value).value_or(0);
    return true;
  }
  if (name == "Partition") {
    const std::optional<int32_t> partition = ParseInt(value);
    // For example "0", "-2" or "abc" are refused here and leave Partition as it was.
    if (!partition || *partition <= 0) {
      error = "SetXRefDetermines: Invalid Job.Partition [" + std::string(value) + "]";
      return false;
    }
    job.Partition = *partition;
    return true;
  }
  error = "SetXRefDetermines: Invalid XRefDetermine:" + std::string(name);
  return false;
}

}  // namespace sm
