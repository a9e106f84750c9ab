#pragma once
// The import sources that have been given a job number and are being filed
// (or have been filed but could not be moved away). A source stays claimed
// from the moment its number is drawn until it has left its import folder,
// so that a crash, or a source that cannot be moved to its keep folder, never
// makes a later scan file the same dictation again under a new number.
//
// The ledger is one text file, rewritten whole and durably on every change.
// Each line is "job|size|modified|source": the job number, the size in
// bytes and the modification time (nanoseconds since 1970) of the source
// when it was claimed, and its full path with every byte that could break
// the line ("%", "|", control and non-ASCII bytes) written as %XX. A line
// that cannot be read is reported and ignored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/durable_file.h"

namespace sm {

namespace fs = std::filesystem;

struct TImportClaim {
  int Job = 0;
  uintmax_t Size = 0;
  int64_t Modified = 0;
  bool operator==(const TImportClaim&) const = default;
};

// Size and modification time of a file as the ledger compares them; the
// entry itself is looked at (a link is not followed). Empty when it cannot
// be looked at.
std::optional<TImportClaim> LookAtSource(const fs::path& source);

class TImportLedger {
 public:
  explicit TImportLedger(fs::path file) : File_(std::move(file)) {}

  // Reads the file (a missing file is an empty ledger); every line that
  // cannot be read is passed to report with its number and text.
  void Load(const std::function<void(const std::string&)>& report);

  const TImportClaim* Find(const fs::path& source) const;
  // Adds or replaces the claim of a source. On failure the ledger is as it
  // was, in memory and on disk.
  TFileResult Claim(const fs::path& source, const TImportClaim& claim);
  TFileResult Drop(const fs::path& source);
  // The sources claimed in a folder (directly in it).
  std::vector<fs::path> SourcesIn(const fs::path& folder) const;
  size_t Size() const { return Claims_.size(); }
  const fs::path& File() const { return File_; }

  // One line of the file, and back; false for a line that is not one.
  static std::string FormatLine(const fs::path& source, const TImportClaim& claim);
  static bool ParseLine(const std::string& line, fs::path& source, TImportClaim& claim);

 private:
  TFileResult Save(const std::map<std::string, TImportClaim>& claims);

  fs::path File_;
  std::map<std::string, TImportClaim> Claims_;
};

}  // namespace sm
