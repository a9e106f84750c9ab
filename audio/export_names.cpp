#include "audio/export_names.h"

#include <cstdlib>

#include "util/text_fields.h"

namespace sm {

namespace {

// Characters from..from+1 of the text (counted from 1), as far as it has them.
std::string Pair(std::string_view text, size_t from) {
  if (text.size() < from) return {};
  return std::string(text.substr(from - 1, 2));
}

std::string DateDigits(std::string_view date) {
  return Pair(date, 1) + Pair(date, 4) + Pair(date, 9);
}

std::string TimeDigits(std::string_view time) {
  return Pair(time, 1) + Pair(time, 4) + Pair(time, 7);
}

std::string SiteDigits(std::string_view site) {
  const auto number = ParseInt(TrimText(site));
  if (!number) return std::string(site);
  const std::string digits = ZeroPad(std::to_string(std::llabs(*number)), 3);
  return *number < 0 ? "-" + digits : digits;
}

}  // namespace

std::string ExportFileBaseName(const JobRec& job) {
  const bool noTransAuthor = TrimText(job.TransAuthor).empty();
  const std::string site = noTransAuthor ? SiteDigits(job.SiteID) : job.SiteID;
  const std::string location = job.Location.empty() ? "000" : job.Location;
  const std::string author = noTransAuthor ? job.AuthorID : job.TransAuthor;
  return SafeNamePart(std::to_string(job.JobID) + "-" + site + "-" + location + "-" + author + "-" +
                      DateDigits(job.StartDT) + "-" + TimeDigits(job.StartTM));
}

std::string ExportChannelFileName(const JobRec& job) {
  return SafeNamePart("CH" + job.AuthorID + "-" + std::to_string(job.Worktype) + "-" +
                      job.Location + "-" + job.PatientID + "-" + job.Dept + "-" +
                      std::to_string(job.JobID) + "-" + std::to_string(job.Length) + "-" +
                      DateDigits(job.StartDT) + "-" + TimeDigits(job.StartTM) + "-" + job.Priority);
}

}  // namespace sm
