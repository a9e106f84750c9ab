// Exports: which export folders want a job, and how the job file reaches
// them: whole, under its final name only once complete, never outside the
// folder, with every failure logged and the other exports still served.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "audio/export_names.h"
#include "audio/wave_bytes.h"
#include "audio/wave_codes.h"
#include "service/job_table_support.h"
#include "util/durable_file.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

// One EXPORT entry: the fields given first (the loader takes the first of
// a tag), then a plain-copy export of every job to path.
std::string ExportEntry(const std::string& path, const std::string& fields = "") {
  return "<EXPORT>\r\n" + fields + "<PARTNO>-3</PARTNO>\r\n<PATH>" + path +
         "</PATH>\r\n<FILE_FORMAT>1</FILE_FORMAT>\r\n<WAV_FORMAT>0</WAV_FORMAT>\r\n"
         "<ENABLED>TRUE</ENABLED>\r\n</EXPORT>\r\n";
}

// A job file as the channels write it: mu-law audio followed by metadata.
std::string MulawJobFile(int number) {
  std::string audio;
  for (int i = 0; i < 4000; ++i) audio += static_cast<char>((i * 37 + number) & 0xFF);
  return Riff({Chunk("fmt ", FormatRecord(7, 8000, 8) + Le16(0)), Chunk("data", audio),
               Chunk("SXML", "<SMXML><JOBID>" + std::to_string(number) + "</JOBID></SMXML>")});
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class ExportTest : public JobTableTest {
 protected:
  // Replaces the EXPORTS section of the installation's configuration.
  void SetExports(const std::vector<std::string>& entries) {
    const fs::path xml = Dir / "DB/SM6.XML";
    std::string text = ReadAll(xml);
    const size_t from = text.find("<EXPORTS>");
    const size_t to = text.find("</EXPORTS>");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string section = "<EXPORTS>\r\n";
    for (const std::string& entry : entries) section += entry;
    text.replace(from, to - from, section);
    WriteAll(xml, text);
  }
  // A job file in Jobs, as the pickup leaves it before exporting.
  std::string PutJobFile(const std::string& name, const std::string& bytes) {
    WriteAll(Dir / "Jobs" / name, bytes);
    return bytes;
  }
  std::string ExportLog() { return ReadAll(Dir / "Logs/Export.log"); }
  bool Logged(const std::string& text) { return ExportLog().find(text) != std::string::npos; }
  bool LoggedError(const std::string& text) {
    return ErrorLog().find(text) != std::string::npos && Logged(text);
  }
};

TEST_F(ExportTest, ExportMatchesAppliesEachFilterOfItsEntry) {
  struct Case {
    const char* what;
    std::string fields;  // of the export, in its own slot
    int partNo;
    void (*shape)(JobRec&);
    bool expected;
  };
  const auto same = +[](JobRec&) {};
  const std::vector<Case> cases = {
      {"every partition", "", -3, +[](JobRec& j) { j.Partition = 7; }, true},
      {"its partition", "", 1, same, true},
      {"other partition", "", 2, same, false},
      {"worktype included", "<INC_WORKTYPE>TRUE</INC_WORKTYPE><X_WORKTYPES>3^5^</X_WORKTYPES>", -3,
       +[](JobRec& j) { j.Worktype = 5; }, true},
      {"worktype not included", "<INC_WORKTYPE>TRUE</INC_WORKTYPE><X_WORKTYPES>3^5^</X_WORKTYPES>",
       -3, +[](JobRec& j) { j.Worktype = 4; }, false},
      {"worktype excluded", "<EXC_WORKTYPE>TRUE</EXC_WORKTYPE><X_WORKTYPES>3^5^</X_WORKTYPES>", -3,
       +[](JobRec& j) { j.Worktype = 3; }, false},
      {"worktype not excluded", "<EXC_WORKTYPE>TRUE</EXC_WORKTYPE><X_WORKTYPES>3^5^</X_WORKTYPES>",
       -3, +[](JobRec& j) { j.Worktype = 4; }, true},
      {"author included", "<INC_AUTHOR>TRUE</INC_AUTHOR><X_AUTHORS>1234^</X_AUTHORS>", -3, same,
       true},
      {"author not included", "<INC_AUTHOR>TRUE</INC_AUTHOR><X_AUTHORS>1234^</X_AUTHORS>", -3,
       +[](JobRec& j) { j.AuthorID = "999"; }, false},
      // The unfilled places of a list are no author.
      {"author -1, empty list", "<INC_AUTHOR>TRUE</INC_AUTHOR><X_AUTHORS></X_AUTHORS>", -3,
       +[](JobRec& j) { j.AuthorID = "-1"; }, false},
      {"author excluded", "<EXC_AUTHOR>TRUE</EXC_AUTHOR><X_AUTHORS>1234^</X_AUTHORS>", -3, same,
       false},
      {"author not excluded", "<EXC_AUTHOR>TRUE</EXC_AUTHOR><X_AUTHORS>1234^</X_AUTHORS>", -3,
       +[](JobRec& j) { j.AuthorID = "999"; }, true},
      {"author -1 not excluded by an empty list",
       "<EXC_AUTHOR>TRUE</EXC_AUTHOR><X_AUTHORS></X_AUTHORS>", -3,
       +[](JobRec& j) { j.AuthorID = "-1"; }, true},
      {"priority 0 off", "<PRIOR_0>FALSE</PRIOR_0>", -3, +[](JobRec& j) { j.Priority = "0"; },
       false},
      {"priority 1 off", "<PRIOR_1>FALSE</PRIOR_1>", -3, +[](JobRec& j) { j.Priority = "1"; },
       false},
      {"priority 2 off", "<PRIOR_2>FALSE</PRIOR_2>", -3, +[](JobRec& j) { j.Priority = "2"; },
       false},
      {"priority 1 off, job 2", "<PRIOR_1>FALSE</PRIOR_1>", -3,
       +[](JobRec& j) { j.Priority = "2"; }, true},
      {"all priorities off, other priority",
       "<PRIOR_0>FALSE</PRIOR_0><PRIOR_1>FALSE</PRIOR_1><PRIOR_2>FALSE</PRIOR_2>", -3,
       +[](JobRec& j) { j.Priority = "5"; }, true},
      {"location listed", "<INC_LOCATIONS>TRUE</INC_LOCATIONS><X_LOCATIONS>0^4^</X_LOCATIONS>", -3,
       +[](JobRec& j) { j.Location = "4"; }, true},
      {"location not listed", "<INC_LOCATIONS>TRUE</INC_LOCATIONS><X_LOCATIONS>0^4^</X_LOCATIONS>",
       -3, +[](JobRec& j) { j.Location = "5"; }, false},
      {"location 0 even when listed",
       "<INC_LOCATIONS>TRUE</INC_LOCATIONS><X_LOCATIONS>0^4^</X_LOCATIONS>", -3,
       +[](JobRec& j) { j.Location = "0"; }, false},
      {"location not a number",
       "<INC_LOCATIONS>TRUE</INC_LOCATIONS><X_LOCATIONS>0^4^</X_LOCATIONS>", -3,
       +[](JobRec& j) { j.Location = "WARD"; }, false},
      {"dept listed", "<INC_DEPTS>TRUE</INC_DEPTS><X_DEPTS>7^</X_DEPTS>", -3,
       +[](JobRec& j) { j.Dept = "7"; }, true},
      {"dept not listed", "<INC_DEPTS>TRUE</INC_DEPTS><X_DEPTS>7^</X_DEPTS>", -3,
       +[](JobRec& j) { j.Dept = "8"; }, false},
      // Lists given while their switch is off filter nothing.
      {"switches off", "<X_AUTHORS>5^</X_AUTHORS><X_DEPTS>9^</X_DEPTS>", -3, same, true},
  };
  std::vector<std::string> entries;
  for (const Case& c : cases) entries.push_back(ExportEntry("Export/Out", c.fields));
  SetExports(entries);
  Start();
  for (size_t slot = 0; slot < cases.size(); ++slot) {
    const Case& c = cases[slot];
    JobRec job = DictatedJob(1234);
    c.shape(job);
    EXPECT_EQ(Data->ExportMatches(c.partNo, static_cast<int>(slot), job), c.expected) << c.what;
  }
  EXPECT_FALSE(Data->ExportMatches(-3, -1, DictatedJob(1234)));
  EXPECT_FALSE(Data->ExportMatches(-3, 101, DictatedJob(1234)));
}

TEST_F(ExportTest, EveryMatchingExportReceivesAnIdenticalCopyAndOnlyArchivingTakesTheJob) {
  // The archiving export comes first: taking the job does not end the walk.
  SetExports({ExportEntry("Export\\B\\", "<ARCHIVE>TRUE</ARCHIVE>"),
              ExportEntry("Export/Other", "<PARTNO>2</PARTNO>"),
              ExportEntry("Export/Off", "<ENABLED>FALSE</ENABLED>"), ExportEntry("Export/A")});
  Start();
  const std::string bytes = PutJobFile("J1234.wav", MulawJobFile(1234));
  JobRec job = DictatedJob(1234);

  EXPECT_TRUE(Data->WrapExportJob(Dir / "Jobs", "J1234.wav", job));
  EXPECT_EQ(job.Status, "X");
  for (const char* folder : {"Export/A", "Export/B"}) {
    // Only the final name is left; the temporary one is gone.
    EXPECT_EQ(Names(Dir / folder), std::set<std::string>{"X1234.wav"}) << folder;
    EXPECT_EQ(ReadAll(Dir / folder / "X1234.wav"), bytes) << folder;
  }
  EXPECT_FALSE(fs::exists(Dir / "Export/Other"));
  EXPECT_FALSE(fs::exists(Dir / "Export/Off"));
  EXPECT_EQ(ReadAll(Dir / "Jobs/J1234.wav"), bytes);
  EXPECT_EQ(Counters().ExportJobs, 2);
  EXPECT_EQ(Counters().EToday, 2);
  EXPECT_TRUE(
      Logged("Exporting:J1234.wav Temporary File:" + (Dir / "Export/A/X1234.TMP").string()));
  EXPECT_TRUE(Logged("Exporting - No Conversion:" + (Dir / "Export/B/X1234.wav").string()));
  EXPECT_EQ(ErrorLog().find("Export"), std::string::npos);

  // Without an archiving export the job stays as it was.
  JobRec other = DictatedJob(1235);
  PutJobFile("J1235.WAV", MulawJobFile(1235));
  SetExports({ExportEntry("Export/A")});
  Data->UpdateSystemInfo();
  EXPECT_FALSE(Data->WrapExportJob(Dir / "Jobs", "J1235.WAV", other));
  EXPECT_EQ(other.Status, "W");
  EXPECT_TRUE(fs::exists(Dir / "Export/A/X1235.WAV"));
}

TEST_F(ExportTest, CopiesWhatIsAlreadyInTheWantedFormatAndConvertsTheRest) {
  enum class Outcome { Copied, Converted, Failed };
  struct Case {
    int wavFormat;
    std::string file;
    Outcome outcome;
  };
  const std::string pcm16 = Riff({Chunk("fmt ", FormatRecord(1, 8000, 16) + Le16(0)),
                                  Chunk("data", std::string(800, '\x10'))});
  const std::string notWave = "plain bytes that are not a wave file";
  const std::vector<Case> cases = {
      {0, MulawJobFile(1), Outcome::Copied},
      {7, MulawJobFile(1), Outcome::Copied},
      {4097, pcm16, Outcome::Copied},
      {256, MulawJobFile(1), Outcome::Converted},
      {49, MulawJobFile(1), Outcome::Converted},
      {4097, MulawJobFile(1), Outcome::Converted},
      // No WAV at all: copied only when no format is asked for.
      {0, notWave, Outcome::Copied},
      {7, notWave, Outcome::Failed},
      // A format without a codec.
      {112, MulawJobFile(1), Outcome::Failed},
  };
  std::vector<std::string> entries;
  for (size_t i = 0; i < cases.size(); ++i)
    entries.push_back(
        ExportEntry("Export/" + std::to_string(i),
                    "<WAV_FORMAT>" + std::to_string(cases[i].wavFormat) + "</WAV_FORMAT>"));
  SetExports(entries);
  Start();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string name = "J" + std::to_string(2000 + i) + ".WAV";
    PutJobFile(name, c.file);
    const fs::path dest = Dir / ("Export/" + std::to_string(i));
    const std::string final = (dest / ("X" + name.substr(1))).string();
    EXPECT_EQ(
        Data->ExportFile(Dir / "Jobs", name, c.wavFormat, 1, DictatedJob(2000), dest.string()),
        c.outcome != Outcome::Failed)
        << i;
    switch (c.outcome) {
      case Outcome::Copied:
        EXPECT_EQ(ReadAll(final), c.file) << i;
        EXPECT_TRUE(Logged("Exporting - No Conversion:" + final)) << i;
        break;
      case Outcome::Converted:
        // Only the final file is left, in the wanted format.
        EXPECT_EQ(Names(dest), std::set<std::string>{"X" + name.substr(1)}) << i;
        EXPECT_TRUE(IsWaveFormat(final, c.wavFormat)) << i;
        EXPECT_TRUE(Logged("Exporting to:" + WaveFormatName(c.wavFormat) + " - " + final)) << i;
        break;
      case Outcome::Failed:
        // A failed conversion leaves nothing behind in the export folder.
        EXPECT_TRUE(Names(dest).empty()) << i;
        break;
    }
    EXPECT_EQ(ReadAll(Dir / "Jobs" / name), c.file) << i;
  }
  EXPECT_TRUE(Logged("InputLength:4000"));
  // A job file the converter could not read names the reader's complaint; a
  // format without a codec fails for the missing driver.
  EXPECT_TRUE(LoggedError("ExportFile: Error SACMConvert.Execute:Input file :" +
                          (Dir / "Jobs/J2007.WAV").string()));
  EXPECT_TRUE(LoggedError(
      "ExportFile: Error SACMConvert.Execute:acmStreamOpen: A suitable driver is not available "
      "to provide valid format selections."));
}

TEST_F(ExportTest, ExportsWithoutAUsableFolderAreRefusedAndTheOthersServed) {
  WriteAll(Dir / "Export/IsAFile", "a file, not a folder");
  // Longer than an entry holds: cut, it would name another folder.
  const fs::path overlong = Dir / "Export" / std::string(kFolderPathCapacity, 'L');
  SetExports({ExportEntry(""), ExportEntry("  X  "), ExportEntry("\\"),
              ExportEntry("Export/IsAFile"), ExportEntry(overlong.string()),
              ExportEntry("Export/Good")});
  Start();
  const std::string bytes = PutJobFile("J1234.WAV", MulawJobFile(1234));
  JobRec job = DictatedJob(1234);
  EXPECT_FALSE(Data->WrapExportJob(Dir / "Jobs", "J1234.WAV", job));

  const std::string log = ExportLog();
  // "", "  X  " and "\" (a trailing backslash is no folder name).
  EXPECT_EQ(Occurrences(log, "ExportFile:Invalid Export Directory - "), 3) << log;
  EXPECT_EQ(Occurrences(log, "ExportFile:Invalid Export Directory - X"), 1) << log;
  EXPECT_TRUE(LoggedError("ExportFile:Invalid Export Path - " + (Dir / "Export/IsAFile").string()));
  EXPECT_EQ(ReadAll(Dir / "Export/IsAFile"), "a file, not a folder");
  EXPECT_EQ(ReadAll(Dir / "Export/Good/X1234.WAV"), bytes);
  EXPECT_EQ(Counters().ExportJobs, 1);
  // A PATH of one character names no folder: nothing was created for it.
  EXPECT_FALSE(fs::exists(Dir / "X"));
  EXPECT_NE(ErrorLog().find("Solmerad.XML: EXPORT 4 disabled: PATH is "), std::string::npos)
      << ErrorLog();
  EXPECT_EQ(Names(Dir / "Export"), (std::set<std::string>{"Good", "IsAFile"}));
}

TEST_F(ExportTest, AJobFileNameNeverLeadsOutOfTheExportFolder) {
  Start();
  const fs::path dest = Dir / "Export/Out";
  WriteAll(Dir / "Jobs/J9/x.WAV", MulawJobFile(9));
  WriteAll(Dir / "K1234.WAV", MulawJobFile(1234));
  for (const std::string name :
       {"J9/x.WAV", "J../../../K1234.WAV", "../K1234.WAV", "K1234.WAV", "", "J1"}) {
    EXPECT_FALSE(Data->ExportFile(Dir / "Jobs", name, 0, 1, DictatedJob(1234), dest.string()))
        << name;
  }
  EXPECT_TRUE(Names(dest).empty());
  // Nothing was written beside the export folder or the job folders.
  EXPECT_EQ(Names(Dir / "Export"), std::set<std::string>{"Out"});
  EXPECT_TRUE(LoggedError("ExportFile: Invalid Job File Name - J../../../K1234.WAV"));
  EXPECT_TRUE(LoggedError("ExportFile: Invalid Job File Name - J9/x.WAV"));
  EXPECT_TRUE(LoggedError("ExportFile: Error File Name to short:J1"));
}

TEST_F(ExportTest, EachFileConventionLeavesItsAudioAndHeaderUnderTheirNames) {
  Start();
  const std::string bytes = PutJobFile("J1234.WAV", MulawJobFile(1234));
  const JobRec job = DictatedJob(1234);
  const std::string base = ExportFileBaseName(job);
  struct Case {
    int fileFormat;
    int wavFormat;
    std::set<std::string> names;
  };
  const std::vector<Case> cases = {
      {2, 0, {base + "-WAV.SMF", base + "-WAV.HED"}},
      {3, 0, {"1234.WAV", "1234.TXT"}},
      {7, 0, {ExportChannelFileName(job) + ".WAV"}},
      {2, 49, {base + "-WAV.SMF", base + "-WAV.HED"}},
      // The audio failed: no header announces a job that is not there.
      {3, 112, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path dest = Dir / ("Export/F" + std::to_string(i));
    EXPECT_EQ(
        Data->ExportFile(Dir / "Jobs", "J1234.WAV", c.wavFormat, c.fileFormat, job, dest.string()),
        !c.names.empty())
        << i;
    EXPECT_EQ(Names(dest), c.names) << i;
    if (c.names.empty()) continue;
    const fs::path audio = dest / *std::find_if(c.names.begin(), c.names.end(), [](auto& n) {
                             return n.ends_with(".WAV") || n.ends_with(".SMF");
                           });
    if (c.wavFormat == 0)
      EXPECT_EQ(ReadAll(audio), bytes) << i;
    else
      EXPECT_TRUE(IsWaveFormat(audio, c.wavFormat)) << i;
  }
  EXPECT_NE(ReadAll(Dir / "Export/F1/1234.TXT").find("JobNum=1234"), std::string::npos);
  EXPECT_TRUE(Logged("ExportedHeader:" + (Dir / "Export/F0" / (base + "-WAV.HED")).string()));
}

// A reader of the header conventions takes a job when its header appears:
// audio whose header could not follow is taken back, the export failed, and
// an archiving export does not take the job.
TEST_F(ExportTest, AudioWhoseHeaderCannotBeWrittenIsNoDelivery) {
  struct Case {
    const char* what;
    int fileFormat;
    TDurableStep step;
    std::string on;  // the end of the name of the file the failing step acts on
  };
  const std::vector<Case> cases = {
      {"header file cannot be written", 2, TDurableStep::Write, ".tempfile"},
      {"header cannot be renamed", 2, TDurableStep::Rename, "-WAV.HED"},
      {"text header cannot be renamed", 3, TDurableStep::Rename, ".TXT"},
  };
  Start();
  const std::string bytes = PutJobFile("J1234.WAV", MulawJobFile(1234));
  const fs::path bad = Dir / "Export/Bad";
  for (const Case& c : cases) {
    SetExports({ExportEntry("Export/Bad", "<ARCHIVE>TRUE</ARCHIVE><FILE_FORMAT>" +
                                              std::to_string(c.fileFormat) + "</FILE_FORMAT>"),
                ExportEntry("Export/Good")});
    Data->UpdateSystemInfo();
    fs::remove_all(Dir / "Export");
    const int exportedBefore = Counters().ExportJobs;
    JobRec job = DictatedJob(1234);
    bool archived = true;
    {
      TDurableFaultScope fault([&](TDurableStep step, const fs::path& file) {
        const std::string name = file.filename().string();
        // Only the header's files: the audio's temporary name ends in ".TMP".
        const bool header = name.find("-H.TMP") != std::string::npos || name.ends_with(".HED") ||
                            name.ends_with(".TXT");
        return step == c.step && file.parent_path() == bad && header && name.ends_with(c.on) ? EIO
                                                                                             : 0;
      });
      archived = Data->WrapExportJob(Dir / "Jobs", "J1234.WAV", job);
    }
    EXPECT_FALSE(archived) << c.what;
    EXPECT_EQ(job.Status, "W") << c.what;
    // Neither audio nor header, nor a temporary file of either.
    EXPECT_TRUE(Names(bad).empty()) << c.what;
    EXPECT_EQ(ReadAll(Dir / "Export/Good/X1234.WAV"), bytes) << c.what;
    EXPECT_EQ(Counters().ExportJobs, exportedBefore + 1) << c.what;
    EXPECT_TRUE(LoggedError("ExportFile: no header, audio withdrawn:" + bad.string())) << c.what;
  }
}

TEST_F(ExportTest, AFailingCopyOrRenameIsLoggedAndTheNextExportStillServed) {
  struct Case {
    const char* what;
    TDurableStep step;
    // The start of the name of the file the failing step acts on.
    std::string on;
    int error;
    std::string line;
    // What the failing export folder holds afterwards.
    std::set<std::string> left;
  };
  const std::vector<Case> cases = {
      {"disk full",
       TDurableStep::Write,
       "X1234.TMP.",
       ENOSPC,
       "ExportFile: Error CopyFile -28",
       {}},
      {"sync fails", TDurableStep::Sync, "X1234.TMP.", EIO, "ExportFile: Error CopyFile -5", {}},
      // The copy is complete but not durable: it is no export and goes.
      {"folder sync fails",
       TDurableStep::SyncFolder,
       "X1234.TMP",
       EROFS,
       "ExportFile: Error CopyFile -30",
       {}},
      // The whole copy stays under its temporary name, never the final one.
      {"rename fails",
       TDurableStep::Rename,
       "X1234.WAV",
       EIO,
       "ExportFile: Error MoveFile -5",
       {"X1234.TMP"}},
  };
  SetExports({ExportEntry("Export/Bad", "<ARCHIVE>TRUE</ARCHIVE>"), ExportEntry("Export/Good")});
  Start();
  const std::string bytes = PutJobFile("J1234.WAV", MulawJobFile(1234));
  int errors = Data->ErrorSnapshot().Errors;
  for (const Case& c : cases) {
    fs::remove_all(Dir / "Export");
    const int exportedBefore = Counters().ExportJobs;
    JobRec job = DictatedJob(1234);
    bool archived = true;
    {
      const fs::path bad = Dir / "Export/Bad";
      TDurableFaultScope fault([&](TDurableStep step, const fs::path& file) {
        const bool hit = step == c.step && file.parent_path() == bad &&
                         file.filename().string().starts_with(c.on);
        return hit ? c.error : 0;
      });
      archived = Data->WrapExportJob(Dir / "Jobs", "J1234.WAV", job);
    }
    EXPECT_FALSE(archived) << c.what;
    EXPECT_EQ(job.Status, "W") << c.what;
    EXPECT_TRUE(LoggedError(c.line)) << c.what;
    EXPECT_EQ(Data->ErrorSnapshot().Errors, ++errors) << c.what;
    EXPECT_EQ(Names(Dir / "Export/Bad"), c.left) << c.what;
    EXPECT_EQ(ReadAll(Dir / "Export/Good/X1234.WAV"), bytes) << c.what;
    EXPECT_EQ(Counters().ExportJobs, exportedBefore + 1) << c.what;
    EXPECT_EQ(ReadAll(Dir / "Jobs/J1234.WAV"), bytes) << c.what;
  }
}

}  // namespace
}  // namespace sm::test
