// The sidecar headers of exported and imported audio: the caret line
// (".HED") and the key=value text (".TXT"), and the names of exported files.
#include <gtest/gtest.h>

#include <cerrno>

#include "audio/brenwick_header.h"
#include "audio/dvi_text_header.h"
#include "audio/export_names.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"
#include "util/date_time.h"
#include "util/durable_file.h"
#include "util/header_dates.h"
#include "util/text_fields.h"

namespace sm {
namespace {

JobRec SampleJob() {
  JobRec job;
  job.JobID = 42;
  job.Status = "W";
  job.AuthorID = "1234";
  job.SubjID = "MRN77";
  job.StartDT = "01/31/2024";
  job.StartTM = "14:03:32";
  job.EndDT = "01/31/2024";
  job.EndTM = "14:05:02";
  job.Length = 90;
  job.Priority = "1";
  job.SiteID = "7";
  job.Location = "12";
  job.TransAuthor = "15";
  job.RecdDT = "02/01/2024";
  job.RecdTM = "08:00:00";
  job.TransForm = "TF";
  job.SubjField = "P";
  job.PrevJobID = 41;
  job.Assoc = "A1^B2";
  job.AuthorName = "Dr. Alba Rostin";
  job.PatientID = "PAT9";
  job.Worktype = 12;
  job.RoutedID = "R3";
  job.Dept = "CARD";
  job.Port = 5;
  job.Partition = 3;
  return job;
}

// ---- Brenwick header -------------------------------------------------------

TEST(BrenwickHeader, ExportWritesTheLineUnderItsFinalNameOnly) {
  test::TempDir dir;
  for (const bool wavNaming : {false, true}) {
    fs::path header;
    std::string message;
    ASSERT_TRUE(ExportBrenwickHeader(SampleJob(), dir.Path(), "42-7-12-15-013124-140332", header,
                                     wavNaming, message))
        << message;
    EXPECT_EQ(message, "OK");
    EXPECT_EQ(header, dir / (wavNaming ? "42-7-12-15-013124-140332-WAV.HED"
                                       : "42-7-12-15-013124-140332.HED"));
    EXPECT_EQ(test::ReadAll(header),
              "VOICE^42^1^WAV^1234^01/31/2024^14:03:32^90^1^N^7^12^MRN77^15^02/01/2024^08:00:00^"
              "TF^^^^P^41^A1,B2^\"Dr. Alba Rostin\"^PAT9^12^R3^CARD\r\n");
    EXPECT_FALSE(fs::exists(dir / "42-7-12-15-013124-140332-H.TMP"));
  }
}

TEST(BrenwickHeader, ExportFieldsThatDependOnTheJob) {
  struct Case {
    const char* Name;
    void (*Change)(JobRec&);
    int Field;
    const char* Expected;
  } cases[] = {
      {"transcribed job", [](JobRec& j) { j.Status = "T"; }, 2, "3"},
      {"priority 0", [](JobRec& j) { j.Priority = "0"; }, 8, "0"},
      {"priority 2", [](JobRec& j) { j.Priority = "2"; }, 8, "3"},
      {"priority blank", [](JobRec& j) { j.Priority = ""; }, 8, "3"},
      {"no location", [](JobRec& j) { j.Location = ""; }, 11, "000"},
      {"no transcription author", [](JobRec& j) { j.TransAuthor = " "; }, 13, "1234"},
      {"no previous job", [](JobRec& j) { j.PrevJobID = 0; }, 21, ""},
      {"caret in a field", [](JobRec& j) { j.SubjID = "A^B"; }, 12, "A,B"},
      {"line break in a field", [](JobRec& j) { j.Dept = "CA\r\nRD"; }, 27, "CA  RD"},
      {"line break in the author name", [](JobRec& j) { j.AuthorName = "Dr\nX"; }, 23, "\"Dr X\""},
  };
  for (const auto& c : cases) {
    JobRec job = SampleJob();
    c.Change(job);
    const std::string line = BrenwickHeaderLine(job);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << c.Name;
    EXPECT_EQ(GetCaretField(line, kBrenwickFieldCount), "") << c.Name << ": more than 28 fields";
    EXPECT_EQ(GetCaretField(line, c.Field), c.Expected) << c.Name;
  }
}

TEST(BrenwickHeader, RoundTripKeepsTheFieldsThatMapBothWays) {
  test::TempDir dir;
  JobRec job = SampleJob();
  fs::path header;
  std::string message;
  ASSERT_TRUE(ExportBrenwickHeader(job, dir.Path(), "h", header, false, message)) << message;
  JobRec back;
  back.Port = 9;
  back.PortDesc = "line 9";
  back.TTGoalHours = 4;
  ASSERT_TRUE(ImportBrenwickHeader(dir.Path(), back, message, "h.HED")) << message;
  EXPECT_EQ(message, "OK");
  EXPECT_EQ(back.JobID, job.JobID);
  EXPECT_EQ(back.AuthorID, job.AuthorID);
  EXPECT_EQ(back.StartDT, job.StartDT);
  EXPECT_EQ(back.StartTM, job.StartTM);
  EXPECT_EQ(back.Length, job.Length);
  EXPECT_EQ(back.SiteID, job.SiteID);
  EXPECT_EQ(back.Location, job.Location);
  EXPECT_EQ(back.SubjID, job.SubjID);
  EXPECT_EQ(back.TransAuthor, job.TransAuthor);
  EXPECT_EQ(back.TransForm, job.TransForm);
  EXPECT_EQ(back.SubjField, job.SubjField);
  EXPECT_EQ(back.PrevJobID, job.PrevJobID);
  EXPECT_EQ(back.PatientID, job.PatientID);
  EXPECT_EQ(back.Worktype, job.Worktype);
  EXPECT_EQ(back.RoutedID, job.RoutedID);
  EXPECT_EQ(back.Dept, job.Dept);
  // What the format does not carry, or carries another way.
  EXPECT_EQ(back.EndDT, job.StartDT);
  EXPECT_EQ(back.EndTM, job.StartTM);
  EXPECT_EQ(back.Assoc, "A1,B2");
  EXPECT_EQ(back.AuthorName, "\"Dr. Alba Rostin\"");
  EXPECT_EQ(back.Status, "W");
  EXPECT_EQ(back.Port, 0);
  EXPECT_EQ(back.Partition, 1);
  EXPECT_EQ(back.PortDesc, "");
  EXPECT_EQ(back.TTGoalHours, 0);
}

TEST(BrenwickHeader, LossyFieldsReadBackAsTheFormatHasThem) {
  struct Case {
    const char* Name;
    void (*Change)(JobRec&);
    const char* Priority;
    const char* Location;
    const char* TransAuthor;
  } cases[] = {
      {"priority 0 comes back 1", [](JobRec& j) { j.Priority = "0"; }, "1", "12", "15"},
      {"priority 1 comes back 2", [](JobRec& j) { j.Priority = "1"; }, "2", "12", "15"},
      {"priority 2 stays 2", [](JobRec& j) { j.Priority = "2"; }, "2", "12", "15"},
      {"no location comes back 000", [](JobRec& j) { j.Location = ""; }, "2", "000", "15"},
      {"no transcription author comes back as the author", [](JobRec& j) { j.TransAuthor = ""; },
       "2", "12", "1234"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    JobRec job = SampleJob();
    c.Change(job);
    fs::path header;
    std::string message;
    ASSERT_TRUE(ExportBrenwickHeader(job, dir.Path(), "h", header, true, message)) << c.Name;
    JobRec back;
    ASSERT_TRUE(ImportBrenwickHeader(dir.Path(), back, message, "h-WAV.HED")) << c.Name;
    EXPECT_EQ(back.Priority, c.Priority) << c.Name;
    EXPECT_EQ(back.Location, c.Location) << c.Name;
    EXPECT_EQ(back.TransAuthor, c.TransAuthor) << c.Name;
  }
}

TEST(BrenwickHeader, ImportReadsFlagsAndNumbersOfForeignLines) {
  struct Case {
    const char* Name;
    std::string Line;
    const char* Priority;
    int JobID;
    int Worktype;
  } cases[] = {
      {"urgent flag", "VOICE^7^1^WAV^^^^^3^Y", "1", 7, 0},
      {"priority field 0", "VOICE^7^1^WAV^^^^^0^N", "1", 7, 0},
      {"short line", "VOICE^7^1^WAV", "2", 7, 0},
      {"numbers that are not numbers", "VOICE^x7^1^WAV" + std::string(22, '^') + "12b", "2", 0, 0},
      {"blanks around numbers", "VOICE^ 7 ^1^WAV" + std::string(22, '^') + " 12\r\nnext", "2", 7,
       12},
      {"padded with zeros to a block", "VOICE^7^1^WAV^^^^^3^Y\r\n" + std::string(489, '\0'), "1", 7,
       0},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteAll(dir / "in.hed", c.Line);
    JobRec job;
    std::string message;
    ASSERT_TRUE(ImportBrenwickHeader(dir.Path(), job, message, "in.hed")) << c.Name << message;
    EXPECT_EQ(job.Priority, c.Priority) << c.Name;
    EXPECT_EQ(job.JobID, c.JobID) << c.Name;
    EXPECT_EQ(job.Worktype, c.Worktype) << c.Name;
  }
}

TEST(BrenwickHeader, ImportRefusesWhatIsNoHeaderAndLeavesTheJob) {
  test::TempDir dir;
  const std::string path = (dir / "in.hed").string();
  struct Case {
    const char* Name;
    std::optional<std::string> Bytes;  // none: no file
    std::string Message;
  } cases[] = {
      {"no file", std::nullopt, "ImportBrenwickHeader: Can not open file:" + path},
      {"empty file", "", "ImportBrenwickHeader: Can not Read Line"},
      {"empty first line", "\r\nVOICE^1^1^WAV", "ImportBrenwickHeader: Can not Read Line"},
      {"other recorder", "VOX^1^1^WAV", "ImportBrenwickHeader: Missing VOICE field"},
      {"other audio", "VOICE^1^1^MP3", "ImportBrenwickHeader: Missing WAV field"},
      {"ten megabyte line", "VOICE^1^1^WAV^" + std::string(10 << 20, 'x'),
       "ImportBrenwickHeader: File too large:" + path},
      {"binary", std::string("VOICE^1^1^WAV^\0\x01\x02", 17),
       "ImportBrenwickHeader: Not a text file:" + path},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    if (c.Bytes) test::WriteAll(path, *c.Bytes);
    JobRec job = SampleJob();
    std::string message;
    EXPECT_FALSE(ImportBrenwickHeader(dir.Path(), job, message, "in.hed")) << c.Name;
    EXPECT_EQ(message, c.Message) << c.Name;
    EXPECT_EQ(job.AuthorID, "1234") << c.Name;
    EXPECT_EQ(job.Port, 5) << c.Name;
  }
}

// ---- Writing through a temporary name -------------------------------------

TEST(HeaderExport, FailedRenameIsReportedAndLeavesNoFile) {
  test::TempDir dir;
  TDurableFaultScope fault([](TDurableStep step, const fs::path& file) {
    return step == TDurableStep::Rename &&
                   (file.extension() == ".HED" || file.extension() == ".TXT")
               ? EACCES
               : 0;
  });
  fs::path header;
  std::string message;
  EXPECT_FALSE(ExportBrenwickHeader(SampleJob(), dir.Path(), "h", header, false, message));
  EXPECT_EQ(message, "ExportBrenwickHeader - Error:" + std::to_string(EACCES) +
                         " Unable to rename:" + (dir / "h-H.TMP").string());
  EXPECT_FALSE(ExportDVIHeader(SampleJob(), dir.Path(), "h", header, message));
  EXPECT_EQ(message, "ExportDVIHeader - Error:" + std::to_string(EACCES) +
                         " Unable to rename:" + (dir / "h.TMP").string());
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(HeaderExport, BaseNameMustStayInsideTheFolder) {
  test::TempDir dir;
  for (const char* name : {"../h", "a/b", "", "..", "a\nb"}) {
    fs::path header;
    std::string message;
    EXPECT_FALSE(ExportBrenwickHeader(SampleJob(), dir / "out", name, header, false, message))
        << name;
    EXPECT_EQ(message, std::string("ExportBrenwickHeader: Invalid file name:") + name);
    EXPECT_FALSE(ExportDVIHeader(SampleJob(), dir / "out", name, header, message)) << name;
    EXPECT_EQ(message, std::string("ExportDVIHeader: Invalid file name:") + name);
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// ---- DVI text header --------------------------------------------------------

class DviText : public ::testing::Test {
  test::TimeZoneScope Zone_{"America/New_York"};
};

TEST_F(DviText, ExportWritesEveryLineInItsOrder) {
  test::TempDir dir;
  test::WriteAll(dir / "42.WAV", std::string(1000, 'a'));
  fs::path header;
  std::string message;
  ASSERT_TRUE(ExportDVIHeader(SampleJob(), dir.Path(), "42", header, message)) << message;
  EXPECT_EQ(header, dir / "42.TXT");
  EXPECT_FALSE(fs::exists(dir / "42.TMP"));
  EXPECT_EQ(test::ReadAll(header),
            "Author ID=1234\r\nSubject ID=MRN77\r\nTran ID=0\r\nJobNum=42\r\n"
            "Author Time=Wed Jan 31 14:05:02 2024\r\nAuthor Time Long=1706727902\r\n"
            "Work Type=12\r\nDepartment=CARD\r\nLocation Code=12\r\nAccount=0\r\n"
            "VoiceName=" +
                (dir / "42.WAV").string() +
                "\r\nVoiceSize=1000\r\nPriority=1\r\nOriginal JobNum=41\r\nPort Number=5\r\n"
                "System ID=0\r\nRouted ID=0\r\nInAuthTime=00:01:30\r\n");
}

TEST_F(DviText, ExportValuesThatDependOnTheJob) {
  struct Case {
    const char* Name;
    void (*Change)(JobRec&);
    const char* Key;
    const char* Expected;
  } cases[] = {
      {"priority 0", [](JobRec& j) { j.Priority = "0"; }, "Priority=", "1"},
      {"priority 2", [](JobRec& j) { j.Priority = "2"; }, "Priority=", "0"},
      {"no department", [](JobRec& j) { j.Dept = ""; }, "Department=", "0"},
      {"no location", [](JobRec& j) { j.Location = ""; }, "Location Code=", "0"},
      {"long dictation", [](JobRec& j) { j.Length = 3 * 3600 + 61; }, "InAuthTime=", "03:01:01"},
      {"summer end",
       [](JobRec& j) {
         j.EndDT = "07/15/2024";
         j.EndTM = "12:00:00";
       },
       "Author Time Long=", "1721059200"},
      {"line break in a value", [](JobRec& j) { j.SubjID = "A\r\nJobNum=9"; },
       "Subject ID=", "A  JobNum=9"},
  };
  for (const auto& c : cases) {
    JobRec job = SampleJob();
    c.Change(job);
    std::string text, message;
    ASSERT_TRUE(DVIHeaderText(job, "/x/42.WAV", text, message)) << c.Name;
    EXPECT_EQ(GetKeyLine(text, std::string("\n") + c.Key), c.Expected) << c.Name;
    EXPECT_EQ(GetKeyInt(text, "\nJOBNUM="), 42) << c.Name;
  }
}

TEST_F(DviText, ExportOfAJobWithoutAnEndTimeFails) {
  test::TempDir dir;
  JobRec job = SampleJob();
  job.EndDT = "31/01/2024";
  fs::path header;
  std::string message;
  EXPECT_FALSE(ExportDVIHeader(job, dir.Path(), "42", header, message));
  EXPECT_EQ(message, "ExportDVIHeader: Invalid end of dictation:31/01/2024 14:05:02");
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST_F(DviText, RoundTripKeepsTheFieldsThatMapBothWays) {
  test::TempDir dir;
  JobRec job = SampleJob();
  job.AuthorID = "ab12";
  fs::path header;
  std::string message;
  ASSERT_TRUE(ExportDVIHeader(job, dir.Path(), "h", header, message)) << message;
  JobRec back = SampleJob();
  ASSERT_TRUE(ImportDVIHeader(dir.Path(), back, message, "h.TXT")) << message;
  EXPECT_EQ(message, "OK");
  EXPECT_EQ(back.SubjID, job.SubjID);
  EXPECT_EQ(back.JobID, job.JobID);
  EXPECT_EQ(back.EndDT, job.EndDT);
  EXPECT_EQ(back.EndTM, job.EndTM);
  EXPECT_EQ(back.StartDT, job.StartDT);
  EXPECT_EQ(back.StartTM, job.StartTM);
  EXPECT_EQ(back.Worktype, job.Worktype);
  EXPECT_EQ(back.Dept, job.Dept);
  EXPECT_EQ(back.Location, job.Location);
  EXPECT_EQ(back.Port, job.Port);
  // Upper-cased as the whole text is; the job number doubles as previous
  // job; the length is not taken; priority 1 and 2 come back as they were.
  EXPECT_EQ(back.AuthorID, "AB12");
  EXPECT_EQ(back.PrevJobID, job.JobID);
  EXPECT_EQ(back.Length, 0);
  EXPECT_EQ(back.Priority, "1");
  EXPECT_EQ(back.Status, "W");
  EXPECT_EQ(back.Partition, 1);
  for (const std::string* cleared :
       {&back.PortDesc, &back.PatientID, &back.Assoc, &back.TransAuthor, &back.TransForm,
        &back.SubjField, &back.SiteID, &back.RoutedID, &back.AuthorName})
    EXPECT_EQ(*cleared, "");
}

TEST_F(DviText, LossyFieldsReadBackAsTheFormatHasThem) {
  struct Case {
    const char* Name;
    void (*Change)(JobRec&);
    const char* Priority;
    const char* Dept;
    const char* Location;
  } cases[] = {
      {"priority 0 comes back 1", [](JobRec& j) { j.Priority = "0"; }, "1", "CARD", "12"},
      {"priority 1 stays 1", [](JobRec& j) { j.Priority = "1"; }, "1", "CARD", "12"},
      {"priority 2 stays 2", [](JobRec& j) { j.Priority = "2"; }, "2", "CARD", "12"},
      {"no department comes back 0", [](JobRec& j) { j.Dept = ""; }, "1", "0", "12"},
      {"no location stays empty", [](JobRec& j) { j.Location = ""; }, "1", "CARD", ""},
      {"a location that is no number is dropped", [](JobRec& j) { j.Location = "WEST"; }, "1",
       "CARD", ""},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    JobRec job = SampleJob();
    c.Change(job);
    fs::path header;
    std::string message;
    ASSERT_TRUE(ExportDVIHeader(job, dir.Path(), "h", header, message)) << c.Name;
    JobRec back;
    ASSERT_TRUE(ImportDVIHeader(dir.Path(), back, message, "h.TXT")) << c.Name;
    EXPECT_EQ(back.Priority, c.Priority) << c.Name;
    EXPECT_EQ(back.Dept, c.Dept) << c.Name;
    EXPECT_EQ(back.Location, c.Location) << c.Name;
  }
}

TEST_F(DviText, ImportOfForeignTexts) {
  struct Case {
    const char* Name;
    std::string Text;
    int JobID;
    const char* Priority;
    const char* End;    // nullptr: the current time
    const char* Start;  // nullptr: the end
  } cases[] = {
      {"times from the text",
       "JobNum=5\r\nInAuthTime=00:01:30\r\nAuthor Time=WED JAN 31 14:05:02 2024", 5, "2",
       "01/31/2024 14:05:02", "01/31/2024 14:03:32"},
      {"original job number written first", "Original JobNum=77\nJobNum=5\nPriority=2", 5, "0",
       nullptr, nullptr},
      {"keys in another case, blanks before", "  jobnum=6\n priority=1", 6, "1", nullptr, nullptr},
      {"only the original job number", "Original JobNum=77", 0, "2", nullptr, nullptr},
      {"seconds when the text time is empty",
       "Author Time=\nAuthor Time Long=1721059200\nInAuthTime=1:00:00", 0, "2",
       "07/15/2024 12:00:00", "07/15/2024 11:00:00"},
      {"no time at all", "Author Time Long=0\r\nPriority=x", 0, "2", nullptr, nullptr},
      {"padded with zeros to a block", "JobNum=9\r\nPriority=1\r\n" + std::string(1000, '\0'), 9,
       "1", nullptr, nullptr},
      {"unreadable text time", "Author Time=yesterday", 0, "2", nullptr, nullptr},
      {"start across the change of the clocks",
       "Author Time=Sun Mar 10 03:00:30 2024\nInAuthTime=00:01:30", 0, "2", "03/10/2024 03:00:30",
       "03/10/2024 01:59:00"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteAll(dir / "in.txt", c.Text);
    JobRec job;
    std::string message;
    const std::string before = ShortDateText(LocalNow()) + " " + Time24Text(LocalNow());
    ASSERT_TRUE(ImportDVIHeader(dir.Path(), job, message, "in.txt")) << c.Name << message;
    const std::string after = ShortDateText(LocalNow()) + " " + Time24Text(LocalNow());
    EXPECT_EQ(job.JobID, c.JobID) << c.Name;
    EXPECT_EQ(job.Priority, c.Priority) << c.Name;
    const std::string end = job.EndDT + " " + job.EndTM;
    const std::string start = job.StartDT + " " + job.StartTM;
    if (c.End)
      EXPECT_EQ(end, c.End) << c.Name;
    else
      EXPECT_TRUE(end == before || end == after) << c.Name << ": " << end;
    EXPECT_EQ(start, c.Start ? c.Start : end) << c.Name;
  }
}

TEST_F(DviText, ImportRefusesWhatIsNoHeaderAndLeavesTheJob) {
  test::TempDir dir;
  const std::string path = (dir / "in.txt").string();
  struct Case {
    const char* Name;
    std::optional<std::string> Bytes;
    std::string Message;
  } cases[] = {
      {"no file", std::nullopt, "ImportDVIHeader: Empty File:" + path},
      {"empty file", "", "ImportDVIHeader: Empty File:" + path},
      {"ten megabyte line", "JobNum=" + std::string(10 << 20, '7'),
       "ImportDVIHeader: File too large:" + path},
      {"binary", std::string("JobNum=1\0\0\0\x05", 12), "ImportDVIHeader: Not a text file:" + path},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    if (c.Bytes) test::WriteAll(path, *c.Bytes);
    JobRec job = SampleJob();
    std::string message;
    EXPECT_FALSE(ImportDVIHeader(dir.Path(), job, message, "in.txt")) << c.Name;
    EXPECT_EQ(message, c.Message) << c.Name;
    EXPECT_EQ(job.Dept, "CARD") << c.Name;
  }
}

// ---- Export names ---------------------------------------------------------------

TEST(ExportNames, BaseNameAndChannelName) {
  struct Case {
    const char* Name;
    void (*Change)(JobRec&);
    const char* Base;
    const char* Channel;
  } cases[] = {
      {"transcription author", [](JobRec& j) { j.Location = ""; }, "42-7-000-15-013124-140332",
       "CH1234-12--PAT9-CARD-42-90-013124-140332-1"},
      {"no transcription author: numeric site in three digits",
       [](JobRec& j) { j.TransAuthor = " "; }, "42-007-12-1234-013124-140332", nullptr},
      {"no transcription author: other site as it is",
       [](JobRec& j) {
         j.TransAuthor = "";
         j.SiteID = "NORTH";
       },
       "42-NORTH-12-1234-013124-140332", nullptr},
      {"short date and time",
       [](JobRec& j) {
         j.StartDT = "1/3";
         j.StartTM = "";
       },
       "42-7-12-15-1_-", nullptr},
      {"path pieces from an imported header",
       [](JobRec& j) {
         j.TransAuthor = "../../etc/x";
         j.PatientID = "..\\..\\a";
       },
       "42-7-12-_.__._etc_x-013124-140332", "CH1234-12-12-_.__._a-CARD-42-90-013124-140332-1"},
      {"control bytes", [](JobRec& j) { j.Location = std::string("a\0b\x1f\x7f", 5); },
       "42-7-a_b__-15-013124-140332", nullptr},
  };
  for (const auto& c : cases) {
    JobRec job = SampleJob();
    c.Change(job);
    EXPECT_EQ(ExportFileBaseName(job), c.Base) << c.Name;
    if (c.Channel) {
      EXPECT_EQ(ExportChannelFileName(job), c.Channel) << c.Name;
    }
  }
}

TEST(ExportNames, NameFromAnyFieldsStaysOneNameInItsFolder) {
  JobRec job = SampleJob();
  for (std::string* field :
       {&job.AuthorID, &job.SiteID, &job.Location, &job.TransAuthor, &job.PatientID, &job.Dept,
        &job.StartDT, &job.StartTM, &job.Priority}) {
    *field = "/../..//\\.\r\n..";
  }
  for (const std::string& name : {ExportFileBaseName(job), ExportChannelFileName(job)}) {
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.find('\\'), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos) << name;
    EXPECT_EQ((fs::path("/out") / name).parent_path(), fs::path("/out")) << name;
  }
}

}  // namespace
}  // namespace sm
