#pragma once
// Checks of what the status page serves, as the tools that read it would
// check it: the Prometheus text format (promtool when it is installed, and
// always the rules below) and JSON (Python's parser).
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/command_output.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace sm::test {

// What is wrong with a metrics text, one line per fault; empty when it
// follows the exposition format and the naming rules.
inline std::string PrometheusProblems(const std::string& text) {
  static const std::regex help("# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \\S.*");
  static const std::regex type("# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|untyped)");
  static const std::regex sample(
      "([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{([a-zA-Z_][a-zA-Z0-9_]*=\"([^\"\\\\\\n]|\\\\[\\\\\"n])*\""
      "(,[a-zA-Z_][a-zA-Z0-9_]*=\"([^\"\\\\\\n]|\\\\[\\\\\"n])*\")*)\\})? -?[0-9]+(\\.[0-9]+)?");
  std::ostringstream problems;
  std::map<std::string, std::string> types;
  std::set<std::string> helps, series, closed;
  std::string current;
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      if (!helps.insert(m[1]).second) problems << n << ": second HELP of " << m[1] << "\n";
    } else if (std::regex_match(line, m, type)) {
      const std::string family = m[1];
      if (types.count(family)) problems << n << ": second TYPE of " << family << "\n";
      types[family] = m[2];
      if (!current.empty()) closed.insert(current);
      current = family;
    } else if (std::regex_match(line, m, sample)) {
      const std::string name = m[1];
      if (name.rfind("solmerad_", 0) != 0) problems << n << ": not prefixed: " << name << "\n";
      // In this format a counter or gauge family and its samples share
      // one name.
      if (!types.count(name)) problems << n << ": sample before its TYPE: " << line << "\n";
      if (name != current || closed.count(name))
        problems << n << ": samples of " << name << " not together\n";
      if (types[name] == "counter" &&
          (name.size() < 6 || name.compare(name.size() - 6, 6, "_total") != 0))
        problems << n << ": a counter not named ..._total: " << name << "\n";
      if (!series.insert(name + m[2].str()).second) problems << n << ": repeated: " << line << "\n";
    } else {
      problems << n << ": not a metrics line: " << line << "\n";
    }
  }
  if (!text.empty() && text.back() != '\n') problems << "no line break at the end\n";
  // promtool, where installed, has the last word.
  if (!CommandOutput("command -v promtool").empty()) {
    class TempDir dir;  // "class": a helper function of the call tests has the same name
    WriteAll(dir / "metrics.txt", text);
    const std::string out =
        CommandOutput("promtool check metrics < " + ShellQuote((dir / "metrics.txt").string()) +
                      " && echo promtool-ok");
    if (out.find("promtool-ok") == std::string::npos) problems << "promtool: " << out << "\n";
  }
  return problems.str();
}

// Python's JSON parser's complaint, or empty for a valid JSON text.
inline std::string JsonProblems(const std::string& text) {
  class TempDir dir;  // "class": a helper function of the call tests has the same name
  WriteAll(dir / "status.json", text);
  const std::string out = CommandOutput(
      "python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"ascii\"))' " +
      ShellQuote((dir / "status.json").string()) + " && echo json-ok");
  return out == "json-ok" ? std::string() : out;
}

}  // namespace sm::test
