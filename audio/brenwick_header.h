#pragma once
// The Brenwick header: one line of 28 "^"-separated fields, CR LF at the
// end, beside an exported WAV file (".HED", or "-WAV.HED" under the WAV
// naming rule), and read back from recorders that drop one beside their
// audio. Field 0 is "VOICE" and field 3 "WAV"; the others carry the job.
#include <filesystem>
#include <string>

#include "jobdata/job_rec.h"

namespace sm {

namespace fs = std::filesystem;

constexpr int kBrenwickFieldCount = 28;

// The header line of a job, without its line end. "^" inside a value
// becomes "," and CR or LF a blank, so that every value stays in its field.
std::string BrenwickHeaderLine(const JobRec& job);

// Writes folder/baseName + "-H.TMP" and renames it to baseName + "-WAV.HED"
// (wavNaming) or baseName + ".HED"; headerPath is the final name.
bool ExportBrenwickHeader(const JobRec& job, const fs::path& folder, const std::string& baseName,
                          fs::path& headerPath, bool wavNaming, std::string& message);

// Fills the job from the first line of folder/fileName. The status becomes
// "W", the port 0, the partition 1 and the priority "2" unless field 8 is
// "0" or field 9 "Y" (then "1"); the port description and turnaround goal
// are cleared. Numbers that are not numbers read as 0.
bool ImportBrenwickHeader(const fs::path& folder, JobRec& job, std::string& message,
                          const std::string& fileName);

}  // namespace sm
