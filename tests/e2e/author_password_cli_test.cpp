// The author commands as an administrator runs them. "solmerad
// --set-author-password": the password read on standard input, stored
// scrambled in every partition row of the author, and never shown.
// "solmerad --add-transcriptionist": below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "service/data_module.h"
#include "support/database.h"
#include "support/files.h"
#include "support/installation.h"
#include "support/temp_dir.h"
#include "util/system_info.h"

namespace sm {
namespace {

using test::DbExec;
using test::DbRow;
using test::ReadAll;
using test::WriteAll;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// An installation whose tables the server has created; the administrator's
// commands run on it as a shell runs them.
class AdministratorCli : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CopyDemoConfiguration(Dir.Path());
    // The tables as the server leaves them after its first start.
    TDataModule1 data(Dir.Path());
    ASSERT_TRUE(data.DataStart());
  }
  std::filesystem::path Db() const { return Dir / "DB/SM6.db"; }

  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  // Runs solmerad with the arguments (each quoted for the shell) and stdin
  // as given; the exit code.
  int Solmerad(const std::vector<std::string>& args, const std::string& input) {
    WriteAll(Dir / "stdin.txt", input);
    std::string command = "cd / && " + std::string(SOLMERAD_BINARY);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    command += " --base " + Quoted(Dir.Path().string()) + " < " +
               Quoted((Dir / "stdin.txt").string()) + " > " + Quoted((Dir / "out.txt").string()) +
               " 2> " + Quoted((Dir / "err.txt").string());
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Out() { return ReadAll(Dir / "out.txt"); }
  std::string Err() { return ReadAll(Dir / "err.txt"); }

  test::TempDir Dir;
};

class AuthorPasswordCli : public AdministratorCli {
 protected:
  void SetUp() override {
    AdministratorCli::SetUp();
    DbExec(Db(),
           "INSERT INTO SM6AUTHORS (ID, PartNo, Name, Password) VALUES "
           "(1234, 1, 'Alice', ''), (1234, 2, 'Alice', 'old'), (5678, 1, 'Bob', 'bobs')");
  }
  int Run(const std::string& id, const std::string& input) {
    return Solmerad({"--set-author-password", id}, input);
  }
  std::string Passwords() {
    return DbRow(Db(),
                 "SELECT group_concat(hex(Password), ',') FROM (SELECT Password FROM SM6AUTHORS "
                 "ORDER BY ID, PartNo)");
  }
};

TEST_F(AuthorPasswordCli, StoresTheScrambledPasswordInEveryRowOfTheAuthor) {
  for (const char* input : {"97531\n", "97531\r\n", "97531"}) {
    SCOPED_TRACE(input);
    ASSERT_EQ(Run("1234", input), 0) << Err();
    EXPECT_EQ(Out(), "Password set for author 1234: 2 rows changed\n");
    const std::string stored = Hex(ScrambleText("97531"));
    EXPECT_EQ(Passwords(), stored + "," + stored + "," + Hex("bobs"));
    // Neither the password nor its stored form is shown.
    for (const std::string& shown : {Out(), Err()}) {
      EXPECT_EQ(shown.find("97531"), std::string::npos);
      EXPECT_EQ(shown.find(ScrambleText("97531")), std::string::npos);
    }
  }
  // Leading zeros of the ID are the same author; one row is one row.
  ASSERT_EQ(Run("05678", "12345678\n"), 0) << Err();
  EXPECT_EQ(Out(), "Password set for author 05678: 1 row changed\n");
  EXPECT_EQ(DbRow(Db(), "SELECT hex(Password) FROM SM6AUTHORS WHERE ID = 5678"),
            Hex(ScrambleText("12345678")));
}

TEST_F(AuthorPasswordCli, RefusalsChangeNothing) {
  struct Case {
    const char* Name;
    std::string Id;
    std::string Input;
    std::string Message;
  } cases[] = {
      {"UnknownAuthor", "9999", "1111\n", "author 9999 is not on file"},
      {"IdNotDigits", "abc", "1111\n", "'abc' is not an author ID"},
      {"IdOfNineDigits", "123456789", "1111\n", "is not an author ID"},
      {"AuthorZero", "0", "1111\n", "is not an author ID"},
      {"NoPasswordLine", "1234", "", "no password given"},
      {"EmptyPassword", "1234", "\n", "a password is 1 to 8 digits"},
      {"Letters", "1234", "abcd\n", "a password is 1 to 8 digits"},
      {"NineDigits", "1234", "123456789\n", "a password is 1 to 8 digits"},
      {"Blank", "1234", "12 34\n", "a password is 1 to 8 digits"},
      {"Quote", "1234", "1'; DELETE FROM SM6AUTHORS;--\n", "a password is 1 to 8 digits"},
  };
  const std::string before = Passwords();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Run(c.Id, c.Input), 1);
    EXPECT_NE(Err().find(c.Message), std::string::npos) << Err();
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Passwords(), before);
  }
}

// "solmerad --add-transcriptionist": the row it files is read back the way
// the server reads a transcriptionist who calls in (the author row of
// partition 0), a second run brings the same row up to date, and refused
// input changes nothing.
class TranscriptionistCli : public AdministratorCli {
 protected:
  void SetUp() override {
    AdministratorCli::SetUp();
    // The same ID as a dictating author of partition 1: not his row.
    DbExec(Db(),
           "INSERT INTO SM6AUTHORS (ID, PartNo, Name, Password, LI) VALUES "
           "(9001, 1, 'Dr Dictates', 'pw', 'T')");
  }
  int Run(const std::string& id, const std::string& name, const std::string& input) {
    return Solmerad({"--add-transcriptionist", id, name}, input);
  }
  std::string Rows() {
    return DbRow(Db(),
                 "SELECT count(*), group_concat(ID || ':' || PartNo || ':' || Name || ':' || "
                 "ifnull(hex(Password), ''), ',') FROM (SELECT * FROM SM6AUTHORS ORDER BY ID, "
                 "PartNo)");
  }

  // The transcriptionist as a call in transcription mode finds him.
  AuthorRec Lookup(const std::string& id) {
    TDataModule1 data(Dir.Path());
    EXPECT_TRUE(data.DataStart());
    AuthorRec rec;
    rec.ID = id;
    rec.PartNo = 0;
    EXPECT_TRUE(data.FindAuthor(rec)) << id;
    return rec;
  }
};

TEST_F(TranscriptionistCli, FilesTheRowAServerReadsAsATranscriptionistAndUpdatesIt) {
  const std::string name = "Carol O'Neil\"); DROP TABLE x";
  ASSERT_EQ(Run("09001", name, "2580\n"), 0) << Err();
  EXPECT_EQ(Out(), "Transcriptionist 9001 added with a password\n");
  EXPECT_EQ(Err(), "");
  {
    const AuthorRec t = Lookup("9001");
    EXPECT_EQ(t.PartNo, 0);
    EXPECT_EQ(t.Name, name) << "kept as text, never read as a statement";
    EXPECT_EQ(t.TranAuth, "9001");
    EXPECT_EQ(t.Password, ScrambleText("2580"));
    EXPECT_EQ(t.WorkPool, 0);
    // Priority, normal and work-pool jobs, saved jobs and skipping; nothing
    // else, and never listen-only.
    EXPECT_TRUE(t.PW && t.NW && t.WW && t.SJ && t.Skip);
    EXPECT_FALSE(t.SW || t.JW || t.RW || t.LIEnabled || t.LIModeL || t.LIModeT);
    EXPECT_TRUE(t.RWW);
    EXPECT_FALSE(t.RJW || t.RFW || t.RLO);
    EXPECT_EQ(t.FastFwd, 10);
    EXPECT_EQ(t.Rewind, 10);
    EXPECT_EQ(t.Silence, 5);
  }
  DbExec(Db(), "UPDATE SM6AUTHORS SET Comments = 'night shift', SW = 'Y' WHERE PartNo = 0");

  // Again, with another name (cut to the column's 30 characters) and no
  // password: the same row, brought to the state the command describes.
  ASSERT_EQ(Run("9001", "  Carol Keys-Longname of the Night Desk  ", ""), 0) << Err();
  EXPECT_EQ(Out(), "Transcriptionist 9001 updated without a password\n");
  {
    const AuthorRec t = Lookup("9001");
    EXPECT_EQ(t.Name, "Carol Keys-Longname of the Nig");
    EXPECT_EQ(t.Password, "");
    EXPECT_FALSE(t.SW);
  }
  EXPECT_EQ(DbRow(Db(), "SELECT count(*), Comments FROM SM6AUTHORS WHERE PartNo = 0"),
            "1|night shift");
  // The dictating author of the same ID is untouched.
  EXPECT_EQ(DbRow(Db(), "SELECT Name, Password, LI FROM SM6AUTHORS WHERE PartNo = 1"),
            "Dr Dictates|pw|T");
}

TEST_F(TranscriptionistCli, AnIdLongerThanTheInstallationKeysIsFiledWithAWarning) {
  ASSERT_EQ(Run("123456", "Dan Long", "\n"), 0) << Err();
  EXPECT_EQ(Out(), "Transcriptionist 123456 added without a password\n");
  EXPECT_NE(Err().find("warning: TRANSLEN in DB/SM6.XML is 4"), std::string::npos) << Err();
  EXPECT_EQ(Lookup("123456").Name, "Dan Long");
}

// The jobs table keeps six characters of a transcriptionist's ID: two
// whose IDs agree that far would share their saved and unsigned jobs.
TEST_F(TranscriptionistCli, IdsTheJobsTableCannotTellApartAreWarnedOf) {
  ASSERT_EQ(Run("12345678", "Fay", "\n"), 0) << Err();
  EXPECT_EQ(Err().find("share their first"), std::string::npos) << Err();
  ASSERT_EQ(Run("12345699", "Gus", "\n"), 0) << Err();
  EXPECT_NE(Err().find("warning: transcriptionists 12345678 and 12345699 share their first 6 "
                       "characters"),
            std::string::npos)
      << Err();
  ASSERT_EQ(Run("1234", "Hal", "\n"), 0) << Err();
  EXPECT_EQ(Err().find("share their first"), std::string::npos) << Err();

  ASSERT_EQ(Solmerad({"--check-config"}, ""), 0) << Err();
  EXPECT_NE(Out().find("Warning: transcriptionists 12345678 and 12345699 share their first 6"),
            std::string::npos)
      << Out();
  EXPECT_LT(Out().find("share their first"), Out().find("OK\n"));
  DbExec(Db(), "DELETE FROM SM6AUTHORS WHERE ID = 12345699");
  ASSERT_EQ(Solmerad({"--check-config"}, ""), 0) << Err();
  EXPECT_EQ(Out().find("share their first"), std::string::npos) << Out();
}

TEST_F(TranscriptionistCli, RefusalsChangeNothing) {
  struct Case {
    const char* Name;
    std::string Id;
    std::string TheName;
    std::string Input;
    std::string Message;
  } cases[] = {
      {"IdNotDigits", "abc", "Eve", "\n", "'abc' is not a transcriptionist ID"},
      {"IdZero", "000", "Eve", "\n", "is not a transcriptionist ID"},
      {"IdOfNineDigits", "123456789", "Eve", "\n", "is not a transcriptionist ID"},
      {"NegativeId", "-5", "Eve", "\n", "is not a transcriptionist ID"},
      {"BlankName", "9002", "   ", "\n", "name is printable text and not blank"},
      {"NameWithALineBreak", "9002", "Eve\nAdmin", "\n", "name is printable text"},
      {"PasswordLetters", "9002", "Eve", "12a\n", "a password is 1 to 8 digits"},
      {"PasswordNineDigits", "9002", "Eve", "123456789\n", "a password is 1 to 8 digits"},
      {"PasswordStatement", "9002", "Eve", "1;DELETE FROM SM6AUTHORS\n", "1 to 8 digits"},
  };
  const std::string before = Rows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Run(c.Id, c.TheName, c.Input), 1);
    EXPECT_NE(Err().find(c.Message), std::string::npos) << Err();
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Rows(), before);
  }
}

TEST(AdministratorCliInstallation, WithoutTablesNothingIsCreated) {
  for (const char* args : {"--set-author-password 1234", "--add-transcriptionist 9001 Carol"}) {
    SCOPED_TRACE(args);
    test::TempDir dir;
    test::CopyDemoConfiguration(dir.Path());
    const std::string command = "cd / && " + std::string(SOLMERAD_BINARY) + " " + args +
                                " --base '" + dir.Path().string() + "' < /dev/null 2> '" +
                                (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadAll(dir / "err.txt").find("no author table"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "DB/SM6.db"));
  }
}

}  // namespace
}  // namespace sm
