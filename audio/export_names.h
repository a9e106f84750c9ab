#pragma once
// Names of exported files built from a job's fields. Those fields may come
// from an imported header and hold anything, so every piece is made safe to
// stand inside one file name: the result never names a file outside the
// folder it is put in.
#include <string>
#include <string_view>

#include "jobdata/job_rec.h"

namespace sm {

// JOBID-SITEID-location-TRANSAUTHOR-mmddyy-hhmmss, location being LOCATION
// or "000" when empty, the date from STARTDT (mm/dd/yyyy) and the time from
// STARTTM (hh:mm:ss). Without a transcription author, the site (as three
// digits when it is a number) and AUTHORID take their places.
std::string ExportFileBaseName(const JobRec& job);

// "CH" AUTHORID-WORKTYPE-LOCATION-PATIENTID-DEPT-JOBID-LENGTH-mmddyy-hhmmss-PRIORITY.
std::string ExportChannelFileName(const JobRec& job);

}  // namespace sm
