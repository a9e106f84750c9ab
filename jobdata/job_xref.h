#pragma once
// Cross-references between job fields: a partition or an import names one
// job field whose value is looked up in a "#key=value#" table and another
// field that takes the value found ("Subject" to "Dept", "Work Type" to
// "Location", ...). These two functions read and set a field by the name a
// cross-reference setting gives it.
#include <string>
#include <string_view>

#include "jobdata/job_rec.h"

namespace sm {

// The field named ("Author", "Dept", "Location", "SiteID", "Subject", "Work
// Type", "Partition"; compared exactly) as text; numbers in decimal. An
// unknown name leaves value empty, sets error and gives false.
bool GetXRefUse(const JobRec& job, std::string_view name, std::string& value, std::string& error);

// Sets the field named to value: text fields take at most 255 characters,
// "Work Type" the number (0 when value is none), "Partition" the number when
// it is above 0. An unknown name or a partition that is not a number above 0
// leaves the job as it was, sets error and gives false.
bool SetXRefDetermines(JobRec& job, std::string_view value, std::string_view name,
                       std::string& error);

}  // namespace sm
