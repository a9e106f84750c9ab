// Authors imported from the files of Public/AuthorImport: each line taken or
// refused with a log line naming file and line, the rows as the import writes
// them, the move to Done, and a file still being written left for later.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "callflow/channel.h"
#include "service/job_table_support.h"
#include "util/durable_file.h"

namespace sm {
namespace {

using test::DbExec;
using test::DbRow;
using test::EditFile;
using test::Occurrences;
using test::ReadAll;
using test::WriteAll;
using namespace std::string_literals;

class AuthorImportTest : public test::JobTableTest {
 protected:
  AuthorImportTest() {
    // SYSTEM settings every imported author starts with, set apart from the
    // partition's and the built-in values.
    EditFile(Dir / "DB/SM6.XML", "<SILENCE>5</SILENCE>", "<SILENCE>7</SILENCE>");
    EditFile(Dir / "DB/SM6.XML", "<FASTFWD>10</FASTFWD>", "<FASTFWD>12</FASTFWD>");
    EditFile(Dir / "DB/SM6.XML", "<REWIND>10</REWIND>", "<REWIND>9</REWIND>");
    Start();
    Data->AuthorImportFiles().Pause = [](std::chrono::milliseconds) {};
  }
  fs::path Folder() const { return Dir / "Public/AuthorImport"; }
  void Drop(const std::string& name, const std::string& bytes) { WriteAll(Folder() / name, bytes); }
  std::string Author(const std::string& id, const std::string& columns) {
    return DbRow(Db(), "SELECT " + columns + " FROM SM6AUTHORS WHERE ID = " + id);
  }
  int Rows() { return std::stoi(DbRow(Db(), "SELECT count(*) FROM SM6AUTHORS")); }
  std::string AuthorsLog() { return ReadAll(Dir / "Logs/authors.log"); }
  std::string GeneralLog() { return ReadAll(Dir / "Logs/Solmerad.log"); }
  std::vector<std::string> DoneNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder() / "Done"))
      names.push_back(e.path().filename().string());
    return names;
  }
};

// One file, one case a line. Taken lines name the row they leave; refused
// ones the general-log message (empty: only "Unable to Parse").
struct TLineCase {
  const char* Case;
  std::string Line;  // with its line end
  std::string Row;   // "ID|Name|TranAuth|WorkType|SiteID" of the row; empty: refused
  std::string Refusal;
};

const std::string kLong(2000, 'A');

const std::vector<TLineCase> kLines = {
    {"ByteOrderMarkAndWindowsLineEnd",
     "\xEF\xBB\xBF"
     "1001,,Alice First,MAIN,,1\r\n",
     "1001|Alice Again|1001|1|MAIN", ""},
    {"HeaderLine", "ID,TranAuth,Name,Site,Org,WorkType\r\n", "",
     "Import Author Error: Invalid AuthorID [ID]"},
    {"LettersForTheID", "abc,,Abc,MAIN,,1\r\n", "", "Import Author Error: Invalid AuthorID [abc]"},
    {"NineDigitID", "123456789,,Nine,MAIN,,1\n", "",
     "Import Author Error: Invalid AuthorID [123456789]"},
    {"AuthorZero", "000,,Zero,MAIN,,1\n", "", "Import Author Error: Invalid AuthorID [000]"},
    {"NineCharacterTranAuth", "1002,123456789,Long Tran,MAIN,,1\n", "",
     "Import Author Error: Invalid Trans Author [123456789]"},
    {"SevenCharacterSite", "1003,,Long Site,MAINSIT,,1\n", "",
     "Import Author Error: Invalid SiteCode [MAINSIT]"},
    {"WorktypeNotANumber", "1004,,Bad Worktype,MAIN,,x1\n", "",
     "Import Author Error: Invalid WorkType [x1]"},
    {"NegativeWorktype", "1012,,Bad Worktype,MAIN,,-1\n", "",
     "Import Author Error: Invalid WorkType [-1]"},
    {"NameCutToItsColumn", "1005, 77 ,Name That Is Much Longer Than Thirty Characters,MAIN,,2\n",
     "1005|Name That Is Much Longer Than|77|2|MAIN", ""},
    {"NoPartitionForOrgAndSite", "1006,,No Partition,NOWHRE,NOORG,1\n", "", ""},
    {"BinaryJunk", "\x01\x02\xFF\xFE\x00junk,,,MAIN\n"s, "",
     "Import Author Error: Unreadable characters in line"},
    {"MissingFields", "1007,,Missing Fields\n", "", ""},
    {"QuotedNameLeadingZerosNoWorktype", "00000042,,\"Doe, Jane\",MAIN,,\r\n",
     "42|Doe, Jane|00000042|0|MAIN", ""},
    {"OverlongLine", "1008,," + kLong + ",MAIN,,1\n", "",
     "Import Author Error: Line longer than 1024 characters"},
    {"QuotesAndSqlInTheName", "1011,,O'Brien'); DROP TABLE x;--,MAIN,,1\n",
     "1011|O'Brien'); DROP TABLE x;--|1011|1|MAIN", ""},
    {"UnixLineEnd", "1009,,Unix Line,MAIN,,3\n", "1009|Unix Line|1009|3|MAIN", ""},
    {"BlankLineIsSkipped", " \r\n", "", ""},
    {"SameAuthorAgain", "1001,,Alice Again,MAIN,,1\r\n", "1001|Alice Again|1001|1|MAIN", ""},
    {"LastLineWithoutLineEnd", "1010,,Last,MAIN,,4", "1010|Last|1010|4|MAIN", ""},
};

TEST_F(AuthorImportTest, EveryLineIsTakenOrRefusedByName) {
  std::string file;
  for (const TLineCase& c : kLines) file += c.Line;
  Drop("staff.csv", file);
  Data->ImportAuthors();

  const std::string general = GeneralLog();
  const std::string authors = AuthorsLog();
  int taken = 0;
  int refused = 0;
  for (size_t i = 0; i < kLines.size(); ++i) {
    const TLineCase& c = kLines[i];
    SCOPED_TRACE(c.Case);
    const std::string where = " (staff.csv line " + std::to_string(i + 1) + ")";
    const bool blank = std::string(c.Case) == "BlankLineIsSkipped";
    if (!c.Row.empty()) {
      ++taken;
      const std::string id = c.Row.substr(0, c.Row.find('|'));
      EXPECT_EQ(Author(id, "ID, Name, TranAuth, WorkType, SiteID"), c.Row);
      EXPECT_EQ(Occurrences(authors, where + "\r\n"), 0) << authors;
    } else if (blank) {
      EXPECT_EQ(authors.find(where), std::string::npos);
    } else {
      ++refused;
      EXPECT_NE(authors.find("Import Author: Unable to Parse:"), std::string::npos);
      EXPECT_EQ(Occurrences(authors, where + "\r\n"), 1) << authors;
      if (!c.Refusal.empty())
        EXPECT_NE(general.find(c.Refusal + where + "\r\n"), std::string::npos) << general;
      else
        EXPECT_EQ(general.find(where), std::string::npos) << general;
    }
  }
  // Refused lines wrote nothing: in particular no author 0.
  EXPECT_EQ(Rows(), 6);
  EXPECT_EQ(Author("0", "count(*)"), "0");
  EXPECT_NE(authors.find("Author:1001 already in database\r\n"), std::string::npos);
  EXPECT_NE(authors.find(":Imported " + std::to_string(taken) + " Authors - (" +
                         std::to_string(refused) + " Bad)\r\n"),
            std::string::npos)
      << authors;
  // The logs never hold the raw junk bytes.
  EXPECT_EQ(authors.find('\x01'), std::string::npos);
  EXPECT_NE(authors.find("Unable to Parse:??\xFF\xFE?junk"), std::string::npos);
}

TEST_F(AuthorImportTest, FileMovesToDoneWithItsTimeAndIsReadFromThere) {
  Drop("staff.csv", "2001,,Done Test,MAIN,,1\r\n");
  Drop("notes.txt", "2002,,Not A Csv,MAIN,,1\r\n");
  Data->ImportAuthors();
  EXPECT_FALSE(fs::exists(Folder() / "staff.csv"));
  EXPECT_TRUE(fs::exists(Folder() / "notes.txt"));
  const auto done = DoneNames();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(std::regex_match(done[0], std::regex(R"(staff\.csv\.\d{8}_\d{6})"))) << done[0];
  EXPECT_EQ(ReadAll(Folder() / "Done" / done[0]), "2001,,Done Test,MAIN,,1\r\n");
  EXPECT_EQ(Author("2001", "Name"), "Done Test");
  EXPECT_EQ(Author("2002", "count(*)"), "0");
  EXPECT_NE(AuthorsLog().find(":Author Import:staff.csv\r\n"), std::string::npos);
}

TEST_F(AuthorImportTest, OneFilePerPass) {
  Drop("a.csv", "3001,,First,MAIN,,1\n");
  Drop("b.csv", "3002,,Second,MAIN,,1\n");
  Data->ImportAuthors();
  EXPECT_EQ(Rows(), 1);
  Data->ImportAuthors();
  EXPECT_EQ(Rows(), 2);
  Data->ImportAuthors();  // nothing left: nothing happens
  EXPECT_EQ(DoneNames().size(), 2u);
}

TEST_F(AuthorImportTest, ReadsAtMostOneHundredThousandLines) {
  std::string file(99999, '\n');
  file += "8001,,Last Read,MAIN,,1\n8002,,Not Read,MAIN,,1\n";
  Drop("big.csv", file);
  Data->ImportAuthors();
  EXPECT_EQ(Author("8001", "Name"), "Last Read");
  EXPECT_EQ(Author("8002", "count(*)"), "0");
  EXPECT_NE(ErrorLog().find("Import Author: Lines after 100000 not read (big.csv)"),
            std::string::npos)
      << ErrorLog();
}

TEST_F(AuthorImportTest, ExistingRowIsOverwrittenButKeepsItsPassword) {
  DbExec(Db(),
         "INSERT INTO SM6AUTHORS (ID, PartNo, Name, Password, CmdTable, Comments, PW, Priority, "
         "FastFwd, LI) VALUES (4001, 1, 'Old', 'secret', 'Mine', 'keep me', 'Y', 5, 1, 'T')");
  Drop("staff.csv", "4001,,New Name,MAIN,,2\n4002,,Fresh,MAIN,,\n");
  Data->ImportAuthors();
  EXPECT_EQ(Author("4001", "count(*)"), "1");
  // The columns an import writes...
  const std::string written =
      "Name, PartNo, TranAuth, WorkType, FastFwd, Rewind, Silence, Priority, Logging, Compress, "
      "PartList, CmdTable, LI, ListPart, InputGain, SiteID";
  EXPECT_EQ(Author("4001", written), "New Name|1|4001|2|12|9|7|2||||Use Default|N|H|1|MAIN");
  EXPECT_EQ(Author("4002", written), "Fresh|1|4002|0|12|9|7|2||||Use Default|N|H|1|MAIN");
  // ...and the others, kept on the old row and empty on the new one: the
  // password too, which only an administrator gives or takes.
  EXPECT_EQ(Author("4001", "Comments, PW, Password"), "keep me|Y|secret");
  EXPECT_EQ(Author("4002", "Comments, PW, Password"), "||");

  // The same file again leaves one row per author and partition, and the
  // password his login checks.
  AuthorRec author;
  author.ID = "4001";
  author.PartNo = 1;
  ASSERT_TRUE(Data->FindAuthor(author));
  EXPECT_EQ(author.Password, "secret");
  Drop("again.csv", "4001,,New Name,MAIN,,2\n4002,,Fresh,MAIN,,\n");
  Data->ImportAuthors();
  EXPECT_EQ(Rows(), 2);
  author.Password.clear();
  ASSERT_TRUE(Data->FindAuthor(author));
  EXPECT_EQ(author.Password, "secret");
}

TEST_F(AuthorImportTest, LinksFoldersAndFifosInTheDropFoldersAreSetAsideUnread) {
  // A file of the machine no import may read or echo into a log.
  const fs::path secret = Dir / "secret.txt";
  WriteAll(secret, "9001,,Secret Name,MAIN,,1\r\n90,SECRET,Secret Type,5,MAIN\r\n");
  Data->SlaveFiles().Pause = [](std::chrono::milliseconds) {};
  struct Case {
    fs::path folder;
    std::function<void()> import;
    std::string plain;
  } cases[] = {
      {Folder(), [&] { Data->ImportAuthors(); }, "4101,,Plain Name,MAIN,,1\r\n"},
      {Dir / "Public/WorktypeImport", [&] { Data->ImportWorktypes(); },
       "91,PLAIN,Plain Type,5,MAIN\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    fs::create_directories(c.folder);
    fs::create_symlink(secret, c.folder / "a.csv");
    fs::create_directory(c.folder / "b.csv");
    ASSERT_EQ(::mkfifo((c.folder / "c.csv").c_str(), 0600), 0);
    WriteAll(c.folder / "d.csv", c.plain);
    for (int pass = 0; pass < 8; ++pass) c.import();
    for (const char* name : {"a.csv", "b.csv", "c.csv"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder / name))) << name;
      EXPECT_TRUE(fs::exists(fs::symlink_status(c.folder / "Bad" / name))) << name;
    }
    EXPECT_TRUE(fs::is_symlink(c.folder / "Bad/a.csv"));
    EXPECT_FALSE(fs::exists(c.folder / "d.csv"));
  }
  EXPECT_EQ(Author("4101", "Name"), "Plain Name");
  EXPECT_EQ(Author("9001", "count(*)"), "0");
  EXPECT_NE(ReadAll(Dir / "DB/SM6.XML").find("Plain Type"), std::string::npos);
  for (const std::string& log : {ErrorLog(), AuthorsLog(), GeneralLog()}) {
    EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  }
  EXPECT_NE(ErrorLog().find("Not a plain file, moved unread to "), std::string::npos) << ErrorLog();
}

TEST_F(AuthorImportTest, FileStillBeingWrittenWaitsForTheNextPass) {
  Drop("staff.csv", "5001,,Early,MAIN,,1\n");
  bool writing = true;
  Data->AuthorImportFiles().Pause = [&](std::chrono::milliseconds) {
    if (writing) std::ofstream(Folder() / "staff.csv", std::ios::app) << "5002,,Late,MAIN,,1\n";
  };
  Data->ImportAuthors();
  EXPECT_TRUE(fs::exists(Folder() / "staff.csv"));
  EXPECT_EQ(Rows(), 0);
  EXPECT_NE(AuthorsLog().find(":Waiting:" + (Folder() / "staff.csv").string() + "\r\n"),
            std::string::npos)
      << AuthorsLog();
  writing = false;
  Data->ImportAuthors();
  EXPECT_EQ(Rows(), 2);
  EXPECT_FALSE(fs::exists(Folder() / "staff.csv"));
}

// A file that cannot be moved to Done stays, said once, and is passed over
// while others wait; it is tried again once they are done.
TEST_F(AuthorImportTest, FileThatCannotBeMovedIsPassedOverAndTriedAgain) {
  Drop("a-staff.csv", "6001,,Stuck,MAIN,,1\n");
  Drop("b-staff.csv", "6002,,Next,MAIN,,1\n");
  {
    TDurableFaultScope fault([&](TDurableStep step, const fs::path& file) {
      return step == TDurableStep::Rename && file.filename().string().starts_with("a-staff")
                 ? EACCES
                 : 0;
    });
    for (int pass = 0; pass < 4; ++pass) Data->ImportAuthors();
  }
  EXPECT_TRUE(fs::exists(Folder() / "a-staff.csv"));
  EXPECT_EQ(Author("6001", "count(*)"), "0");
  EXPECT_EQ(Author("6002", "Name"), "Next");
  EXPECT_EQ(Occurrences(ErrorLog(), "Unable to MoveFile:"), 1) << ErrorLog();
  Data->ImportAuthors();
  EXPECT_EQ(Author("6001", "Name"), "Stuck");
}

// A file's name holding a line break cannot forge a line of the log.
TEST_F(AuthorImportTest, ANameCannotForgeALogLine) {
  Drop("a\nAuthor Import:forged.csv", "6201,,Named,MAIN,,1\n");
  Data->ImportAuthors();
  EXPECT_EQ(Author("6201", "Name"), "Named");
  const std::string log = AuthorsLog();
  EXPECT_EQ(log.find("\nAuthor Import:forged"), std::string::npos) << log;
  EXPECT_NE(log.find("Author Import:a\\nAuthor Import:forged.csv"), std::string::npos) << log;
}

// A name that leaves no room for the time in Done is shortened there, not
// refused: the file is taken, and the next one after it.
TEST_F(AuthorImportTest, ALongNameIsShortenedInDone) {
  const std::string name = std::string(240, 'n') + ".csv";
  Drop(name, "6101,,Long Name,MAIN,,1\n");
  Drop("zz.csv", "6102,,After It,MAIN,,1\n");
  Data->ImportAuthors();
  Data->ImportAuthors();
  EXPECT_EQ(Author("6101", "Name"), "Long Name");
  EXPECT_EQ(Author("6102", "Name"), "After It");
  for (const std::string& done : DoneNames()) {
    EXPECT_LE(done.size(), 255u);
    EXPECT_TRUE(std::regex_search(done, std::regex(R"(\.\d{8}_\d{6}$)"))) << done;
  }
  EXPECT_EQ(ErrorLog().find("Unable to MoveFile"), std::string::npos) << ErrorLog();
}

// The partition comes from organisation and site together, then from the
// organisation alone, then from the site alone.
TEST(AuthorImportPartition, OrganisationAndSiteChooseThePartition) {
  test::TempDir dir;
  test::CopyDemoConfiguration(dir.Path());
  // Partition 1: site MAIN, no organisation. Partitions 2 and 3 copied from
  // it with organisations ORGA (site EAST) and ORGB (site MAIN).
  std::string xml = ReadAll(dir / "DB/SM6.XML");
  const size_t begin = xml.find("<PARTITION>");
  const size_t end = xml.find("</PARTITION>", begin) + std::string("</PARTITION>").size();
  ASSERT_NE(begin, std::string::npos);
  const std::string first = xml.substr(begin, end - begin);
  auto copy = [&](const std::string& number, const std::string& org, const std::string& site) {
    std::string p = std::regex_replace(first, std::regex("<ORG></ORG>"), "<ORG>" + org + "</ORG>");
    p = std::regex_replace(p, std::regex("<TRANSSITE>MAIN</TRANSSITE>"),
                           "<TRANSSITE>" + site + "</TRANSSITE>");
    return std::regex_replace(p, std::regex("<NO>1</NO>"), "<NO>" + number + "</NO>");
  };
  xml.insert(end, copy("2", "ORGA", "EAST") + copy("3", "ORGB", "MAIN"));
  WriteAll(dir / "DB/SM6.XML", xml);
  TDataModule1 data(dir.Path());
  ASSERT_TRUE(data.DataStart());
  ASSERT_EQ(data.WithConfig([](const TSystem& c) { return c.FindPartitionByOrg("ORGB"); }), 3)
      << "the partition copies did not load";

  struct Case {
    const char* Line;
    int PartNo;
  } cases[] = {
      {"1,,,MAIN,ORGB,1", 3},  // both match partition 3
      {"1,,,EAST,ORGB,1", 3},  // no partition has both: the organisation's
      {"1,,,EAST,NONE,1", 2},  // no organisation: the site's
      {"1,,,MAIN,,1", 1},      // the lowest partition of the site
      {"1,,,WEST,NONE,1", 0},  // nothing matches
  };
  for (const Case& c : cases) {
    TDataModule1::TAuthorImport author;
    EXPECT_EQ(data.ParseAuthorLine(c.Line, author), c.PartNo > 0) << c.Line;
    EXPECT_EQ(author.PartNo, c.PartNo) << c.Line;
  }
}

// A channel of the call flow opened up far enough to choose its dictation
// command table.
class TCommandChoice : public TChannel {
 public:
  TCommandChoice(TDataModule1& data) : TChannel(data, 0, "TESTHOST") {}
  using TChannel::AuthorCmdName_;
  using TChannel::DefaultDictateCmdName_;
  using TChannel::SelectDictateCmdTable;
  using TChannel::TableName_;
  using TChannel::UpdateCommandTable;
};

TEST_F(AuthorImportTest, ImportedAuthorDictatesWithTheDefaultCommandTable) {
  Drop("staff.csv", "7001,,Table User,MAIN,,1\n");
  Data->ImportAuthors();
  AuthorRec record;
  record.ID = "7001";
  record.PartNo = 1;
  ASSERT_TRUE(Data->FindAuthor(record));
  EXPECT_EQ(record.CmdTable, "Use Default");

  TCommandChoice channel(*Data);
  ASSERT_TRUE(channel.UpdateCommandTable(Data->SharedCommandTableText()));
  channel.DefaultDictateCmdName_ =
      Data->WithConfig([](const TSystem& c) { return c.DictateCmdName; });
  ASSERT_EQ(channel.DefaultDictateCmdName_, "Standard");
  channel.AuthorCmdName_ = record.CmdTable;
  // "Use Default" names no table: the author's choice is passed over and
  // the installation's default dictation table is used.
  ASSERT_TRUE(channel.SelectDictateCmdTable());
  EXPECT_EQ(channel.TableName_, "Standard");
}

}  // namespace
}  // namespace sm
