#pragma once
// The whole server as a child process on a fresh demo installation with
// its own SIP port and RTP range, called by sipp; the test reads its logs
// and tables as an administrator or a monitoring tool would.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "support/files.h"
#include "support/installation.h"
#include "support/process.h"
#include "tests/support/sip_engine_support.h"

namespace sm::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh demo installation in base with prompts, a free SIP port, an RTP
// range of its own and the given addresses; returns the SIP port.
inline uint16_t InstallForCalls(const fs::path& base, const std::string& sipAddress,
                                const std::string& wanAddress = "") {
  CopyDemoConfiguration(base);
  WritePromptSet(base);
  const uint16_t sipPort = FreeUdpPort();
  std::string ini = ReadAll(base / "DB/SM6.INI");
  ini = std::regex_replace(ini, std::regex("SIP_PORT=\\d+"), "SIP_PORT=" + std::to_string(sipPort));
  ini = std::regex_replace(ini, std::regex("RTP_START=\\d+"),
                           "RTP_START=" + std::to_string(RtpRangeStart()));
  ini = std::regex_replace(ini, std::regex("RTP_END=\\d+"), "RTP_END=64000");
  ini = std::regex_replace(ini, std::regex("SIP_ADDRESS=[^\\r\\n]*"), "SIP_ADDRESS=" + sipAddress);
  ini = std::regex_replace(ini, std::regex("WAN_ADDRESS=[^\\r\\n]*"), "WAN_ADDRESS=" + wanAddress);
  // Tests run side by side: each status page on a port of its own.
  ini = std::regex_replace(ini, std::regex("\nPORT=8086"),
                           "\nPORT=" + std::to_string(FreePort(SOCK_STREAM)));
  WriteAll(base / "DB/SM6.INI", ini);
  return sipPort;
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Base = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) / "install";
    SipPort = InstallForCalls(Base, "127.0.0.1");
  }

  // env entries ("NAME=value") are added to the server's environment.
  void StartServer(std::vector<std::string> env = {}) {
    Server = SpawnServer(std::move(env));
    ASSERT_TRUE(WaitUntil(
        [&] { return Log("Logs/SIP.log").find("SIP Channels:") != std::string::npos; }, 30s))
        << Log("Logs/Main.log") << Log("Logs/SIP.log");
  }

  std::unique_ptr<ChildProcess> SpawnServer(std::vector<std::string> env = {}) {
    static int serial = 0;
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{SOLMERAD_BINARY, "--base", Base.string()},
        (Base.parent_path() / ("server" + std::to_string(serial++) + ".out")).string(),
        std::move(env));
  }

  // Starts the server again on the same installation after it stopped or
  // was killed; returns once the new run is up (the logs still hold the
  // earlier runs' lines, which StartServer would take for this one).
  void RestartServer(std::vector<std::string> env = {}) {
    const auto runs = [&] {
      const std::string log = Log("Logs/Main.log");
      size_t n = 0;
      for (size_t at = log.find(kRunning); at != std::string::npos; at = log.find(kRunning, at + 1))
        ++n;
      return n;
    };
    const size_t before = runs();
    Server = SpawnServer(std::move(env));
    ASSERT_TRUE(WaitUntil([&] { return runs() > before; }, 60s)) << Log("Logs/Main.log");
  }
  static constexpr const char* kRunning = "Solmerad Service: Running";

  int StopServer() {
    Server->Signal(SIGTERM);
    return Server->Wait(90s);
  }

  std::string Log(const std::string& relative) { return ReadAll(Base / relative); }

  // A column of the System row, read as a monitoring tool reads it.
  std::string SystemColumn(const std::string& column) {
    return Query("select " + column + " from SM6SYSTEM");
  }

  virtual ~ServerFixture() = default;

  // The first column of the first row of a query on the server's database.
  virtual std::string Query(const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2((Base / "DB/SM6.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
  }

  // Runs one statement on the server's database, running or not (the
  // tables exist once the server has started once); `texts` fill its "?"s.
  virtual void Execute(const std::string& sql, const std::vector<std::string>& texts = {}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((Base / "DB/SM6.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db) << "\n"
        << sql;
    for (size_t i = 0; i < texts.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i + 1), texts[i].data(),
                        static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db) << "\n" << sql;
    sqlite3_finalize(st);
    sqlite3_close(db);
  }

  int Call(const std::string& extra = "") {
    const fs::path scenario = fs::path(SOLMERAD_SOURCE_DIR) / "tests/e2e/sipp/server_caller.xml";
    return RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(SipPort) +
                       " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -mi 127.0.0.1 -mp " +
                       std::to_string(FreeUdpPort(true)) + " -m 1 " + extra,
                   Base.parent_path(), 40);
  }

  // The installation's partition without a default worktype: each new job
  // asks the caller for one (before the server starts).
  void WithoutDefaultWorktype() {
    std::string xml = ReadAll(Base / "DB/SM6.XML");
    xml = std::regex_replace(xml, std::regex("<DEF_WORKTYPE>1</DEF_WORKTYPE>"),
                             "<DEF_WORKTYPE>-1</DEF_WORKTYPE>");
    WriteAll(Base / "DB/SM6.XML", xml);
  }

  // As the demo comes up on a running server: its author file moved into
  // the import folder, the import awaited, author 1234 given the password
  // 2580 with the administrator's command.
  void ImportDemoAuthors() {
    fs::create_directories(Base / "Public/AuthorImport");
    fs::copy_file(fs::path(SOLMERAD_SOURCE_DIR) / "demo/AuthorImport/demo-authors.csv",
                  Base / "Public/demo-authors.csv");
    fs::rename(Base / "Public/demo-authors.csv", Base / "Public/AuthorImport/demo-authors.csv");
    ASSERT_TRUE(WaitUntil(
        [&] { return Log("Logs/authors.log").find(":Imported 2 Authors") != std::string::npos; },
        60s))
        << Log("Logs/authors.log");
    WriteAll(Base.parent_path() / "password.txt", "2580\n");
    const std::string command =
        std::string(SOLMERAD_BINARY) + " --set-author-password 1234 --base '" + Base.string() +
        "' < '" + (Base.parent_path() / "password.txt").string() + "' > /dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
  }

  fs::path Base;
  uint16_t SipPort = 0;
  std::unique_ptr<ChildProcess> Server;
};

}  // namespace sm::test
