// Requests of remote stations as a station sees them: a line in
// Public/Requests, and afterwards the response, the delivered audio and
// header beside it, the job rows and the request in Bad or gone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/brenwick_header.h"
#include "service/remote_requests_fixture.h"
#include "util/durable_file.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

using test::Hex;
using test::kPasswordField;
using test::RemoteRequests;

// What a request does to the jobs, on either table engine.
class RemoteRequestJobs : public test::OnBothEngines<RemoteRequests> {};

TEST_P(RemoteRequestJobs, RefusalsAnswerInTheirOrderAndBadLinesAreKept) {
  StartStations();
  Waiting(10);
  const std::string pw = kPasswordField;
  struct Case {
    std::string line;
    std::string response;
    std::string log;
    bool bad;  // kept in Bad: the station sent something that is no request
  };
  const std::vector<Case> cases = {
      {"12^11^1^^^^^" + pw, "ERROR^Invalid RequestType^0", "Invalid Request Length:11", true},
      // The type is checked first, the ID then: its length, then digits.
      {"1234567^1^1^^^^^" + pw, "ERROR^Invalid Transcriptionist^0",
       "Invalid Transcriptionist (1234567)", true},
      {"^1^1", "ERROR^Invalid Transcriptionist^0", "Invalid Transcriptionist ()", true},
      {"0 or 1^1^1", "ERROR^Transcriptionist ID Not Numeric ^0", "Non Numeric TranID:0 or 1", true},
      {"1a^1^1", "ERROR^Transcriptionist ID Not Numeric ^0", "Non Numeric TranID:1a", true},
      {"99^1^1^^^^^" + pw, "ERROR^Transcriptionist not on file^0",
       "Transcriptionist (99) Not on File", false},
      {"12^1^1^^^^^" + Hex("x"), "ERROR^Invalid Password^0", "Invalid Password:12", false},
      {"12^1^1^^^^^", "ERROR^Invalid Password^0", "Invalid Password:12", false},
      {"12^1^1^^^^^ZZ", "ERROR^Invalid Password^0", "Invalid Password:12", true},
      {"12^1^1^^^^^" + pw.substr(1), "ERROR^Invalid Password^0", "Invalid Password:12", true},
      {"12^7^1^^^^^" + pw, "ERROR^Invalid RequestType^0", "Invalid Request Type:7", true},
      {"13^1^1^^^^^" + pw, "ERROR^Request by WorkPool Not Authorized^0",
       "Request by Work Pool Not Authorized", false},
      {"14^1^1^^^^^" + pw, "ERROR^Listen Only Can Not Request by WorkPool^0",
       "Request by Work Pool Not Authorized for Listen Only", false},
      {"15^1^1^^^^^" + pw, "ERROR^WorkPool Not Assigned^0", "Work Pool Not Assigned", false},
      // Its own pool, but named without being listed.
      {"15^1^1^^^^^" + pw + "^1", "ERROR^  Work Pool Access Denied^0", "Work Pool Access Denied",
       false},
      {"12^1^1^^^^^" + pw + "^150", "ERROR^WorkPool Too Large^0",
       "RequestJobs:Work Pool > MAX_WORK_POOLS", false},
      {"12^1^1^^^^^" + pw + "^5", "ERROR^WorkPool Not Valid^0", "RequestJobs: Work Pool NOT Valid",
       false},
      {"13^2^1^^10^^^" + pw, "ERROR^Request by Job Number Not Authorized^0",
       "Request by Job Number Not Authorized", false},
      {"13^3^1^^^wt = 1^^" + pw, "ERROR^Request by Filter Not Authorized^0",
       "Request by Filter not Authorized", false},
      {"12^2^1^^10 or 1=1^^^" + pw, "ERROR^DB ERROR:Job number is not a whole number (10 or 1=1)^0",
       "GetFilterJob:", true},
      {"12^3^1^^^1=1); DELETE FROM SM6JOBS; --^^" + pw, "ERROR^DB ERROR:", "GetFilterJob:", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string name = "r" + std::to_string(++n) + ".request";
    const std::string response = Ask(c.line, name);
    EXPECT_EQ(response.substr(0, c.response.size()), c.response) << response;
    EXPECT_EQ(response.substr(response.size() - 4), "^0\r\n");
    EXPECT_NE(RequestsLog().find(c.log), std::string::npos);
    EXPECT_FALSE(fs::exists(Requests() / name));
    EXPECT_EQ(InBad(name), c.bad);
  }
  // Nothing was taken, and the filter deleted nothing.
  EXPECT_EQ(Row(10), "W|");
  EXPECT_EQ(Sql("SELECT count(*) FROM SM6JOBS"), "1");
  EXPECT_NE(ErrorLog().find("Bad file"), std::string::npos);
  // An ID that never passed the checks names no log file.
  EXPECT_FALSE(fs::exists(Dir / "Authors/0_1a.log"));
  EXPECT_TRUE(fs::exists(Dir / "Authors/0_12.log"));
}

TEST_P(RemoteRequestJobs, WorkPoolDeliversAudioHeadersAndTakesTheJobs) {
  StartStations();
  Waiting(10);
  Waiting(11);
  Waiting(12, "priority = '2'");                   // only the pool's automatic inclusion finds it
  Waiting(13, "priority = '1', routedID = '77'");  // routed to another

  EXPECT_EQ(Ask("12^1^2^Y^^^^" + kPasswordField + "^\r\n"), "OK^^2^10^11\r\n");
  for (const int job : {10, 11}) {
    SCOPED_TRACE(job);
    const std::string n = std::to_string(job);
    EXPECT_EQ(test::ReadAll(Requests() / (n + ".wav")),
              test::ReadAll(Dir / "Jobs" / ("J" + n + ".wav")));
    const std::string header = test::ReadAll(Requests() / (n + ".HED"));
    EXPECT_EQ(std::count(header.begin(), header.end(), '^'), kBrenwickFieldCount - 1);
    EXPECT_EQ(header.rfind("VOICE^", 0), 0u) << header;
    EXPECT_EQ(Row(job), "I|12");
    EXPECT_NE(Notes(job).find("REMOTE Waiting Job - TranID:12 Set Status to: I"),
              std::string::npos);
  }
  // No temporary file is left where a station would look.
  for (const auto& entry : fs::directory_iterator(Requests())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.ends_with(".wav") || name.ends_with(".HED")) << name;
  }
  const std::string own = test::ReadAll(Dir / "Authors/0_12.log");
  for (const char* line : {"Trying Work Pool 1 Level 1", "Job #10 Assigned to:12",
                           "Job #11 Assigned to:12", "Made Good Response File: "})
    EXPECT_NE(own.find(line), std::string::npos) << line;

  // Level 1 is empty now: the automatic inclusion gives the normal job,
  // never the one routed to another transcriptionist.
  EXPECT_EQ(Ask("12^1^5^N^^^^" + kPasswordField), "OK^^1^12\r\n");
  EXPECT_FALSE(fs::exists(Requests() / "12.HED"));
  EXPECT_NE(RequestsLog().find("Trying AutoInclude"), std::string::npos);
  EXPECT_EQ(Ask("12^1^5^N^^^^" + kPasswordField), "EMPTY^^0\r\n");
  EXPECT_EQ(Row(13), "W|");
  EXPECT_NE(RequestsLog().find("Made Empty Response File: "), std::string::npos);
}

TEST_P(RemoteRequestJobs, LevelsAreTriedInOrderUntilEnoughJobs) {
  // A third level for normal jobs, and no automatic inclusion.
  test::EditFile(Dir / "DB/SM6.XML", "<AUTO_INCLUDE>TRUE</AUTO_INCLUDE>",
                 "<AUTO_INCLUDE>FALSE</AUTO_INCLUDE>");
  test::EditFile(Dir / "DB/SM6.XML", "</WORKPOOLITEMS>",
                 "<WORKPOOLITEM><WORKPOOL>1</WORKPOOL><LEVEL>3</LEVEL><PARTNO>1</PARTNO>"
                 "<USE_PRIORITY>TRUE</USE_PRIORITY><PRIORITY_COMP>=</PRIORITY_COMP>"
                 "<PRIORITY>2</PRIORITY></WORKPOOLITEM></WORKPOOLITEMS>");
  StartStations();
  Waiting(10);
  Waiting(11, "priority = '2'");
  Waiting(12);
  Waiting(13, "priority = '1', partno = 2");  // no level takes it
  EXPECT_EQ(Ask("12^1^5^^^^^" + kPasswordField), "OK^^3^10^12^11\r\n");
  EXPECT_EQ(Row(13), "W|");
}

TEST_P(RemoteRequestJobs, JobsInProgressLimitTheDelivery) {
  StartStations();
  for (int job = 1; job <= 10; ++job) Waiting(job, "status = 'I', tranID = '12'");
  Waiting(20);
  Waiting(21);
  // Ten in progress: one more, whatever he asks for.
  EXPECT_EQ(Ask("12^1^5^^^^^" + kPasswordField), "OK^^1^20\r\n");
  EXPECT_EQ(Ask("12^1^5^^^^^" + kPasswordField), "ERROR^Too many jobs^0\r\n");
  EXPECT_NE(RequestsLog().find("Transcriptionist 12 has too many jobs checked out:11"),
            std::string::npos);
  EXPECT_EQ(Row(21), "W|");
}

TEST_P(RemoteRequestJobs, ByJobNumberTakesListensOrRefusesByStatus) {
  StartStations();
  Waiting(10);
  Waiting(11, "status = 'T', tranID = '33'");
  Waiting(12, "status = 'C'");
  Waiting(13, "priority = '1'", false);  // its audio is lost
  Waiting(14);
  struct Case {
    std::string tranId;
    int job;
    std::string response;
    std::string row;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"12", 10, "OK^^1^10", "I|12", "Job #10 Assigned to:12"},
      {"12", 11, "OK^^1^11", "T|33", "Job #11 Listen by:12"},
      {"12", 12, "ERROR^Job 12 is CANCELLED:^0", "C|", "Job 12 is CANCELLED:"},
      // A job the station cannot hear is not taken from the others.
      {"12", 13, "ERROR^File does not exist^0", "W|", "File does not exist: "},
      {"12", 99, "EMPTY^^0", "", "Made Empty Response File: "},
      // Listen-only: delivered, never taken.
      {"14", 14, "OK^^1^14", "W|", "Job #14 Listen by:14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    EXPECT_EQ(Ask(c.tranId + "^2^5^^" + std::to_string(c.job) + "^^^" + kPasswordField),
              c.response + "\r\n");
    EXPECT_EQ(Row(c.job), c.row);
    EXPECT_NE(RequestsLog().find(c.log), std::string::npos);
  }
  EXPECT_NE(Notes(11).find("REMOTE Listen by - TranID:12"), std::string::npos);
  EXPECT_TRUE(fs::exists(Requests() / "14.wav"));
}

TEST_P(RemoteRequestJobs, FilterRequestsSelectOnlyWhatTheFilterSays) {
  StartStations();
  Waiting(10, "author = '1234', wt = 1");
  Waiting(11, "author = '1234', wt = 2");
  Waiting(12, "author = '77', wt = 1");
  EXPECT_EQ(Ask("12^3^5^^^(author = \"1234\") and wt = 1^^" + kPasswordField), "OK^^1^10\r\n");
  // A filter may name jobs of any status: one another holds is only heard.
  EXPECT_EQ(Ask("12^3^5^^^Author = '1234' .OR. WT = 1^^" + kPasswordField), "OK^^3^10^11^12\r\n");
  EXPECT_NE(RequestsLog().find("Job #10 Listen by:12"), std::string::npos);
  EXPECT_NE(RequestsLog().find("GetFilterJob - Filter: "), std::string::npos);
}

TEST_F(RemoteRequests, PlantedEntriesAreNeverFollowed) {
  auto& data = StartStations();
  Waiting(10);
  Waiting(11);
  // A link under the name of the audio to be delivered, and one under the
  // response's name: both point at files of the installation.
  const std::string database = test::ReadAll(Db());
  fs::create_symlink(Db(), Requests() / "10.wav");
  const fs::path secret = Dir / "secret.txt";
  test::WriteAll(secret, "keep me");
  fs::create_symlink(secret, Requests() / "a.response");
  // The header's own temporary name is fixed: a link there is replaced too.
  fs::create_symlink(secret, Requests() / "10-H.TMP");
  // Entries under request names that are no plain file.
  ASSERT_EQ(::mkfifo((Requests() / "f.request").c_str(), 0600), 0);
  fs::create_symlink(Dir / "DB/SM6.XML", Requests() / "l.request");
  fs::create_directory(Requests() / "d.request");
  test::WriteAll(Requests() / "long.request", std::string(5000, '1'));

  test::WriteAll(Requests() / "a.request", "12^2^1^Y^10^^^" + kPasswordField + "\r\n");
  // Each pass takes what it can: the entries that are no request go to
  // Bad at once, the request is answered once it stood still.
  for (int pass = 0; pass < 4; ++pass) data.RequestJobs();
  EXPECT_EQ(test::ReadAll(Requests() / "a.response"), "OK^^1^10\r\n");
  EXPECT_FALSE(fs::is_symlink(Requests() / "a.response"));
  EXPECT_FALSE(fs::is_symlink(Requests() / "10.wav"));
  EXPECT_EQ(test::ReadAll(Requests() / "10.wav"), test::ReadAll(Dir / "Jobs/J10.wav"));
  EXPECT_EQ(test::ReadAll(secret), "keep me");
  EXPECT_EQ(test::ReadAll(Requests() / "10.HED").rfind("VOICE^", 0), 0u);
  EXPECT_EQ(test::ReadAll(Db()).size(), database.size());
  EXPECT_EQ(Row(10), "I|12");
  for (const char* name : {"f.request", "l.request", "d.request", "long.request"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Requests() / name)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(Requests() / "Bad" / name)));
  }
  EXPECT_TRUE(fs::is_symlink(Requests() / "Bad/l.request"));
  EXPECT_EQ(test::ReadAll(Dir / "DB/SM6.XML").empty(), false);
  EXPECT_NE(ErrorLog().find("not a plain file"), std::string::npos);
  EXPECT_NE(ErrorLog().find("longer than 4096 bytes"), std::string::npos);

  // A second file of a name already in Bad keeps both.
  ASSERT_EQ(::mkfifo((Requests() / "f.request").c_str(), 0600), 0);
  data.RequestJobs();
  EXPECT_TRUE(fs::exists(fs::symlink_status(Requests() / "Bad/f.request.1")));
}

TEST_F(RemoteRequests, FilesAreTakenInNameOrderAndControlCharactersQuoted) {
  auto& data = StartStations();
  Waiting(10);
  Waiting(11);
  test::WriteAll(Requests() / "b.request", "12^2^1^^11^^^" + kPasswordField + "\r\n");
  test::WriteAll(Requests() / "a.request", "12^2^1^^10^\x1b[2J^^" + kPasswordField + "\r\n");
  EXPECT_FALSE(data.RequestJobs());
  EXPECT_TRUE(data.RequestJobs());
  EXPECT_TRUE(fs::exists(Requests() / "a.response"));
  EXPECT_FALSE(fs::exists(Requests() / "b.response"));
  EXPECT_TRUE(data.RequestJobs());
  EXPECT_TRUE(fs::exists(Requests() / "b.response"));
  EXPECT_NE(RequestsLog().find("^\\x1B[2J^"), std::string::npos);
  EXPECT_EQ(RequestsLog().find('\x1b'), std::string::npos);
}

TEST_F(RemoteRequests, LeftoverRequestsAreRemovedAtStart) {
  fs::create_directories(Dir / "Public/Requests");
  for (const char* name : {"a.request", "b.REQUEST", "c.request"})
    test::WriteAll(Dir / "Public/Requests" / name, "12^1^1");
  test::WriteAll(Dir / "Public/Requests/10.wav", "audio for a station");
  Start();
  EXPECT_NE(RequestsLog().find("DeleteRequests: Deleted 3 Files From:"), std::string::npos);
  EXPECT_NE(RequestsLog().find("Deleting on Startup:"), std::string::npos);
  EXPECT_FALSE(fs::exists(Requests() / "b.REQUEST"));
  EXPECT_TRUE(fs::exists(Requests() / "10.wav"));
}

TEST_F(RemoteRequests, AJobWhoseAudioCannotBeDeliveredIsPassedOver) {
  StartStations();
  Waiting(10);
  Waiting(11);
  Waiting(12, "priority = '1'", false);  // its audio is missing
  // A folder where job 10's copy must go: the copy cannot be made.
  fs::create_directory(Requests() / "10.wav");
  const std::string pool = "12^1^1^N^^^^" + kPasswordField;

  EXPECT_EQ(Ask(pool), "OK^^1^11\r\n");
  EXPECT_EQ(Row(10), "W|");
  EXPECT_EQ(Row(11), "I|12");
  // Nothing left to deliver: the answer is that there is no job, and the
  // log says why; each job is named once, not at every request.
  EXPECT_EQ(Ask(pool), "EMPTY^^0\r\n");
  EXPECT_EQ(Ask("12^3^5^^^status = 'W'^^" + kPasswordField, "f.request"), "EMPTY^^0\r\n");
  EXPECT_EQ(Row(10), "W|");
  EXPECT_EQ(Row(12), "W|");
  const std::string errors = ErrorLog();
  for (const char* job : {"Job #10 not delivered", "Job #12 not delivered"}) {
    SCOPED_TRACE(job);
    const size_t first = errors.find(job);
    EXPECT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find(job, first + 1), std::string::npos) << errors;
  }
  EXPECT_NE(RequestsLog().find("No job delivered: 2 job(s) passed over"), std::string::npos);
  // A request that names the job is told why it cannot have it.
  EXPECT_EQ(Ask("12^2^1^^10^^^" + kPasswordField), "ERROR^Could not copy file^0\r\n");

  // Once the folder is gone the job is delivered like any other.
  fs::remove(Requests() / "10.wav");
  EXPECT_EQ(Ask(pool), "OK^^1^10\r\n");
  EXPECT_EQ(Row(10), "I|12");
}

TEST_F(RemoteRequests, NoJobIsTakenForAResponseThatCannotBeWritten) {
  auto& data = StartStations();
  Waiting(10);
  Waiting(11);
  const std::string line = "12^1^2^Y^^^^" + kPasswordField + "\r\n";

  // A name whose response's name is past the limit of a name: the request
  // can never be answered.
  const std::string longName = std::string(247, 'r') + ".request";
  test::WriteAll(Requests() / longName, line);
  for (int pass = 0; pass < 2; ++pass) data.RequestJobs();
  EXPECT_TRUE(InBad(longName));

  // A folder under the response's name: the request waits for it to go.
  fs::create_directory(Requests() / "a.response");
  test::WriteAll(Requests() / "a.request", line);
  for (int pass = 0; pass < 4; ++pass) data.RequestJobs();
  EXPECT_TRUE(fs::exists(Requests() / "a.request"));
  EXPECT_EQ(Row(10), "W|");
  EXPECT_EQ(Row(11), "W|");
  const std::string errors = ErrorLog();
  const size_t held = errors.find("Left for a later pass:");
  EXPECT_NE(held, std::string::npos) << errors;
  EXPECT_EQ(errors.find("Left for a later pass:", held + 1), std::string::npos) << errors;
  fs::remove(Requests() / "a.response");
  for (int pass = 0; pass < 2; ++pass) data.RequestJobs();
  EXPECT_EQ(Response(), "OK^^2^10^11\r\n");

  // The answer fails at its last step, after the jobs were taken: they go
  // back, the copies go, and the log says it failed.
  Exec("UPDATE SM6JOBS SET status = 'W', tranID = '' WHERE job IN (10, 11)");
  for (const char* copy : {"10.wav", "11.wav", "10.HED", "11.HED"}) fs::remove(Requests() / copy);
  {
    TDurableFaultScope fault([&](TDurableStep step, const fs::path& file) {
      return step == TDurableStep::Rename && file == Requests() / "b.response" ? ENOSPC : 0;
    });
    test::WriteAll(Requests() / "b.request", line);
    for (int pass = 0; pass < 2; ++pass) data.RequestJobs();
  }
  EXPECT_FALSE(fs::exists(Requests() / "b.response"));
  EXPECT_EQ(Row(10), "W|12");
  EXPECT_EQ(Row(11), "W|12");
  for (const char* copy : {"10.wav", "11.wav", "10.HED", "11.HED"})
    EXPECT_FALSE(fs::exists(Requests() / copy)) << copy;
  EXPECT_NE(ErrorLog().find("No response for b.request: its 2 job(s) given back"),
            std::string::npos)
      << ErrorLog();
  const std::string own = test::ReadAll(Dir / "Authors/0_12.log");
  EXPECT_EQ(own.find("Made Good Response File: " + (Requests() / "b.response").string()),
            std::string::npos);
}

TEST_F(RemoteRequests, ARequestThatCannotBeRemovedIsAnsweredOnce) {
  auto& data = StartStations();
  for (int job = 10; job <= 14; ++job) Waiting(job);
  const std::string one = "12^1^1^N^^^^" + kPasswordField + "\r\n";
  const fs::path stuck = Requests() / "a.request";
  std::optional<TDurableFaultScope> fault;
  fault.emplace([&](TDurableStep step, const fs::path& file) {
    return step == TDurableStep::Remove && file == stuck ? EBUSY : 0;
  });
  test::WriteAll(stuck, one);
  // Written a moment later: its first look comes when a.request is settled.
  data.RequestJobs();
  test::WriteAll(Requests() / "b.request", one);
  for (int pass = 0; pass < 8; ++pass) data.RequestJobs();
  EXPECT_EQ(Response("a.request"), "OK^^1^10\r\n");
  EXPECT_EQ(Response("b.request"), "OK^^1^11\r\n");
  EXPECT_EQ(Row(12), "W|");
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_NE(ErrorLog().find("it will not be acted on again"), std::string::npos) << ErrorLog();

  // Once it can be removed, it goes at the next pass, still unanswered.
  fault.reset();
  data.RequestJobs();
  EXPECT_FALSE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(Requests() / "a.response"));
  EXPECT_EQ(Row(12), "W|");
  // A new request under the same name is new work.
  test::WriteAll(stuck, one);
  for (int pass = 0; pass < 2; ++pass) data.RequestJobs();
  EXPECT_EQ(Response("a.request"), "OK^^1^12\r\n");
}

TEST_F(RemoteRequests, AFileStillBeingWrittenHoldsUpNoOther) {
  auto& data = StartStations();
  Waiting(10);
  test::WriteAll(Requests() / "b.request", "12^1^1^N^^^^" + kPasswordField + "\r\n");
  EXPECT_FALSE(data.RequestJobs());
  // a.request comes before b.request and was just written.
  test::WriteAll(Requests() / "a.request", "12^1^1^N^^^^" + kPasswordField + "\r\n");
  EXPECT_TRUE(data.RequestJobs());
  EXPECT_EQ(Response("b.request"), "OK^^1^10\r\n");
  EXPECT_TRUE(fs::exists(Requests() / "a.request"));
}

SOLMERAD_ON_BOTH_ENGINES(RemoteRequestJobs);

}  // namespace
}  // namespace sm
