// The master patient index: patient information files dropped into a
// partition's PIF folder become SM6MP rows (or go to Bad), and a filed job
// marks the row of its order or patient and writes its .dc file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/service/job_table_support.h"
#include "tests/support/local_time.h"
#include "util/text_file.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

// The local time as packed file time: date in the upper 16 bits, the time
// in two-second steps in the lower.
int32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<int32_t>((static_cast<uint32_t>(year - 1980) << 25) | (month << 21) |
                              (day << 16) | (hour << 11) | (minute << 5) | (second / 2));
}

// Sets both the access and the modification time to the same whole-second instant, with no
// nanoseconds, so a pass reads back exactly the local time it was given.
void SetLocalModified(const fs::path& file, int year, int month, int day, int hour, int minute,
                      int second) {
  const std::time_t when = test::LocalTime(year, month, day, hour, minute, second);
  const timespec times[2] = {{when, 0}, {when, 0}};
  // A flags value of 0 follows symbolic links, and AT_FDCWD lets a relative path resolve from the
  // working directory; a failure names the file in the assertion message.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Runs against a configuration with two partitions, where only partition 1 keeps a patient index
// read from Dir/PIF with the pif extension; each test then calls Start itself after any further
// Set.
class PatientIndexTest : public JobTableTest {
 protected:
  PatientIndexTest() {
    // A second partition, as the first, for the index shared through
    // MPI_PART_NO.
    const fs::path xml = Dir / "DB/SM6.XML";
    std::string text = ReadAll(xml);
    // The block of partition 1 is found by its header together with the CRLF that follows, so only
    // the header as the configuration writes it matches.
    const size_t begin = text.find("<PARTITION>\r\n<NO>1</NO>");
    // The end is placed after the closing tag's CRLF, so the copied block starts on a line of its
    // own when it is inserted there.
    const size_t end = text.find("</PARTITION>", begin) + std::string("</PARTITION>\r\n").size();
    std::string second = text.substr(begin, end - begin);
    // The 10 is the length of "<NO>1</NO>", so only the number of the copy changes.
    second.replace(second.find("<NO>1</NO>"), 10, "<NO>2</NO>");
    text.insert(end, second);
    WriteAll(xml, text);
    // These switches are set after the copy, so partition 2 keeps the values partition 1 had
    // before them.
    Set(1, "USE_MPI", "TRUE");
    Set(1, "USE_ORDER", "TRUE");
    Set(1, "PIF_PATH", (Dir / "PIF").string());
    Set(1, "PIF_EXT", "pif");
    fs::create_directories(Pif());
  }

  // Sets a switch of partition 1 or 2 in DB/SM6.XML (before Start).
  void Set(int partition, const std::string& tag, const std::string& value) {
    const fs::path xml = Dir / "DB/SM6.XML";
    std::string text = ReadAll(xml);
    // The search starts at <PARTITIONS>, so a NO tag earlier in the file is never taken for a
    // partition header.
    const size_t block =
        text.find("<NO>" + std::to_string(partition) + "</NO>", text.find("<PARTITIONS>"));
    ASSERT_NE(block, std::string::npos);
    const size_t open = text.find("<" + tag + ">", block);
    const size_t close = text.find("</" + tag + ">", open);
    // The closing tag must lie inside the same partition block; a tag missing from this partition
    // fails the test instead of editing the next partition.
    ASSERT_LT(close, text.find("</PARTITION>", block)) << tag;
    // Everything from the opening tag up to the closing tag is replaced by the opening tag and the
    // new value, so the closing tag stays in place.
    text.replace(open, close - open, "<" + tag + ">" + value);
    WriteAll(xml, text);
  }

  // Drops the running module and starts a new one, so switches written by Set after Start are
  // read.
  TDataModule1& Restart() {
    Data.reset();
    return Start();
  }

  fs::path Pif() const { return Dir / "PIF"; }
  fs::path Bad() const { return Dir / "PIF/Bad"; }
  // Two passes: the first look at a file only notes its size and time.
  void Passes(int passes = 2) {
    for (int i = 0; i < passes; ++i) Data->ProcessMasterPatients();
  }
  std::string Row(const std::string& where, const std::string& columns) {
    return DbRow(Db(), "SELECT " + columns + " FROM SM6MP WHERE " + where);
  }
  std::string Order(const std::string& order, const std::string& columns) {
    // Returns an empty string when no row matches; the tests use that to show an order is absent.
    return Row("Partition = '1' AND OrderNo = '" + order + "'", columns);
  }
  int Rows() { return std::stoi(DbRow(Db(), "SELECT count(*) FROM SM6MP")); }
  // Directories are skipped, so the Bad subfolder never appears among the names of PIF; the names
  // are sorted to allow direct comparison.
  std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string PatientsLog() { return ReadAll(Dir / "Logs/Patients.log"); }
  std::string InvalidOrderLog() { return ReadAll(Dir / "Logs/InvalidOrder.log"); }
};

TEST_F(PatientIndexTest, LinesBecomeRowsAndWhatCannotGoesToBad) {
  Start();
  struct Case {
    const char* rule;
    std::string bytes;
    std::string order;  // the row looked for; empty: the file is rejected
    std::string row;    // PatientID|PtName|ExamCode|ExamDesc|ExamDate|OrderDr
  };
  const std::string key200(200, '7');
  const std::vector<Case> cases = {
      {"whole line", "100200^P9^DOE JOHN^CT1^CT HEAD^01/31/2024^DR7\r\n", "100200",
       "P9|DOE JOHN|CT1|CT HEAD|2024-01-31|DR7"},
      {"blanks trimmed, further fields and lines ignored",
       "  A2 ^ P2 ^ ROE ^^^^ DR1 ^extra\r\nA3^P3\r\n", "A2", "P2|ROE||||DR1"},
      {"order and patient only", "A4^P4", "A4", "P4|||||"},
      {"a byte order mark is no part of the order",
       "\xEF\xBB\xBF"
       "A13^P13\r\n",
       "A13", "P13|||||"},
      {"a long name is cut to its column", "A5^P5^" + std::string(50, 'N'), "A5",
       "P5|" + std::string(35, 'N') + "||||"},
      {"empty file", "", "", ""},
      {"blank order number", "  ^P6^X\r\n", "", ""},
      {"no patient", "A7^ \r\n", "", ""},
      {"binary", std::string("A8^P8\0\x01\x02", 8) + "^NAME", "", ""},
      {"overlong line", "A9^P9^" + std::string(1 << 20, 'x'), "", ""},
      {"200-character order", key200 + "^P10", "", ""},
      {"21-character patient", "A11^" + std::string(21, 'p'), "", ""},
      {"exam date that is no date", "A12^P12^^^^02/30/2024", "", ""},
  };
  // Each case gets a file name of its own, so a file set aside in Bad never collides with an
  // earlier one.
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(n++) + ".PIF";
    WriteAll(Pif() / name, c.bytes);
    const int before = Rows();
    // Two passes: the first only notes size and time, the second reads the file and files it or
    // sets it aside.
    Passes();
    EXPECT_FALSE(fs::exists(Pif() / name)) << c.rule;
    if (c.order.empty()) {
      EXPECT_TRUE(fs::exists(Bad() / name)) << c.rule;
      EXPECT_EQ(Rows(), before) << c.rule;
      EXPECT_EQ(Order(key200.substr(0, 20), "OrderNo"), "") << c.rule;
    } else {
      EXPECT_FALSE(fs::exists(Bad() / name)) << c.rule;
      // The expected row joins the six columns with '|'; an empty field shows as nothing between
      // two bars.
      EXPECT_EQ(Order(c.order, "PatientID, PtName, ExamCode, ExamDesc, ExamDate, OrderDr"), c.row)
          << c.rule;
    }
  }
  const std::string log = PatientsLog();
  // These reasons are checked across the whole log, not case by case.
  for (const char* reason : {"ImportPatient - Error: No Order No:", "No Patient ID:",
                             "ImportPatient: Can not read line:", "longer than 20 characters"}) {
    EXPECT_NE(log.find(reason), std::string::npos) << reason;
  }
}

// A symbolic link, whether it points somewhere or not, and a FIFO are moved to Bad without being
// opened; opening a FIFO for reading would wait for a writer.
TEST_F(PatientIndexTest, LinksAndFifosAreSetAsideUnread) {
  Start();
  WriteAll(Dir / "secret.txt", "S1^SECRET\r\n");
  fs::create_symlink(Dir / "secret.txt", Pif() / "link.pif");
  fs::create_symlink(Dir / "nowhere", Pif() / "dangling.pif");
  ASSERT_EQ(::mkfifo((Pif() / "fifo.pif").c_str(), 0644), 0);
  Passes();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Names(Pif()), std::vector<std::string>{});
  EXPECT_EQ(Names(Bad()), (std::vector<std::string>{"dangling.pif", "fifo.pif", "link.pif"}));
  // The file the link points to stays as it was and gives no row.
  EXPECT_EQ(ReadAll(Dir / "secret.txt"), "S1^SECRET\r\n");
}

TEST_F(PatientIndexTest, AFileDatedBefore1980IsTakenAsOfItsFirstDay) {
  Start();
  WriteAll(Pif() / "old.pif", "B1^P1\r\n");
  // Five 365-day years before 315532800, which is the 1975 of the comment; a packed date cannot go
  // earlier, because its year field counts from 1980.
  const struct timespec times[2] = {{315532800 - 86400 * 365 * 5, 0},
                                    {315532800 - 86400 * 365 * 5, 0}};  // 1975
  ASSERT_EQ(::utimensat(AT_FDCWD, (Pif() / "old.pif").c_str(), times, 0), 0);
  Passes();
  EXPECT_EQ(Names(Bad()), std::vector<std::string>{});
  // The date before 1980 is raised to the first day of 1980 rather than sending the file to Bad.
  EXPECT_EQ(Order("B1", "PatientID, FileDate"), "P1|1980-01-01");
}

TEST_F(PatientIndexTest, LaterFileUpdatesKeepingWhatItLeavesOutAndOlderOneIsIgnored) {
  Start();
  struct Step {
    const char* rule;
    std::string line;
    int day;          // of March 2026, 10:20:31 local time
    std::string row;  // PatientID|PtName|ExamCode|OrderDr|FileDate|FileTime|TimeStamp
  };
  // The TimeStamp column holds the packed time. For example, 10:20:31 packs its seconds as 31/2 =
  // 15, which is why FileTime reads 10:20:30.
  auto stamp = [](int day) { return std::to_string(Packed(2026, 3, day, 10, 20, 31)); };
  // An empty field keeps the value already stored. A file older than the stored time is ignored
  // entirely, while a file with the same time is taken.
  const std::vector<Step> steps = {
      {"first file", "A1^P1^^EX1", 10, "P1||EX1||2026-03-10|10:20:30|" + stamp(10)},
      {"a name is added, the exam kept", "A1^P1^DOE JOHN", 11,
       "P1|DOE JOHN|EX1||2026-03-11|10:20:30|" + stamp(11)},
      {"a day older: ignored", "A1^P2^ROE^EX2^^^DR9", 10,
       "P1|DOE JOHN|EX1||2026-03-11|10:20:30|" + stamp(11)},
      {"same time: taken", "A1^P1^^^^^DR2", 11,
       "P1|DOE JOHN|EX1|DR2|2026-03-11|10:20:30|" + stamp(11)},
  };
  for (const Step& s : steps) {
    WriteAll(Pif() / "a1.pif", s.line);
    // The time is set after writing; otherwise the write itself would make every step the newest.
    SetLocalModified(Pif() / "a1.pif", 2026, 3, s.day, 10, 20, 31);
    Passes();
    EXPECT_FALSE(fs::exists(Pif() / "a1.pif")) << s.rule;
    EXPECT_EQ(Order("A1", "PatientID, PtName, ExamCode, OrderDr, FileDate, FileTime, TimeStamp"),
              s.row)
        << s.rule;
  }
  // Every step uses order A1, so the same row is updated each time.
  EXPECT_EQ(Rows(), 1);
  EXPECT_NE(PatientsLog().find("ImportPatient:Duplicate Key - File Ignored:"), std::string::npos);
}

// A pass files at most twelve files, taken in name order.
TEST_F(PatientIndexTest, TwelveFilesAPassInNameOrder) {
  Start();
  for (int i = 0; i < 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "o%02d.pif", i);
    // The names are padded to two digits, so name order is also numeric order: o00 to o11 are
    // filed on the first reading pass.
    WriteAll(Pif() / name, "O" + std::to_string(i) + "^P^");
  }
  Passes(1);
  EXPECT_EQ(Rows(), 0) << "first looks only";
  Passes(1);
  EXPECT_EQ(Rows(), 12);
  EXPECT_EQ(Order("O11", "OrderNo"), "O11");
  EXPECT_EQ(Order("O12", "OrderNo"), "");
  // 30 minus 12 leaves 18 files still in PIF.
  EXPECT_EQ(Names(Pif()).size(), 18u);
  // The four further passes cover the remaining 18 files at twelve a pass, with room to spare.
  Passes(4);
  EXPECT_EQ(Rows(), 30);
  EXPECT_TRUE(Names(Pif()).empty());
}

TEST_F(PatientIndexTest, FileStillBeingWrittenWaits) {
  Start();
  WriteAll(Pif() / "w.pif", "W1^P");
  Passes(1);
  // Growing the file changes its size, so the next pass sees it as still being written and waits,
  // logging why.
  AppendToFile(Pif() / "w.pif", "W^NAME\r\n");
  Passes(1);
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(fs::exists(Pif() / "w.pif"));
  EXPECT_NE(PatientsLog().find("ImportPatient: Waiting:"), std::string::npos);
  // The file is unchanged since the last pass, so "W1^PW^NAME" is read, giving patient PW and name
  // NAME.
  Passes(1);
  EXPECT_EQ(Order("W1", "PatientID, PtName"), "PW|NAME");
}

TEST_F(PatientIndexTest, PatientModeKeysRowsByPatientAndFoldersNeedBoth) {
  // With USE_ORDER false, rows are keyed by patient. Both files name PAT1, so the later file
  // updates the single row, takes ORD2 and keeps the name DOE it left out.
  Set(1, "USE_ORDER", "FALSE");
  // Partition 2 names no extension: its folder is not read.
  Set(2, "USE_MPI", "TRUE");
  // Partition 2's PIF_EXT was copied before partition 1 got its extension, so partition 2 has an
  // index and a folder but no extension.
  Set(2, "PIF_PATH", (Dir / "PIF").string());
  Start();
  WriteAll(Pif() / "1.pif", "ORD1^PAT1^DOE");
  SetLocalModified(Pif() / "1.pif", 2026, 3, 1, 8, 0, 0);
  WriteAll(Pif() / "2.pif", "ORD2^PAT1");
  SetLocalModified(Pif() / "2.pif", 2026, 3, 2, 8, 0, 0);
  Passes();
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Row("Partition = '1' AND PatientID = 'PAT1'", "OrderNo, PtName"), "ORD2|DOE");
  std::string order;
  // Finds the row by patient and returns its order through the last argument.
  EXPECT_TRUE(Data->VerifyPatientID(1, "PAT1", order));
  EXPECT_EQ(order, "ORD2");
  EXPECT_EQ(Row("Partition = '2'", "count(*)"), "0");
}

// ---- dictate complete

JobRec OrderJob(int number, const std::string& subject, int partition = 1) {
  // Builds an order-keyed job for partition 1 unless told otherwise. The patient is cleared so it
  // has to come from the index, and the end date and time become Dict_Date and Dict_Time.
  JobRec job = DictatedJob(number);
  job.Partition = partition;
  job.SubjID = subject;
  job.PatientID.clear();
  job.SubjField = "O";
  job.AuthorID = "1234";
  job.EndDT = "03/07/2026";
  job.EndTM = "09:05:03";
  return job;
}

TEST_F(PatientIndexTest, OrderWithoutRowGetsItsPatientFromTheSubjectAsConfigured) {
  struct Case {
    const char* rule;
    int jobPartition;
    int trimLength;
    int onInvalid;
    std::string subject;
    std::string patient;  // the job's PATIENTID afterwards
    bool logged;          // a line in InvalidOrder.log
  };
  const std::vector<Case> cases = {
      {"order on file", 1, 6, 2, "100200", "P9", false},
      {"through partition 2's MPI_PART_NO", 2, 6, 2, "100200", "P9", false},
      {"right trimmed", 1, 6, 2, "123456789", "456789", true},
      {"left trimmed", 1, 6, 1, "123456789", "123456", true},
      {"partition 2 uses partition 1's switches", 2, 6, 1, "123456789", "123456", true},
      {"no action", 1, 6, 0, "123456789", "", true},
      {"short enough", 1, 6, 0, "12345", "12345", true},
      {"no trim length", 1, 0, 2, "123456789", "", false},
  };
  // Each case gets a new job number, so the log line it expects is its own.
  int number = 500;
  for (const Case& c : cases) {
    // Only partition 1's TRIM_LENGTH and ON_INVALID count. For subject 123456789 with length 6: 2
    // keeps the last six (456789), 1 the first six (123456), and 0 none. A subject of five
    // characters is taken whole, and a length of 0 gives no patient and no log line.
    Set(1, "TRIM_LENGTH", std::to_string(c.trimLength));
    Set(1, "ON_INVALID", std::to_string(c.onInvalid));
    // Partition 2's own switches say otherwise: they are not the ones used.
    Set(2, "MPI_PART_NO", "1");
    Set(2, "TRIM_LENGTH", "3");
    Set(2, "ON_INVALID", "0");
    // Restarts so the switches just written are read.
    Restart();
    // Each case starts from the same single index row, order 100200 with patient P9.
    DbExec(Db(), "DELETE FROM SM6MP");
    DbExec(Db(),
           "INSERT INTO SM6MP (Partition, OrderNo, PatientID, FileTime) VALUES "
           "('1', '100200', 'P9', '08:00:00')");
    // Only the log lines this case adds are counted.
    const std::string before = InvalidOrderLog();
    JobRec job = OrderJob(++number, c.subject, c.jobPartition);
    Data->CheckDictateComplete(job, 0);
    EXPECT_EQ(job.PatientID, c.patient) << c.rule;
    const std::string added = InvalidOrderLog().substr(before.size());
    EXPECT_EQ(Occurrences(added, "Invalid Order No - Job:" + std::to_string(number) +
                                     " Order No:" + c.subject + " PatientID: " + c.patient),
              c.logged ? 1 : 0)
        << c.rule << ": " << added;
    // The row is that of the index partition, whatever the job's.
    EXPECT_EQ(Order(c.subject, "JobID, AuthorID, Dict_Date, Dict_Time, PatientID"),
              std::to_string(number) + "|1234|2026-03-07|09:05:03|" +
                  (c.subject == "100200" ? "P9" : c.patient))
        << c.rule;
  }
}

class DictateCompleteFileTest : public PatientIndexTest {
 protected:
  // The trailing backslash does not reach the file name: the files are looked for directly in
  // Dir/DCF.
  void SetUp() override {
    Set(1, "CREATE_DCF", "TRUE");
    Set(1, "DCF_PATH", (Dir / "DCF").string() + "\\");
  }
  fs::path Dcf() const { return Dir / "DCF"; }
};

TEST_F(DictateCompleteFileTest, OneLineForTheSubjectAndOneForEachAssociatedOrder) {
  Start();
  DbExec(Db(),
         "INSERT INTO SM6MP (Partition, OrderNo, PatientID, FileTime) VALUES "
         "('1', 'A100', 'P9', '08:00:00'), ('1', 'A101', 'P10', '08:00:00')");
  JobRec job = OrderJob(700, "A100");
  // The associated list is split on ^ with blanks trimmed, and it ends at the first empty entry,
  // so A104 after the ^^ gets neither a line nor a row.
  job.Assoc = " A101^A102 ^A103^^A104";
  Data->CheckDictateComplete(job, 0);
  EXPECT_EQ(job.PatientID, "P9");
  EXPECT_EQ(Names(Dcf()), std::vector<std::string>{"700_A100.dc"});
  // Each line reads order^patient^author^date^time^flag^parent. The subject line has N and no
  // parent; the associated lines have Y and A100. An order the index lacks has an empty patient
  // field.
  EXPECT_EQ(ReadAll(Dcf() / "700_A100.dc"),
            "A100^P9^1234^03/07/2026^09:05:03^N^\r\n"
            "A101^P10^1234^03/07/2026^09:05:03^Y^A100\r\n"
            "A102^^1234^03/07/2026^09:05:03^Y^A100\r\n"
            "A103^^1234^03/07/2026^09:05:03^Y^A100\r\n");
  // Every order is marked; the ones the index did not know are new rows
  // that no order lookup takes for an outside system's order.
  for (const char* order : {"A100", "A101", "A102", "A103"})
    EXPECT_EQ(Order(order, "JobID, AuthorID"), "700|1234") << order;
  // A row made for an unknown order has TimeStamp 0 and an empty FileTime and patient.
  EXPECT_EQ(Order("A102", "TimeStamp, FileTime, PatientID"), "0||");
  EXPECT_EQ(Order("A104", "count(*)"), "0");
  std::string name, patient;
  // Such a made-up row is not accepted as an order by VerifyOrderNo.
  EXPECT_FALSE(Data->VerifyOrderNo(1, "A102", name, patient));

  // Written again whole.
  job.Assoc.clear();
  // With the list cleared, the file holds only the subject line: it is written again whole, not
  // appended to.
  Data->CheckDictateComplete(job, 0);
  EXPECT_EQ(ReadAll(Dcf() / "700_A100.dc"), "A100^P9^1234^03/07/2026^09:05:03^N^\r\n");
}

TEST_F(DictateCompleteFileTest, OutsideTextCannotLeaveTheFolderOrBreakTheLines) {
  Start();
  struct Case {
    const char* rule;
    std::string subject;
    std::string author;
    std::string name;
    std::string line;
  };
  // The file name is rewritten so it stays inside DCF, with the characters : * ? replaced. Inside
  // the lines, ^ becomes a comma and each CR or LF becomes a blank, so a field can neither add a
  // field nor break a line.
  const std::vector<Case> cases = {
      {"path in the subject", "../../x", "12", "801__.__._x.dc", "../../x^^12"},
      {"separator and line break in fields", "A^B\r\nC", "1^2\n", "802_A^B__C.dc", "A,B  C^^1,2 "},
      {"characters a share refuses", "a:b*c?", "7", "803_a_b_c_.dc", "a:b*c?^^7"},
  };
  int number = 800;
  for (const Case& c : cases) {
    JobRec job = OrderJob(++number, c.subject);
    job.AuthorID = c.author;
    Data->CheckDictateComplete(job, 0);
    ASSERT_TRUE(fs::exists(Dcf() / c.name)) << c.rule;
    EXPECT_EQ(ReadAll(Dcf() / c.name), c.line + "^03/07/2026^09:05:03^N^\r\n") << c.rule;
  }
  // Three cases give exactly three files in DCF.
  EXPECT_EQ(Names(Dcf()).size(), cases.size()) << "nothing else, no temporary file left";
  // The path in the subject creates nothing outside DCF.
  EXPECT_FALSE(fs::exists(Dir / "x"));
}

TEST_F(DictateCompleteFileTest, SubjFieldOtherThanOrderSkipsTheRowButNotTheFile) {
  Start();
  JobRec job = OrderJob(900, "A900");
  // A SubjField other than O skips the index row and logs the skip, but the .dc file is still
  // written.
  job.SubjField = "P";
  Data->CheckDictateComplete(job, 0);
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(fs::exists(Dcf() / "900_A900.dc"));
  EXPECT_NE(PatientsLog().find("DictateCompleteDB: Skipping Job:900 SubjField = [P]"),
            std::string::npos);
}

TEST_F(DictateCompleteFileTest, FolderThatCannotBeCreatedSkipsFileAndRow) {
  WriteAll(Dir / "plain", "a file, not a folder");
  // The folder would have to be made under a plain file, which fails, so neither the file nor the
  // row is made.
  Set(1, "DCF_PATH", (Dir / "plain/DCF").string());
  Start();
  JobRec job = OrderJob(901, "A901");
  Data->CheckDictateComplete(job, 0);
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(fs::exists(Dcf()));
}

TEST_F(PatientIndexTest, DictateCompleteNeverMarksAnotherRowThroughAnEmptyOrLongKey) {
  // Patient mode: the job's subject PAT950 is the patient, and its OrderNo ORD950 is stored with
  // it.
  Set(1, "USE_ORDER", "FALSE");
  Start();
  // A row without a patient identifier, as an administrator's tool may
  // leave one.
  DbExec(Db(),
         "INSERT INTO SM6MP (Partition, OrderNo, PatientID, FileTime) VALUES "
         "('1', 'OTHER', '', '08:00:00')");
  JobRec job = OrderJob(950, "PAT950");
  job.OrderNo = "ORD950";
  // In patient mode an associated order the index lacks gets no row.
  job.Assoc = "UNKNOWN1";
  Data->CheckDictateComplete(job, 0);
  EXPECT_EQ(Row("PatientID = 'PAT950'", "OrderNo, JobID"), "ORD950|950");
  // The row with an empty patient is never matched by the job.
  EXPECT_EQ(Order("OTHER", "JobID"), "");
  EXPECT_EQ(Order("UNKNOWN1", "count(*)"), "0");

  // A subject longer than the column is the same row each time.
  const std::string longSubject(25, 'L');
  // Both jobs cut the 25-character subject to 20, so they reach the same row; the second job's
  // number, 952, is the one left on it.
  for (int number : {951, 952}) {
    JobRec again = OrderJob(number, longSubject);
    Data->CheckDictateComplete(again, 0);
  }
  EXPECT_EQ(Row("PatientID = '" + longSubject.substr(0, 20) + "'", "count(*), JobID"), "1|952");
  std::string order;
  // Looking up the full 25-character subject finds the row stored under its first 20 characters.
  EXPECT_TRUE(Data->VerifyPatientID(1, longSubject, order));
}

TEST_F(PatientIndexTest, JobWithoutSubjectMarksNoRowByOrder) {
  Start();
  DbExec(Db(),
         "INSERT INTO SM6MP (Partition, OrderNo, PatientID, FileTime) VALUES "
         "('1', '', 'P1', '08:00:00')");
  // A subject of blanks counts as missing: the row with an empty OrderNo stays unmarked, and a
  // warning names the job.
  JobRec job = OrderJob(960, "  ");
  job.PatientID = "P77";
  Data->CheckDictateComplete(job, 0);
  EXPECT_EQ(Row("PatientID = 'P1'", "ifnull(JobID, '')"), "");
  EXPECT_EQ(Rows(), 1);
  EXPECT_NE(WarningLog().find("DictateCompleteDB: missing order no for job:960"),
            std::string::npos);
}

TEST_F(PatientIndexTest, FileWaitsWhileTheIndexCannotBeWritten) {
  Start();
  // With the table gone, the row cannot be written. The file stays in PIF for a later pass instead
  // of going to Bad, and the error is logged.
  DbExec(Db(), "DROP TABLE SM6MP");
  WriteAll(Pif() / "a.pif", "A1^P1");
  Passes();
  EXPECT_TRUE(fs::exists(Pif() / "a.pif")) << "the order is not lost to Bad";
  EXPECT_FALSE(fs::exists(Bad() / "a.pif"));
  EXPECT_NE(PatientsLog().find("ImportPatient - Error:"), std::string::npos);
}

}  // namespace
}  // namespace sm::test
