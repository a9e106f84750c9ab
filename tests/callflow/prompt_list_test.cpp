// The prompt set kept in demo/prompts.txt against the code that plays
// prompts: every name the dialogue can play must be in the list, so that a
// new prompt never reaches a caller as "message not available"; and the
// list must be one the generator can render.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"
#include "util/case_path.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = SOLMERAD_SOURCE_DIR;
const std::regex kPromptWord("^[A-Za-z0-9_*#-]+$");

struct Token {
  enum Kind { Word, Text, Other } kind;
  std::string value;
  int line;
};

// Identifiers, string literals and single punctuation characters of a C++
// source, without comments and character literals.
std::vector<Token> Tokens(const std::string& source) {
  std::vector<Token> tokens;
  int line = 1;
  for (size_t i = 0; i < source.size();) {
    const char c = source[i];
    if (c == '\n') ++line;
    if (source.compare(i, 2, "//") == 0) {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (source.compare(i, 2, "/*") == 0) {
      const size_t end = source.find("*/", i + 2);
      for (size_t k = i; k < end && k < source.size(); ++k) line += source[k] == '\n';
      i = end == std::string::npos ? source.size() : end + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::string value;
      size_t k = i + 1;
      for (; k < source.size() && source[k] != c; ++k) {
        if (source[k] == '\\' && k + 1 < source.size()) ++k;
        value += source[k];
      }
      if (c == '"') tokens.push_back({Token::Text, value, line});
      i = k + 1;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_') {
      size_t k = i;
      while (k < source.size() &&
             (std::isalnum(static_cast<unsigned char>(source[k])) != 0 || source[k] == '_'))
        ++k;
      tokens.push_back({Token::Word, source.substr(i, k - i), line});
      i = k;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c)) == 0)
      tokens.push_back({Token::Other, std::string(1, c), line});
    ++i;
  }
  return tokens;
}

// A function that takes a prompt name: the play family (every "Play..."),
// the prompt lookup, the waiting loop and the confirmation of a command.
bool TakesPromptName(const std::string& word) {
  return word.rfind("Play", 0) == 0 || word == "GetPrompt" || word == "WaitingLoop" ||
         word == "VerifyCommand";
}

// The prompt names a source can play, with where they are: string literals
// among the arguments of a call that takes a prompt name (a literal
// followed by "+" only starts a built name), and every literal path of a
// file in the Prompts folder.
std::map<std::string, std::string> NamesPlayedIn(const fs::path& file) {
  static const std::regex promptPath("^prompts/([A-Za-z0-9_*#-]+)\\.mlw$", std::regex::icase);
  std::map<std::string, std::string> names;
  const std::vector<Token> tokens = Tokens(ReadAll(file));
  const std::string where = file.filename().string() + ":";
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    std::smatch m;
    if (t.kind == Token::Text && std::regex_match(t.value, m, promptPath))
      names[m[1]] = where + std::to_string(t.line);
    if (t.kind != Token::Word || !TakesPromptName(t.value)) continue;
    if (i + 1 >= tokens.size() || tokens[i + 1].value != "(") continue;
    int depth = 0;
    for (size_t k = i + 1; k < tokens.size(); ++k) {
      const Token& a = tokens[k];
      if (a.kind == Token::Other && a.value == "(") ++depth;
      if (a.kind == Token::Other && a.value == ")" && --depth == 0) break;
      if (a.kind != Token::Text) continue;
      const bool prefix = k + 1 < tokens.size() && tokens[k + 1].value == "+";
      if (!prefix && std::regex_match(a.value, kPromptWord))
        names[a.value] = where + std::to_string(a.line);
    }
  }
  return names;
}

struct PromptList {
  std::vector<std::string> problems;
  std::map<std::string, std::string> names;  // upper-case name -> as listed
};

PromptList ReadPromptList(const fs::path& file) {
  PromptList list;
  std::istringstream in(ReadAll(file));
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    const std::string at = "line " + std::to_string(n) + ": [" + line + "]";
    const size_t bar = line.find('|');
    if (bar == std::string::npos) {
      list.problems.push_back(at + " has no NAME|text");
      continue;
    }
    const std::string name = line.substr(0, bar);
    const std::string text = line.substr(bar + 1);
    if (!std::regex_match(name, kPromptWord)) list.problems.push_back(at + " name is not a word");
    if (text.find_first_not_of(' ') == std::string::npos) list.problems.push_back(at + " no text");
    // Prompt files are found without regard to case: two names that
    // differ only in case would be one file.
    if (!list.names.emplace(UpperCase(name), name).second)
      list.problems.push_back(at + " repeats " + name);
  }
  return list;
}

bool Listed(const PromptList& list, const std::string& name) {
  return list.names.count(UpperCase(name)) != 0;
}

TEST(PromptList, EveryLineIsAUniqueNameWithItsText) {
  const PromptList list = ReadPromptList(kSource / "demo/prompts.txt");
  for (const std::string& problem : list.problems) ADD_FAILURE() << problem;
  EXPECT_GT(list.names.size(), 100u);
}

TEST(PromptList, HoldsEveryPromptTheCodeCanPlay) {
  const PromptList list = ReadPromptList(kSource / "demo/prompts.txt");
  std::map<std::string, std::string> played;
  for (const char* folder : {"callflow", "telephony"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      for (const auto& [name, where] : NamesPlayedIn(entry.path())) played.emplace(name, where);
    }
  }
  // The scan must see the code's prompts at all, or the check below would
  // pass on an empty set: these are played through each way the scan knows.
  for (const char* known : {"WELCOME", "BUSY", "PLAY_JOB", "AM", "PM", "WAITING", "PRESS2",
                            "SYSTEM_SHUTDOWN", "RecordTone", "MISSING_PROMPT"})
    EXPECT_EQ(played.count(known), 1u) << known << " not found by the scan";
  for (const auto& [name, where] : played)
    EXPECT_TRUE(Listed(list, name))
        << name << " (played at " << where << ") is missing from demo/prompts.txt";
}

TEST(PromptList, HoldsTheBuiltNamesOfSpokenValues) {
  const PromptList list = ReadPromptList(kSource / "demo/prompts.txt");
  std::vector<std::string> built;
  for (int n = 0; n <= 19; ++n) built.push_back("Digit" + std::to_string(n));
  for (int n = 1; n <= 9; ++n) built.push_back("Ten" + std::to_string(n));
  // Every key a caller can press, spoken back in an identifier.
  for (const char key : std::string("0123456789*#ABCD"))
    built.push_back(std::string("Digit") + key);
  for (const std::string& name : built)
    EXPECT_TRUE(Listed(list, name)) << name << " is missing from demo/prompts.txt";
}

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

int RunMakePrompts(const fs::path& folder, const fs::path& list) {
  const std::string command = "'" + (kSource / "scripts/make-prompts").string() + "' '" +
                              folder.string() + "' '" + list.string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MakePrompts, RendersEachNameAsRawAudioAndKeepsRecordedFiles) {
  if (!OnPath("espeak-ng") || !OnPath("sox")) GTEST_SKIP() << "espeak-ng or sox is not installed";
  TempDir dir;
  const fs::path folder = dir.Path() / "Prompts";
  WriteAll(dir.Path() / "list.txt",
           "# a comment\nDigit*|star\nDigit#|pound\nDigitA|ay\nWELCOME|-Welcome.\n"
           "BEEP|tone:800:0.1\nKEPT|this is not spoken\nLAST|no newline");
  WriteAll(folder / "KEPT.mlw", "recorded");
  ASSERT_EQ(RunMakePrompts(folder, dir.Path() / "list.txt"), 0);
  for (const char* name : {"Digit*", "Digit#", "DigitA", "WELCOME", "BEEP", "LAST"}) {
    const fs::path file = folder / (std::string(name) + ".mlw");
    ASSERT_TRUE(fs::exists(file)) << name;
    EXPECT_GT(fs::file_size(file), 400u) << name << ": at least 50 ms of 8 kHz audio";
  }
  // 0.1 s of tone at 8000 one-byte samples a second: raw, no header.
  EXPECT_EQ(fs::file_size(folder / "BEEP.mlw"), 800u);
  EXPECT_EQ(ReadAll(folder / "KEPT.mlw"), "recorded");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 7u) << "nothing else is left in the folder";
}

TEST(MakePrompts, RefusesANameThatIsAPath) {
  if (!OnPath("espeak-ng") || !OnPath("sox")) GTEST_SKIP() << "espeak-ng or sox is not installed";
  TempDir dir;
  const fs::path folder = dir.Path() / "Prompts";
  for (const char* line : {"../Outside|escaped", "sub/Inside|nested", "Empty|"}) {
    WriteAll(dir.Path() / "list.txt", std::string(line) + "\n");
    EXPECT_NE(RunMakePrompts(folder, dir.Path() / "list.txt"), 0) << line;
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "Outside.mlw"));
  EXPECT_FALSE(fs::exists(folder / "sub"));
  EXPECT_FALSE(fs::exists(folder / "Empty.mlw"));
}

}  // namespace
}  // namespace sm::test
