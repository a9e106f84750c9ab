// Author import files dropped into a running server's Public/AuthorImport
// are taken within one slow pass of its process thread; an imported author
// is then given a password while the server keeps running.
#include <regex>

#include "e2e/server_fixture.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

class ServerAuthorImport : public ServerFixture {
 protected:
  fs::path Folder() const { return Base / "Public/AuthorImport"; }
  // As a well-behaved writer does: written beside, then moved in whole.
  void Drop(const std::string& name, const std::string& bytes) {
    WriteAll(Base / "Public" / (name + ".part"), bytes);
    fs::rename(Base / "Public" / (name + ".part"), Folder() / name);
  }
  bool Imported(int times) {
    const std::string log = Log("Logs/authors.log");
    int found = 0;
    for (size_t at = log.find(":Imported "); at != std::string::npos;
         at = log.find(":Imported ", at + 1))
      ++found;
    return found >= times;
  }
  std::vector<std::string> Done() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder() / "Done"))
      names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(ServerAuthorImport, DroppedFilesAreImportedWhileTheServerRuns) {
  StartServer();
  // Slow passes come about every 5.5 seconds; a shared machine may be slow.
  Drop("staff.csv", "1234,,Dr Alice Demo,MAIN,,1\r\n5678,,Dr Bob Demo,MAIN,,2\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Imported(1); }, 60s)) << Log("Logs/authors.log");
  EXPECT_EQ(
      Query("select Name || '|' || PartNo || '|' || WorkType from SM6AUTHORS where ID = 1234"),
      "Dr Alice Demo|1|1");
  EXPECT_EQ(Query("select count(*) from SM6AUTHORS"), "2");
  EXPECT_FALSE(fs::exists(Folder() / "staff.csv"));
  ASSERT_EQ(Done().size(), 1u);
  EXPECT_TRUE(std::regex_match(Done()[0], std::regex(R"(staff\.csv\.\d{8}_\d{6})"))) << Done()[0];

  // A file saved by a spreadsheet: byte order mark, header line, and a
  // line whose ID is not a number. Written in place, not moved in.
  WriteAll(Folder() / "more.csv",
           "\xEF\xBB\xBFID,TranAuth,Name,Site,Org,WorkType\r\n"
           "2468,,Dr Carol Demo,MAIN,,1\r\n"
           "abc,,Nobody,MAIN,,1\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Imported(2); }, 60s)) << Log("Logs/authors.log");
  const std::string authors = Log("Logs/authors.log");
  const std::string general = Log("Logs/Solmerad.log");
  EXPECT_NE(authors.find("Imported 1 Authors - (2 Bad)"), std::string::npos) << authors;
  EXPECT_NE(general.find("Import Author Error: Invalid AuthorID [ID] (more.csv line 1)"),
            std::string::npos)
      << general;
  EXPECT_NE(general.find("Import Author Error: Invalid AuthorID [abc] (more.csv line 3)"),
            std::string::npos)
      << general;
  EXPECT_EQ(Query("select Name from SM6AUTHORS where ID = 2468"), "Dr Carol Demo");
  EXPECT_EQ(Query("select count(*) from SM6AUTHORS where ID = 0"), "0");

  // The administrator gives an imported author a password beside the
  // running server.
  WriteAll(Base.parent_path() / "password.txt", "2580\n");
  const std::string command = std::string(SOLMERAD_BINARY) +
                              " --set-author-password 1234 --base '" + Base.string() + "' < '" +
                              (Base.parent_path() / "password.txt").string() + "' > '" +
                              (Base.parent_path() / "password.out").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(Base.parent_path() / "password.out");
  EXPECT_EQ(Query("select Password from SM6AUTHORS where ID = 1234"), ScrambleText("2580"));

  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
