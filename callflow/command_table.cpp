// Loading FuncXref.xml into the tables of a channel, and translating a key
// press (with its prefix keys) into a command.
#include "callflow/command_table.h"

#include <exception>
#include <utility>

#include "config/xml.h"
#include "telephony/sip_thread_task.h"
#include "util/case_path.h"

namespace sm {

namespace {

// Pairs a FuncXref.xml name with its command code. FindCommand and CommandName search kCommands in
// order, so for a code shared by two names the earlier name wins.
struct NamedCommand {
  std::string_view Name;
  int Code;
};

// Every name a FUNCTION, START or RECORD_MODE value may hold. D_SKIP_JOB
// comes before D_INTRO so that the shared code 32 is named after it.
constexpr NamedCommand kCommands[] = {
    {"D_START_NEW", D_START_NEW},
    {"D_RESUME", D_RESUME},
    {"D_HANGUP", D_HANGUP},
    {"D_PAUSE_REWIND_PLAYBACK", D_PAUSE_REWIND_PLAYBACK},
    {"D_FAST_FWD_PLAYBACK", D_FAST_FWD_PLAYBACK},
    {"D_END_START_NEW", D_END_START_NEW},
    {"D_GOTO_BEGINNING", D_GOTO_BEGINNING},
    {"D_GOTO_END_RESUME", D_GOTO_END_RESUME},
    {"D_PRIORITY", D_PRIORITY},
    {"D_AUTHOR_SUBJ_THEN_PAUSE", D_AUTHOR_SUBJ_THEN_PAUSE},
    {"D_AUTHOR_STATUS", D_AUTHOR_STATUS},
    {"D_UNKNOWN", D_UNKNOWN},
    {"D_MENU", D_MENU},
    {"D_PAUSE", D_PAUSE},
    {"D_FAST_FWD", D_FAST_FWD},
    {"D_REWIND", D_REWIND},
    {"D_PLAY", D_PLAY},
    {"D_SIGN", D_SIGN},
    {"D_GOTO_END", D_GOTO_END},
    {"D_SPEED_UP", D_SPEED_UP},
    {"D_SPEED_DOWN", D_SPEED_DOWN},
    {"D_SPEED_NORMAL", D_SPEED_NORMAL},
    {"D_TRANSCRIBED", D_TRANSCRIBED},
    {"D_JOB_INFO", D_JOB_INFO},
    {"D_CHANGE_MODE", D_CHANGE_MODE},
    {"D_SAVE_JOB", D_SAVE_JOB},
    {"D_VOLUME_UP", D_VOLUME_UP},
    {"D_VOLUME_DOWN", D_VOLUME_DOWN},
    {"D_VOLUME_NORMAL", D_VOLUME_NORMAL},
    {"D_SKIP_JOB", D_SKIP_JOB},
    {"D_INTRO", D_INTRO},
    {"D_EXIT", D_EXIT},
    {"D_GOTO_END_PLAYBACK", D_GOTO_END_PLAYBACK},
    {"D_NEW_PATIENT_SAME_WORKTYPE", D_NEW_PATIENT_SAME_WORKTYPE},
    {"D_SAME_PATIENT_SAME_WORKTYPE", D_SAME_PATIENT_SAME_WORKTYPE},
    {"D_PLAY_OR_PAUSE", D_PLAY_OR_PAUSE},
    {"D_STOP", D_STOP},
    {"D_LISTEN", D_LISTEN},
    {"D_CUSTOM1", D_CUSTOM1},
    {"D_CUSTOM2", D_CUSTOM2},
    {"D_BOOKMARK", D_BOOKMARK},
    {"D_CANCEL_JOB", D_CANCEL_JOB},
    {"D_OVERWRITE", D_OVERWRITE},
    {"D_INSERT", D_INSERT},
    {"D_MODE_OVERWRITE", D_MODE_OVERWRITE},
    {"D_MODE_RESUME", D_MODE_RESUME},
    {"D_MODE_INSERT", D_MODE_INSERT},
    {"D_MODE_GOTO_END_RESUME", D_MODE_GOTO_END_RESUME},
    {"D_RECORD", D_RECORD},
    {"D_FIRST_RECORDING", D_FIRST_RECORDING},
    {"D_ERASE_JOB", D_ERASE_JOB},
    {"D_PRIORITY_0", D_PRIORITY_0},
    {"D_FAST_FWD2", D_FAST_FWD2},
    {"D_REWIND2", D_REWIND2},
    {"D_PRIORITY_2", D_PRIORITY_2},
    {"D_RECORD_OR_PAUSE", D_RECORD_OR_PAUSE},
    {"D_LARGE_REWIND_PLAYBACK", D_LARGE_REWIND_PLAYBACK},
    {"D_LARGE_FASTFWD_PLAYBACK", D_LARGE_FASTFWD_PLAYBACK},
    {"D_REWIND3", D_REWIND3},
    {"D_DTMF_JOB_INFO", D_DTMF_JOB_INFO},
    {"D_RESUME_OR_PAUSE", D_RESUME_OR_PAUSE},
    {"D_INCOMPLETE", D_INCOMPLETE},
    {"D_INCOMPLETE_EXTENDED", D_INCOMPLETE_EXTENDED},
    {"T_PRIORITY", T_PRIORITY},
    {"T_NON_PRIORITY", T_NON_PRIORITY},
    {"T_AUTHOR", T_AUTHOR},
    {"T_JOB_NUMBER", T_JOB_NUMBER},
    {"T_SORTED", T_SORTED},
    {"T_ROUTED", T_ROUTED},
    {"T_SAVED", T_SAVED},
    {"T_LISTEN", T_LISTEN},
    {"L_JOB", L_JOB},
    {"L_SUBJECT", L_SUBJECT},
    {"L_PATIENT", L_PATIENT},
    {"L_ORDER", L_ORDER},
    {"L_MENU", L_MENU},
    {"L_PROMPT", L_PROMPT},
    {"L_PREVIOUS", L_PREVIOUS},
    {"L_AUTHOR", L_AUTHOR},
    {"L_DICTATE", L_DICTATE},
    {"L_PARTITION", L_PARTITION},
    {"L_WORKTYPE", L_WORKTYPE},
    {"L_WORKTYPE_SUBJECT", L_WORKTYPE_SUBJECT},
};

// The TYPE values, in the order of their type numbers.
constexpr std::pair<std::string_view, int> kTypes[] = {
    {"DICTATE", CT_DICTATE},
    {"TRANSCRIBE", CT_TRANSCRIBE},
    {"TRANSCRIBE_MODE", CT_TRANSCRIBE_MODE},
    {"LISTEN", CT_LISTEN},
    {"LISTEN_MODE", CT_LISTEN_MODE},
};

// Table names longer than this are cut.
constexpr size_t kMaxTableName = 255;
// SUBJECT key values are cut to this many characters before trimming, so leading blanks count
// toward the limit.
constexpr size_t kMaxSubjectKeys = 10;
constexpr int kLastTable = kCommandTables - 1;
// Positions a caller can reach without the "**" prefix.
constexpr int kSinglePrefixPositions = kDoubleStarGroup;

// -1 when the name is not a command.
int FindCommand(std::string_view name) {
  // Linear search in which the first entry with the name wins.
  for (const NamedCommand& command : kCommands)
    if (command.Name == name) return command.Code;
  return -1;
}

// Values may be laid out over several lines, so every control character
// counts as blank at either end, not only spaces and tabs.
std::string TrimValue(std::string_view text) {
  // Example: "\r\n  D_PLAY \t" becomes "D_PLAY", and a value made only of blanks becomes empty.
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return std::string(text.substr(first, last - first));
}

// Example: a SUBJ_EXIT of "   #" keeps "#". A missing child gives the empty default, which
// SpecialSubjectEntry reads as no such key.
std::string SubjectKeys(std::string_view name, std::string_view content) {
  const std::string value = XmlGetString(name, content, "");
  return TrimValue(std::string_view(value).substr(0, kMaxSubjectKeys));
}

// A log sink left empty drops the text, so tables can be loaded without logging.
void Emit(const std::function<void(const std::string&)>& sink, const std::string& text) {
  if (sink) sink(text);
}

// Returned for an index out of range. It is static so the reference stays valid, and every field
// holds its default value.
const TCommandTable& EmptyTable() {
  static const TCommandTable empty;
  return empty;
}

}  // namespace

// Unknown names map to D_UNKNOWN rather than -1.
int CommandCode(std::string_view name) {
  const int code = FindCommand(name);
  return code < 0 ? D_UNKNOWN : code;
}

// A code with no name comes back as its number, so an unnamed 999 gives "999".
std::string CommandName(int code) {
  for (const NamedCommand& command : kCommands)
    if (command.Code == code) return std::string(command.Name);
  return std::to_string(code);
}

std::string TableTypeName(int type) {
  switch (type) {
    case CT_DICTATE:
      return "Dictate";
    case CT_TRANSCRIBE:
      return "Transcribe";
    case CT_TRANSCRIBE_MODE:
      return "Transcribe Mode";
    case CT_LISTEN:
      return "Listen";
    case CT_LISTEN_MODE:
      return "Listen Mode";
    default:
      return "Unknown Mode";
  }
}

// Maps a key to its column in a group: '0'-'9' to 0-9, 'A'-'D' to 10-13, '*' to 14 and '#' to 15.
// Anything else, lowercase letters included, gives -1. Example: 'C' gives 12.
int KeyIndex(int key) {
  if (key >= '0' && key <= '9') return key - '0';
  if (key >= 'A' && key <= 'D') return 10 + (key - 'A');
  if (key == '*') return 14;
  if (key == '#') return 15;
  return -1;
}

TCommandTables::TCommandTables(TCommandTableLog log) : Log_(std::move(log)) {}

// Sets every table back to its default, as is done before a load and after a refused one.
void TCommandTables::Reset() {
  Tables_.fill(TCommandTable{});
}

// Replaces all tables from the text of FuncXref.xml. The root must be COMMANDS holding only MATRIX
// elements; any other child, or an exception, leaves every table empty and returns false.
bool TCommandTables::UpdateCommandTable(std::string_view text) {
  Emit(Log_.Log, "Loading FUNCXREF.XML");
  // Cleared first, so a text that fails to parse also leaves no earlier tables behind.
  Reset();
  try {
    XmlElementView root;
    const std::string message = XmlParseElement(text, root);
    if (message != "OK") {
      Emit(Log_.Error, "UpdateCommandTable: No Tags:" + message);
      return false;
    }
    if (root.Name != "COMMANDS") {
      Emit(Log_.Error, "UpdateCommandTable: No COMMANDS Tag");
      return false;
    }
    // The table counter runs across all MATRIX elements. Each TYPE opens the next table, so the
    // first TYPE in the document fills table 0.
    int current = -1;
    std::string status = "OK";
    std::string_view rest = root.Content;
    // The loop ends at the first element that does not parse, which is how the end of the content
    // is reached, or when LoadMatrix sets status to ERROR.
    while (status == "OK") {
      XmlElementView element;
      status = XmlParseElement(rest, element);
      if (status != "OK") break;
      rest = element.Rest;
      if (element.Name != "MATRIX") {
        Emit(Log_.Error, "UpdateCommandTable: TAG of " + element.Name + "  Found in COMMANDS");
        // A refused text leaves no half-built tables behind.
        Reset();
        return false;
      }
      LoadMatrix(element.Content, current, status);
    }
    LogUsage();
    return true;
  } catch (const std::exception& e) {
    Emit(Log_.Error, std::string("Exception - UpdateCommandTable:") + e.what());
    Reset();
    return false;
  }
}

// Walks one MATRIX's children in order, filling the table that the latest TYPE opened. Tags it
// does not know are passed over without a message.
void TCommandTables::LoadMatrix(std::string_view content, int& current, std::string& status) {
  // A MATRIX must open with TYPE: children before it belong to no table of
  // this MATRIX, so they never spill into the table of an earlier one.
  bool typed = false;
  std::string_view rest = content;
  for (;;) {
    XmlElementView child;
    if (XmlParseElement(rest, child) != "OK") break;
    rest = child.Rest;
    const std::string& tag = child.Name;
    if (tag == "TYPE") {
      // A TYPE beyond the last table keeps writing into the last one and marks the load as an
      // error.
      if (current >= kLastTable) {
        Emit(Log_.Error, "UpdateCommandTable: MAX_COMMAND Exceeded");
        current = kLastTable;
        status = "ERROR";
      } else {
        ++current;
      }
      typed = true;
      SetType(current, TrimValue(XmlUnescape(child.Content)), status);
      continue;
    }
    if (!typed) {
      Emit(Log_.Error, "UpdateCommandTable: missing TYPE tag");
      status = "ERROR";
      continue;
    }
    // current is in range here, since typed means a TYPE of this MATRIX already set it.
    TCommandTable& table = Tables_[current];
    const std::string number = std::to_string(current);
    if (tag == "NAME") {
      const std::string value = TrimValue(XmlUnescape(child.Content));
      table.Name = value.substr(0, kMaxTableName);
      Emit(Log_.Log, "CommandName[" + number + "]=" + table.Name);
    } else if (tag == "START" || tag == "RECORD_MODE") {
      const bool start = tag == "START";
      const std::string value = TrimValue(XmlUnescape(child.Content));
      const std::string label = (start ? "CommandFirst[" : "CommandRecordMode[") + number + "]=";
      const int code = FindCommand(value);
      (start ? table.StartCommand : table.RecordModeCommand) = code < 0 ? D_UNKNOWN : code;
      if (code < 0)
        Emit(Log_.Error, "UNKNOWN " + label + value);
      else
        Emit(Log_.Log, label + value + "(" + std::to_string(code) + ")");
    } else if (tag == "COMMAND") {
      // The DIGIT and FUNCTION children of a COMMAND give the key and the command name.
      InsertCommand(current, XmlGetString("DIGIT", child.Content, ""),
                    XmlGetString("FUNCTION", child.Content, ""));
    } else if (tag == "SUBJECT") {
      table.SubjStart = SubjectKeys("SUBJ_START", child.Content);
      table.SubjStop = SubjectKeys("SUBJ_STOP", child.Content);
      table.SubjExit = SubjectKeys("SUBJ_EXIT", child.Content);
      table.SubjPrepend = SubjectKeys("SUBJ_PREPEND", child.Content);
      Emit(Log_.Log, "CommandSubjStart[" + number + "]=" + table.SubjStart);
      Emit(Log_.Log, "CommandSubjStop[" + number + "]=" + table.SubjStop);
      Emit(Log_.Log, "CommandSubjExit[" + number + "]=" + table.SubjExit);
      Emit(Log_.Log, "CommandSubjPrePend[" + number + "]=" + table.SubjPrepend);
      // Set even when all four values are empty. This flag alone makes SubjPrompt use
      // SpecialSubjectEntry for this table.
      table.HasSubjectKeys = true;
    }
  }
}

// An unknown TYPE value leaves the table as CT_NONE, which Find never matches for a real type, and
// marks the load as an error.
void TCommandTables::SetType(int index, const std::string& value, std::string& status) {
  for (const auto& [name, type] : kTypes) {
    if (value == name) {
      Tables_[index].Type = type;
      Emit(Log_.Log, "CommandType[" + std::to_string(index) + "] =  " + value);
      return;
    }
  }
  Tables_[index].Type = CT_NONE;
  Emit(Log_.Error, "UpdateCommandTable: Illegal TYPE:" + value);
  status = "ERROR";
}

// Accepted keys are one character, two characters starting with '*' or '#', or three starting with
// "**". Example: "*5" lands in the star group at column 5, "**#" in the double-star group at
// column 15, and "#*" in the pound group at column 14.
void TCommandTables::InsertCommand(int table, std::string_view key, std::string_view function) {
  if (table < 0 || table > kLastTable) {
    Emit(Log_.Error, "InsertCommand: Invalid CommandIndex[" + std::to_string(table) + "]");
    return;
  }
  std::string k = TrimValue(key);
  std::string f = TrimValue(function);
  // A three-character key must start with "**", and any other length than 1, 2 or 3 is refused.
  if (k.size() == 3) {
    if (k.compare(0, 2, "**") != 0) {
      Emit(Log_.Error, "InsertCommand: Invalid Digit String [" + k + "]");
      return;
    }
  } else if (k.size() != 1 && k.size() != 2) {
    Emit(Log_.Error, "InsertCommand: Invalid Digit Length [" + k + "]");
    return;
  }
  // Uppercased after trimming, so "a" is accepted as 'A' (column 10) and function names match
  // whatever their case.
  k = UpperCase(k);
  f = UpperCase(f);

  int group = kPlainGroup;
  // A two-character key such as "12" has no prefix and is refused.
  if (k.size() > 1) {
    if (k[0] == '*')
      group = k.size() == 3 ? kDoubleStarGroup : kStarGroup;
    else if (k[0] == '#')
      group = kPoundGroup;
    else {
      Emit(Log_.Error, "InsertCommand: Invalid First Digit[" + k + "]");
      return;
    }
  }
  const int index = KeyIndex(static_cast<unsigned char>(k.back()));
  if (index < 0) {
    Emit(Log_.Error, "InsertCommand: Invalid Digit[" + k + "]");
    return;
  }
  const int code = FindCommand(f);
  if (code < 0) {
    Emit(Log_.Error, "InsertCommand: Invalid Command[" + f + "]");
    return;
  }

  TCommandTable& t = Tables_[table];
  // A prefix becomes live only with an assignment that is kept: a refused
  // "*x" must not turn "*" into a prefix that leads nowhere and hides the
  // plain "*" key.
  if (group == kStarGroup || group == kDoubleStarGroup) t.UsesStar = true;
  if (group == kDoubleStarGroup) t.UsesDoubleStar = true;
  if (group == kPoundGroup) t.UsesPound = true;

  const std::string label = "Command[" + std::to_string(table) + "," + k + "]=" + f;
  // Groups are offsets into Keys, so group plus column selects one slot. The first assignment to a
  // slot stays, and later ones are only logged.
  int& slot = t.Keys[group + index];
  if (slot == D_UNKNOWN) {
    slot = code;
    Emit(Log_.Log, label);
  } else {
    Emit(Log_.Error, "ALREADY USED " + label);
  }
  // Keys bound to D_LISTEN or L_DICTATE are stored as the table's switch keys; with several such
  // keys, the last one inserted is kept.
  if (code == D_LISTEN || code == L_DICTATE) {
    t.SwitchKeys = k;
    Emit(Log_.Log, "SwitchDictateListen[" + std::to_string(table) + "]=" + k);
  }
}

// Only named tables are logged.
void TCommandTables::LogUsage() {
  for (const TCommandTable& table : Tables_) {
    if (table.Name.empty()) continue;
    const std::string prefix = TableTypeName(table.Type) + "-" + table.Name;
    Emit(Log_.Log, prefix + (table.UsesStar ? " Uses *" : " Does Not Use *"));
    Emit(Log_.Log, prefix + (table.UsesPound ? " Uses #" : " Does Not Use #"));
    Emit(Log_.Log, prefix + (table.UsesDoubleStar ? " Uses **?" : " Does Not Use **?"));
  }
}

// A blank name finds nothing. Otherwise the first table with both the type and the exact,
// untrimmed name is returned, or -1 if there is none.
int TCommandTables::Find(int type, std::string_view name) const {
  if (TrimValue(name).empty()) return -1;
  for (int i = 0; i < kCommandTables; ++i)
    if (Tables_[i].Type == type && Tables_[i].Name == name) return i;
  return -1;
}

const TCommandTable& TCommandTables::Table(int index) const {
  // An index out of range gives the shared empty table instead of failing.
  if (index < 0 || index > kLastTable) return EmptyTable();
  return Tables_[index];
}

// Turns a key into a command, reading further keys through readKey only when the key is a prefix
// the table uses. Example: with "*" and "**" in use, '*', '*', '3' give the double-star slot at
// column 3; with "*" unused, '*' is the plain key at column 14.
int TCommandTables::Translate(int table, int key, const std::function<int()>& readKey) const {
  const std::string number = std::to_string(table);
  Emit(Log_.Trace, "GetNextDigit DIGIT = " + std::to_string(key) + " CmdInd:" + number);
  if (table < 0 || table > kLastTable) {
    Emit(Log_.Error, "GetNextDigit: Invalid CmdInd");
    return D_UNKNOWN;
  }
  // A hang-up, whether here or while reading the key after a prefix, becomes D_HANGUP.
  if (key == LINE_OFF) return D_HANGUP;
  // Without a reader the prefix meets no key, as if the caller said nothing.
  auto next = [&readKey] { return readKey ? readKey() : static_cast<int>(NO_DIGIT); };

  const TCommandTable& t = Tables_[table];
  int group = kPlainGroup;
  if (key == '*' && t.UsesStar) {
    group = kStarGroup;
    key = next();
    if (key == LINE_OFF) return D_HANGUP;
    // A '*' after '*' in a table without "**" stays in the star group as key '*', at column 14.
    if (key == '*' && t.UsesDoubleStar) {
      group = kDoubleStarGroup;
      key = next();
      if (key == LINE_OFF) return D_HANGUP;
    }
  } else if (key == '#' && t.UsesPound) {
    group = kPoundGroup;
    key = next();
    if (key == LINE_OFF) return D_HANGUP;
  }
  // A key that KeyIndex does not map gives D_UNKNOWN, also after a prefix.
  const int index = KeyIndex(key);
  if (index < 0) {
    Emit(Log_.Log, "GetNextDigit UNKNOWN DIGIT = " + std::to_string(key) + " CmdInd:" + number);
    return D_UNKNOWN;
  }
  return t.Keys[group + index];
}

// Searches only the slots below kSinglePrefixPositions, so a command bound only to a "**" key
// gives false. A table index out of range also gives false.
bool TCommandTables::Assigns(int table, int command) const {
  if (table < 0 || table > kLastTable) return false;
  const TCommandTable& t = Tables_[table];
  for (int position = 0; position < kSinglePrefixPositions; ++position)
    if (t.Keys[position] == command) return true;
  return false;
}

}  // namespace sm
