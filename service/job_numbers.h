#pragma once
// Job numbers are drawn from one counter by the channels (dictations) and
// by the process thread (imported and renumbered jobs). Both draw the same
// way: the whole search under ImportAssignLock, each draw under
// ChannelLock, and a number counts as free only when none of its files
// exists; its flag file then reserves it until its job is stored. Servers
// that share their tables on a table server draw from its counter instead.
#include <filesystem>
#include <string>

#include "util/durable_file.h"

namespace sm {

namespace fs = std::filesystem;

class TDataModule1;

// Attempts of one search for a free number.
constexpr int kAssignAttempts = 5000;

// The next number of the counter (taken under ChannelLock). Throws when
// the counter has reached the largest number a job can have.
int DrawJobNumber(TDataModule1& data);

// The first file, in the order they are tested, showing that job number n
// is in use: Jobs/J<n>.wav, Archive/J<n>.wav, Current/J<n>.wav,
// Current/T<n>.TPX, Current/F<n>.FLG. Empty when n is free.
fs::path JobNumberInUse(const fs::path& base, int n);

// Current/F<n>.FLG, the flag file that reserves number n.
fs::path JobFlagFile(const fs::path& base, int n);

// A recording given job number m takes that number into its name
// ("R<n>P..." becomes "R<m>P...") before its job file is written: the name
// is all the next start knows of a recording, and a recording still named
// after its old number would not be recognised in the job file a crash
// left behind, and would be filed a second time. The rename is durable and
// never replaces another recording (EEXIST); on success name is the new
// one. EINVAL when the name does not start with "R<digits>P".
TFileResult RenameRecordingToJob(const fs::path& folder, std::string& name, int m);

}  // namespace sm
