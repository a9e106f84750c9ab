// solmerad: the Solmerad Server executable. Without options it runs the
// service in the foreground until SIGTERM or SIGINT.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "config/config_cli.h"
#include "service/author_password_cli.h"
#include "service/server_parts.h"
#include "service/service_host.h"
#include "service/status_cli.h"
#include "util/system_info.h"
#include "version.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "Usage: solmerad [--base DIR]                 run Solmerad Server in the foreground\n"
    "       solmerad --install [--base DIR]       write the systemd unit DU6Zeruzo.service\n"
    "       solmerad --uninstall                  remove the systemd unit\n"
    "       solmerad --check-config [--base DIR]  check DB/SM6.XML, SM6.INI and FuncXref.xml\n"
    "       solmerad --status [--base DIR]        print the server's status and channel board\n"
    "       solmerad --scramble-password          read a password on stdin, print its stored form\n"
    "       solmerad --set-author-password ID [--base DIR]\n"
    "                                             read an author's password (1 to 8 digits) on\n"
    "                                             stdin and store it for that author\n"
    "       solmerad --add-transcriptionist ID NAME [--base DIR]\n"
    "                                             file a transcriptionist; his password (1 to 8\n"
    "                                             digits, or empty for none) is read on stdin\n"
    "       solmerad --help | --version\n"
    "\n"
    "DIR is the installation folder; by default the folder above the executable's bin/.\n"
    "SIGTERM or SIGINT stops the server, SIGPWR is a system shutdown.\n";

fs::path ExecutablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

fs::path UnitDirectory() {
  const char* dir = std::getenv("SOLMERAD_UNIT_DIR");  // for tests and packaging
  return dir && *dir ? fs::path(dir) : fs::path("/etc/systemd/system");
}

// The installation folder, made absolute and created when missing.
bool PrepareBase(const std::string& given, fs::path& base) {
  std::error_code ec;
  base = fs::absolute(given, ec);
  if (ec) {
    std::cerr << "solmerad: invalid installation folder '" << given << "'\n";
    return false;
  }
  base = base.lexically_normal();
  if (base.has_filename() == false && base != base.root_path()) base = base.parent_path();
  if (fs::exists(base, ec) && !fs::is_directory(base, ec)) {
    std::cerr << "solmerad: '" << base.string() << "' is not a folder\n";
    return false;
  }
  fs::create_directories(base, ec);
  if (!fs::is_directory(base, ec)) {
    std::cerr << "solmerad: cannot create the installation folder '" << base.string() << "'\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string baseText;
  enum class Mode {
    Run,
    Install,
    Uninstall,
    CheckConfig,
    Status,
    Scramble,
    AuthorPassword,
    AddTranscriptionist
  } mode = Mode::Run;
  std::string authorID, name;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      std::cout << "Solmerad Server " << SOLMERAD_VERSION << "\n";
      return 0;
    } else if (a == "--base") {
      if (i + 1 == args.size()) {
        std::cerr << "solmerad: --base needs the installation folder\n" << kUsage;
        return 2;
      }
      baseText = args[++i];
    } else if (a.rfind("--base=", 0) == 0) {
      baseText = a.substr(7);
    } else if (a == "--install") {
      mode = Mode::Install;
    } else if (a == "--uninstall") {
      mode = Mode::Uninstall;
    } else if (a == "--check-config") {
      mode = Mode::CheckConfig;
    } else if (a == "--status") {
      mode = Mode::Status;
    } else if (a == "--scramble-password") {
      mode = Mode::Scramble;
    } else if (a == "--set-author-password" && i + 1 < args.size()) {
      mode = Mode::AuthorPassword;
      authorID = args[++i];
    } else if (a == "--add-transcriptionist" && i + 2 < args.size()) {
      mode = Mode::AddTranscriptionist;
      authorID = args[++i];
      name = args[++i];
    } else {
      std::cerr << "solmerad: unknown option '" << a << "'\n" << kUsage;
      return 2;
    }
  }
  if (mode == Mode::Uninstall) return sm::UninstallService(UnitDirectory());
  if (mode == Mode::Scramble) return sm::RunScramblePassword(std::cin, std::cout);

  if (baseText.empty())
    baseText = sm::GetInstallPaths(ExecutablePath().parent_path().string()).application;
  fs::path base;
  if (mode == Mode::CheckConfig || mode == Mode::Status || mode == Mode::AuthorPassword ||
      mode == Mode::AddTranscriptionist) {
    // The installation must exist already.
    std::error_code ec;
    base = fs::absolute(baseText, ec);
    if (ec || !fs::is_directory(base, ec)) {
      std::cerr << "solmerad: '" << baseText << "' is not an installation folder\n";
      return 2;
    }
    if (mode == Mode::AuthorPassword)
      return sm::RunSetAuthorPassword(base, authorID, std::cin, std::cout, std::cerr);
    if (mode == Mode::AddTranscriptionist)
      return sm::RunAddTranscriptionist(base, authorID, name, std::cin, std::cout, std::cerr);
    if (mode == Mode::Status) return sm::RunStatus(base, std::cout, std::cerr);
    return sm::RunCheckConfig(base, std::cout,
                              [&] { return sm::TranscriptionistIdWarnings(base); });
  }
  if (!PrepareBase(baseText, base)) return 2;

  if (mode == Mode::Install) return sm::InstallService(UnitDirectory(), ExecutablePath(), base);
  return sm::RunService(base, sm::ServerParts);
}
