// A slave server following its master through the master folder, and a
// worktype file dropped in, on the whole server: the rows and the
// configuration change while it runs, and a master configuration caught
// half-written never replaces a good one.
#include <chrono>

#include "tests/e2e/server_fixture.h"

namespace sm::test {
namespace {

class ServerSlave : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    fs::create_directories(Master());
    std::string ini = ReadAll(Base / "DB/SM6.INI");
    ini = std::regex_replace(ini, std::regex("SLAVE_SOLMERAD=0"), "SLAVE_SOLMERAD=1");
    ini = std::regex_replace(ini, std::regex("MASTER_PATH=[^\\r\\n]*"),
                             "MASTER_PATH=" + Master().string() + "\\");
    WriteAll(Base / "DB/SM6.INI", ini);
  }
  fs::path Master() const { return Base.parent_path() / "Master"; }
  // Written beside the folder and moved in whole, as a master does.
  void Drop(const fs::path& folder, const std::string& name, const std::string& text) {
    const fs::path part = folder.parent_path() / (name + ".part");
    WriteAll(part, text);
    fs::rename(part, folder / name);
  }
  std::string Author(const std::string& id) {
    return Query("select Name from SM6AUTHORS where ID = '" + id + "' and PartNo = 1");
  }
  int RefCount() { return std::stoi("0" + Query("select RefCount from SM6SYSTEM")); }
  int Loads() {
    const std::string log = Log("Logs/Solmerad.log");
    int count = 0;
    for (size_t at = log.find("Loading Solmerad.XML"); at != std::string::npos;
         at = log.find("Loading Solmerad.XML", at + 1))
      ++count;
    return count;
  }
};

TEST_F(ServerSlave, FollowsItsMasterAndTakesInWorktypes) {
  StartServer();

  // An author row from the master, again with another name, then deleted.
  Drop(Master(), "P1ID4321.author",
       "<SM6AUTHORS><ID>4321</ID><PARTNO>1</PARTNO><NAME>Jane Doe</NAME></SM6AUTHORS>");
  ASSERT_TRUE(WaitUntil([&] { return Author("4321") == "Jane Doe"; }, 30s))
      << Log("Logs/slave.log");
  Drop(Master(), "P1ID4321.author",
       "<SM6AUTHORS><ID>4321</ID><PARTNO>1</PARTNO><NAME>Jane Smith</NAME></SM6AUTHORS>");
  ASSERT_TRUE(WaitUntil([&] { return Author("4321") == "Jane Smith"; }, 30s));
  Drop(Master(), "P1ID4321.author", "Delete_Author_record\r\n");
  ASSERT_TRUE(WaitUntil(
      [&] { return Query("select count(*) from SM6AUTHORS where ID = '4321'") == "0"; }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Master() / "P1ID4321.author"); }, 10s));

  // A worktype file: the configuration gains the worktype, every reader is
  // told, the file is kept in Done, and the saved file still checks.
  const int refCount = RefCount();
  const fs::path import = Base / "Public/WorktypeImport";
  fs::create_directories(import);
  Drop(import, "wt.csv", "10,T10,Radiology Report,,MAIN\r\n");
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadAll(Base / "DB/SM6.XML").find("Radiology Report") != std::string::npos; },
      30s))
      << Log("Logs/Solmerad.log");
  EXPECT_TRUE(WaitUntil([&] { return RefCount() == refCount + 1; }, 10s));
  EXPECT_FALSE(fs::exists(import / "wt.csv"));
  bool done = false;
  for (const auto& entry : fs::directory_iterator(import / "Done"))
    done = done || entry.path().filename().string().rfind("wt.csv.", 0) == 0;
  EXPECT_TRUE(done);
  ChildProcess check({SOLMERAD_BINARY, "--check-config", "--base", Base.string()},
                     (Base.parent_path() / "check.txt").string());
  EXPECT_EQ(check.Wait(30s), 0) << ReadAll(Base.parent_path() / "check.txt");

  // The master's configuration replaces the slave's, with its time, and is
  // loaded; one caught half-written is refused.
  const int loads = Loads();
  std::string master = ReadAll(Base / "DB/SM6.XML");
  master = std::regex_replace(master, std::regex("Radiology Report"), "Radiology Master");
  WriteAll(Master() / "Solm.tmp", master);
  fs::last_write_time(Master() / "Solm.tmp",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::rename(Master() / "Solm.tmp", Master() / "Solm.xml");
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(Base / "DB/SM6.XML") == master; }, 30s))
      << Log("Logs/slave.log");
  EXPECT_EQ(fs::last_write_time(Base / "DB/SM6.XML"), fs::last_write_time(Master() / "Solm.xml"));
  EXPECT_TRUE(WaitUntil([&] { return Loads() > loads; }, 30s));

  WriteAll(Master() / "Solm.tmp", master.substr(0, master.size() / 2));
  fs::rename(Master() / "Solm.tmp", Master() / "Solm.xml");
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(Base / "DB/Solm.xml.refused"); }, 30s))
      << Log("Logs/slave.log");
  EXPECT_EQ(ReadAll(Base / "DB/SM6.XML"), master);
  EXPECT_EQ(StopServer(), 0);

  // The slave still starts.
  RestartServer();
  EXPECT_EQ(ReadAll(Base / "DB/SM6.XML"), master);
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
