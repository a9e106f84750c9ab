#pragma once
// The DVI text header: key=value lines (CR LF) beside an exported WAV file
// (".TXT"), and read back from recorders that drop one beside their audio.
// The end of dictation travels as local text ("Wed Jan 31 14:05:02 2024")
// and as Unix seconds; the length as hh:mm:ss.
#include <filesystem>
#include <string>

#include "jobdata/job_rec.h"

namespace sm {

namespace fs = std::filesystem;

// The header text of a job whose audio is voicePath, every line ended by
// CR LF; false (message says why) when the job's end of dictation is not a
// date and time.
bool DVIHeaderText(const JobRec& job, const fs::path& voicePath, std::string& text,
                   std::string& message);

// Writes folder/baseName + ".TMP" and renames it to baseName + ".TXT";
// "VoiceName=" names folder/baseName + ".WAV".
bool ExportDVIHeader(const JobRec& job, const fs::path& folder, const std::string& baseName,
                     fs::path& headerPath, std::string& message);

// Fills the job from folder/fileName. Keys are matched in upper case at the
// start of a line (the whole text is upper-cased, values too). The status
// becomes "W", the partition 1, the length 0; the port description, patient,
// associated orders, transcription author, transform, subject field, site,
// location, department, routed ID, author name and turnaround goal are
// cleared before the header's values are taken.
bool ImportDVIHeader(const fs::path& folder, JobRec& job, std::string& message,
                     const std::string& fileName);

}  // namespace sm
