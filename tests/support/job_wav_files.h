#pragma once
// Job files as they arrive for filing: a channel's finished recording in
// Current, or a recorder's job file dropped into an import folder. Written
// with the server's own job-file writer, so that the test and the server
// agree on the layout.
#include <filesystem>
#include <string>

#include "audio/job_wav.h"
#include "jobdata/job_rec.h"
#include "support/files.h"

namespace sm::test {

// A dictated job as a channel describes it.
inline JobRec DictatedJobRecord(int number, int seconds, const std::string& author = "1234") {
  JobRec job;
  job.JobID = number;
  job.Status = "W";
  job.AuthorID = author;
  job.Partition = 1;
  job.Worktype = 1;
  job.Priority = "2";
  job.SubjID = "S" + std::to_string(number);
  job.StartDT = "12/13/2026";
  job.StartTM = "09:00:00";
  job.EndDT = "12/13/2026";
  job.EndTM = "09:01:00";
  job.Length = seconds;
  job.Port = 2;
  job.Chan = 1;
  return job;
}

// mu-law audio that differs for every seed and never repeats inside.
inline std::string MulawAudio(size_t bytes, uint32_t seed) {
  std::string audio(bytes, '\0');
  uint32_t h = 2166136261u ^ seed;
  for (char& b : audio) {
    h = h * 1103515245u + 12345u;
    b = static_cast<char>(0x10 + (h >> 16) % 0x60 + ((h >> 8) & 0x80));
  }
  return audio;
}

// Writes the job file (8 kHz mu-law with the job's metadata) at path;
// false when the server's writer refused.
inline bool WriteJobWav(const std::filesystem::path& path, const JobRec& job,
                        const std::string& audio) {
  const std::filesystem::path raw = path.parent_path() / (path.filename().string() + ".raw");
  WriteAll(raw, audio);
  TWaveFormat format;
  format.FormatTag = kWaveFormatMulaw;
  format.SamplesPerSec = 8000;
  format.BitsPerSample = 8;
  std::string message;
  const bool ok = Vox2SolmeradWav(raw, path, job, message, format);
  std::filesystem::remove(raw);
  return ok;
}

// As a channel files it: written under a temporary name elsewhere, then
// renamed into Current in one step.
inline bool DropRecording(const std::filesystem::path& base, const JobRec& job,
                          const std::string& audio) {
  const std::filesystem::path temporary =
      base / "Current" / ("T" + std::to_string(job.JobID) + ".TPX");
  if (!WriteJobWav(temporary, job, audio)) return false;
  std::filesystem::rename(temporary, base / "Current" / ("J" + std::to_string(job.JobID) + ".WAV"));
  return true;
}

}  // namespace sm::test
