#pragma once
// The command tables of a channel, built from the text of FuncXref.xml:
// named tables of five types, each mapping every telephone key, alone or
// after a "*", "**" or "#" prefix, to a command of callflow/commands.h.
// A channel owns one TCommandTables and rebuilds it when the shared text
// changes; nothing here is shared between threads.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "callflow/commands.h"

namespace sm {

constexpr int kCommandTables = 101;  // tables 0 to 100
constexpr int kKeyPositions = 65;    // 64 used: 16 keys in 4 groups

// Table types.
enum : int {
  CT_NONE = 0,
  CT_DICTATE = 1,
  CT_TRANSCRIBE = 2,
  CT_TRANSCRIBE_MODE = 3,
  CT_LISTEN = 4,
  CT_LISTEN_MODE = 5,
};

// Group offsets of the key positions.
constexpr int kPlainGroup = 0;
constexpr int kStarGroup = 16;
constexpr int kPoundGroup = 32;
constexpr int kDoubleStarGroup = 48;

struct TCommandTable {
  TCommandTable() { Keys.fill(D_UNKNOWN); }
  int Type = CT_NONE;
  std::string Name;
  int StartCommand = D_START_NEW;
  int RecordModeCommand = D_UNKNOWN;
  std::array<int, kKeyPositions> Keys;
  bool UsesStar = false;
  bool UsesDoubleStar = false;
  bool UsesPound = false;
  // SUBJECT keys, each at most 10 characters.
  std::string SubjStart, SubjStop, SubjExit, SubjPrepend;
  bool HasSubjectKeys = false;
  // The key text assigned to D_LISTEN or L_DICTATE.
  std::string SwitchKeys;
};

// Where loading and translation write: the channel log (and its trace
// level) and the counted error log.
struct TCommandTableLog {
  std::function<void(const std::string&)> Log;
  std::function<void(const std::string&)> Trace;
  std::function<void(const std::string&)> Error;
};

// The code of a command name (exact upper case); D_UNKNOWN when unknown.
int CommandCode(std::string_view name);
// The name of a command code for log lines (32 reads D_SKIP_JOB); the
// number as text when no name has that code.
std::string CommandName(int code);
// "Dictate", "Transcribe", "Transcribe Mode", "Listen", "Listen Mode" or
// "Unknown Mode".
std::string TableTypeName(int type);
// 0 to 9 for "0" to "9", 10 to 13 for "A" to "D", 14 for "*", 15 for "#";
// -1 for anything else.
int KeyIndex(int key);

class TCommandTables {
 public:
  explicit TCommandTables(TCommandTableLog log);

  // Rebuilds every table from the text; false when the text is refused
  // (the tables are then empty).
  bool UpdateCommandTable(std::string_view text);
  // One COMMAND assignment: key text (1 to 3 characters) and command name.
  void InsertCommand(int table, std::string_view key, std::string_view function);

  // The lowest-numbered table of the type whose name equals the name
  // exactly; -1 when there is none or the name is blank.
  int Find(int type, std::string_view name) const;
  // Table 0 to 100 (out of range gives an empty table).
  const TCommandTable& Table(int index) const;

  // The command of a key in a table. A prefix key the table uses reads the
  // following key through readKey (which may return LINE_OFF). LINE_OFF
  // gives D_HANGUP.
  int Translate(int table, int key, const std::function<int()>& readKey) const;
  // True when a plain, "*" or "#" key position (0 to 47) holds the command.
  bool Assigns(int table, int command) const;

 private:
  void Reset();
  void LogUsage();
  // One MATRIX element: its children in order. current is the number of
  // the table being filled (-1 before the first TYPE of the text); status
  // becomes "ERROR" when the loading must stop after this MATRIX.
  void LoadMatrix(std::string_view content, int& current, std::string& status);
  void SetType(int index, const std::string& value, std::string& status);

  TCommandTableLog Log_;
  std::array<TCommandTable, kCommandTables> Tables_;
};

}  // namespace sm
