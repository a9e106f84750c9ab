// Command tables: loading FuncXref.xml texts with their log and error lines,
// single assignments, key translation with prefix keys, and the shipped demo
// key map checked against the table its README documents.
#include "callflow/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "telephony/sip_thread_task.h"

namespace sm {
namespace {

using Lines = std::vector<std::string>;

// Collects what the tables write, one list per sink.
struct Captured {
  // Each list keeps lines in the order the tables wrote them, so tests can compare a whole
  // sequence against a Lines literal.
  Lines Log, Trace, Error;
  TCommandTableLog Sink() {
    TCommandTableLog sink;
    sink.Log = [this](const std::string& text) { Log.push_back(text); };
    sink.Trace = [this](const std::string& text) { Trace.push_back(text); };
    sink.Error = [this](const std::string& text) { Error.push_back(text); };
    return sink;
  }
  // Matches one whole log line exactly, wherever it falls in the log, for tests that care that a
  // line appears but not about its neighbours.
  bool Logged(const std::string& line) const {
    return std::find(Log.begin(), Log.end(), line) != Log.end();
  }
};

struct Tables {
  // Out is declared before T so it already exists when T is built from Out.Sink(), whose lambdas
  // point back into Out; the same order is kept in DemoKeyMap.
  Captured Out;
  TCommandTables T{Out.Sink()};
};

// For example, Cmd("*5", "D_PLAY") gives
// "<COMMAND><DIGIT>*5</DIGIT><FUNCTION>D_PLAY</FUNCTION></COMMAND>".
std::string Cmd(const std::string& key, const std::string& function) {
  return "<COMMAND><DIGIT>" + key + "</DIGIT><FUNCTION>" + function + "</FUNCTION></COMMAND>";
}
// TYPE comes before NAME because the loader refuses any MATRIX child that arrives before a TYPE,
// as the missing-TYPE tests show.
std::string Head(const std::string& type, const std::string& name) {
  return "<TYPE>" + type + "</TYPE><NAME>" + name + "</NAME>";
}
std::string Matrix(const std::string& body) {
  return "<MATRIX>" + body + "</MATRIX>";
}
// The CRLF line ends around the body are part of every loaded text, so each test also exercises
// the loader's handling of line breaks between elements.
std::string Doc(const std::string& body) {
  return "<COMMANDS>\r\n" + body + "\r\n</COMMANDS>\r\n";
}

// Key text as the caller types it: 'L' stands for a lost line, 'n' for a
// digit wait that ended without a key.
int KeyCode(char c) {
  if (c == 'L') return LINE_OFF;
  if (c == 'n') return NO_DIGIT;
  // Going through unsigned char keeps codes of characters above 127 positive instead of
  // sign-extended negative values.
  return static_cast<unsigned char>(c);
}

// Translates the first key of the sequence, handing out the following keys
// to the prefix reads; reports how many keys were taken.
int Press(const TCommandTables& tables, int table, const std::string& keys, size_t& taken) {
  // The first key is passed straight to Translate, so it counts as taken before any prefix read
  // happens.
  taken = 1;
  auto reader = [&]() -> int {
    // Past the end the reader still counts the read and answers NO_DIGIT; so pressing "*" alone on
    // a table with a star prefix reports taken 2, one more than the keys given.
    if (taken >= keys.size()) {
      ++taken;
      return NO_DIGIT;
    }
    return KeyCode(keys[taken++]);
  };
  // The reader captures taken by reference, so after Translate returns taken shows how many keys
  // it actually pulled.
  return tables.Translate(table, KeyCode(keys[0]), reader);
}

TEST(CommandVocabulary, NamesCodesTypesAndKeyPositions) {
  // D_SKIP_JOB and D_INTRO share code 32, and CommandName(32) answers D_SKIP_JOB.
  const std::pair<const char*, int> names[] = {
      {"D_START_NEW", 1},
      {"D_HANGUP", 3},
      {"D_UNKNOWN", 12},
      {"D_MENU", 15},
      {"D_SKIP_JOB", 32},
      {"D_INTRO", 32},
      {"D_LISTEN", 39},
      {"T_PRIORITY", 40},
      {"T_LISTEN", 47},
      {"L_JOB", 61},
      {"L_DICTATE", 69},
      {"D_CUSTOM1", 70},
      {"L_PARTITION", 80},
      {"D_RECORD", 81},
      {"L_WORKTYPE", 93},
      {"D_INCOMPLETE", 95},
      {"L_WORKTYPE_SUBJECT", 96},
      {"D_INCOMPLETE_EXTENDED", 98},
      // Unknown names, names in the wrong case and the two start states
      // that no key may name all read as D_UNKNOWN.
      {"d_play", D_UNKNOWN},
      {"D_PLAY ", D_UNKNOWN},
      {"", D_UNKNOWN},
      {"D_RESUME_INCOMPLETE", D_UNKNOWN},
  };
  for (const auto& [name, code] : names) EXPECT_EQ(CommandCode(name), code) << name;
  EXPECT_EQ(CommandName(32), "D_SKIP_JOB");
  EXPECT_EQ(CommandName(D_MODE_GOTO_END_RESUME), "D_MODE_GOTO_END_RESUME");
  // A code with no name comes back as its decimal text.
  EXPECT_EQ(CommandName(97), "97");

  // Type 0 and the first value past the known types both read as "Unknown Mode".
  const std::pair<int, const char*> types[] = {
      {0, "Unknown Mode"}, {1, "Dictate"},     {2, "Transcribe"},  {3, "Transcribe Mode"},
      {4, "Listen"},       {5, "Listen Mode"}, {6, "Unknown Mode"}};
  for (const auto& [type, name] : types) EXPECT_EQ(TableTypeName(type), name) << type;

  // Keypad keys map to 0..15: digits to themselves, A-D to 10-13, '*' to 14, '#' to 15; lowercase
  // letters, the ASCII neighbours of the digits and the two special codes give -1.
  const std::pair<int, int> keys[] = {{'0', 0},  {'9', 9},  {'A', 10},      {'D', 13},
                                      {'*', 14}, {'#', 15}, {'E', -1},      {'a', -1},
                                      {'/', -1}, {':', -1}, {NO_DIGIT, -1}, {LINE_OFF, -1}};
  for (const auto& [key, index] : keys) EXPECT_EQ(KeyIndex(key), index) << key;
}

TEST(InsertCommand, RefusedAssignmentsAndWhereAcceptedOnesLand) {
  struct Case {
    int table;
    const char* key;
    const char* function;
    const char* error;   // empty: accepted
    const char* logged;  // the assignment line when accepted
    // From the accepted cases below, the layout reads as four groups of 16: plain keys at 0, "*x"
    // at 16 ("*5" lands at 16+5=21, "**" at 16+14=30), "#x" at 32 ("##" at 32+15=47) and "**x" at
    // 48 ("**7" at 55, "**#" at 63).
    int position;        // where the command lands
    int command;
  };
  // "x" is reported as X, so the key is upper-cased before the digit check; "***7" fails on length
  // (over three keys), "17" because a longer key must start with '*' or '#'.
  const Case cases[] = {
      {101, "1", "D_PLAY", "InsertCommand: Invalid CommandIndex[101]", "", -1, 0},
      {-1, "1", "D_PLAY", "InsertCommand: Invalid CommandIndex[-1]", "", -1, 0},
      {0, "1*7", "D_PLAY", "InsertCommand: Invalid Digit String [1*7]", "", -1, 0},
      {0, "*7*", "D_PLAY", "InsertCommand: Invalid Digit String [*7*]", "", -1, 0},
      {0, "", "D_PLAY", "InsertCommand: Invalid Digit Length []", "", -1, 0},
      {0, "***7", "D_PLAY", "InsertCommand: Invalid Digit Length [***7]", "", -1, 0},
      {0, "17", "D_PLAY", "InsertCommand: Invalid First Digit[17]", "", -1, 0},
      {0, "*E", "D_PLAY", "InsertCommand: Invalid Digit[*E]", "", -1, 0},
      {0, "x", "D_PLAY", "InsertCommand: Invalid Digit[X]", "", -1, 0},
      {0, "*5", "D_NOPE", "InsertCommand: Invalid Command[D_NOPE]", "", -1, 0},
      {0, "*5", "", "InsertCommand: Invalid Command[]", "", -1, 0},
      // Both texts are trimmed and upper-cased before use.
      {0, " *5 ", " d_play ", "", "Command[0,*5]=D_PLAY", 21, D_PLAY},
      {7, "a", "D_PLAY", "", "Command[7,A]=D_PLAY", 10, D_PLAY},
      {100, "#", "D_SAVE_JOB", "", "Command[100,#]=D_SAVE_JOB", 15, D_SAVE_JOB},
      {0, "##", "D_EXIT", "", "Command[0,##]=D_EXIT", 47, D_EXIT},
      {0, "#*", "D_EXIT", "", "Command[0,#*]=D_EXIT", 46, D_EXIT},
      {0, "**", "D_STOP", "", "Command[0,**]=D_STOP", 30, D_STOP},
      {0, "*#", "D_STOP", "", "Command[0,*#]=D_STOP", 31, D_STOP},
      {0, "**7", "D_ERASE_JOB", "", "Command[0,**7]=D_ERASE_JOB", 55, D_ERASE_JOB},
      {0, "***", "D_ERASE_JOB", "", "Command[0,***]=D_ERASE_JOB", 62, D_ERASE_JOB},
      {0, "**#", "D_ERASE_JOB", "", "Command[0,**#]=D_ERASE_JOB", 63, D_ERASE_JOB},
      {0, "5", "D_INTRO", "", "Command[0,5]=D_INTRO", 5, D_SKIP_JOB},
  };
  for (const Case& c : cases) {
    Tables t;
    t.T.InsertCommand(c.table, c.key, c.function);
    const std::string what = std::string("[") + c.key + "] " + c.function;
    if (*c.error) {
      EXPECT_EQ(t.Out.Error, Lines{c.error}) << what;
      EXPECT_TRUE(t.Out.Log.empty()) << what;
      // Table accepts the out-of-range indexes 101 and -1 too; those error cases then check an
      // empty table.
      const TCommandTable& table = t.T.Table(c.table);
      EXPECT_TRUE(std::all_of(table.Keys.begin(), table.Keys.end(), [](int k) {
        return k == D_UNKNOWN;
      })) << what;
      continue;
    }
    EXPECT_TRUE(t.Out.Error.empty()) << what;
    EXPECT_EQ(t.Out.Log, Lines{c.logged}) << what;
    const TCommandTable& table = t.T.Table(c.table);
    // Every other position must stay D_UNKNOWN, so an assignment written to a second position also
    // fails the test.
    for (int p = 0; p < kKeyPositions; ++p)
      EXPECT_EQ(table.Keys[p], p == c.position ? c.command : D_UNKNOWN) << what << " @" << p;
  }
}

TEST(InsertCommand, PrefixFlagsFollowTheKeptAssignments) {
  struct Case {
    const char* key;
    bool star, doubleStar, pound;
  };
  // "**" alone sets only UsesStar because it lands in the star group, while "**7" sets both star
  // flags; refused keys such as "*E", "#X" and "1#" set no flag.
  const Case cases[] = {{"5", false, false, false},  {"#", false, false, false},
                        {"*5", true, false, false},  {"**", true, false, false},
                        {"**7", true, true, false},  {"#5", false, false, true},
                        {"##", false, false, true},  {"*E", false, false, false},
                        {"#X", false, false, false}, {"1#", false, false, false}};
  for (const Case& c : cases) {
    Tables t;
    t.T.InsertCommand(3, c.key, "D_PLAY");
    const TCommandTable& table = t.T.Table(3);
    EXPECT_EQ(table.UsesStar, c.star) << c.key;
    EXPECT_EQ(table.UsesDoubleStar, c.doubleStar) << c.key;
    EXPECT_EQ(table.UsesPound, c.pound) << c.key;
  }
  // A refused "*x" leaves the plain "*" key working: a prefix with nothing
  // behind it would swallow the next key and answer nothing.
  Tables t;
  t.T.InsertCommand(0, "*", "D_MENU");
  t.T.InsertCommand(0, "*5", "D_NO_SUCH_COMMAND");
  t.T.InsertCommand(0, "*Z", "D_PLAY");
  size_t taken = 0;
  // Only the plain "*" was kept, so UsesStar stays false and Translate answers at once without
  // reading the '5'.
  EXPECT_EQ(Press(t.T, 0, "*5", taken), D_MENU);
  EXPECT_EQ(taken, 1u);
}

TEST(InsertCommand, FirstAssignmentStaysAndSwitchKeysFollowEveryListenAssignment) {
  Tables t;
  t.T.InsertCommand(4, "5", "D_PLAY");
  t.T.InsertCommand(4, "5", "D_PAUSE");
  t.T.InsertCommand(4, "*9", "D_PLAY");
  // The duplicate is refused, yet its D_LISTEN still records "*9" as the switch keys.
  t.T.InsertCommand(4, "*9", "D_LISTEN");
  const TCommandTable& table = t.T.Table(4);
  EXPECT_EQ(table.Keys[5], D_PLAY);
  EXPECT_EQ(table.Keys[kStarGroup + 9], D_PLAY);
  EXPECT_EQ(t.Out.Error,
            (Lines{"ALREADY USED Command[4,5]=D_PAUSE", "ALREADY USED Command[4,*9]=D_LISTEN"}));
  // The switch keys are set even though the position kept its first command.
  EXPECT_EQ(table.SwitchKeys, "*9");
  EXPECT_TRUE(t.Out.Logged("SwitchDictateListen[4]=*9"));

  // An L_DICTATE assignment sets the switch keys too, replacing the earlier value.
  t.T.InsertCommand(4, "#7", "L_DICTATE");
  EXPECT_EQ(t.T.Table(4).SwitchKeys, "#7");
}

TEST(UpdateCommandTable, LogsEveryValueAndThePrefixUsageOfEachNamedTable) {
  Tables t;
  // The entity &amp; is decoded, so the name is stored and logged as A&B.
  const std::string text =
      Doc(Matrix(Head("DICTATE", "A&amp;B") + "<START>D_RESUME</START>" +
                 "<RECORD_MODE>D_OVERWRITE</RECORD_MODE>" + Cmd("2", "D_RECORD") +
                 Cmd("**7", "D_STOP") +
                 "<SUBJECT><SUBJ_START> 12345678901 </SUBJ_START><SUBJ_STOP>#</SUBJ_STOP>"
                 "<SUBJ_EXIT>*</SUBJ_EXIT><SUBJ_PREPEND>M</SUBJ_PREPEND></SUBJECT>"
                 "<UNKNOWN_CHILD>x</UNKNOWN_CHILD>") +
          // One MATRIX may hold several tables; values may span lines.
          Matrix("<TYPE>\r\n  LISTEN\r\n</TYPE><NAME>B</NAME>" + Cmd("#1", "D_PLAY") +
                 "<TYPE>LISTEN_MODE</TYPE>"));
  ASSERT_TRUE(t.T.UpdateCommandTable(text));
  EXPECT_TRUE(t.Out.Error.empty()) << t.Out.Error.front();
  // The prefix-usage lines come after every table has loaded and only for named tables, so table 2
  // (TYPE but no NAME) gets none; UNKNOWN_CHILD adds neither a log nor an error line.
  EXPECT_EQ(t.Out.Log, (Lines{"Loading FUNCXREF.XML",
                              "CommandType[0] =  DICTATE",
                              "CommandName[0]=A&B",
                              "CommandFirst[0]=D_RESUME(2)",
                              "CommandRecordMode[0]=D_OVERWRITE(74)",
                              "Command[0,2]=D_RECORD",
                              "Command[0,**7]=D_STOP",
                              "CommandSubjStart[0]=123456789",
                              "CommandSubjStop[0]=#",
                              "CommandSubjExit[0]=*",
                              "CommandSubjPrePend[0]=M",
                              "CommandType[1] =  LISTEN",
                              "CommandName[1]=B",
                              "Command[1,#1]=D_PLAY",
                              "CommandType[2] =  LISTEN_MODE",
                              "Dictate-A&B Uses *",
                              "Dictate-A&B Does Not Use #",
                              "Dictate-A&B Uses **?",
                              "Listen-B Does Not Use *",
                              "Listen-B Uses #",
                              "Listen-B Does Not Use **?"}));
  const TCommandTable& dictate = t.T.Table(0);
  EXPECT_EQ(dictate.Type, CT_DICTATE);
  EXPECT_EQ(dictate.StartCommand, D_RESUME);
  EXPECT_EQ(dictate.RecordModeCommand, D_OVERWRITE);
  EXPECT_TRUE(dictate.HasSubjectKeys);
  // The first ten characters are taken, then trimmed.
  EXPECT_EQ(dictate.SubjStart, "123456789");
  EXPECT_EQ(t.T.Table(2).Type, CT_LISTEN_MODE);
  EXPECT_FALSE(t.T.Table(1).HasSubjectKeys);
  // These are the defaults when no START or RECORD_MODE is given.
  EXPECT_EQ(t.T.Table(1).StartCommand, D_START_NEW);
  EXPECT_EQ(t.T.Table(1).RecordModeCommand, D_UNKNOWN);
}

TEST(UpdateCommandTable, UnknownStartAndRecordModeNamesAreErrors) {
  Tables t;
  ASSERT_TRUE(t.T.UpdateCommandTable(Doc(
      Matrix(Head("DICTATE", "A") + "<START>D_BEGIN</START><RECORD_MODE>d_insert</RECORD_MODE>"))));
  // The error lines quote the names exactly as written, without upper-casing, and each field is
  // left at D_UNKNOWN.
  EXPECT_EQ(t.Out.Error,
            (Lines{"UNKNOWN CommandFirst[0]=D_BEGIN", "UNKNOWN CommandRecordMode[0]=d_insert"}));
  EXPECT_EQ(t.T.Table(0).StartCommand, D_UNKNOWN);
  EXPECT_EQ(t.T.Table(0).RecordModeCommand, D_UNKNOWN);
}

TEST(UpdateCommandTable, RefusedTextsAndTextsThatStopEarly) {
  const std::string good = Matrix(Head("DICTATE", "Good") + Cmd("1", "D_PLAY"));
  const std::string later = Matrix(Head("LISTEN", "Later"));
  struct Case {
    const char* what;
    std::string text;
    bool loaded;
    Lines errors;
    bool goodKept;
  };
  // Tag names match in any case but TYPE values do not; faults inside a MATRIX keep what loaded
  // and return true, while faults at the COMMANDS level refuse the whole text and leave no tables.
  const Case cases[] = {
      {"empty", "", false, {"UpdateCommandTable: No Tags:No Opening Tag"}, false},
      {"cut short",
       "<COMMANDS>" + good,
       false,
       {"UpdateCommandTable: No Tags:XML End Of File "},
       false},
      {"comment",
       "<!-- keys -->" + Doc(good),
       false,
       {"UpdateCommandTable: No Tags:XML End Of File "},
       false},
      {"other root",
       "<TABLES>" + good + "</TABLES>",
       false,
       {"UpdateCommandTable: No COMMANDS Tag"},
       false},
      {"other element",
       Doc(good + "<TABLE></TABLE>" + later),
       false,
       {"UpdateCommandTable: TAG of TABLE  Found in COMMANDS"},
       false},
      {"no tables", Doc(""), true, {}, false},
      {"tag names in any case",
       "<commands><matrix><type>DICTATE</type><name>Good</name>" + Cmd("1", "D_PLAY") +
           "</MATRIX></Commands>",
       true,
       {},
       true},
      {"first child NAME",
       Doc(Matrix("<NAME>X</NAME>" + Head("DICTATE", "Good")) + later),
       true,
       {"UpdateCommandTable: missing TYPE tag"},
       true},
      {"illegal type",
       Doc(good + Matrix(Head("dictate", "Bad")) + later),
       true,
       {"UpdateCommandTable: Illegal TYPE:dictate"},
       true},
      {"text after the root", Doc(good) + "<JUNK>", true, {}, true},
  };
  for (const Case& c : cases) {
    Tables t;
    EXPECT_EQ(t.T.UpdateCommandTable(c.text), c.loaded) << c.what;
    EXPECT_EQ(t.Out.Error, c.errors) << c.what;
    // goodKept tells whether the table before the fault survives.
    EXPECT_EQ(t.T.Find(CT_DICTATE, "Good") >= 0, c.goodKept) << c.what;
    // An error stops the loading: nothing after it is read.
    EXPECT_EQ(t.T.Find(CT_LISTEN, "Later"), -1) << c.what;
    // Even the refused texts write the loading line first.
    EXPECT_EQ(t.Out.Log.front(), "Loading FUNCXREF.XML") << c.what;
  }
}

TEST(UpdateCommandTable, AReloadStartsFromEmptyTablesAndARefusalLeavesNone) {
  Tables t;
  ASSERT_TRUE(t.T.UpdateCommandTable(Doc(Matrix(Head("DICTATE", "Old") + Cmd("*5", "D_PLAY")))));
  ASSERT_TRUE(t.T.UpdateCommandTable(Doc(Matrix(Head("LISTEN", "New")))));
  EXPECT_EQ(t.T.Find(CT_DICTATE, "Old"), -1);
  EXPECT_EQ(t.T.Find(CT_LISTEN, "New"), 0);
  // A reload clears the prefix flags and key positions as well as the types and names.
  EXPECT_FALSE(t.T.Table(0).UsesStar);
  EXPECT_EQ(t.T.Table(0).Keys[kStarGroup + 5], D_UNKNOWN);

  // A refused text leaves no half-loaded tables behind, even those that
  // came before the fault.
  EXPECT_FALSE(t.T.UpdateCommandTable(Doc(Matrix(Head("LISTEN", "New")) + "<X></X>")));
  EXPECT_EQ(t.T.Find(CT_LISTEN, "New"), -1);
  EXPECT_EQ(t.T.Table(0).Type, CT_NONE);
}

// The NAME and the COMMAND before the second TYPE are each refused, so "Renamed" and "2" never
// reach table 0.
TEST(UpdateCommandTable, AMatrixWithoutTypeNeverTouchesTheTableBeforeIt) {
  Tables t;
  ASSERT_TRUE(t.T.UpdateCommandTable(Doc(Matrix(Head("DICTATE", "First") + Cmd("1", "D_PLAY")) +
                                         Matrix("<NAME>Renamed</NAME>" + Cmd("2", "D_PAUSE") +
                                                Head("LISTEN", "Second") + Cmd("3", "D_STOP")) +
                                         Matrix(Head("DICTATE", "Never")))));
  // Each child before TYPE is refused on its own line.
  EXPECT_EQ(t.Out.Error, (Lines{"UpdateCommandTable: missing TYPE tag",
                                "UpdateCommandTable: missing TYPE tag"}));
  EXPECT_EQ(t.T.Table(0).Name, "First");
  EXPECT_EQ(t.T.Table(0).Keys[2], D_UNKNOWN);
  // The rest of that MATRIX is still read; the next one is not.
  EXPECT_EQ(t.T.Find(CT_LISTEN, "Second"), 1);
  EXPECT_EQ(t.T.Table(1).Keys[3], D_STOP);
  EXPECT_EQ(t.T.Find(CT_DICTATE, "Never"), -1);
}

// The first MATRIX fills tables 0-99 and T100 takes table 100; the LISTEN head then overwrites
// table 100's type and name but keeps its keys, so "1" stays D_PLAY, D_PAUSE is refused as already
// used and "2" still lands.
TEST(UpdateCommandTable, The102ndTypeStaysOnTable100AndEndsTheLoading) {
  std::string first;
  for (int i = 0; i < 100; ++i) first += Head("DICTATE", "T" + std::to_string(i));
  const std::string second = Head("DICTATE", "T100") + Cmd("1", "D_PLAY") + Head("LISTEN", "Late") +
                             Cmd("1", "D_PAUSE") + Cmd("2", "D_STOP");
  Tables t;
  ASSERT_TRUE(t.T.UpdateCommandTable(
      Doc(Matrix(first) + Matrix(second) + Matrix(Head("TRANSCRIBE", "Never")))));
  EXPECT_EQ(t.Out.Error, (Lines{"UpdateCommandTable: MAX_COMMAND Exceeded",
                                "ALREADY USED Command[100,1]=D_PAUSE"}));
  EXPECT_EQ(t.T.Find(CT_DICTATE, "T0"), 0);
  EXPECT_EQ(t.T.Find(CT_DICTATE, "T99"), 99);
  const TCommandTable& last = t.T.Table(100);
  EXPECT_EQ(last.Type, CT_LISTEN);
  EXPECT_EQ(last.Name, "Late");
  EXPECT_EQ(last.Keys[1], D_PLAY);
  EXPECT_EQ(last.Keys[2], D_STOP);
  EXPECT_EQ(t.T.Find(CT_TRANSCRIBE, "Never"), -1);
  EXPECT_EQ(std::count(t.Out.Log.begin(), t.Out.Log.end(), "CommandType[100] =  LISTEN"), 1);
  EXPECT_EQ(std::count(t.Out.Log.begin(), t.Out.Log.end(), "CommandType[100] =  DICTATE"), 1);
}

// Tables are 0 LISTEN Std, 1 and 2 DICTATE Std, 3 unnamed DICTATE, 4 TRANSCRIBE with a
// 300-character name; Find returns the lowest match, and names compare case-sensitively.
TEST(UpdateCommandTable, FindMatchesTypeAndExactNameLowestFirst) {
  Tables t;
  ASSERT_TRUE(t.T.UpdateCommandTable(
      Doc(Matrix(Head("LISTEN", "Std") + Head("DICTATE", "Std") + Head("DICTATE", "Std") +
                 "<TYPE>DICTATE</TYPE>" + Head("TRANSCRIBE", std::string(300, 'n'))))));
  EXPECT_EQ(t.T.Find(CT_DICTATE, "Std"), 1);
  EXPECT_EQ(t.T.Find(CT_LISTEN, "Std"), 0);
  EXPECT_EQ(t.T.Find(CT_DICTATE, "std"), -1);
  EXPECT_EQ(t.T.Find(CT_LISTEN_MODE, "Std"), -1);
  // Table 3 has no name: a blank name finds nothing.
  EXPECT_EQ(t.T.Find(CT_DICTATE, ""), -1);
  EXPECT_EQ(t.T.Find(CT_DICTATE, "  "), -1);
  // Names longer than 255 characters are cut to 255.
  EXPECT_EQ(t.T.Table(4).Name.size(), 255u);
  EXPECT_EQ(t.T.Find(CT_TRANSCRIBE, std::string(255, 'n')), 4);
  EXPECT_EQ(t.T.Table(101).Type, CT_NONE);
  EXPECT_EQ(t.T.Table(-1).Keys[0], D_UNKNOWN);
}

TEST(Translate, KeySequencesThroughThePrefixes) {
  Tables t;
  ASSERT_TRUE(t.T.UpdateCommandTable(Doc(Matrix(
      // 0: "*" and "**" prefixes, "#" plain.
      Head("DICTATE", "Star") + Cmd("1", "D_PLAY") + Cmd("5", "D_PAUSE") +
      Cmd("*5", "D_CANCEL_JOB") + Cmd("*8", "D_BOOKMARK") + Cmd("**7", "D_ERASE_JOB") +
      Cmd("#", "D_SAVE_JOB") + Cmd("*", "D_MENU") +
      // 1: plain keys only.
      Head("DICTATE", "Plain") + Cmd("*", "D_MENU") + Cmd("#", "D_JOB_INFO") + Cmd("D", "D_STOP") +
      // 2: "#" prefix.
      Head("DICTATE", "Pound") + Cmd("#", "D_PLAY") + Cmd("##", "D_EXIT") +
      Cmd("#1", "D_SPEED_UP") +
      // 3: "*" prefix without "**".
      Head("DICTATE", "OneStar") + Cmd("*1", "D_PLAY") + Cmd("**", "D_STOP")))));
  ASSERT_TRUE(t.Out.Error.empty());
  struct Case {
    int table;
    const char* keys;
    int command;
    size_t taken;
  };
  // Table 0 answers "*" alone with D_UNKNOWN after reading a second key, though "*" is assigned,
  // because the star prefix waits; table 1 has no prefixes, so "*5" gives D_MENU with one key; on
  // table 3 "**1" stops after two keys at the "**" position of the star group.
  const Case cases[] = {
      {0, "1", D_PLAY, 1},      {0, "5", D_PAUSE, 1},       {0, "*5", D_CANCEL_JOB, 2},
      {0, "*8", D_BOOKMARK, 2}, {0, "**7", D_ERASE_JOB, 3}, {0, "**5", D_UNKNOWN, 3},
      {0, "**8", D_UNKNOWN, 3}, {0, "#", D_SAVE_JOB, 1},    {0, "L", D_HANGUP, 1},
      {0, "*L", D_HANGUP, 2},   {0, "**L", D_HANGUP, 3},    {0, "*n", D_UNKNOWN, 2},
      {0, "*", D_UNKNOWN, 2},   {0, "x", D_UNKNOWN, 1},     {0, "n", D_UNKNOWN, 1},
      {1, "*5", D_MENU, 1},     {1, "#5", D_JOB_INFO, 1},   {1, "D", D_STOP, 1},
      {1, "d", D_UNKNOWN, 1},   {1, "A", D_UNKNOWN, 1},     {2, "##", D_EXIT, 2},
      {2, "#1", D_SPEED_UP, 2}, {2, "#2", D_UNKNOWN, 2},    {2, "#L", D_HANGUP, 2},
      {2, "*1", D_UNKNOWN, 1},  {3, "*1", D_PLAY, 2},       {3, "**1", D_STOP, 2},
      {3, "*#", D_UNKNOWN, 2},  {3, "#", D_UNKNOWN, 1},     {101, "1", D_UNKNOWN, 1},
      {-1, "L", D_UNKNOWN, 1},
  };
  for (const Case& c : cases) {
    size_t taken = 0;
    const std::string what = std::to_string(c.table) + ":" + c.keys;
    EXPECT_EQ(Press(t.T, c.table, c.keys, taken), c.command) << what;
    EXPECT_EQ(taken, c.taken) << what;
  }
}

TEST(Translate, LogLines) {
  Tables t;
  ASSERT_TRUE(t.T.UpdateCommandTable(Doc(Matrix(Head("DICTATE", "S") + Cmd("*1", "D_PLAY")))));
  // Assigning a fresh Captured clears the load lines; the sink lambdas still point at t.Out, since
  // assignment replaces the contents rather than the object.
  t.Out = Captured{};
  size_t taken = 0;
  Press(t.T, 0, "1", taken);
  Press(t.T, 0, "*n", taken);
  Press(t.T, 100, "x", taken);
  Press(t.T, 101, "1", taken);
  EXPECT_EQ(t.Out.Trace,
            (Lines{"GetNextDigit DIGIT = 49 CmdInd:0", "GetNextDigit DIGIT = 42 CmdInd:0",
                   "GetNextDigit DIGIT = 120 CmdInd:100", "GetNextDigit DIGIT = 49 CmdInd:101"}));
  // Only keys outside the keypad are logged as unknown: the key read after '*' and the 'x'; the
  // unassigned keypad key '1' writes only its trace line.
  EXPECT_EQ(t.Out.Log, (Lines{"GetNextDigit UNKNOWN DIGIT = 99 CmdInd:0",
                              "GetNextDigit UNKNOWN DIGIT = 120 CmdInd:100"}));
  // Index 101 is traced first and then refused; 100 is still a valid index.
  EXPECT_EQ(t.Out.Error, Lines{"GetNextDigit: Invalid CmdInd"});
}

// Keys in the "**x" group are never counted by Assigns, even when they hold the command.
TEST(Assigns, LooksAtPlainStarAndPoundPositionsOnly) {
  struct Case {
    const char* key;
    bool assigned;
  };
  const Case cases[] = {{"9", true},    {"#", true},   {"*0", true},   {"*#", true},
                        {"#0", true},   {"##", true},  {"**0", false}, {"**5", false},
                        {"***", false}, {"**#", false}};
  for (const Case& c : cases) {
    Tables t;
    ASSERT_TRUE(t.T.UpdateCommandTable(
        Doc(Matrix(Head("DICTATE", "S") + Cmd(c.key, "D_INCOMPLETE") + Cmd("1", "D_PLAY")))));
    EXPECT_EQ(t.T.Assigns(0, D_INCOMPLETE), c.assigned) << c.key;
    EXPECT_FALSE(t.T.Assigns(0, D_INCOMPLETE_EXTENDED)) << c.key;
    EXPECT_FALSE(t.T.Assigns(1, D_INCOMPLETE)) << c.key;
    EXPECT_FALSE(t.T.Assigns(101, D_PLAY)) << c.key;
  }
}

// ---- the shipped demo key map

std::string ReadSource(const std::string& relative) {
  // If the file cannot be opened the result is empty, which the loader refuses and the README
  // parse turns into an empty map, so the tests fail instead of passing on nothing.
  std::ifstream in(std::string(SOLMERAD_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Documented {
  std::string Keys;
  std::string Command;
};

// The rows of the README's key map, by table type: "  <keys>  <command>"
// under a "<TYPE> keys" heading; START and RECORD_MODE rows end the
// command with a colon.
std::map<std::string, std::vector<Documented>> ReadmeKeyMap() {
  std::map<std::string, std::vector<Documented>> map;
  std::istringstream in(ReadSource("demo/DB/README.txt"));
  const std::regex heading(R"(^(DICTATE|TRANSCRIBE|TRANSCRIBE_MODE|LISTEN|LISTEN_MODE) keys\b.*)");
  // A row needs exactly two leading spaces, a keys token, a command name with an optional colon,
  // then optional text; for example "  *9  D_LISTEN  switch" gives keys "*9" and command D_LISTEN.
  const std::regex row(R"(^  (\S+) +([DTL]_[A-Z0-9_]+):?( .*)?$)");
  std::string section, line;
  while (std::getline(in, line)) {
    // Dropping the CR lets the regexes, whose $ would not match before a carriage return, work on
    // CRLF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, heading))
      section = m[1];
    else if (!line.empty() && line[0] != ' ')
      section.clear();
    else if (!section.empty() && std::regex_match(line, m, row))
      map[section].push_back({m[1], m[2]});
  }
  return map;
}

int TypeOf(const std::string& name) {
  const std::pair<const char*, int> types[] = {{"DICTATE", CT_DICTATE},
                                               {"TRANSCRIBE", CT_TRANSCRIBE},
                                               {"TRANSCRIBE_MODE", CT_TRANSCRIBE_MODE},
                                               {"LISTEN", CT_LISTEN},
                                               {"LISTEN_MODE", CT_LISTEN_MODE}};
  for (const auto& [text, type] : types)
    if (name == text) return type;
  return CT_NONE;
}

class DemoKeyMap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(T.UpdateCommandTable(ReadSource("demo/DB/FuncXref.xml"))); }
  // Each table type is looked up under the name "Standard"; -1 when that type has no such table.
  int Table(int type) const { return T.Find(type, "Standard"); }
  Captured Out;
  TCommandTables T{Out.Sink()};
};

TEST_F(DemoKeyMap, LoadsCleanlyWithEveryTableTypeInTheStandardSet) {
  // Error.front() is only evaluated when the expectation fails, that is when the list is not
  // empty.
  EXPECT_TRUE(Out.Error.empty()) << Out.Error.front();
  for (int type : {CT_DICTATE, CT_TRANSCRIBE, CT_TRANSCRIBE_MODE, CT_LISTEN, CT_LISTEN_MODE})
    EXPECT_GE(Table(type), 0) << TableTypeName(type);
  // The dictation key map of the demo offers unfinished jobs, and resumes
  // them only when the author accepts.
  EXPECT_TRUE(T.Assigns(Table(CT_DICTATE), D_INCOMPLETE));
  EXPECT_FALSE(T.Assigns(Table(CT_DICTATE), D_INCOMPLETE_EXTENDED));
  // The switch key leads both ways between dictating and listening.
  EXPECT_EQ(T.Table(Table(CT_DICTATE)).SwitchKeys, "*9");
  EXPECT_EQ(T.Table(Table(CT_LISTEN)).SwitchKeys, "*9");
  EXPECT_EQ(T.Table(Table(CT_LISTEN_MODE)).SwitchKeys, "*9");
}

TEST_F(DemoKeyMap, KeySequencesThroughEachKindOfPrefix) {
  struct Case {
    int type;
    const char* keys;
    int command;
    size_t taken;
  };
  const Case cases[] = {
      {CT_DICTATE, "2", D_RECORD_OR_PAUSE, 1},
      {CT_DICTATE, "#", D_PAUSE, 1},
      {CT_DICTATE, "*5", D_ERASE_JOB, 2},
      {CT_DICTATE, "*9", D_LISTEN, 2},
      {CT_DICTATE, "**4", D_PAUSE_REWIND_PLAYBACK, 3},
      {CT_DICTATE, "*n", D_UNKNOWN, 2},
      {CT_DICTATE, "**L", D_HANGUP, 3},
      {CT_TRANSCRIBE, "#", D_END_START_NEW, 1},
      {CT_TRANSCRIBE, "*7", D_SKIP_JOB, 2},
      {CT_TRANSCRIBE, "**", D_UNKNOWN, 2},
      {CT_TRANSCRIBE_MODE, "5", T_SORTED, 1},
      {CT_TRANSCRIBE_MODE, "*", D_UNKNOWN, 1},
      {CT_LISTEN, "#0", L_PROMPT, 2},
      {CT_LISTEN, "#4", D_VOLUME_UP, 2},
      {CT_LISTEN, "*9", L_DICTATE, 2},
      {CT_LISTEN, "#n", D_UNKNOWN, 2},
      {CT_LISTEN_MODE, "7", L_WORKTYPE_SUBJECT, 1},
  };
  for (const Case& c : cases) {
    size_t taken = 0;
    const std::string what = TableTypeName(c.type) + ":" + c.keys;
    EXPECT_EQ(Press(T, Table(c.type), c.keys, taken), c.command) << what;
    EXPECT_EQ(taken, c.taken) << what;
  }
}

TEST_F(DemoKeyMap, EveryAssignedKeyIsTheOneTheReadmeDocuments) {
  const auto documented = ReadmeKeyMap();
  // A heading that is absent or spelled differently leaves its type out of the map, which this
  // count catches.
  ASSERT_EQ(documented.size(), 5u) << "a README section is missing";
  for (const auto& [typeName, rows] : documented) {
    const int table = Table(TypeOf(typeName));
    ASSERT_GE(table, 0) << typeName;
    const TCommandTable& t = T.Table(table);
    size_t keysDocumented = 0;
    bool startDocumented = false, recordModeDocumented = false;
    for (const Documented& row : rows) {
      const std::string what = typeName + " " + row.Keys;
      const int code = CommandCode(row.Command);
      ASSERT_NE(code, D_UNKNOWN) << what << ": " << row.Command;
      // START and RECORD_MODE rows are checked against the table fields rather than pressed as
      // keys.
      if (row.Keys == "START") {
        EXPECT_EQ(t.StartCommand, code) << what;
        startDocumented = true;
        continue;
      }
      if (row.Keys == "RECORD_MODE") {
        EXPECT_EQ(t.RecordModeCommand, code) << what;
        recordModeDocumented = true;
        continue;
      }
      size_t taken = 0;
      EXPECT_EQ(Press(T, table, row.Keys, taken), code) << what;
      // Taking exactly as many keys as the row lists catches a documented "*" that the table
      // treats as a prefix, which would take two.
      EXPECT_EQ(taken, row.Keys.size()) << what;
      ++keysDocumented;
    }
    // And nothing the file assigns goes undocumented.
    const auto assigned = static_cast<size_t>(
        std::count_if(t.Keys.begin(), t.Keys.end(), [](int k) { return k != D_UNKNOWN; }));
    EXPECT_EQ(keysDocumented, assigned) << typeName;
    // With no row for them, the fields must hold their defaults.
    if (!startDocumented) {
      EXPECT_EQ(t.StartCommand, D_START_NEW) << typeName;
    }
    if (!recordModeDocumented) {
      EXPECT_EQ(t.RecordModeCommand, D_UNKNOWN) << typeName;
    }
  }
}

}  // namespace
}  // namespace sm
