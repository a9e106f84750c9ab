#include "audio/recorder_metadata.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "audio/audio_file.h"
#include "audio/dvi_header.h"
#include "audio/header_file.h"
#include "audio/wave_file.h"
#include "config/xml.h"
#include "util/case_path.h"
#include "util/date_time.h"
#include "util/header_dates.h"
#include "util/text_fields.h"

namespace sm {

namespace {

bool SlotInRange(int slot) {
  return slot >= 0 && slot <= kMaxImportSlot;
}

// The fields every recorder format clears before reading its own.
void ClearImportedFields(JobRec& job) {
  for (std::string* field :
       {&job.PortDesc, &job.PatientID, &job.Assoc, &job.TransAuthor, &job.TransForm, &job.SubjField,
        &job.SiteID, &job.Location, &job.RoutedID})
    field->clear();
  job.Status = "W";
  job.Partition = 1;
  job.TTGoalHours = 0;
  job.Length = 0;
}

void SetDictationTime(JobRec& job, const std::tm& when) {
  job.StartDT = job.EndDT = ShortDateText(when);
  job.StartTM = job.EndTM = Time24Text(when);
}

std::tm TimeOfUnixText(std::string_view text) {
  const auto seconds = ParseInt(TrimText(text));
  if (!seconds) return LocalNow();
  return UnixTimeToDateTime(*seconds).value_or(LocalNow());
}

// A positive whole number in the text.
bool IsPositiveNumber(std::string_view text) {
  return ParseInt(TrimText(text)).value_or(0) > 0;
}

// The reader of a text chunk after the audio: opens the file and moves past
// the audio, then reads the next chunk header into head.
class TTrailingChunks {
 public:
  TTrailingChunks(const fs::path& path, std::string operation)
      : Path_(path), Operation_(std::move(operation)) {}

  bool Open(std::string& message) {
    std::string openMessage;
    TWaveInfo info;
    File_ = OpenWaveFile(Path_, openMessage, info);
    if (!File_.IsOpen()) {
      message = Operation_ + ": " + openMessage;
      return false;
    }
    if (!File_.Skip(info.Header.DataSize)) return Fail(message, ": Unable to skip the audio:");
    return true;
  }

  // The next 8 bytes as a chunk header; false (message set) when fewer come.
  bool NextHeader(uint8_t (&head)[8], std::string& message) {
    const int64_t got = File_.Read(head, sizeof head);
    if (got < 0) return Fail(message, ": Unable to read:");
    if (got < 8) return Fail(message, ": No chunk after the audio:");
    return true;
  }

  bool Skip(uint64_t count, std::string& message) {
    return File_.Skip(count) || Fail(message, ": Chunk larger than the file:");
  }

  // Up to count bytes, fewer at the end of the file; the text ends at its
  // first zero byte, as recorders pad their chunks with them.
  bool ReadText(uint64_t count, std::string& text, std::string& message) {
    text.clear();
    char block[4096];
    while (text.size() < count) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(sizeof block, count - text.size()));
      const int64_t got = File_.Read(block, want);
      if (got < 0) return Fail(message, ": Unable to read:");
      text.append(block, static_cast<size_t>(got));
      if (text.size() > kMaxRecorderText) {
        text.clear();
        return Fail(message, ": Chunk too large:");
      }
      if (static_cast<size_t>(got) < want) break;
    }
    text.resize(strnlen(text.c_str(), text.size()));
    message = "OK";
    return true;
  }

  bool Fail(std::string& message, const std::string& why) {
    message = Operation_ + why + Path_.string();
    return false;
  }

 private:
  fs::path Path_;
  std::string Operation_;
  TAudioFile File_;
};

std::string ChunkId(const uint8_t* bytes) {
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

}  // namespace

bool ReadWavDEED(const fs::path& path, std::string& text, std::string& message) {
  text.clear();
  try {
    TTrailingChunks chunks(path, "ReadWavDEED");
    uint8_t head[8];
    if (!chunks.Open(message) || !chunks.NextHeader(head, message)) return false;
    if (ChunkId(head) == "DEED") return chunks.ReadText(ReadLe32(head + 4), text, message);
    // Some recorders put a pad byte after odd-sized audio: the id then
    // starts one byte late and its payload one byte after these 8.
    if (std::memcmp(head + 1, "DEE", 3) == 0)
      return chunks.Skip(1, message) && chunks.ReadText(kMaxShiftedDeedText, text, message);
    return chunks.Fail(message, ": No DEED chunk:");
  } catch (const std::exception& e) {
    message = std::string("ReadWavDEED: ") + e.what();
    return false;
  }
}

bool ReadWavLIST(const fs::path& path, std::string& text, std::string& message) {
  text.clear();
  try {
    TTrailingChunks chunks(path, "ReadWavLIST");
    uint8_t head[8];
    if (!chunks.Open(message) || !chunks.NextHeader(head, message)) return false;
    if (ChunkId(head) != "fact") return chunks.Fail(message, ": No fact chunk:");
    if (!chunks.Skip(ReadLe32(head + 4), message) || !chunks.NextHeader(head, message))
      return false;
    if (ChunkId(head) != "LIST") return chunks.Fail(message, ": No LIST chunk:");
    return chunks.ReadText(ReadLe32(head + 4), text, message);
  } catch (const std::exception& e) {
    message = std::string("ReadWavLIST: ") + e.what();
    return false;
  }
}

bool ParseDEED(const std::string& source, JobRec& job, int slot, const TImportFields& fields,
               std::string& message) {
  try {
    if (source.empty()) {
      message = "ParseDEED: Empty File";
      return false;
    }
    if (!SlotInRange(slot)) {
      message = "ParseDEED: Invalid index:" + std::to_string(slot);
      return false;
    }
    const auto fieldKey = [](int number) { return "FIELD" + std::to_string(number) + "="; };
    ClearImportedFields(job);
    job.Dept.clear();
    job.AuthorName.clear();

    job.JobID = job.PrevJobID = GetKeyInt(source, "JOBID=");
    job.SubjID = CutJobText(GetKeyLine(source, fieldKey(fields.SubjectField)));
    job.Worktype = GetKeyInt(source, fieldKey(fields.WorkField));
    SetDictationTime(
        job, ParseLocalDateTime(GetKeyLine(source, "DATEDICTCREATED=")).value_or(LocalNow()));
    job.Priority = GetKeyLine(source, "Priority=") == "100" ? "2" : "1";
    job.Port = 96;
    if (fields.LocationField > 0)
      job.Location = CutJobText(GetKeyLine(source, fieldKey(fields.LocationField)));

    // A proxy dictator's line must not answer the search for the dictator.
    std::string text = source;
    const std::string upper = UpperCase(text);
    if (const auto at = upper.find("PROXYDICTATORID"); at != std::string::npos)
      text.replace(at, std::strlen("PROXYDICTATORID"), "PROXYREPLACE");
    job.AuthorID = CutJobText(GetKeyLine(
        text, fields.AuthorField < 1 ? std::string("DICTATORID=") : fieldKey(fields.AuthorField)));
    message = "OK";
    return true;
  } catch (const std::exception& e) {
    message = std::string("ParseDEED: ") + e.what();
    return false;
  }
}

bool ParseLIST(const std::string& text, JobRec& job, const std::string& fileName, int slot,
               const TImportFields& fields, std::string& message) {
  try {
    if (text.empty()) {
      message = "ParseLIST: Empty File";
      return false;
    }
    if (!SlotInRange(slot)) {
      message = "ParseLIST: Invalid index:" + std::to_string(slot);
      return false;
    }
    job.Worktype = fields.WorkType > 0 ? fields.WorkType : 1;
    ClearImportedFields(job);
    job.Dept.clear();
    job.AuthorName.clear();
    job.JobID = job.PrevJobID = 0;
    job.Priority = "2";
    job.Port = 95;

    const int timeField = fields.AuthorTimeField > 0 ? fields.AuthorTimeField : 5;
    SetDictationTime(job, TimeOfUnixText(GetBarField(text, timeField)));
    job.AuthorID = CutJobText(GetBarField(text, 2));
    job.SubjID = CutJobText(GetBarField(text, 4));
    if (fields.AuthorField > 0 && IsPositiveNumber(GetBarField(text, fields.AuthorField)))
      job.AuthorID = CutJobText(GetBarField(text, fields.AuthorField));
    if (fields.WorkField > 0) {
      if (const int worktype = SafeStrToInt(GetBarField(text, fields.WorkField)); worktype > 0)
        job.Worktype = worktype;
    }
    if (fields.SubjectField > 0 && IsPositiveNumber(GetBarField(text, fields.SubjectField)))
      job.SubjID = CutJobText(GetBarField(text, fields.SubjectField));
    job.Location = CutJobText(TrimText(GetDashField(fileName, 2)));
    if (fields.LocationField > 0)
      job.Location = CutJobText(TrimText(GetBarField(text, fields.LocationField)));
    message = "OK";
    return true;
  } catch (const std::exception& e) {
    message = std::string("ParseLIST: ") + e.what();
    return false;
  }
}

bool ReadDVI_VOX(const fs::path& path, JobRec& job, int slot, const TImportFields& fields,
                 std::string& message) {
  try {
    TBriefDviHeader brief;
    std::string readMessage;
    if (!GetBriefDVIVoxHeader(path, brief, readMessage)) {
      message = "GetBriefDVIVoxHeader: returned FALSE " + readMessage;
      return false;
    }
    if (brief.Id.compare(0, 4, "DVI7") != 0) {
      message = "ReadDVI_VOX: Wrong DVI Signature";
      return false;
    }
    const TImportFields used = SlotInRange(slot) ? fields : TImportFields{};
    // User value n (1 to 4), or none.
    const auto user = [&](int n) -> const std::string* {
      return n >= 1 && n <= 4 ? &brief.Floats734[static_cast<size_t>(n - 1)] : nullptr;
    };
    const auto floatAt = [&](size_t offset) { return brief.Floats270[(offset - 270) / 8]; };

    ClearImportedFields(job);
    job.PrevJobID = 0;
    job.JobID = brief.Value12;
    job.SubjID = CutJobText(user(used.SubjectField) ? *user(used.SubjectField) : floatAt(286));

    int64_t seconds = brief.Value16;
    if (const std::string* time = user(used.AuthorTimeField); time && SafeStrToInt(*time) > 0)
      seconds = SafeStrToInt(*time);
    SetDictationTime(job, UnixTimeToDateTime(seconds).value_or(LocalNow()));

    job.Worktype = SafeStrToInt(user(used.WorkField) ? *user(used.WorkField) : floatAt(294));
    const uint8_t priority = brief.Byte22;
    job.Priority = priority == 1 || priority == '1'   ? "1"
                   : priority == 2 || priority == '2' ? "0"
                                                      : "2";
    job.Dept = CutJobText(floatAt(278));
    job.AuthorName = CutJobText(brief.Text350);
    job.AuthorID = CutJobText(user(used.AuthorField) ? *user(used.AuthorField) : floatAt(310));
    if (SafeStrToInt(floatAt(270)) > 0) job.Location = CutJobText(floatAt(270));
    message = "OK";
    return true;
  } catch (const std::exception& e) {
    message = std::string("ReadDVI_Vox: ") + e.what();
    return false;
  }
}

}  // namespace sm
