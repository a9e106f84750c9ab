#pragma once
// The job WAV file: a mono RIFF/WAVE file whose data chunk is followed by an
// "SXML" chunk holding the job's description as a small tag-language text,
// so that anything holding only the file (import, recovery, returns,
// playback) can rebuild the job, and ordinary players still play it.
//
//   0 "RIFF", 46 + D + X, "WAVE", "fmt ", 18, the 18-byte format record,
//  38 "data", D, the D audio bytes,
//  46 + D "SXML", X, the X bytes of metadata text.
//
// No pad byte follows an odd-sized chunk, and none is expected.
#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/audio_file.h"
#include "audio/wave_file.h"
#include "jobdata/job_rec.h"

namespace sm {

namespace fs = std::filesystem;

// Bytes of a job file besides its audio and metadata text.
constexpr uint64_t kJobWavOverhead = 54;

// "<SMXML>", one element line per tag, "</SMXML>" without a line end.
std::string BuildJobXml(const JobRec& job);
// Reads the tags into the record (defaults for missing ones); the fields the
// block does not carry keep their values, except the turnaround goal, the
// routed ID and the author name, which are cleared. Without an SMXML element
// the record is left as it was: "XML Error: Missing SMXML".
bool ParseJobXml(const std::string& text, JobRec& job, std::string& message);

// Writes "SXML", the length and the text at the file's position.
bool WriteSolmeradXMLString(TAudioFile& file, const std::string& text);
// The metadata text of a job file; message "OK" or why there is none.
bool ReadWavXml(const fs::path& path, std::string& text, std::string& message);

// Raw audio into a job file carrying the job's metadata. The caller's format
// record is adjusted to one channel and the block align and byte rate its
// bits and rate give. The file is replaced whole or left as it was.
bool Vox2SolmeradWav(const fs::path& rawPath, const fs::path& wavPath, const JobRec& job,
                     std::string& message, TWaveFormat& format);
// The audio of a job file as raw audio; seconds from its byte rate.
bool JobAudioToVox(const fs::path& wavPath, const fs::path& rawPath, int64_t& seconds,
                   std::string& message);

}  // namespace sm
