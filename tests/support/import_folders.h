#pragma once
// An installation with one import folder (slot 0) and the means to drop
// files into it as other recorders do: job WAVs written by the server's own
// writer, or raw bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/job_wav.h"
#include "service/job_table_support.h"

namespace sm::test {

namespace fs = std::filesystem;

// The settings of the import entry under test.
struct TImportEntry {
  int PartNo = 0;
  int FileFormat = 1;
  int MinFileSize = 0;
  int PurgeDays = 90;
  bool PurgeExported = false;
  std::string Extra;  // further tags inside <IMPORT>
  bool DoExport = false;
  // The EXPORT entries that replace the demo's (none: the demo's stay).
  std::vector<std::string> Exports;
};

// A plain-copy export of every job to the folder; fields come first (the
// loader takes the first of a tag).
inline std::string PlainExport(const fs::path& folder, const std::string& fields = "") {
  return "<EXPORT>\r\n" + fields + "<PARTNO>-3</PARTNO>\r\n<PATH>" + folder.string() +
         "</PATH>\r\n<FILE_FORMAT>1</FILE_FORMAT>\r\n<WAV_FORMAT>0</WAV_FORMAT>\r\n"
         "<ENABLED>TRUE</ENABLED>\r\n</EXPORT>\r\n";
}

// The record a recorder writes into its job file.
inline JobRec ForeignJob(int number = 1234) {
  JobRec job = DictatedJob(number);
  job.Port = 7;
  job.Partition = 3;
  return job;
}

// Audio of a format: mu-law (tag 7) unless said otherwise.
inline TWaveFormat AudioFormat(uint16_t tag = 7) {
  TWaveFormat format;
  format.FormatTag = tag;
  format.SamplesPerSec = 8000;
  format.BitsPerSample = tag == 1 ? 16 : tag == 16 || tag == 256 ? 4 : 8;
  return format;
}

// Bytes of varied audio (the same count gives the same bytes).
inline std::string SomeAudio(size_t bytes) {
  std::string audio(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) audio[i] = static_cast<char>((i * 37 + i / 91) & 0xFF);
  return audio;
}

class ImportFolderTest : public JobTableTest {
 protected:
  fs::path Folder() const { return Dir / "Import"; }
  fs::path Ledger() const { return Dir / "Current/ImportsTaken.txt"; }

  // Writes the entry into SM6.XML and starts the data module.
  TDataModule1& StartWithImport(const TImportEntry& entry = {}) {
    Entry = entry;
    const fs::path xml = Dir / "DB/SM6.XML";
    EditFile(xml, "<IMPORTS>\r\n</IMPORTS>",
             "<IMPORTS>\r\n<IMPORT>\r\n<PARTNO>" + std::to_string(entry.PartNo) +
                 "</PARTNO>\r\n<DESC>Recorder</DESC>\r\n<PATH>" + Folder().string() +
                 "</PATH>\r\n<FILE_FORMAT>" + std::to_string(entry.FileFormat) +
                 "</FILE_FORMAT>\r\n<ENABLED>TRUE</ENABLED>\r\n<MIN_FILE_SIZE>" +
                 std::to_string(entry.MinFileSize) + "</MIN_FILE_SIZE>\r\n<DO_EXPORT>" +
                 (entry.DoExport ? "TRUE" : "FALSE") + "</DO_EXPORT>\r\n" + entry.Extra +
                 "</IMPORT>\r\n</IMPORTS>");
    EditFile(xml, "<IMPORT_PURGE_DAYS>90</IMPORT_PURGE_DAYS>",
             "<IMPORT_PURGE_DAYS>" + std::to_string(entry.PurgeDays) + "</IMPORT_PURGE_DAYS>");
    if (entry.PurgeExported)
      EditFile(xml, "<PURGE_EXPORTED>FALSE</PURGE_EXPORTED>",
               "<PURGE_EXPORTED>TRUE</PURGE_EXPORTED>");
    if (!entry.Exports.empty()) {
      std::string text = ReadAll(xml);
      const size_t from = text.find("<EXPORTS>");
      const size_t to = text.find("</EXPORTS>");
      EXPECT_TRUE(from != std::string::npos && to != std::string::npos);
      std::string section = "<EXPORTS>\r\n";
      for (const std::string& one : entry.Exports) section += one;
      text.replace(from, to - from, section);
      WriteAll(xml, text);
    }
    fs::create_directories(Folder());
    return Restart();
  }
  // A new data module on the same installation, as after a crash.
  TDataModule1& Restart() {
    Data.reset();
    TDataModule1& data = Start();
    data.HeaderRetryPause = std::chrono::milliseconds(0);
    // Scans of an idle folder are some fifteen seconds apart.
    data.ImportFiles().Now = [this] { return Clock; };
    return data;
  }

  // One scan of the folder; the problem flag and dwell carry over.
  bool Scan() {
    Clock += std::chrono::seconds(15);
    Problem = Data->ImportJobs(Folder(), Entry.FileFormat, 0, Dwell, Problem, Entry.DoExport,
                               Entry.PartNo);
    return Problem;
  }
  // Scans until a scan files something (a file is taken at its second look
  // at the earliest); at most `scans` scans.
  void ScanUntilTaken(int scans = 3) {
    for (int i = 0; i < scans; ++i) {
      Scan();
      if (Dwell == 0) return;
    }
  }

  // A job WAV as the server writes it, carrying the record.
  void DropJobWav(const std::string& name, const JobRec& job = ForeignJob(),
                  TWaveFormat format = AudioFormat(), size_t audioBytes = 24000) {
    // Written elsewhere and moved in, as a recorder that writes whole
    // files does (the writer's temporary name would not fit beside a name
    // of 250 characters).
    TempDir raw;
    WriteAll(raw / "audio.raw", SomeAudio(audioBytes));
    std::string message;
    ASSERT_TRUE(Vox2SolmeradWav(raw / "audio.raw", raw / "job.wav", job, message, format))
        << message;
    fs::copy_file(raw / "job.wav", Folder() / name, fs::copy_options::overwrite_existing);
  }

  // The files of a folder (names), sorted.
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> JobFiles() { return Names(Dir / "Jobs"); }
  int JobRows() { return std::stoi(DbRow(Db(), "SELECT count(*) FROM SM6JOBS")); }
  int OnlyJob() { return std::stoi(DbRow(Db(), "SELECT max(job) FROM SM6JOBS")); }
  std::string ImportLog() { return ReadAll(Dir / "Logs/Import.log"); }
  std::string WaitingLog() { return ReadAll(Dir / "Logs/ImportWaiting.log"); }
  // Flag files left in Current.
  std::vector<std::string> Flags() {
    std::vector<std::string> flags;
    for (const std::string& name : Names(Dir / "Current"))
      if (name.front() == 'F' && name.ends_with(".FLG")) flags.push_back(name);
    return flags;
  }

  TImportEntry Entry;
  bool Problem = false;
  int Dwell = 0;
  // The clock the import's look at files goes by.
  std::chrono::steady_clock::time_point Clock{};
};

}  // namespace sm::test
