#pragma once
// Shared pieces of the table tests: a log target that keeps its lines, the
// sqlite3 command-line tool as an outside reader and writer, and a database
// folder per test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "jobdata/sqlite_engine.h"
#include "jobdata/tables.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/log_target.h"

namespace sm::test {

class TRecordingLog : public TLogTarget {
 public:
  void Log(const std::string& message) override { Add(message); }
  bool LogError(const std::string& message) override { return Add("ERROR " + message); }
  bool LogWarning(const std::string& message) override { return Add("WARNING " + message); }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(Mutex_);
    return Lines_;
  }
  bool Contains(const std::string& piece) {
    for (const auto& line : Lines())
      if (line.find(piece) != std::string::npos) return true;
    return false;
  }

 private:
  bool Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(Mutex_);
    Lines_.push_back(line);
    return true;
  }
  std::mutex Mutex_;
  std::vector<std::string> Lines_;
};

inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// Runs SQL through the sqlite3 command-line tool; its output (and errors).
inline std::string Sqlite(const std::filesystem::path& db, const std::string& sql) {
  const std::string command =
      "sqlite3 -batch " + ShellQuote(db.string()) + " " + ShellQuote(sql) + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

class TableTest : public ::testing::Test {
 protected:
  std::filesystem::path DbFile() const { return Dir / "DB" / "SM6.db"; }

  TempDir Dir;
  TRecordingLog Log;
  TSqliteEngine Engine{Dir / "DB" / "SM6.db", Log};
};

}  // namespace sm::test
