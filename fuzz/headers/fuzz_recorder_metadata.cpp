// Any file taken as a WAV with a DEED or LIST chunk after its audio, or as a
// DVI recorder file, and any text taken as a DEED or LIST description,
// yields a job or a refusal: never a crash, an over-read or an allocation
// beyond the file.
#include <cstdint>
#include <string>
#include <utility>

#include "audio/dvi_header.h"
#include "audio/recorder_metadata.h"
#include "fuzz_input.h"

namespace {

using sm::fuzz::Check;

void CheckJob(const sm::JobRec& job) {
  Check(job.StartDT.size() == 10 && job.EndDT == job.StartDT);
  Check(job.StartTM.size() == 8 && job.EndTM == job.StartTM);
  for (const std::string* text :
       {&job.AuthorID, &job.SubjID, &job.Location, &job.Dept, &job.AuthorName})
    Check(text->size() <= sm::kJobTextCapacity);
  Check(job.Status == "W" && job.Partition == 1);
}

// Entry fields from the input's first bytes, so that they are explored too.
sm::TImportFields FieldsOf(const uint8_t* data, size_t size) {
  const auto at = [&](size_t i) { return i < size ? static_cast<int>(data[i] % 8) - 1 : 0; };
  return {at(0), at(1), at(2), at(3), at(4), at(5)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sm::fuzz::TInputFile input;
  input.Set(data, size);
  const auto path = input.Path();
  const sm::TImportFields fields = FieldsOf(data, size);
  const int slot = size > 6 ? static_cast<int>(data[6] % 24) - 1 : 0;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  std::string text, message;

  for (bool (*read)(const sm::fs::path&, std::string&, std::string&) :
       {sm::ReadWavDEED, sm::ReadWavLIST}) {
    if (read(path, text, message)) {
      Check(text.size() <= size && text.find('\0') == std::string::npos);
    } else {
      Check(text.empty());
    }
  }
  for (const std::string* source : {&std::as_const(text), &raw}) {
    sm::JobRec job;
    if (sm::ParseDEED(*source, job, slot, fields, message)) {
      CheckJob(job);
      Check(job.Port == 96 && (job.Priority == "1" || job.Priority == "2"));
    }
    job = sm::JobRec{};
    if (sm::ParseLIST(*source, job, raw.substr(0, 64), slot, fields, message)) {
      CheckJob(job);
      Check(job.Port == 95 && job.Worktype > 0);
    }
  }

  sm::TBriefDviHeader brief;
  const bool haveHeader = sm::GetBriefDVIVoxHeader(path, brief, message);
  sm::JobRec job;
  if (sm::ReadDVI_VOX(path, job, slot, fields, message)) {
    Check(haveHeader && size >= sm::kDviHeaderSize && brief.Id.compare(0, 4, "DVI7") == 0);
    Check(brief.Text350.size() <= 40 && brief.Id.size() <= 8);
    CheckJob(job);
    Check(job.Priority == "0" || job.Priority == "1" || job.Priority == "2");
  }
  return 0;
}
