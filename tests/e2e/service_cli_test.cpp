// The solmerad executable as an administrator runs it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"
#include "support/installation.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ReadAll;
using test::TempDir;

const std::string kBinary = SOLMERAD_BINARY;  // NOLINT

bool Running(const TempDir& dir) {
  return ReadAll(dir / "Logs/Main.log").find("Solmerad Service: Running") != std::string::npos;
}

TEST(ServiceCli, RunsUntilSigtermAndLogsTheStopSequence) {
  TempDir dir;
  const auto base = dir / "install";
  test::CopyDemoConfiguration(base);
  ChildProcess server({kBinary, "--base", base.string()});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(test::WaitUntil(
      [&] { return ReadAll(base / "Logs/Main.log").find("Running") != std::string::npos; }, 30s));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(30s), 0);
  const std::string log = ReadAll(base / "Logs/Main.log");
  size_t at = 0;
  for (const char* step :
       {":ServiceStart\r\n", ":ServiceStop event\r\n", ":Service Stopping Channels\r\n",
        ":Waiting to stop:0\r\n", ":Service Stopping Threads\r\n", ":Service Stopped\r\n",
        ":The Service received a STOP event\r\n", ":Terminated\r\n"}) {
    const auto found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing after offset " << at << " in\n" << log;
    at = found;
  }
  EXPECT_TRUE(std::filesystem::is_directory(base / "Public/WorktypeImport/Done"));
}

TEST(ServiceCli, PowerSignalIsAShutdown) {
  TempDir dir;
  test::CopyDemoConfiguration(dir.Path());
  ChildProcess server({kBinary, "--base", dir.Path().string()});
  ASSERT_TRUE(test::WaitUntil([&] { return Running(dir); }, 30s));
  server.Signal(SIGPWR);
  EXPECT_EQ(server.Wait(30s), 0);
  EXPECT_NE(ReadAll(dir / "Logs/Main.log").find(":ServiceShutdown event\r\n"), std::string::npos);
}

TEST(ServiceCli, SecondServerOnOneInstallationDoesNotStart) {
  TempDir dir;
  test::CopyDemoConfiguration(dir.Path());
  ChildProcess first({kBinary, "--base", dir.Path().string()});
  ASSERT_TRUE(test::WaitUntil([&] { return Running(dir); }, 30s));
  ChildProcess second({kBinary, "--base", dir.Path().string()});
  EXPECT_EQ(second.Wait(30s), 1);
  EXPECT_NE(ReadAll(dir / "Logs/Solmerad.Err").find("Installation in use by another server"),
            std::string::npos);
  // The first one is undisturbed and still stops cleanly.
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(30s), 0);
}

TEST(ServiceCli, InstallationWithoutConfigurationEndsWithAnError) {
  TempDir dir;
  const std::string out =
      (dir.Path().parent_path() / (dir.Path().filename().string() + ".out")).string();
  ChildProcess server({kBinary, "--base", dir.Path().string()}, out);
  EXPECT_EQ(server.Wait(30s), 1);
  // The terminal of an operator who started it by hand says why.
  const std::string said = ReadAll(out);
  std::filesystem::remove(out);
  EXPECT_NE(said.find("solmerad: ended with code 1: Unable to load Solmerad.XML:"),
            std::string::npos)
      << said;
  EXPECT_NE(ReadAll(dir / "Logs/Solmerad.Err").find("Unable to load Solmerad.XML:"),
            std::string::npos);
  const std::string main = ReadAll(dir / "Logs/Main.log");
  EXPECT_NE(main.find(":Solmerad Service: ERROR - DataStart\r\n"), std::string::npos);
  EXPECT_EQ(main.find("Running"), std::string::npos);
  // The tree is there for the administrator to fill.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "DB"));
}

TEST(ServiceCli, StopFileRefusesTheStart) {
  TempDir dir;
  test::WriteAll(dir / "bin/SolmeradStop", "");
  ChildProcess server({kBinary, "--base", dir.Path().string()});
  EXPECT_NE(server.Wait(30s), 0);
  EXPECT_NE(
      ReadAll(dir / "Logs/Solmerad.Err").find("Found SOLMERAD_STOP_FILE!, Aborting ServiceStart"),
      std::string::npos);
  EXPECT_EQ(ReadAll(dir / "Logs/Main.log").find("Running"), std::string::npos);
}

TEST(ServiceCli, BadCommandLinesExitWithTwo) {
  TempDir dir;
  test::WriteAll(dir / "afile", "");
  struct Case {
    std::vector<std::string> args;
    std::string said;  // the first line
  } cases[] = {
      {{kBinary, "--bogus"}, "solmerad: unknown option '--bogus'"},
      {{kBinary, "--base", (dir / "afile").string()},
       "solmerad: '" + (dir / "afile").string() + "' is not a folder"},
      {{kBinary, "--base", (dir / "afile/sub").string()},
       "solmerad: cannot create the installation folder"},
      {{kBinary, "--status", "--base"}, "solmerad: --base needs the installation folder"},
  };
  for (auto& c : cases) {
    ChildProcess run(c.args, (dir / "out.txt").string());
    EXPECT_EQ(run.Wait(10s), 2) << c.args.back();
    EXPECT_EQ(ReadAll(dir / "out.txt").rfind(c.said, 0), 0u) << ReadAll(dir / "out.txt");
  }
  ChildProcess help({kBinary, "--help"}, (dir / "help.txt").string());
  EXPECT_EQ(help.Wait(10s), 0);
  EXPECT_NE(ReadAll(dir / "help.txt").find("Usage:"), std::string::npos);
  ChildProcess version({kBinary, "--version"}, (dir / "version.txt").string());
  EXPECT_EQ(version.Wait(10s), 0);
  EXPECT_NE(ReadAll(dir / "version.txt").find("Solmerad Server 6."), std::string::npos);
}

TEST(ServiceCli, InstallWritesTheUnitAndUninstallRemovesIt) {
  TempDir dir;
  ::setenv("SOLMERAD_UNIT_DIR", dir.Path().c_str(), 1);
  ChildProcess install({kBinary, "--install", "--base", (dir / "inst").string()},
                       (dir / "o").string());
  ASSERT_EQ(install.Wait(10s), 0);
  const std::string unit = ReadAll(dir / "DU6Zeruzo.service");
  EXPECT_NE(unit.find("Description=Solmerad6\n"), std::string::npos);
  EXPECT_NE(unit.find(" --base " + (dir / "inst").string() + "\n"), std::string::npos);
  ChildProcess uninstall({kBinary, "--uninstall"}, (dir / "o").string());
  EXPECT_EQ(uninstall.Wait(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "DU6Zeruzo.service"));
  ChildProcess again({kBinary, "--uninstall"}, (dir / "o").string());
  EXPECT_EQ(again.Wait(10s), 1);
  ::unsetenv("SOLMERAD_UNIT_DIR");
}

}  // namespace
}  // namespace sm

namespace sm {
namespace {

TEST(ServiceCli, CheckConfigOnTheDemoAndOnABrokenFile) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "DB");
  for (const char* name : {"SM6.XML", "SM6.INI", "FuncXref.xml"})
    std::filesystem::copy_file(std::filesystem::path(SOLMERAD_SOURCE_DIR) / "demo/DB" / name,
                               dir / "DB" / name);
  test::ChildProcess good({kBinary, "--check-config", "--base", dir.Path().string()},
                          (dir / "out.txt").string());
  EXPECT_EQ(good.Wait(10s), 0);
  EXPECT_NE(test::ReadAll(dir / "out.txt").find("OK"), std::string::npos);
  test::WriteAll(dir / "DB/SM6.XML", "<SOLMERAD><SYSTEM>");
  test::ChildProcess bad({kBinary, "--check-config", "--base", dir.Path().string()},
                         (dir / "out.txt").string());
  EXPECT_EQ(bad.Wait(10s), 1);
  EXPECT_EQ(test::ReadAll(dir / "out.txt").find("OK"), std::string::npos);
}

}  // namespace
}  // namespace sm
