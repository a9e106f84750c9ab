#include "util/system_info.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "util/case_path.h"
#include "util/file_ops.h"
#include "util/text_fields.h"
#include "util/text_file.h"
#include "version.h"

extern char** environ;

namespace sm {

namespace {

// Chosen once for all installations. Never change it: every PBX password
// stored in a configuration file was scrambled with it.
constexpr std::string_view kScrambleKey =
    "Kq7#Lm2$Vx9!Rt4%Pz8&Hn3*Wc6@Jd1^Fs5(Gb0)Ye7+Uk2=Ao9~Ni4?Ql8;Tr5";
static_assert(kScrambleKey.size() == 63);

// /proc/mounts escapes blanks and other characters as octal "\040".
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string oct = field.substr(i + 1, 3);
      if (std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::string ComputerNameText() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "CCC";
  std::string text = TrimText(name);
  if (text.empty()) return "CCC";
  std::replace(text.begin(), text.end(), ' ', 'X');
  return text;
}

std::string FileVersionText(const fs::path& path) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && fs::equivalent(self, ResolvePath(path), ec)) {
    std::string version = SOLMERAD_VERSION;
    while (std::count(version.begin(), version.end(), '.') < 3) version += ".0";
    return version;
  }
  return "0.0.0.0";
}

std::vector<TMountInfo> ParseMounts(const std::string& mountsText) {
  std::vector<TMountInfo> mounts;
  std::istringstream lines(mountsText);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    TMountInfo mount;
    if (!(fields >> mount.Source >> mount.MountPoint >> mount.Type)) continue;
    mount.Source = UnescapeMountField(mount.Source);
    mount.MountPoint = UnescapeMountField(mount.MountPoint);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

namespace {

bool LiesUnder(const std::string& path, const std::string& mountPoint) {
  return path == mountPoint || path.rfind(IncludeTrailingSlash(mountPoint), 0) == 0;
}

}  // namespace

std::optional<TMountInfo> MountOfPath(const std::string& path, const std::string& mountsText) {
  std::optional<TMountInfo> best;
  // A later mount on the same point hides the earlier one.
  for (TMountInfo& mount : ParseMounts(mountsText)) {
    if (LiesUnder(path, mount.MountPoint) &&
        (!best || mount.MountPoint.size() >= best->MountPoint.size()))
      best = std::move(mount);
  }
  return best;
}

std::optional<TMountInfo> MountOfPath(const std::string& path) {
  std::string mounts;
  ReadFileBytes("/proc/mounts", mounts);
  return MountOfPath(path, mounts);
}

std::string MachineNameOfPath(const std::string& path, const std::string& mountsText) {
  std::string best;
  std::string bestMount;
  for (const TMountInfo& mount : ParseMounts(mountsText)) {
    const std::string& type = mount.Type;
    if (type != "cifs" && type != "smb3" && type != "smbfs" && type != "nfs" && type != "nfs4")
      continue;
    if (!LiesUnder(path, mount.MountPoint) || mount.MountPoint.size() <= bestMount.size()) continue;
    // NFS names its source "host:/export"; CIFS "//host/share".
    std::string share = mount.Source;
    if (const auto colon = share.find(":/");
        colon != std::string::npos && share.rfind("//", 0) != 0)
      share = "//" + share.substr(0, colon) + share.substr(colon + 1);
    bestMount = mount.MountPoint;
    best = ExcludeTrailingSlash(share) + path.substr(mount.MountPoint.size());
  }
  std::string mapped = best.empty() ? path : best;
  if (mapped.rfind("//", 0) == 0) {
    const auto end = mapped.find('/', 2);
    return mapped.substr(0, end);
  }
  return {};
}

std::string MachineNameOfPath(const std::string& path) {
  std::string mounts;
  ReadFileBytes("/proc/mounts", mounts);
  return MachineNameOfPath(path, mounts);
}

int RunProcess(const fs::path& program, const std::string& parameters, bool wait) {
  const fs::path exe = ResolvePath(program);
  std::vector<std::string> args{exe.string()};
  std::istringstream words(parameters);
  for (std::string word; words >> word;) args.push_back(word);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string folder = exe.parent_path().string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;
  if (!wait) {
    // Nobody waits for it; a helper thread reaps it so it leaves no zombie.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return 0;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

InstallPaths GetInstallPaths(const std::string& applicationPath) {
  InstallPaths paths;
  std::string app = ExcludeTrailingSlash(applicationPath);
  const std::string upper = UpperCase(app);
  if (const auto at = upper.find("/SM6/BIN");
      at != std::string::npos && (at + 8 == upper.size() || upper[at + 8] == '/')) {
    app.erase(at + 4, 4);
  } else {
    // Only a whole "bin" component: "/srv/binaries" is not a bin folder.
    for (size_t at = upper.find("/BIN"); at != std::string::npos; at = upper.find("/BIN", at + 1)) {
      if (at + 4 == upper.size() || upper[at + 4] == '/') {
        app.erase(at, 4);
        break;
      }
    }
  }
  if (app.empty()) app = "/";
  paths.application = app;
  paths.configuration = ExcludeTrailingSlash(app) + "/DB";
  paths.backup = ExcludeTrailingSlash(app) + "/Backup";
  try {
    std::string machine = MachineNameOfPath(app);
    machine.erase(std::remove(machine.begin(), machine.end(), '/'), machine.end());
    paths.machine = machine;
  } catch (...) {
    paths.machine = "UnKnownMachine";
  }
  return paths;
}

std::string ScrambleText(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto key = static_cast<unsigned char>(kScrambleKey[(i + 1) % kScrambleKey.size()]);
    out[i] =
        static_cast<char>(static_cast<unsigned char>(out[i]) ^ static_cast<unsigned char>(~key));
  }
  return out;
}

int JobNumberFromFileName(const std::string& name) {
  const std::string file = ExtractFileName(name);
  if (file.size() <= 5) return 0;
  return ParseInt(file.substr(1, file.size() - 5)).value_or(0);
}

int HighestJobNumber(const fs::path& folder, const std::string& pattern) {
  int highest = 0;
  for (const auto& file : FindFiles(folder, pattern))
    highest = std::max(highest, JobNumberFromFileName(file.filename().string()));
  return highest;
}

}  // namespace sm
