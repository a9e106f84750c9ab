// "solmerad --status" on an installation whose server has published its
// System row and channel board: what an administrator reads on a server
// without a browser, on either table engine.
#include "service/status_cli.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "service/job_table_support.h"

namespace sm {
namespace {

class StatusCommand : public test::OnBothEngines<test::JobTableTest> {
 protected:
  int Status(std::string& out, std::string& err) {
    std::ostringstream o, e;
    const int rc = RunStatus(Dir.Path(), o, e);
    out = o.str();
    err = e.str();
    return rc;
  }
};

TEST_P(StatusCommand, ShowsTheSystemRowAndTheChannelBoard) {
  auto& data = Start();
  data.SetChannelCount(2);
  data.SetStartTime();
  {
    std::lock_guard guard(data.Locks.ChannelLock);
    auto& call = data.Shared.Board[0];
    call.StatusText = "Dictating";
    call.AuthorName = "Dr \x1b[2J Li";  // an escape sequence from an import file
    call.SubjectID = "S100";
    call.JobID = 1234;
    call.Port = 1;
    call.BeginTM = "10:11:12";
    call.Caller = "sip:1001@pbx";
    ++call.UpdateSeq;
    auto& idle = data.Shared.Board[1];
    idle.StatusText = "Idle";
    idle.Port = 2;
    ++idle.UpdateSeq;
    data.Shared.InCall[0] = 1;
    data.Shared.Counters.DictJobs = 12;
    data.Shared.Counters.DToday = 3;
    data.Shared.SipRegistration[0] = "pbx1 Registered";
  }
  data.UpdatePortsTable(0);
  data.UpdatePortsTable(1);
  data.LogError("the share is down");
  data.UpdateSystemStatus();

  std::string out, err;
  ASSERT_EQ(Status(out, err), 0) << err;
  EXPECT_EQ(err, "");
  for (const char* line :
       {": Running @ ", "\nChannels:    2 (1 in use)\n", "\nDictated:    12 jobs, 3 today\n",
        "\nTranscribed: 0 jobs, 0 today\n", "the share is down\n",
        "\nSIP:         pbx1 Registered\n", "\nChan Port Status"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\\nErrors: +1, the last at [^\\n]*: ")));
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\\n0 +1 +Dictating +Dr \\\\x1B\\[2J Li +S100 +1234 +10:11:12 "
                      "+sip:1001@pbx\\n")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\\n1 +2 +Idle *\\n"))) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("\nWarnings:    0\n"), std::string::npos) << out;
}

TEST_P(StatusCommand, BeforeTheServersFirstStartItSaysWhy) {
  std::string out, err;
  EXPECT_EQ(Status(out, err), 1);
  EXPECT_EQ(out, "");
  // The embedded file is not made by the command; on a table server the
  // tables are there but hold no row of this server.
  EXPECT_TRUE(err.find("no status table at ") != std::string::npos ||
              err.find("no status of server ") != std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(Db()));
}

SOLMERAD_ON_BOTH_ENGINES(StatusCommand);

}  // namespace
}  // namespace sm
