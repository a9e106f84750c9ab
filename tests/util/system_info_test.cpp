// Installation paths, mounts, programs, passwords and job numbers.
#include "util/system_info.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

TEST(InstallPaths, BinFolderIsTheExecutablesOnly) {
  struct Case {
    const char* exe;
    const char* app;
  } cases[] = {
      {"/opt/x/SM6/bin", "/opt/x/SM6"},
      {"/App/SM6/Bin", "/App/SM6"},
      {"/d/Sol/BIN", "/d/Sol"},
      {"/e/Sol", "/e/Sol"},
      {"/srv/binaries/sm", "/srv/binaries/sm"},
      {"/opt/sm/bin/", "/opt/sm"},
  };
  for (const auto& c : cases) {
    const auto paths = GetInstallPaths(c.exe);
    EXPECT_EQ(paths.application, c.app) << c.exe;
    EXPECT_EQ(paths.configuration, std::string(c.app) + "/DB");
    EXPECT_EQ(paths.backup, std::string(c.app) + "/Backup");
  }
}

TEST(MachineName, NetworkMountsMapToTheirShare) {
  const std::string mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "//fileserver/dictation /mnt/dict cifs rw 0 0\n"
      "nas:/export/jobs /mnt/my\\040jobs nfs4 rw 0 0\n";
  EXPECT_EQ(MachineNameOfPath("/mnt/dict/SM6", mounts), "//fileserver");
  EXPECT_EQ(MachineNameOfPath("/mnt/my jobs/a", mounts), "//nas");
  EXPECT_EQ(MachineNameOfPath("/opt/SM6", mounts), "");
  EXPECT_EQ(MachineNameOfPath("//host/share/x", mounts), "//host");
}

// The mount a path lies on is the deepest mount point above it (the last
// one mounted there when two share a point), never a mere name prefix.
TEST(MountOfPath, TheDeepestMountAboveThePath) {
  const std::string mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "//fileserver/backup /mnt/backup cifs rw 0 0\n"
      "tmpfs /mnt/backup tmpfs rw 0 0\n"
      "nas:/export /mnt/back nfs4 rw 0 0\n"
      "/dev/sdb1 /mnt/my\\040disk ext4 rw 0 0\n";
  const struct {
    const char* Path;
    const char* Source;
    const char* Type;
  } cases[] = {
      {"/mnt/backup/SM6", "tmpfs", "tmpfs"},   {"/mnt/backup", "tmpfs", "tmpfs"},
      {"/mnt/backups/x", "/dev/sda1", "ext4"}, {"/mnt/back/x", "nas:/export", "nfs4"},
      {"/mnt/my disk/a", "/dev/sdb1", "ext4"}, {"/opt/SM6", "/dev/sda1", "ext4"},
  };
  for (const auto& c : cases) {
    const auto mount = MountOfPath(c.Path, mounts);
    ASSERT_TRUE(mount.has_value()) << c.Path;
    EXPECT_EQ(mount->Source, c.Source) << c.Path;
    EXPECT_EQ(mount->Type, c.Type) << c.Path;
  }
  EXPECT_FALSE(MountOfPath("/opt", "").has_value());
}

TEST(RunProcess, WaitsForExitCodeAndReportsStartFailure) {
  test::TempDir dir;
  test::WriteAll(dir / "prog.sh", "#!/bin/sh\npwd > where.txt\nexit $1\n");
  std::filesystem::permissions(dir / "prog.sh", std::filesystem::perms::owner_all);
  EXPECT_EQ(RunProcess(dir / "prog.sh", "7", true), 7);
  // It ran in its own folder.
  EXPECT_EQ(test::ReadAll(dir / "where.txt"), dir.Path().string() + "\n");
  EXPECT_EQ(RunProcess(dir / "missing", "/Auto", false), ENOENT);
  EXPECT_EQ(RunProcess("/bin/true", "", false), 0);
}

TEST(Scramble, IsItsOwnInverseAndNeverChanges) {
  const std::string plain = "s3cret-PBX!";
  const std::string stored = ScrambleText(plain);
  EXPECT_NE(stored, plain);
  EXPECT_EQ(ScrambleText(stored), plain);
  // Stored passwords must stay readable by every later build: this is the
  // scrambled form of "secret" with the installation key.
  const std::string expected = {static_cast<char>(0xFD), static_cast<char>(0xAD),
                                static_cast<char>(0xBF), static_cast<char>(0xC1),
                                static_cast<char>(0xF7), static_cast<char>(0xB9)};
  EXPECT_EQ(ScrambleText("secret"), expected);
  const std::string longText(200, 'p');
  EXPECT_EQ(ScrambleText(ScrambleText(longText)), longText);
}

TEST(JobNumbers, FromNamesAndFolders) {
  struct Case {
    const char* name;
    int number;
  } cases[] = {{"J1234.WAV", 1234}, {"j7.wav", 7}, {"JX12.WAV", 0}, {"J.wav", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(JobNumberFromFileName(c.name), c.number) << c.name;
  test::TempDir dir;
  test::WriteAll(dir / "J1000.WAV", "");
  test::WriteAll(dir / "j3000.wav", "");
  test::WriteAll(dir / "Jabc.wav", "");
  test::WriteAll(dir / "K9999.wav", "");
  EXPECT_EQ(HighestJobNumber(dir.Path(), "J*.wav"), 3000);
  EXPECT_EQ(HighestJobNumber(dir / "none", "J*.wav"), 0);
}

TEST(ComputerName, NeverEmptyAndWithoutBlanks) {
  const std::string name = ComputerNameText();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find(' '), std::string::npos);
}

}  // namespace
}  // namespace sm
