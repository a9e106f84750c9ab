#pragma once
// The one-line request and return files of remote transcription stations,
// read field by field before anything acts on them. Reading never touches a
// table: the checks that need one (the transcriptionist's row, the stored
// password, the jobs in progress, the job's status) stay with the caller,
// which applies the refusals found here at their place among its own checks.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace sm {

// A station's text made safe for one log line: every control character
// (and DEL) becomes "\x" and two hex digits, so that a line break or an
// escape sequence in a file can neither split nor forge a log line.
std::string QuoteStationText(std::string_view text);

// A refused request: the line for the requests log and the whole line of
// the response file.
struct TRequestRefusal {
  std::string LogLine;
  std::string Response;
};

enum class TRequestKind { ByWorkPool, ByJob, ByFilter, Unknown };

// One request line: TranID ^ type ^ wanted ^ header ^ job ^ filter ^ - ^
// password (hex) ^ work pool.
struct TRequestLine {
  std::string TranID;    // field 0 trimmed; all digits, 1 to 6 of them, unless refused
  std::string TypeText;  // field 1 trimmed
  TRequestKind Kind = TRequestKind::Unknown;
  int Wanted = 0;            // field 2; 0 when not a number (the caller caps it)
  bool WantsHeader = false;  // field 3 is "Y"
  // Type 2: the job asked for (field 4), a whole number.
  std::optional<int64_t> Job;
  // Type 3: the filter as the station wrote it (field 5); the caller reads
  // it with ParseJobFilter against the jobs table.
  std::string Filter;
  // Field 7 decoded from its hex pairs; empty for an empty field. Only
  // meaningful when PasswordRefusal is empty.
  std::string Password;
  // Field 8 when it is a number of 1 or above; none: the transcriptionist's
  // own work pool.
  std::optional<int> WorkPool;

  // The first failing check that needs no table, in the order the requests
  // are checked: type length, ID length, ID digits. Set: answer it and stop.
  std::optional<TRequestRefusal> Refusal;
  // Field 7 is not hex text of even length: refused as a wrong password, at
  // the password check (after the transcriptionist was found).
  std::optional<TRequestRefusal> PasswordRefusal;
  // The type is not 1, 2 or 3: refused when the request is dispatched
  // (after the transcriptionist's checks).
  std::optional<TRequestRefusal> TypeRefusal;
  // Type 2 whose job field is not a whole number: answered, after the
  // by-job permission check, in place of the job lookup, with
  // "ERROR^DB ERROR:" + reason + "^0".
  std::optional<TRequestRefusal> JobRefusal;
};

TRequestLine ParseRequestLine(std::string_view line);

enum class TReturnKind {
  Transcribed,  // type "1"
  RemoteEdit,   // type "3"
  Untyped,      // anything else: handed back without a transcription
};

// One return line: job ^ type ^ TranID ^ date ^ time ^ status ^ priority ^
// author ^ worktype.
struct TReturnLine {
  std::string JobText;  // field 0 as written, for log lines
  int64_t Job = 0;      // above 1 unless Malformed
  TReturnKind Kind = TReturnKind::Untyped;
  // Field 2 trimmed: 1 to 6 digits; "0" for the voice server (an untyped
  // return with fewer than 2 characters); empty only for a remote edit
  // that leaves the transcriptionist unchanged.
  std::string TranID;
  bool VoiceServer = false;

  // Transcribed: the start of the transcription (fields 3 and 4). None: the
  // fields did not read as a date-time; the caller uses now and warns with
  // DateWarning.
  std::optional<std::tm> TranscriptionStart;
  std::string DateWarning;

  // Remote edit: each value none (or empty) leaves its column unchanged.
  std::string Status;                   // field 5 trimmed, at most 32 characters
  std::optional<int> Priority;          // field 6: 0, 1 or 2
  std::optional<int> Author;            // field 7: 1 to 999999
  std::optional<int> Worktype;          // field 8: 1 to 999
  std::optional<std::string> EditTime;  // field 4 as "hh:mm:ss"
  std::optional<std::string> EditDate;  // field 3 as "mm/dd/yyyy"

  // Why the line cannot be acted on at all (the log line); set: nothing of
  // the return is applied.
  std::optional<std::string> Malformed;
};

TReturnLine ParseReturnLine(std::string_view line);

}  // namespace sm
