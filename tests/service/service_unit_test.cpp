// The systemd unit written by --install, for installation folders whose
// names need quoting.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "service/service_host.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

using test::ReadAll;
using test::TempDir;

std::string LineStarting(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(start, 0) == 0) return line;
  return {};
}

// A stand-in for the server: systemd only checks that it exists and runs.
std::filesystem::path FakeExecutable(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file("/bin/true", path);
  return path;
}

TEST(ServiceUnit, PathsWithBlanksAndSpecialCharactersAreQuoted) {
  struct Case {
    const char* program;  // under the temporary folder <T>
    const char* base;
    const char* execStart;
    const char* workingDirectory;
  } cases[] = {
      {"bin/solmerad", "plain", "ExecStart=<T>/bin/solmerad --base <T>/plain",
       "WorkingDirectory=<T>/plain"},
      {"Dictation Server/bin/solmerad", "Dictation Server",
       "ExecStart=\"<T>/Dictation Server/bin/solmerad\" --base \"<T>/Dictation Server\"",
       "WorkingDirectory=<T>/Dictation Server"},
      // "%" is a specifier everywhere; "$" is expanded in arguments only.
      {"100% $sure/solmerad", "100% $HOME \"x\"",
       "ExecStart=\"<T>/100%% $sure/solmerad\" --base \"<T>/100%% $$HOME \\\"x\\\"\"",
       "WorkingDirectory=<T>/100%% $HOME \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    TempDir dir;
    const auto base = dir / c.base;
    std::filesystem::create_directories(base);
    const auto exe = FakeExecutable(dir / c.program);
    ASSERT_EQ(InstallService(dir.Path(), exe, base), 0);
    const std::string unit = ReadAll(dir / "DU6Zeruzo.service");
    const auto expand = [&](std::string text) {
      for (auto at = text.find("<T>"); at != std::string::npos; at = text.find("<T>"))
        text.replace(at, 3, dir.Path().string());
      return text;
    };
    EXPECT_EQ(LineStarting(unit, "ExecStart="), expand(c.execStart));
    EXPECT_EQ(LineStarting(unit, "WorkingDirectory="), expand(c.workingDirectory));
    // systemd's own reading of the unit, where the tool is at hand.
    if (std::system("systemd-analyze --version >/dev/null 2>&1") == 0) {
      const std::string command = "systemd-analyze verify '" +
                                  (dir / "DU6Zeruzo.service").string() + "' >'" +
                                  (dir / "verify.txt").string() + "' 2>&1";
      const int status = std::system(command.c_str());
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(dir / "verify.txt");
    }
  }
}

TEST(ServiceUnit, TheServiceIsHardenedAndHomeIsReadOnlyUnlessItLivesThere) {
  struct Case {
    const char* base;
    bool protectHome;
  } cases[] = {
      {"/opt/solmerad/SM6", true},
      {"/home/dictation/SM6", false},
      {"/home", false},
      {"/homework/SM6", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    TempDir dir;
    ASSERT_EQ(InstallService(dir.Path(), "/usr/bin/solmerad", c.base), 0);
    const std::string unit = ReadAll(dir / "DU6Zeruzo.service");
    for (const char* line :
         {"NoNewPrivileges=yes", "PrivateTmp=yes", "ProtectSystem=full",
          "ProtectKernelTunables=yes", "ProtectControlGroups=yes", "RestrictSUIDSGID=yes"}) {
      EXPECT_EQ(LineStarting(unit, line), line);
    }
    EXPECT_EQ(LineStarting(unit, "ProtectHome="), c.protectHome ? "ProtectHome=read-only" : "");
  }
}

TEST(ServiceUnit, PathsThatWouldBreakTheUnitAreRefused) {
  TempDir dir;
  EXPECT_EQ(InstallService(dir.Path(), "/usr/bin/solmerad", dir / "two\nlines"), 1);
  EXPECT_EQ(InstallService(dir.Path(), dir / "say \"hi\"/solmerad", dir / "base"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "DU6Zeruzo.service"));
}

}  // namespace
}  // namespace sm
