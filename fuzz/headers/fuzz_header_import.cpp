// Any file taken as a caret-line or key=value header yields a job or a
// refusal, never a crash; what is read is written back as a header of one
// line (or one line per key) and reads back the same.
#include <cstdint>
#include <string>

#include "audio/brenwick_header.h"
#include "audio/dvi_text_header.h"
#include "fuzz_input.h"
#include "util/text_fields.h"

namespace {

using sm::fuzz::Check;

void CheckDates(const sm::JobRec& job) {
  Check(job.StartDT.size() == 10 && job.EndDT.size() == 10);
  Check(job.StartTM.size() == 8 && job.EndTM.size() == 8);
}

// Each of these eight text fields must fit in kJobTextCapacity, whichever reader filled it.
void CheckTexts(const sm::JobRec& job) {
  for (const std::string* text : {&job.AuthorID, &job.SubjID, &job.SiteID, &job.Location,
                                  &job.TransAuthor, &job.Dept, &job.PatientID, &job.AuthorName})
    Check(text->size() <= sm::kJobTextCapacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the private folder is made once; each input overwrites the same in.hed inside it.
  static sm::fuzz::TInputFile input;
  input.Set(data, size);
  const auto& folder = input.Folder();
  std::string message;

  sm::JobRec job;
  if (sm::ImportBrenwickHeader(folder, job, message, input.Name())) {
    CheckTexts(job);
    // The rebuilt header must be one caret line with no field at index kBrenwickFieldCount, i.e.
    // nothing past the counted fields.
    const std::string line = sm::BrenwickHeaderLine(job);
    Check(line.find_first_of("\r\n") == std::string::npos);
    Check(sm::GetCaretField(line, sm::kBrenwickFieldCount).empty());
    sm::fs::path header;
    // The reimport expects "out" to have been written as out.HED in the same folder; only the
    // listed fields are compared.
    Check(sm::ExportBrenwickHeader(job, folder, "out", header, false, message));
    sm::JobRec again;
    Check(sm::ImportBrenwickHeader(folder, again, message, "out.HED"));
    Check(again.JobID == job.JobID && again.AuthorID == job.AuthorID &&
          again.SubjID == job.SubjID && again.StartDT == job.StartDT &&
          again.Worktype == job.Worktype && again.Dept == job.Dept &&
          again.PatientID == job.PatientID && again.Assoc == job.Assoc);
  }

  // Cleared so that nothing left by the caret-line import carries into the key=value reading of
  // the same file.
  job = sm::JobRec{};
  if (sm::ImportDVIHeader(folder, job, message, input.Name())) {
    CheckTexts(job);
    CheckDates(job);
    // A key=value import must give a full date and time, PrevJobID equal to JobID and a zero
    // Length.
    Check(job.PrevJobID == job.JobID && job.Length == 0);
    sm::fs::path header;
    Check(sm::ExportDVIHeader(job, folder, "out", header, message));
    sm::JobRec again;
    // The round trip here compares end date and time and Port rather than start date.
    Check(sm::ImportDVIHeader(folder, again, message, "out.TXT"));
    Check(again.JobID == job.JobID && again.AuthorID == job.AuthorID &&
          again.SubjID == job.SubjID && again.EndDT == job.EndDT && again.EndTM == job.EndTM &&
          again.Worktype == job.Worktype && again.Port == job.Port);
  }
  return 0;
}
