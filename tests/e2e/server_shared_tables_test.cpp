// Two voice servers on one job store: each has its own installation and
// SIP port, both keep their tables on one PostgreSQL database and mount
// the same job folders (here: the second server's are links to the
// first's). A job dictated on one is transcribed on the other; the System
// rows and channel boards of both stand side by side, and a restart of
// the table server under both costs nothing.
#include <regex>

#include "tests/e2e/dictated_jobs_fixture.h"
#include "tests/support/command_output.h"
#include "tests/support/postgres_cluster.h"

namespace sm::test {
namespace {

constexpr const char* kTypist = "9001";

class ServerSharedTables : public DictatedJobsFixture {
 protected:
  void SetUp() override {
    DictatedJobsFixture::SetUp();
    Cluster = TPostgresCluster::Shared();
    ASSERT_NE(Cluster, nullptr) << "no PostgreSQL server to test with (scripts/setup installs it)";
    Settings = Cluster->NewDatabase();
    UseTableServer(Base, "voice1");
    Second = Base.parent_path() / "second";
    SecondPort = InstallForCalls(Second, "127.0.0.1");
    UseTableServer(Second, "voice2");
    WriteAll(Second / "PORT.FLAG", "");
    for (const char* folder : {"Jobs", "Archive"}) {
      fs::create_directories(Base / folder);
      fs::create_directory_symlink(Base / folder, Second / folder);
    }
  }

  void UseTableServer(const fs::path& base, const std::string& name) {
    WriteAll(base / "DB/SM6.INI",
             ReadAll(base / "DB/SM6.INI") + "\r\n[TableServer]\r\nHOST=127.0.0.1\r\nPORT=" +
                 std::to_string(Settings.Port) + "\r\nDATABASE=" + Settings.Database +
                 "\r\nUSER=solmerad\r\nSSLMODE=disable\r\nSERVER_NAME=" + name + "\r\n");
  }

  // The tables as psql shows them.
  std::string Query(const std::string& sql) override {
    const std::string rows = Cluster->Psql(Settings.Database, sql);
    return rows.substr(0, rows.find('\n'));
  }
  void Execute(const std::string& sql, const std::vector<std::string>& texts = {}) override {
    std::string statement;
    size_t next = 0;
    for (const char c : sql) {
      if (c == '?' && next < texts.size()) {
        statement += "'" + std::regex_replace(texts[next++], std::regex("'"), "''") + "'";
      } else {
        statement += c;
      }
    }
    const std::string output = Cluster->Psql(Settings.Database, statement);
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output << "\n" << statement;
  }

  // Runs work against the second server (its installation and SIP port).
  void OnSecond(const std::function<void()>& work) {
    std::swap(Base, Second);
    std::swap(SipPort, SecondPort);
    work();
    std::swap(Base, Second);
    std::swap(SipPort, SecondPort);
  }

  TPostgresCluster* Cluster = nullptr;
  TPostgresSettings Settings;
  fs::path Second;
  uint16_t SecondPort = 0;
  std::unique_ptr<ChildProcess> SecondServer;
};

TEST_F(ServerSharedTables, AJobDictatedOnOneServerIsTranscribedOnTheOther) {
  StartServer();
  ASSERT_NE(Log("Logs/Solmerad.log").find("Table engine: PostgreSQL "), std::string::npos)
      << Log("Logs/Solmerad.log");
  OnSecond([&] {
    SecondServer = SpawnServer();
    ASSERT_TRUE(WaitUntil(
        [&] { return Log("Logs/SIP.log").find("SIP Channels:") != std::string::npos; }, 30s))
        << Log("Logs/Main.log") << Log("Logs/Solmerad.Err");
  });
  AddAuthor();
  Execute(
      "insert into SM6AUTHORS (ID, PartNo, TranAuth, WorkType, Name, FastFwd, Rewind, Silence, "
      "Priority, WorkPool, PW, NW, SW, JW, WW, RW, SJ, Skip, LI, Password, InputGain, CmdTable) "
      "values (9001, 0, '9001', 0, 'Terry Typist', 3, 3, 5, 2, 0, 'N', 'N', 'N', 'N', 'Y', 'N', "
      "'N', 'Y', 'N', '', 1, '')");
  const auto jobs = Dictate({3});
  ASSERT_EQ(jobs.size(), 1u);
  const std::string job = std::to_string(jobs[0].Job.JobID);

  // The table server restarts under both: each finds its connections gone
  // at its next statement, opens them again and goes on.
  ASSERT_TRUE(Cluster->Restart());
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Log("Logs/Warning.log").find("was lost and has been opened again") !=
               std::string::npos;
      },
      20s))
      << Log("Logs/Solmerad.Err");

  OnSecond([&] {
    Call("7000", 60000, [&](TCall& call) {
      ASSERT_TRUE(HeardPrompt(call.Peer, "AUTHOR"));
      call.Stream.Keys(std::string(kTypist) + "#");
      ASSERT_TRUE(RowBecomes(job, "I")) << ChannelLogs();
      ASSERT_TRUE(HeardPrompt(call.Peer, "PLAY_JOB")) << ChannelLogs();
      call.Stream.Keys("1");
      ASSERT_TRUE(Heard(call.Peer, jobs[0].Data)) << "the job's audio, filed by the other server";
      call.Stream.Keys("5");
      ASSERT_TRUE(HeardPrompt(call.Peer, "TRANSCRIBED")) << ChannelLogs();
      call.Stream.Keys("9");
    });
  });
  EXPECT_TRUE(RowBecomes(job, "T"));
  EXPECT_EQ(Query("select tranid from sm6jobs where job = " + job), kTypist);

  // One query shows both servers.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Cluster->Psql(Settings.Database,
                             "select server, channels from sm6system order by server") ==
               "voice1|4\nvoice2|4";
      },
      20s))
      << Cluster->Psql(Settings.Database, "select * from sm6system");
  EXPECT_EQ(Cluster->Psql(Settings.Database,
                          "select server, count(*) from sm6chan group by server order by server"),
            "voice1|4\nvoice2|4");
  // Each installation's status command shows its own server.
  const std::string status = CommandOutput(std::string(SOLMERAD_BINARY) + " --status --base " +
                                           ShellQuote(Second.string()));
  EXPECT_NE(status.find("Solmerad Server voice2: Running @ "), std::string::npos) << status;
  EXPECT_NE(status.find("\nChannels:    4 ("), std::string::npos) << status;
  EXPECT_TRUE(std::regex_search(status, std::regex("\\n3 +[0-9]+ +Idle"))) << status;
  EXPECT_EQ(StopServer(), 0);
  SecondServer->Signal(SIGTERM);
  EXPECT_EQ(SecondServer->Wait(90s), 0);
}

}  // namespace
}  // namespace sm::test
