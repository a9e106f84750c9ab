#include "audio/brenwick_header.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "audio/header_file.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// A value as one field of the line.
std::string Field(std::string_view value) {
  std::string text = OneLineValue(value);
  for (char& c : text)
    if (c == '^') c = ',';
  return text;
}

int Number(std::string_view field) {
  return ParseInt(TrimText(field)).value_or(0);
}

std::vector<std::string> SplitCarets(std::string_view line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == '^')
      fields.emplace_back();
    else
      fields.back().push_back(c);
  }
  fields.resize(std::max<size_t>(fields.size(), kBrenwickFieldCount));
  return fields;
}

std::string ExportPriority(const std::string& priority) {
  if (priority == "0" || priority == "1") return priority;
  return "3";
}

}  // namespace

std::string BrenwickHeaderLine(const JobRec& job) {
  const bool noTransAuthor = TrimText(job.TransAuthor).empty();
  const std::string fields[kBrenwickFieldCount] = {
      "VOICE",
      std::to_string(job.JobID),
      job.Status == "T" ? "3" : "1",
      "WAV",
      Field(job.AuthorID),
      Field(job.StartDT),
      Field(job.StartTM),
      std::to_string(job.Length),
      ExportPriority(job.Priority),
      "N",
      Field(job.SiteID),
      job.Location.empty() ? "000" : Field(job.Location),
      Field(job.SubjID),
      Field(noTransAuthor ? job.AuthorID : job.TransAuthor),
      Field(job.RecdDT),
      Field(job.RecdTM),
      Field(job.TransForm),
      "",
      "",
      "",
      Field(job.SubjField),
      job.PrevJobID == 0 ? "" : std::to_string(job.PrevJobID),
      Field(job.Assoc),
      "\"" + Field(job.AuthorName) + "\"",
      Field(job.PatientID),
      std::to_string(job.Worktype),
      Field(job.RoutedID),
      Field(job.Dept),
  };
  std::string line;
  for (int i = 0; i < kBrenwickFieldCount; ++i) {
    if (i > 0) line += '^';
    line += fields[i];
  }
  return line;
}

bool ExportBrenwickHeader(const JobRec& job, const fs::path& folder, const std::string& baseName,
                          fs::path& headerPath, bool wavNaming, std::string& message) {
  try {
    if (!IsPlainFileName(baseName)) {
      message = "ExportBrenwickHeader: Invalid file name:" + baseName;
      return false;
    }
    const fs::path temp = folder / (baseName + "-H.TMP");
    headerPath = folder / (baseName + (wavNaming ? "-WAV.HED" : ".HED"));
    return WriteHeaderFile(temp, headerPath, BrenwickHeaderLine(job) + "\r\n",
                           "ExportBrenwickHeader", message);
  } catch (const std::exception& e) {
    message = std::string("ExportBrenwickHeader: ") + e.what();
    return false;
  }
}

bool ImportBrenwickHeader(const fs::path& folder, JobRec& job, std::string& message,
                          const std::string& fileName) {
  message = "ImportBrenwickHeader: UNKNOWN ERROR";
  try {
    const fs::path path = folder / fileName;
    std::string bytes;
    const THeaderRead read = ReadHeaderFile(path, bytes);
    if (read == THeaderRead::CannotOpen) {
      message = "ImportBrenwickHeader: Can not open file:" + path.string();
      return false;
    }
    if (RefusedHeader(read, "ImportBrenwickHeader", path, message)) return false;
    const std::string line = bytes.substr(0, bytes.find_first_of("\r\n"));
    if (line.empty()) {
      message = "ImportBrenwickHeader: Can not Read Line";
      return false;
    }
    const std::vector<std::string> f = SplitCarets(line);
    if (f[0] != "VOICE") {
      message = "ImportBrenwickHeader: Missing VOICE field";
      return false;
    }
    if (f[3] != "WAV") {
      message = "ImportBrenwickHeader: Missing WAV field";
      return false;
    }
    job.Priority = "2";
    job.Status = "W";
    job.Port = 0;
    job.Partition = 1;
    job.PortDesc.clear();
    job.TTGoalHours = 0;

    job.JobID = Number(f[1]);
    job.AuthorID = CutJobText(f[4]);
    job.StartDT = job.EndDT = CutJobText(f[5]);
    job.StartTM = job.EndTM = CutJobText(f[6]);
    job.Length = Number(f[7]);
    if (f[8] == "0" || f[9] == "Y") job.Priority = "1";
    job.SiteID = CutJobText(f[10]);
    job.Location = CutJobText(f[11]);
    job.SubjID = CutJobText(f[12]);
    job.TransAuthor = CutJobText(f[13]);
    job.TransForm = CutJobText(f[16]);
    job.SubjField = CutJobText(f[20]);
    job.PrevJobID = Number(f[21]);
    job.Assoc = f[22];
    job.AuthorName = CutJobText(f[23]);
    job.PatientID = CutJobText(f[24]);
    job.Worktype = Number(f[25]);
    job.RoutedID = CutJobText(f[26]);
    job.Dept = CutJobText(f[27]);
    message = "OK";
    return true;
  } catch (const std::exception& e) {
    message = std::string("ImportBrenwickHeader: ") + e.what();
    return false;
  }
}

}  // namespace sm
