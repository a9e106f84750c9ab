#include "service/author_password_cli.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>

#include "jobdata/sqlite_engine.h"
#include "jobdata/tables.h"
#include "util/log_target.h"
#include "util/system_info.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr size_t kMaxDigits = 8;  // the Password and ID columns, and the prompt

bool Digits(const std::string& text, size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The table layer's own reports (a repair on open, a record held too long
// by the server) go to the administrator's screen.
class TConsoleLog : public TLogTarget {
 public:
  explicit TConsoleLog(std::ostream& err) : Err_(err) {}
  void Log(const std::string& message) override { Err_ << "solmerad: " << message << "\n"; }
  bool LogError(const std::string& message) override {
    Log(message);
    return true;
  }
  bool LogWarning(const std::string& message) override {
    Log(message);
    return true;
  }

 private:
  std::ostream& Err_;
};

// Echo off on the terminal while the password is typed. A signal that ends
// the command meanwhile puts the terminal back first.
termios SavedTerminal{};
volatile sig_atomic_t EchoOff = 0;

extern "C" void RestoreTerminalAndDie(int sig) {
  if (EchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

class TNoEcho {
 public:
  TNoEcho() {
    if (tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) return;
    termios quiet = SavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::signal(SIGINT, RestoreTerminalAndDie);
    std::signal(SIGTERM, RestoreTerminalAndDie);
    std::signal(SIGHUP, RestoreTerminalAndDie);
    EchoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0 ? 1 : 0;
  }
  ~TNoEcho() {
    if (EchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    EchoOff = 0;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
  }
  TNoEcho(const TNoEcho&) = delete;
  TNoEcho& operator=(const TNoEcho&) = delete;
};

bool ReadPassword(const std::string& id, std::istream& in, std::ostream& err,
                  std::string& password) {
  const bool terminal = &in == &std::cin && isatty(STDIN_FILENO) != 0;
  bool read = false;
  if (terminal) {
    err << "Password for author " << id << " (1 to 8 digits): " << std::flush;
    TNoEcho quiet;
    read = static_cast<bool>(std::getline(in, password));
    err << "\n";
  } else {
    read = static_cast<bool>(std::getline(in, password));
  }
  if (read && !password.empty() && password.back() == '\r') password.pop_back();
  return read;
}

}  // namespace

bool ValidAuthorPassword(const std::string& password) {
  return Digits(password, kMaxDigits);
}

int SetAuthorPassword(Authors_Table& table, int64_t id, const std::string& password) {
  const std::string stored = ScrambleText(password);
  int changed = 0;
  for (const TTableRecord& row : table.Select(TQuery(Eq("ID", id)))) {
    table.GotoRecord(row);
    table.Edit();
    table.SetText("Password", stored);
    table.PostRec();
    ++changed;
  }
  return changed;
}

int RunSetAuthorPassword(const std::filesystem::path& base, const std::string& id, std::istream& in,
                         std::ostream& out, std::ostream& err) {
  if (!Digits(id, kMaxDigits) || id.find_first_not_of('0') == std::string::npos) {
    err << "solmerad: '" << id << "' is not an author ID (1 to 8 digits)\n";
    return 1;
  }
  const std::filesystem::path database = DefaultDatabaseFile(base);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(database, ec)) {
    err << "solmerad: no author table at " << database.string()
        << " (the server creates it at its first start)\n";
    return 1;
  }
  std::string password;
  if (!ReadPassword(id, in, err, password)) {
    err << "solmerad: no password given on standard input\n";
    return 1;
  }
  if (!ValidAuthorPassword(password)) {
    err << "solmerad: a password is 1 to 8 digits (it is keyed on a telephone)\n";
    return 1;
  }
  try {
    TConsoleLog log(err);
    TSqliteEngine engine(database, log);
    Authors_Table table(log);
    table.Setup(engine);
    const int changed = SetAuthorPassword(table, ParseInt(id).value_or(0), password);
    table.CloseTable();
    if (changed == 0) {
      err << "solmerad: author " << id << " is not on file\n";
      return 1;
    }
    out << "Password set for author " << id << ": " << changed << " row"
        << (changed == 1 ? "" : "s") << " changed\n";
    return 0;
  } catch (const std::exception& e) {
    err << "solmerad: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace sm
