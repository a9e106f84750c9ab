// What the import folders take in besides the server's own job files: the
// recorders' headers (a Brenwick or DVI text file beside the audio, a DEED
// or LIST chunk after it, the DVI recorder header in front of it), the
// completion of their jobs from the author and worktype tables, bare audio
// files that bring no header at all, and the audio that cannot be stored
// as it comes (decoded first when it is not WAV the server's reader takes).
#include <sys/stat.h>

#include <thread>

#include "audio/brenwick_header.h"
#include "audio/dvi_header.h"
#include "audio/dvi_text_header.h"
#include "audio/dvi_vox.h"
#include "audio/header_file.h"
#include "audio/job_wav.h"
#include "audio/recorder_metadata.h"
#include "audio/sound_file.h"
#include "audio/wave_codes.h"
#include "audio/wave_file.h"
#include "config/xml.h"
#include "service/data_module.h"
#include "service/import_entries.h"
#include "util/date_time.h"
#include "util/file_ops.h"
#include "util/header_dates.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// The job's PORT by import format.
int PortOfFormat(int format) {
  switch (format) {
    case 2:
      return 98;
    case 3:
    case 5:
      return 97;
    case 4:
      return 96;
    case 6:
      return 95;
    case kBareAudioImport:
      return 94;
    default:
      return 0;
  }
}

// A bare audio file carries nothing but its name and its time: the entry's
// field numbers pick author, subject, worktype and location from the
// dash-separated parts of the name ("1234-PAT77.mp3" with AUTHOR_FIELD 1
// and SUBJECT_FIELD 2), the entry's WORKTYPE stands in for a worktype the
// name does not give, and the dictation ended when the file was last
// written.
void BareAudioJob(const fs::path& path, const TImportFields& fields, JobRec& job) {
  job.Status = "W";
  job.Partition = 1;
  job.Length = 0;
  job.Priority = "2";
  job.JobID = job.PrevJobID = 0;
  job.TTGoalHours = 0;
  for (std::string* field : {&job.PortDesc, &job.PatientID, &job.Assoc, &job.TransAuthor,
                             &job.TransForm, &job.SubjField, &job.SiteID, &job.Location, &job.Dept,
                             &job.RoutedID, &job.AuthorName, &job.AuthorID, &job.SubjID})
    field->clear();
  const std::string stem = path.stem().string();
  const auto part = [&](int index) {
    return index > 0 ? CutJobText(TrimText(GetDashField(stem, index - 1))) : std::string();
  };
  job.AuthorID = part(fields.AuthorField);
  job.SubjID = part(fields.SubjectField);
  job.Location = part(fields.LocationField);
  job.Worktype = fields.WorkType > 0 ? fields.WorkType : 1;
  if (const int worktype = SafeStrToInt(part(fields.WorkField)); worktype > 0)
    job.Worktype = worktype;
  struct stat st {};
  std::tm end = LocalNow();
  if (::lstat(path.c_str(), &st) == 0) end = UnixTimeToDateTime(st.st_mtime).value_or(end);
  job.StartDT = job.EndDT = ShortDateText(end);
  job.StartTM = job.EndTM = Time24Text(end);
}

// Audio the job store keeps as it comes. The job file has one channel, so
// anything else would be read back as a different sound; OKI ADPCM is only
// ever played at 8000 samples per second; PCM is read back as 8 or 16 bits
// a sample, so wider samples (a 24-bit recorder) are converted.
bool StoredAsItComes(const TWaveFormat& format) {
  if (RecFormatOfTag(format.FormatTag) < 0) return false;
  if (format.Channels != 1) return false;
  if (format.FormatTag == 16 && format.SamplesPerSec != 8000) return false;
  if (format.FormatTag == kWaveFormatPcm && format.BitsPerSample != 8 && format.BitsPerSample != 16)
    return false;
  return true;
}

// The first bytes of a file ("" when it cannot be read).
std::string ReadPrefix(const fs::path& path, size_t count) {
  TAudioFile file = TAudioFile::OpenRead(path);
  std::string bytes(count, '\0');
  const int64_t got = file.IsOpen() ? file.Read(bytes.data(), count) : -1;
  return got == static_cast<int64_t>(count) ? bytes : std::string();
}

// Removes a file of a name made from a source's name (no pattern matching).
bool RemoveFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return !ec && !fs::exists(path, ec);
}

}  // namespace

bool TDataModule1::ReadHeaderInfo(int format, const std::string& name, int slot,
                                  const std::string& headerName, JobRec& job,
                                  const fs::path& folder) {
  const fs::path path = folder / name;
  // A recorder may still be finishing its file: each read gets a second try.
  auto twice = [this](auto&& read) {
    if (read()) return true;
    std::this_thread::sleep_for(HeaderRetryPause);
    return read();
  };
  const TImportFields fields = WithConfig([&](const TSystem& c) {
    TImportFields f;
    if (slot < 0 || slot >= kImportSlots) return f;
    const ImportRecord& entry = c.Imports[static_cast<size_t>(slot)];
    f.WorkField = entry.WorkField;
    f.SubjectField = entry.SubjectField;
    f.AuthorField = entry.AuthorField;
    f.AuthorTimeField = entry.AuthorTimeField;
    f.LocationField = entry.LocationField;
    f.WorkType = entry.WorkType;
    return f;
  });
  std::string text, message;
  switch (format) {
    case 1: {
      if (!twice([&] { return ReadWavXml(path, text, message); })) {
        LogImport("ReadHeaderInfo - ReadSolmeradXML" + message);
        return false;
      }
      if (!ParseJobXml(text, job, message)) {
        LogImport("ReadHeaderInfo - ParseSolmeradXML" + message);
        return false;
      }
      return true;
    }
    case 2:
    case 3: {
      const auto read = [&] {
        JobRec read = job;
        const bool ok = format == 2 ? ImportBrenwickHeader(folder, read, message, headerName)
                                    : ImportDVIHeader(folder, read, message, headerName);
        if (ok && message == "OK") job = read;
        return ok && message == "OK";
      };
      if (!twice(read)) {
        ErrorImport("ImportJobs:" + message);
        return false;
      }
      return true;
    }
    case 4:
    case 6: {
      const bool deed = format == 4;
      if (!twice([&] {
            return deed ? ReadWavDEED(path, text, message) : ReadWavLIST(path, text, message);
          })) {
        ErrorImport((deed ? "Import ReadWavDEED Error:" : "Import ReadWavLIST Error:") +
                    path.string());
        return false;
      }
      if (!(deed ? ParseDEED(text, job, slot, fields, message)
                 : ParseLIST(text, job, name, slot, fields, message))) {
        ErrorImport(message);
        LogImport((deed ? "Import ParseDEED Error:" : "Import ParseLIST Error:") + path.string());
        return false;
      }
      return true;
    }
    case 5: {
      if (!twice([&] { return ReadDVI_VOX(path, job, slot, fields, message); })) {
        ErrorImport(message);
        LogImport("Import ReadDVIVOX Error:" + path.string());
        return false;
      }
      return true;
    }
    case kBareAudioImport:
      BareAudioJob(path, fields, job);
      return true;
    default:
      ErrorImport("ImportJobs: INVALID ImportFormat");
      return false;
  }
}

void TDataModule1::ApplyImportDefaults(int format, JobRec& job) {
  // Bare audio is completed as the recorders' text headers are.
  const bool recorder = format >= 3 || format == kBareAudioImport;
  const bool globalAuthors = WithConfig([](const TSystem& c) { return c.GlobalAuthors; });
  if (format == 2 && job.Worktype <= 0)
    job.Worktype = WithConfig(
        [&](const TSystem& c) { return c.WorkTypeFromTransform(job.Partition, job.TransForm); });
  AuthorRec author;
  author.ID = job.AuthorID;
  author.PartNo = globalAuthors ? kAnyPositivePartition : job.Partition;
  if (FindAuthor(author)) {
    if (recorder) job.TransAuthor = author.TranAuth;
    if (author.WorkType > 0) {
      job.Worktype = author.WorkType;
      LogImport("Job WorkType set from Author Table:" + std::to_string(job.Worktype));
    }
    if (!TrimText(author.Dept).empty()) job.Dept = author.Dept;
    if (author.Priority < 2) job.Priority = std::to_string(author.Priority);
  }
  WithConfig([&](const TSystem& c) {
    if (recorder) {
      job.SiteID = c.GetWorkTypeSiteId(job.Partition, job.Worktype);
      job.SubjField = c.GetWorkTypeSubjField(job.Partition, job.Worktype);
      job.TransForm = c.GetWorkTypeTransform(job.Partition, job.Worktype);
    }
    if (TrimText(job.Dept).empty()) job.Dept = c.GetWorkTypeDept(job.Partition, job.Worktype);
    return 0;
  });
  job.Port = PortOfFormat(format);
}

bool TDataModule1::ImportDVIAudio(fs::path& audio, const fs::path& folder,
                                  const std::string& name) {
  const fs::path source = folder / name;
  audio = AppPath_ / "Current" / "TEMP2.TPX";
  RemoveFile(audio);
  LogImport("Converting DVI to WAV:" + source.string());
  std::string message;
  TBriefDviHeader header;
  bool ok = GetBriefDVIVoxHeader(source, header, message);
  if (!ok) {
    message = "GetBriefDVIVoxHeader FAILED";
  } else if (header.Byte46 == kDviKindMulaw) {
    LogImport("DVI File is PCM MuLaw:" + source.string());
  } else if (header.Byte46 != 0) {
    message = "UNKNOWN DVI Wav Format:" + std::to_string(header.Byte46);
    ok = false;
  }
  if (ok) ok = DVIVoxToWav(source, audio, message, header.Byte46);
  if (!ok) ErrorImport("DVIVoxToWav Error:" + message + ":" + source.string());
  return ok;
}

bool TDataModule1::ConvertToRhetorex(const fs::path& input, const fs::path& output, int tag) {
  fs::path from = input;
  fs::path intermediate;
  bool result = false;
  try {
    if (tag <= 0) {
      ErrorImport("ConvertToRhetorex:" + input.string() +
                  ":INVALID WAV FORMAT:" + WaveFormatName(tag));
      return false;
    }
    JobRec unused;
    if (tag != kWaveFormatPcm) {
      // Made in Current, never beside the source: a file left there by a
      // crash would be taken for a recording by a folder that takes any name.
      const fs::path current = AppPath_ / "Current";
      intermediate = current / FitName(input.filename().string() + ".TEMP1", NameMax(current));
      SACMConvert_.Execute(input, intermediate, true, false, unused, kWaveCodePcm16);
      if (SACMConvert_.Status() != "OK") {
        ErrorImport("ConvertToPCM: ERROR:" + SACMConvert_.Status() + ":" + input.string());
        RemoveFile(intermediate);
        return false;
      }
      LogImport("PCM InputLength:" + std::to_string(SACMConvert_.StartBytes()));
      LogImport("PCM OutputLength:" + std::to_string(SACMConvert_.TotalBytes()));
      from = intermediate;
    }
    LogImport("ConvertToRhetorex:" + from.string() + " From: PCM");
    const uint32_t start = TickCount();
    SACMConvert_.Execute(from, output, true, false, unused, kWaveFormatRhetorex);
    if (const uint32_t now = TickCount(); now > start)
      LogImport("Milliseconds:" + std::to_string(now - start));
    if (SACMConvert_.Status() != "OK") {
      ErrorImport("ConvertToRhetorex: ERROR:" + SACMConvert_.Status() + ":" + from.string());
    } else {
      LogImport("InputLength:" + std::to_string(SACMConvert_.StartBytes()));
      LogImport("OutputLength:" + std::to_string(SACMConvert_.TotalBytes()));
      result = true;
    }
  } catch (const std::exception& e) {
    ErrorImport("ConvertToRhetorex:" + std::string(e.what()) + ":" + from.string());
    result = false;
  }
  if (!intermediate.empty()) {
    if (RemoveFile(intermediate))
      LogImport("Deleted:" + intermediate.string());
    else
      LogImport("Unable to Delete:" + intermediate.string());
  }
  return result;
}

bool TDataModule1::PrepareImportAudio(fs::path& audio, JobRec& job) {
  std::string message;
  const uint16_t tag = GetWaveFormatTag(audio, message);
  if (tag == 0) {
    // Not a WAV file the server's own reader takes: a phone's or a pocket
    // recorder's audio (MP3, FLAC, Ogg Vorbis or Opus), or WAV in a variant
    // that reader does not walk. Decoded to PCM first, then stored as any
    // converted import is.
    const fs::path decoded = AppPath_ / "Current" / "TEMP3.TPX";
    RemoveFile(decoded);
    TSoundInfo info;
    const std::string status = DecodeSoundFile(audio, decoded, info);
    if (status != "OK") {
      RemoveFile(decoded);
      if (ReadPrefix(audio, 4) == "RIFF")
        ErrorImport("Bad WAV Format:" + message + " (" + status + "):" + audio.string());
      else
        ErrorImport("Bad audio:" + status + ":" + audio.string());
      return false;
    }
    LogImport("Decoded " + info.Format + ", " + std::to_string(info.Rate) + " Hz, " +
              std::to_string(info.Channels) + " channels, " + std::to_string(info.Frames) +
              " frames:" + audio.string());
    const fs::path converted = AppPath_ / "Current" / "TEMP.TPX";
    RemoveFile(converted);
    const bool ok = ConvertToRhetorex(decoded, converted, kWaveFormatPcm);
    RemoveFile(decoded);
    if (!ok) return false;
    audio = converted;
    job.RecFormat = RecFormatOfTag(kWaveFormatRhetorex);
    return true;
  }
  TWaveFormat format;
  if (RecFormatOfTag(tag) >= 0 && GetWaveFormat(audio, message, format) &&
      StoredAsItComes(format)) {
    job.RecFormat = RecFormatOfTag(tag);
    return true;
  }
  const fs::path converted = AppPath_ / "Current" / "TEMP.TPX";
  RemoveFile(converted);
  if (!ConvertToRhetorex(audio, converted, tag)) return false;
  audio = converted;
  job.RecFormat = RecFormatOfTag(kWaveFormatRhetorex);
  return true;
}

}  // namespace sm
