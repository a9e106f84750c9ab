#pragma once
// An installation with the demo configuration for the job operations, and
// the way a monitoring tool reads and seeds DB/SM6.db: plain SQL through the
// sqlite C API beside the server's own connections.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "service/data_module.h"
#include "support/database.h"
#include "support/files.h"
#include "support/installation.h"
#include "support/postgres_cluster.h"
#include "support/temp_dir.h"
#include "util/date_time.h"

namespace sm::test {

// Replaces the first `from` in an installation's text file.
inline void EditFile(const std::filesystem::path& file, const std::string& from,
                     const std::string& to) {
  std::string text = ReadAll(file);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  WriteAll(file, text);
}

inline std::tm HoursAgo(double hours) {
  return LocalTime(SystemClock::now() - std::chrono::seconds(static_cast<int64_t>(hours * 3600)));
}

// A job record as the new-recording pickup files it.
inline JobRec DictatedJob(int number, const std::string& status = "W") {
  JobRec job;
  job.JobID = number;
  job.Status = status;
  job.AuthorID = "1234";
  job.Partition = 1;
  job.Worktype = 1;
  job.Priority = "2";
  job.SubjID = "S" + std::to_string(number);
  job.PatientID = "P" + std::to_string(number);
  const std::tm start = HoursAgo(1);
  job.StartDT = ShortDateText(start);
  job.StartTM = Time24Text(start);
  job.EndDT = ShortDateText(start);
  job.EndTM = Time24Text(start);
  job.Length = 60;
  job.Port = 2;
  job.Chan = 1;
  return job;
}

class JobTableTest : public ::testing::Test {
 protected:
  JobTableTest() {
    CopyDemoConfiguration(Dir.Path());
    WithoutImportsAndExports(Dir.Path());
  }

  // Whatever folders the demo ships, the job tests start without import
  // folders and with one export that is switched off, so that each test
  // says itself which folders it uses.
  static void WithoutImportsAndExports(const std::filesystem::path& base) {
    const std::filesystem::path xml = base / "DB/SM6.XML";
    std::string text = ReadAll(xml);
    text = std::regex_replace(text, std::regex("<IMPORTS>[\\s\\S]*?</IMPORTS>"),
                              "<IMPORTS>\r\n</IMPORTS>");
    text = std::regex_replace(
        text, std::regex("<EXPORTS>[\\s\\S]*?</EXPORTS>"),
        "<EXPORTS>\r\n<EXPORT>\r\n<PARTNO>-3</PARTNO>\r\n<DESC>Transcription folder</DESC>\r\n"
        "<PATH>/srv/solmerad/export</PATH>\r\n<FILE_FORMAT>1</FILE_FORMAT>\r\n"
        "<WAV_FORMAT>256</WAV_FORMAT>\r\n<ARCHIVE>FALSE</ARCHIVE>\r\n<ENABLED>FALSE</ENABLED>\r\n"
        "</EXPORT>\r\n</EXPORTS>");
    WriteAll(xml, text);
  }

  // The tables on a database of the tests' PostgreSQL server instead of
  // DB/SM6.db, as SM6.INI names one (before Start).
  void UseTableServer() {
    TPostgresCluster* cluster = TPostgresCluster::Shared();
    ASSERT_NE(cluster, nullptr) << "no PostgreSQL server to test with (scripts/setup installs it)";
    TableServer = cluster->NewDatabase();
    std::string ini = ReadAll(Dir / "DB/SM6.INI");
    ini += "\r\n[TableServer]\r\nHOST=127.0.0.1\r\nPORT=" + std::to_string(TableServer->Port) +
           "\r\nDATABASE=" + TableServer->Database + "\r\nUSER=solmerad\r\nSSLMODE=disable\r\n";
    WriteAll(Dir / "DB/SM6.INI", ini);
  }
  // The rows of a query as an outside tool reads the tables: columns
  // joined by "|", a line each, NULL as "".
  std::string Rows(const std::string& statement) {
    if (!TableServer) return DbRows(Db(), statement);
    return TPostgresCluster::Shared()->Psql(TableServer->Database, statement);
  }
  // The first row (whose texts may hold line breaks).
  std::string Sql(const std::string& statement) {
    if (!TableServer) return DbRow(Db(), statement);
    const std::string rows =
        TPostgresCluster::Shared()->Psql(TableServer->Database, statement, "\x1e");
    return rows.substr(0, rows.find('\x1e'));
  }
  // A statement run as an administrator's tool runs it.
  void Exec(const std::string& statement) {
    if (!TableServer) return DbExec(Db(), statement);
    const std::string output = TPostgresCluster::Shared()->Psql(TableServer->Database, statement);
    ASSERT_EQ(output.find("ERROR"), std::string::npos) << statement << ": " << output;
  }
  // Text of any bytes (given as hex) in a statement, stored as the
  // server's own connections store it.
  std::string TextFromHex(const std::string& hex) const {
    if (!TableServer) return "CAST(X'" + hex + "' AS TEXT)";
    return "convert_from('\\x" + hex + "'::bytea, 'LATIN1')";
  }

  // Starts the data module (after any edits of the configuration).
  TDataModule1& Start() {
    Data = std::make_unique<TDataModule1>(Dir.Path());
    EXPECT_TRUE(Data->DataStart());
    return *Data;
  }
  std::filesystem::path Db() const { return Dir / "DB/SM6.db"; }
  std::string Job(int number, const std::string& columns) {
    return Sql("SELECT " + columns + " FROM SM6JOBS WHERE job = " + std::to_string(number));
  }
  std::string Notes(int number) { return Job(number, "m1 || m2 || m3 || m4"); }
  std::string JobsLog() { return ReadAll(Dir / "Logs/jobs.log"); }
  std::string ErrorLog() { return ReadAll(Dir / "Logs/Solmerad.Err"); }
  std::string WarningLog() { return ReadAll(Dir / "Logs/Warning.log"); }
  TJobCounters Counters() {
    std::lock_guard guard(Data->Locks.ChannelLock);
    return Data->Shared.Counters;
  }

  TempDir Dir;
  std::optional<TPostgresSettings> TableServer;
  std::unique_ptr<TDataModule1> Data;
};

// A suite of job tests run on both table engines: the embedded file and a
// database of the tests' PostgreSQL server. The tests of such a suite are
// TEST_P and the suite is instantiated with SOLMERAD_ON_BOTH_ENGINES.
template <class Fixture>
class OnBothEngines : public Fixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    if (GetParam()) this->UseTableServer();
  }
};

inline std::string EngineName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "TableServer" : "Embedded";
}

#define SOLMERAD_ON_BOTH_ENGINES(suite) \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values(false, true), ::sm::test::EngineName)

inline int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace sm::test
