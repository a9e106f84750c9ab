#include "service/remote_lines.h"

#include <charconv>
#include <cstdio>

#include "jobdata/job_time.h"
#include "util/date_time.h"
#include "util/header_dates.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr size_t kMaxIdLength = 6;
constexpr size_t kMaxJobDigits = 10;  // the width of the job column
constexpr size_t kMaxStatusLength = 32;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A whole, unsigned job number that fits the job column; none otherwise.
std::optional<int64_t> WholeJobNumber(std::string_view text) {
  if (!IsAllDigits(text) || text.size() > kMaxJobDigits) return std::nullopt;
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// An integer field within [low, high]; none leaves its column unchanged.
std::optional<int> InRange(std::string_view line, int index, int low, int high) {
  const int value = GetCaretFieldInt(line, index);
  if (value < low || value > high) return std::nullopt;
  return value;
}

TRequestRefusal Refuse(std::string log, std::string response) {
  return TRequestRefusal{std::move(log), std::move(response)};
}

// The first refusal of the checks that need no table, in their order.
std::optional<TRequestRefusal> FirstRefusal(std::string_view typeField, const std::string& type,
                                            const std::string& id) {
  if (type.size() != 1)
    return Refuse("Invalid Request Length:" + QuoteStationText(typeField),
                  "ERROR^Invalid RequestType^0");
  if (id.empty() || id.size() > kMaxIdLength)
    return Refuse("Invalid Transcriptionist (" + QuoteStationText(id) + ")",
                  "ERROR^Invalid Transcriptionist^0");
  if (!IsAllDigits(id))
    return Refuse("Non Numeric TranID:" + QuoteStationText(id),
                  "ERROR^Transcriptionist ID Not Numeric ^0");
  return std::nullopt;
}

TRequestKind KindOf(const std::string& type) {
  if (type == "1") return TRequestKind::ByWorkPool;
  if (type == "2") return TRequestKind::ByJob;
  if (type == "3") return TRequestKind::ByFilter;
  return TRequestKind::Unknown;
}

void ReadPassword(std::string_view line, TRequestLine& request) {
  const std::string hex = TrimText(GetCaretField(line, 7));
  bool readable = hex.size() % 2 == 0;
  for (const char c : hex) readable = readable && IsHexDigit(c);
  if (readable) {
    request.Password = HexToText(hex);
  } else {
    request.PasswordRefusal =
        Refuse("Invalid Password:" + QuoteStationText(request.TranID), "ERROR^Invalid Password^0");
  }
}

void ReadTranscriptionist(std::string_view line, TReturnLine& ret) {
  ret.TranID = TrimText(GetCaretField(line, 2));
  const std::string quoted = QuoteStationText(ret.TranID);
  if (ret.TranID.size() > kMaxIdLength) {
    ret.Malformed = "Invalid Scribe:" + quoted;
  } else if (ret.Kind == TReturnKind::Untyped && ret.TranID.size() < 2) {
    ret.TranID = "0";
    ret.VoiceServer = true;
  } else if (ret.TranID.empty()) {
    // A remote edit without a transcriptionist keeps the job's.
    if (ret.Kind != TReturnKind::RemoteEdit) ret.Malformed = "Invalid Scribe:" + quoted;
  } else if (!IsAllDigits(ret.TranID)) {
    ret.Malformed = "Non Numeric TranID:" + quoted;
  }
}

void ReadTranscriptionStart(std::string_view line, TReturnLine& ret) {
  const std::string date = GetCaretField(line, 3);
  const std::string time = GetCaretField(line, 4);
  ret.TranscriptionStart = ParseLocalDateTime(date + " " + time);
  if (!ret.TranscriptionStart)
    ret.DateWarning =
        "Invalid Date/time (" + QuoteStationText(date) + ")(" + QuoteStationText(time) + ")";
}

// The edit's date and time are read before any column is written: an
// unreadable one refuses the whole edit instead of leaving it half done.
void ReadEditMoment(std::string_view line, TReturnLine& ret) {
  const std::string prefix = "Remote Edit: Job" + std::to_string(ret.Job) + ":";
  const std::string time = TrimText(GetCaretField(line, 4));
  if (!time.empty()) {
    const auto seconds = TimeOfDaySeconds(time);
    if (!seconds) {
      ret.Malformed = prefix + "Invalid Trans Time (" + QuoteStationText(time) + ")";
      return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", *seconds / 3600, *seconds / 60 % 60,
                  *seconds % 60);
    ret.EditTime = text;
  }
  const std::string date = TrimText(GetCaretField(line, 3));
  if (!date.empty()) {
    const auto parsed = ParseLocalDateTime(date);
    if (!parsed || date.find(' ') != std::string::npos) {
      ret.Malformed = prefix + "Invalid Trans Date (" + QuoteStationText(date) + ")";
      return;
    }
    ret.EditDate = ShortDateText(*parsed);
  }
}

}  // namespace

std::string QuoteStationText(std::string_view text) {
  return ControlCharactersQuoted(text);
}

TRequestLine ParseRequestLine(std::string_view line) {
  TRequestLine request;
  const std::string typeField = GetCaretField(line, 1);
  request.TypeText = TrimText(typeField);
  request.TranID = TrimText(GetCaretField(line, 0));
  request.Kind = KindOf(request.TypeText);
  request.Wanted = GetCaretFieldInt(line, 2);
  request.WantsHeader = GetCaretField(line, 3) == "Y";
  request.Filter = GetCaretField(line, 5);
  if (const int pool = GetCaretFieldInt(line, 8); pool >= 1) request.WorkPool = pool;

  request.Refusal = FirstRefusal(typeField, request.TypeText, request.TranID);
  ReadPassword(line, request);
  if (request.Kind == TRequestKind::Unknown)
    request.TypeRefusal = Refuse("Invalid Request Type:" + QuoteStationText(typeField),
                                 "ERROR^Invalid RequestType^0");
  if (request.Kind == TRequestKind::ByJob) {
    const std::string jobField = TrimText(GetCaretField(line, 4));
    request.Job = WholeJobNumber(jobField);
    if (!request.Job) {
      const std::string reason =
          "Job number is not a whole number (" + QuoteStationText(jobField) + ")";
      request.JobRefusal = Refuse("GetFilterJob:" + reason, "ERROR^DB ERROR:" + reason + "^0");
    }
  }
  return request;
}

TReturnLine ParseReturnLine(std::string_view line) {
  TReturnLine ret;
  ret.JobText = GetCaretField(line, 0);
  const std::string type = TrimText(GetCaretField(line, 1));
  ret.Kind = type == "1"   ? TReturnKind::Transcribed
             : type == "3" ? TReturnKind::RemoteEdit
                           : TReturnKind::Untyped;

  ReadTranscriptionist(line, ret);
  if (ret.Malformed) return ret;

  const auto job = WholeJobNumber(TrimText(ret.JobText));
  if (!job || *job <= 1) {
    ret.Malformed = "Invalid JobID:" + QuoteStationText(ret.JobText);
    return ret;
  }
  ret.Job = *job;

  if (ret.Kind == TReturnKind::Transcribed) ReadTranscriptionStart(line, ret);
  if (ret.Kind != TReturnKind::RemoteEdit) return ret;

  ret.Status = TrimText(GetCaretField(line, 5)).substr(0, kMaxStatusLength);
  const std::string priority = TrimText(GetCaretField(line, 6));
  if (priority == "0" || priority == "1" || priority == "2") ret.Priority = priority[0] - '0';
  ret.Author = InRange(line, 7, 1, 999999);
  ret.Worktype = InRange(line, 8, 1, 999);
  ReadEditMoment(line, ret);
  return ret;
}

}  // namespace sm
