// "solmerad --set-author-password" as an administrator runs it: the
// password read on standard input, stored scrambled in every partition row
// of the author, and never shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

class AuthorPasswordCli : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CopyDemoConfiguration(Dir.Path());
    {
      // The tables as the server leaves them after its first start.
      TDataModule1 data(Dir.Path());
      ASSERT_TRUE(data.DataStart());
    }
    DbExec(Db(),
           "INSERT INTO SM6AUTHORS (ID, PartNo, Name, Password) VALUES "
           "(1234, 1, 'Alice', ''), (1234, 2, 'Alice', 'old'), (5678, 1, 'Bob', 'bobs')");
  }
  std::filesystem::path Db() const { return Dir / "DB/SM6.db"; }

  // Runs the command with stdin as given; the exit code.
  int Run(const std::string& id, const std::string& input) {
    WriteAll(Dir / "stdin.txt", input);
    const std::string command =
        "cd / && " + std::string(SOLMERAD_BINARY) + " --set-author-password '" + id + "' --base '" +
        Dir.Path().string() + "' < '" + (Dir / "stdin.txt").string() + "' > '" +
        (Dir / "out.txt").string() + "' 2> '" + (Dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Out() { return ReadAll(Dir / "out.txt"); }
  std::string Err() { return ReadAll(Dir / "err.txt"); }
  std::string Passwords() {
    return DbRow(Db(),
                 "SELECT group_concat(hex(Password), ',') FROM (SELECT Password FROM SM6AUTHORS "
                 "ORDER BY ID, PartNo)");
  }

  test::TempDir Dir;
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

TEST(AuthorPasswordCliInstallation, WithoutTablesNothingIsCreated) {
  test::TempDir dir;
  test::CopyDemoConfiguration(dir.Path());
  const std::string command = "cd / && " + std::string(SOLMERAD_BINARY) +
                              " --set-author-password 1234 --base '" + dir.Path().string() +
                              "' < /dev/null 2> '" + (dir / "err.txt").string() + "'";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadAll(dir / "err.txt").find("no author table"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "DB/SM6.db"));
}

}  // namespace
}  // namespace sm
