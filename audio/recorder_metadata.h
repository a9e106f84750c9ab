#pragma once
// Job descriptions written by other makes of recorder: a key=value text in a
// "DEED" chunk after the audio of a WAV file, a "|"-separated line in a
// "LIST" chunk after a "fact" chunk there, and the binary DVI recorder
// header. Each reader fills a job record; the import entry says in which
// field of the header the worktype, subject, author, time and location are
// (0 or below: the format's own place). The readers report through a bool
// and a message; logging is the caller's.
#include <filesystem>
#include <string>

#include "jobdata/job_rec.h"

namespace sm {

namespace fs = std::filesystem;

// Import entries are numbered 0 to 20.
constexpr int kMaxImportSlot = 20;

// Where the import entry finds the fields in a header.
struct TImportFields {
  int WorkField = 0;
  int SubjectField = 0;
  int AuthorField = 0;
  int AuthorTimeField = 0;
  int LocationField = 0;
  int WorkType = 0;  // the worktype of LIST imports, when above 0
};

// A recorder text is a few kilobytes; a chunk claiming more is refused.
constexpr size_t kMaxRecorderText = 1024 * 1024;
// A DEED chunk found one byte late is read up to this many bytes.
constexpr size_t kMaxShiftedDeedText = 10000;

// The text of the "DEED" chunk right after the audio data (or one byte
// later, after a pad byte). A chunk that claims more bytes than the file
// holds is read to the end of the file.
bool ReadWavDEED(const fs::path& path, std::string& text, std::string& message);
// The text of the "LIST" chunk that follows the "fact" chunk after the audio.
bool ReadWavLIST(const fs::path& path, std::string& text, std::string& message);

// Fill the job from a DEED text, a LIST line (fileName gives a default
// location: its third "-"-separated part), or a DVI recorder file. The slot
// is the import entry's number; outside 0 to 20 the text readers refuse and
// the DVI reader takes every field from its own place.
bool ParseDEED(const std::string& text, JobRec& job, int slot, const TImportFields& fields,
               std::string& message);
bool ParseLIST(const std::string& text, JobRec& job, const std::string& fileName, int slot,
               const TImportFields& fields, std::string& message);
bool ReadDVI_VOX(const fs::path& path, JobRec& job, int slot, const TImportFields& fields,
                 std::string& message);

}  // namespace sm
