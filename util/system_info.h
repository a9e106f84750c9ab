#pragma once
// Facts about the host and the installation, and starting other programs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sm {

namespace fs = std::filesystem;

// The host name, trimmed, blanks replaced by "X"; "CCC" when unreadable.
std::string ComputerNameText();
// The server's own version (four numbers) for its executable; "0.0.0.0" for
// any other file, which carries no version on this platform.
std::string FileVersionText(const fs::path& path);
// For a path on a CIFS/SMB or NFS mount, "//host/share/rest"; for a path
// that already starts with "//", "//host"; empty otherwise.
std::string MachineNameOfPath(const std::string& path);
// Same, with /proc/mounts given (for tests).
std::string MachineNameOfPath(const std::string& path, const std::string& mountsText);

// One line of /proc/mounts.
struct TMountInfo {
  std::string Source;
  std::string MountPoint;
  std::string Type;
};
std::vector<TMountInfo> ParseMounts(const std::string& mountsText);
// The mount an absolute path lies on (the deepest mount point above it);
// none when the mounts cannot be read.
std::optional<TMountInfo> MountOfPath(const std::string& path);
std::optional<TMountInfo> MountOfPath(const std::string& path, const std::string& mountsText);

// Starts program with the parameters (split at blanks), in the program's
// folder. With wait, returns the exit code; without, 0. When the start
// fails, the system error number.
int RunProcess(const fs::path& program, const std::string& parameters, bool wait);

struct InstallPaths {
  std::string application;  // never ends in "/"
  std::string configuration;
  std::string backup;
  std::string machine;
};
// From the executable's folder: ".../SM6/bin" gives ".../SM6"; otherwise a
// "bin" folder component is removed.
InstallPaths GetInstallPaths(const std::string& applicationPath);

// Stored passwords: each byte XOR the complement of the key byte after it.
// Its own inverse. The key must never change: stored passwords depend on it.
std::string ScrambleText(const std::string& text);

// "J1234.WAV" gives 1234: the name without its first character and its last
// four; 0 when that is not a number.
int JobNumberFromFileName(const std::string& name);
// The largest job number among the files of folder matching pattern.
int HighestJobNumber(const fs::path& folder, const std::string& pattern);

}  // namespace sm
