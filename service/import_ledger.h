#pragma once
// The import sources that have been given a job number and are being filed
// (or have been filed but could not be moved away), each with the header
// file that came beside it, if its format has one. A source stays claimed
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
#include <utility>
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
  // Several claims in one write (a source and the header beside it): all
  // are made or none.
  TFileResult Claim(const std::vector<std::pair<fs::path, TImportClaim>>& claims);
  TFileResult Drop(const fs::path& source);
  // Whether any file is still claimed for the job.
  bool HoldsJob(int job) const;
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

// The exports a job has received while it is being filed. A filing tried
// again (a step failed, or the server died) passes over what an earlier try
// delivered, so that a transcription system never receives a dictation
// twice; only a death between a delivery's last rename and its record here
// can repeat one. One file per job, Current/E<n>.EXP, rewritten whole and
// durably with each delivery, a line for each: "A|" when the export took the
// job over (ARCHIVE) or "-|", then the path of the delivered audio, written
// as the ledger writes paths. It goes when the filing is done.
struct TExportDelivery {
  std::string Final;  // the delivered audio, under its final name
  bool Archive = false;
  bool operator==(const TExportDelivery&) const = default;
};

class TExportDeliveries {
 public:
  // The deliveries recorded for job in the installation at base (none when
  // its file is missing; a line that cannot be read counts as none).
  TExportDeliveries(const fs::path& base, int job);

  const TExportDelivery* Find(const std::string& final) const;
  // On failure the record is as it was, in memory and on disk.
  TFileResult Record(const TExportDelivery& delivery);
  const std::vector<TExportDelivery>& All() const { return Deliveries_; }

  static fs::path FileOf(const fs::path& base, int job);
  // Removes the record of a job whose filing is done (none is no failure).
  static TFileResult Forget(const fs::path& base, int job);

 private:
  fs::path File_;
  std::vector<TExportDelivery> Deliveries_;
};

}  // namespace sm
