// What the whole server does at start with what an earlier run left and
// with the backup share: a recording it cannot use stays and is reported at
// every start while the server runs on; the network backup fills the
// weekday's folder, and a share out of reach costs one error, not the start.
#include "tests/e2e/server_fixture.h"
#include "util/date_time.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

class ServerRecovery : public ServerFixture {
 protected:
  void NetworkBackup(const std::string& on, const fs::path& path) {
    std::string ini = ReadAll(Base / "DB/SM6.INI");
    ini = std::regex_replace(ini, std::regex("NETWORK_BACKUP=\\d"), "NETWORK_BACKUP=" + on);
    ini = std::regex_replace(ini, std::regex("NETWORK_BACKUP_PATH=[^\\r\\n]*"),
                             "NETWORK_BACKUP_LOCAL=1\nNETWORK_BACKUP_PATH=" + path.string());
    WriteAll(Base / "DB/SM6.INI", ini);
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(ServerRecovery, AnUnusableRecordingStaysAndIsReportedAtEveryStart) {
  const std::string name = "R900P1A12b4S77W1C0.mlw";
  fs::create_directories(Base / "Current");
  WriteAll(Base / "Current" / name, std::string(8000, '\x55'));
  NetworkBackup("0", Base.parent_path() / "share");
  StartServer();
  EXPECT_EQ(StopServer(), 0);
  RestartServer();
  EXPECT_EQ(Count(Log("Logs/Solmerad.Err"), "Recover - Invalid Author - File Name:" + name), 2u);
  EXPECT_EQ(Count(Log("Logs/Solmerad.log"), "RecoverVoxFiles: Recovered: 1 Errors: 1"), 2u);
  EXPECT_TRUE(fs::exists(Base / "Current" / name));
  // With the backup off nothing is written, not even its first line.
  EXPECT_FALSE(fs::exists(Base.parent_path() / "share"));
  EXPECT_EQ(Log("Logs/Solmerad.log").find("Network Backup in Progress"), std::string::npos);
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerRecovery, TheNetworkBackupRunsAtStart) {
  const fs::path share = Base.parent_path() / "share";
  NetworkBackup("1", share);
  fs::create_directories(share);
  // The program as an installation holds it (this test's server runs from
  // the build, so a small stand-in serves).
  fs::create_directories(Base / "bin");
  WriteAll(Base / "bin/solmerad", "#!/bin/sh\n");
  StartServer();
  const fs::path day = share / ("Backup_" + ComputerNameText()) / TodayName();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Log("Logs/Solmerad.log").find("Files From:" + (Base / "bin/").string()) !=
               std::string::npos;
      },
      30s))
      << Log("Logs/Solmerad.log");
  for (const char* name : {"SM6.XML", "FuncXref.xml", "SM6.INI"})
    EXPECT_EQ(ReadAll(day / "DB" / name), ReadAll(Base / "DB" / name)) << name;
  EXPECT_TRUE(fs::exists(day / "DB/SM6AUTHORS_BACKUP.adt"));
  EXPECT_EQ(ReadAll(day / "Bin/solmerad"), ReadAll(Base / "bin/solmerad"));
  size_t prompts = 0;
  for (const auto& entry : fs::directory_iterator(Base / "Prompts")) {
    if (entry.path().extension() != ".mlw") continue;
    ++prompts;
    EXPECT_EQ(ReadAll(day / "PROMPTS" / entry.path().filename()), ReadAll(entry.path()));
  }
  EXPECT_GT(prompts, 10u);
  EXPECT_NE(Log("Logs/Solmerad.log")
                .find("NetworkBackup: Backed up " + std::to_string(prompts) +
                      " Files From:" + (Base / "Prompts/").string() + "*.mlw"),
            std::string::npos);
  EXPECT_EQ(StopServer(), 0);

  // A share folder that is not there is not made: one error, and the
  // server runs on.
  WriteAll(Base.parent_path() / "plain", "");
  NetworkBackup("1", Base.parent_path() / "plain/share");
  RestartServer();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Log("Logs/Solmerad.Err").find("NetworkBackup: No Network  Directory") !=
               std::string::npos;
      },
      30s));
  EXPECT_NE(Log("Logs/Solmerad.Err")
                .find("NetworkBackup: No Network  Directory: " +
                      (Base.parent_path() / "plain/share").string() + " is not there"),
            std::string::npos);
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
