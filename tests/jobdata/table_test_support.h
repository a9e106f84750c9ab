#pragma once
// Shared pieces of the table tests: a log target that keeps its lines, the
// sqlite3 command-line tool as an outside reader and writer, and a database
// folder per test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "jobdata/postgres_engine.h"
#include "jobdata/sqlite_engine.h"
#include "jobdata/tables.h"
#include "support/command_output.h"
#include "support/files.h"
#include "support/postgres_cluster.h"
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

// Runs SQL through the sqlite3 command-line tool; its output (and errors).
inline std::string Sqlite(const std::filesystem::path& db, const std::string& sql) {
  return CommandOutput("sqlite3 -batch " + ShellQuote(db.string()) + " " + ShellQuote(sql));
}

class TableTest : public ::testing::Test {
 protected:
  std::filesystem::path DbFile() const { return Dir / "DB" / "SM6.db"; }

  TempDir Dir;
  TRecordingLog Log;
  TSqliteEngine Engine{Dir / "DB" / "SM6.db", Log};
};

// The engines the table tests run on: the embedded database file, and a
// database of the tests' own PostgreSQL server.
enum class TEngineKind { Embedded, Postgres };

inline std::string EngineName(const ::testing::TestParamInfo<TEngineKind>& info) {
  return info.param == TEngineKind::Embedded ? "Embedded" : "Postgres";
}

class EngineTest : public ::testing::TestWithParam<TEngineKind> {
 protected:
  void SetUp() override {
    if (GetParam() == TEngineKind::Postgres) {
      TPostgresCluster* cluster = TPostgresCluster::Shared();
      ASSERT_NE(cluster, nullptr)
          << "no PostgreSQL server to test with (scripts/setup installs it)";
      Settings = cluster->NewDatabase();
    }
    Engine = NewEngine();
  }

  // Another engine on the same database: what another server process sees.
  std::unique_ptr<TTableEngine> NewEngine(
      std::chrono::milliseconds window = std::chrono::milliseconds(250)) {
    if (GetParam() == TEngineKind::Embedded)
      return std::make_unique<TSqliteEngine>(Dir / "DB" / "SM6.db", Log, window);
    return std::make_unique<TPostgresEngine>(Settings, Log, window);
  }

  TempDir Dir;
  TRecordingLog Log;
  TPostgresSettings Settings;
  std::unique_ptr<TTableEngine> Engine;
};

}  // namespace sm::test
