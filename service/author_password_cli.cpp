#include "service/author_password_cli.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "config/system.h"
#include "jobdata/tables.h"
#include "service/table_cli.h"
#include "util/case_path.h"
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

// One line of in; on the terminal after `question`, typed without echo.
bool ReadPassword(const std::string& question, std::istream& in, std::ostream& err,
                  std::string& password) {
  const bool terminal = &in == &std::cin && isatty(STDIN_FILENO) != 0;
  bool read = false;
  if (terminal) {
    err << question << std::flush;
    TNoEcho quiet;
    read = static_cast<bool>(std::getline(in, password));
    err << "\n";
  } else {
    read = static_cast<bool>(std::getline(in, password));
  }
  if (read && !password.empty() && password.back() == '\r') password.pop_back();
  return read;
}

bool ValidId(const std::string& id) {
  return Digits(id, kMaxDigits) && id.find_first_not_of('0') != std::string::npos;
}

// Runs work on the author table of the installation at base; 1 with the
// message on err when the table layer raises.
template <typename Work>
int WithAuthorTable(const std::filesystem::path& base, std::ostream& err, Work work) {
  return WithTableEngine(base, err, [&](TTableEngine& engine, TLogTarget& log) {
    Authors_Table table(log);
    table.Setup(engine);
    const int rc = work(table);
    table.CloseTable();
    return rc;
  });
}

// A name as the Name column keeps it: printable, cut to its 30 characters.
constexpr size_t kNameLength = 30;

bool ValidName(const std::string& name) {
  return TrimText(name).size() > 0 && std::none_of(name.begin(), name.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7F;
         });
}

// The digits a transcriptionist keys at the ID prompt (TRANSLEN of the
// installation's SM6.XML); 0 when the file cannot be read.
int TranscriptionistIdLength(const std::filesystem::path& base) {
  const std::filesystem::path file = ResolvePath(base / "DB" / "SM6.XML");
  if (!FileExists(file)) return 0;
  auto system = std::make_unique<TSystem>();
  system->Site.ConfigFolder = base / "DB";
  return system->LoadConfigFile(file) ? system->TransLen : 0;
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
  if (!ValidId(id)) {
    err << "solmerad: '" << id << "' is not an author ID (1 to 8 digits)\n";
    return 1;
  }
  if (!FindTables(base, "author table", err)) return 1;
  std::string password;
  if (!ReadPassword("Password for author " + id + " (1 to 8 digits): ", in, err, password)) {
    err << "solmerad: no password given on standard input\n";
    return 1;
  }
  if (!ValidAuthorPassword(password)) {
    err << "solmerad: a password is 1 to 8 digits (it is keyed on a telephone)\n";
    return 1;
  }
  return WithAuthorTable(base, err, [&](Authors_Table& table) {
    const int changed = SetAuthorPassword(table, ParseInt(id).value_or(0), password);
    if (changed == 0) {
      err << "solmerad: author " << id << " is not on file\n";
      return 1;
    }
    out << "Password set for author " << id << ": " << changed << " row"
        << (changed == 1 ? "" : "s") << " changed\n";
    return 0;
  });
}

bool AddTranscriptionist(Authors_Table& table, int64_t id, const std::string& name,
                         const std::string& password) {
  const bool added = !table.Locate(TQuery(Eq("ID", id) && Eq("PartNo", int64_t{0})));
  if (added)
    table.AppendRec();
  else
    table.Edit();
  table.SetInteger("ID", id);
  table.SetInteger("PartNo", 0);
  // The header file a transcription system reads when a job is opened is
  // named after TranAuth.
  table.SetText("TranAuth", std::to_string(id));
  table.SetInteger("WorkType", 0);
  table.SetText("Name", name.substr(0, kNameLength));
  table.SetInteger("FastFwd", 10);
  table.SetInteger("Rewind", 10);
  table.SetInteger("Silence", 5);
  table.SetInteger("Priority", 2);
  // Not a table name: the transcription tables of the port or the system
  // are used, as for an imported author.
  table.SetText("CmdTable", "Use Default");
  table.SetText("WorkPool", "0");
  struct TLetter {
    const char* Column;
    const char* Value;
  };
  static constexpr TLetter kLetters[] = {
      {"PW", "Y"},     {"NW", "Y"},     {"SW", "N"},  {"JW", "N"},       {"WW", "Y"},
      {"RW", "N"},     {"RWW", "Y"},    {"RJW", "N"}, {"RFW", "N"},      {"RLO", "N"},
      {"SJ", "Y"},     {"Skip", "Y"},   {"LI", "N"},  {"ListPart", "H"}, {"DTMFSen", "N"},
      {"Logging", ""}, {"Compress", ""}};
  for (const TLetter& letter : kLetters) table.SetText(letter.Column, letter.Value);
  table.SetText("Password", password.empty() ? std::string() : ScrambleText(password));
  table.SetInteger("Retreat", 0);
  table.SetInteger("InputGain", 1);
  table.PostRec();
  return added;
}

int RunAddTranscriptionist(const std::filesystem::path& base, const std::string& id,
                           const std::string& name, std::istream& in, std::ostream& out,
                           std::ostream& err) {
  if (!ValidId(id)) {
    err << "solmerad: '" << id << "' is not a transcriptionist ID (1 to 8 digits, not 0)\n";
    return 1;
  }
  if (!ValidName(name)) {
    err << "solmerad: a transcriptionist's name is printable text and not blank\n";
    return 1;
  }
  if (!FindTables(base, "author table", err)) return 1;
  std::string password;
  // No line at all is no password, as an empty one is.
  ReadPassword("Password for transcriptionist " + id + " (1 to 8 digits, empty for none): ", in,
               err, password);
  if (!password.empty() && !ValidAuthorPassword(password)) {
    err << "solmerad: a password is 1 to 8 digits (it is keyed on a telephone) or empty\n";
    return 1;
  }
  const int64_t number = ParseInt(id).value_or(0);
  const int keyed = TranscriptionistIdLength(base);
  if (keyed > 0 && std::to_string(number).size() > static_cast<size_t>(keyed))
    err << "solmerad: warning: TRANSLEN in DB/SM6.XML is " << keyed << ": transcriptionist "
        << number << " cannot key his ID until it is raised\n";
  return WithAuthorTable(base, err, [&](Authors_Table& table) {
    const bool added = AddTranscriptionist(table, number, TrimText(name), password);
    out << "Transcriptionist " << number << (added ? " added" : " updated")
        << (password.empty() ? " without a password\n" : " with a password\n");
    for (const std::string& clash : TranscriptionistIdClashes(table, number))
      err << "solmerad: warning: " << clash << "\n";
    return 0;
  });
}

std::vector<std::string> TranscriptionistIdClashes(Authors_Table& table, int64_t id) {
  // The rows of partition 0 by the form their jobs keep of their IDs.
  std::map<std::string, std::vector<std::string>> byStoredId;
  for (const TTableRecord& row : table.Select(TQuery(Eq("PartNo", int64_t{0})).OrderBy({"ID"}))) {
    const std::string full = TrimText(row.AsText("ID"));
    byStoredId[StoredTranId(full)].push_back(full);
  }
  const std::string wanted = id > 0 ? std::to_string(id) : std::string();
  std::vector<std::string> warnings;
  for (const auto& [stored, ids] : byStoredId) {
    for (size_t a = 0; a < ids.size(); ++a) {
      for (size_t b = a + 1; b < ids.size(); ++b) {
        if (!wanted.empty() && ids[a] != wanted && ids[b] != wanted) continue;
        warnings.push_back("transcriptionists " + ids[a] + " and " + ids[b] +
                           " share their first " + std::to_string(kTranIdWidth) +
                           " characters, all the jobs table keeps of an ID: each would be "
                           "offered the other's saved and unsigned jobs");
      }
    }
  }
  return warnings;
}

std::vector<std::string> TranscriptionistIdWarnings(const std::filesystem::path& base) {
  std::ostringstream quiet;
  if (!FindTables(base, "author table", quiet)) return {};
  std::vector<std::string> clashes;
  std::ostringstream err;
  const int rc = WithAuthorTable(base, err, [&](Authors_Table& table) {
    clashes = TranscriptionistIdClashes(table);
    return 0;
  });
  std::vector<std::string> warnings;
  for (const std::string& clash : clashes) warnings.push_back("Warning: " + clash);
  if (rc != 0) {
    const std::string reason = TrimText(err.str());
    warnings.push_back("Warning: the transcriptionists could not be checked: " + reason);
  }
  return warnings;
}

}  // namespace sm
