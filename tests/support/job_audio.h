#pragma once
// Known audio for a caller to dictate and what became of it: the audio is
// made by sox, a recording is taken apart into the stretches of the sent
// stream it holds (compared byte for byte: a sox round trip would change
// 0x7F), and a job file is read with the server's own readers.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/job_wav.h"
#include "audio/wave_file.h"
#include "jobdata/job_rec.h"
#include "support/files.h"

namespace sm::test {

// Raw mu-law at 8000 Hz from sox: noise rising and falling like speech,
// so that no stretch of it repeats; empty when sox failed. The same name
// and length give the same bytes (sox's repeatable mode).
inline std::string SoxDictation(const std::filesystem::path& dir, double seconds,
                                const std::string& name = "dictation") {
  const std::filesystem::path file = dir / (name + ".ul");
  std::filesystem::create_directories(dir);
  const std::string command = "sox -q -R -n -r 8000 -c 1 -e mu-law -t raw '" + file.string() +
                              "' synth " + std::to_string(seconds) +
                              " pinknoise tremolo 3 60 vol 0.6 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return ReadAll(file);
}

// A stretch of the sent stream: sent.substr(At, Length).
struct TSpan {
  size_t At = 0;
  size_t Length = 0;
  size_t End() const { return At + Length; }
};

namespace detail {
// A window that can only be found where it really came from: many
// different byte values (silence, one value, is found everywhere).
inline bool Distinctive(const std::string& s, size_t at, size_t n) {
  std::set<char> values(s.begin() + static_cast<std::ptrdiff_t>(at),
                        s.begin() + static_cast<std::ptrdiff_t>(at + n));
  return values.size() >= 16;
}
}  // namespace detail

// The recording taken apart into stretches of the sent stream, each as
// long as it goes on matching; nothing when some part of it was never sent.
inline std::optional<std::vector<TSpan>> SpansIn(const std::string& recorded,
                                                 const std::string& sent) {
  constexpr size_t kAnchor = 64;
  std::vector<TSpan> spans;
  size_t p = 0;
  while (p < recorded.size()) {
    // The first distinctive window from p on, found in the sent stream;
    // what lies before it (silence) must precede it there as well.
    size_t found = std::string::npos, q = p;
    for (; q + kAnchor <= recorded.size(); ++q) {
      if (!detail::Distinctive(recorded, q, kAnchor)) continue;
      found = sent.find(recorded.data() + q, 0, kAnchor);
      break;
    }
    if (found == std::string::npos || found < q - p) return std::nullopt;
    TSpan span{found - (q - p), 0};
    while (p + span.Length < recorded.size() && span.At + span.Length < sent.size() &&
           recorded[p + span.Length] == sent[span.At + span.Length])
      ++span.Length;
    if (span.Length < q - p + kAnchor) return std::nullopt;
    spans.push_back(span);
    p += span.Length;
  }
  return spans;
}

// A recording made into an earlier one: after == before[0, At) + the new
// audio + before[Resume, end), the new audio being one stretch of the sent
// stream. An insert resumes the old audio at At, an overwrite after the
// new audio's length.
struct TSplice {
  size_t At = 0, Resume = 0;
  TSpan Added;
};

inline std::optional<TSplice> FindSplice(const std::string& before, const std::string& after,
                                         const std::string& sent, bool insert) {
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
    ++prefix;
  size_t suffix = 0;
  while (suffix < before.size() && suffix < after.size() &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
    ++suffix;
  // Bytes of the new audio may equal the old ones at its edges by chance:
  // cuts up to 16 bytes before the end of the common prefix are tried, the
  // earliest first, which is where the new audio really begins.
  for (size_t at = prefix > 16 ? prefix - 16 : 0; at <= prefix; ++at) {
    std::vector<std::pair<size_t, size_t>> tries;  // (resume, added length)
    if (insert) {
      if (after.size() > before.size()) tries.emplace_back(at, after.size() - before.size());
    } else if (after.size() > before.size()) {
      tries.emplace_back(before.size(), after.size() - at);
    } else {
      const size_t keptTail = std::min(suffix, before.size() - at);
      for (size_t extra = 0; extra <= 16 && extra <= keptTail; ++extra)
        tries.emplace_back(before.size() - keptTail + extra, before.size() - keptTail + extra - at);
    }
    for (const auto& [resume, length] : tries) {
      if (at + length > after.size() || length == 0) continue;
      if (after.compare(at + length, std::string::npos, before, resume) != 0) continue;
      const auto spans = SpansIn(after.substr(at, length), sent);
      if (spans && spans->size() == 1) return TSplice{at, resume, spans->front()};
    }
  }
  return std::nullopt;
}

// A job file as the server's readers see it.
struct TJobFile {
  bool Read = false;
  std::string Message;  // why it could not be read
  uint64_t FileSize = 0;
  TWaveInfo Info;
  std::string Data;  // the audio bytes
  std::string Xml;   // the metadata text
  JobRec Job;
};

inline TJobFile ReadJobFile(const std::filesystem::path& path) {
  TJobFile f;
  std::error_code ec;
  f.FileSize = std::filesystem::file_size(path, ec);
  {
    TAudioFile file = OpenWaveFile(path, f.Message, f.Info);
    if (!file.IsOpen()) return f;
    f.Data.resize(f.Info.Header.DataSize);
    if (file.Read(f.Data.data(), f.Data.size()) != static_cast<int64_t>(f.Data.size())) {
      f.Message = "short audio";
      return f;
    }
  }
  if (!ReadWavXml(path, f.Xml, f.Message)) return f;
  f.Read = ParseJobXml(f.Xml, f.Job, f.Message);
  return f;
}

// The job files (J<n>.WAV) in a folder, by number.
inline std::vector<std::filesystem::path> JobFiles(const std::filesystem::path& folder) {
  std::vector<std::pair<long, std::filesystem::path>> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 5 && (name[0] == 'J' || name[0] == 'j') &&
        name.find_first_not_of("0123456789", 1) == name.size() - 4 &&
        (name.substr(name.size() - 4) == ".WAV" || name.substr(name.size() - 4) == ".wav"))
      found.emplace_back(std::stol(name.substr(1, name.size() - 5)), e.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> paths;
  for (auto& [n, path] : found) paths.push_back(path);
  return paths;
}

// Files in a folder whose names start with the prefix and end with the
// extension (both without regard to case).
inline std::vector<std::filesystem::path> FilesLike(const std::filesystem::path& folder,
                                                    const std::string& prefix,
                                                    const std::string& extension) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = lower(e.path().filename().string());
    if (name.rfind(lower(prefix), 0) == 0 && name.size() >= extension.size() &&
        name.substr(name.size() - extension.size()) == lower(extension))
      found.push_back(e.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace sm::test
