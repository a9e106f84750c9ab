// Listening against the whole server: the author dictates jobs as in the
// dictation tests, then calls the listen number (7100, port entry 1 of the
// demo) or switches to listening from dictation, finds jobs by number or
// subject with the demo key map, and hears them; the test hears what the
// server plays through its own media peer and reads the jobs table as an
// administrator would.
#include "tests/e2e/dictated_jobs_fixture.h"

namespace sm::test {
namespace {

class ServerListen : public DictatedJobsFixture {
 protected:
  // The caller of the listen number logged in and at the listen menu.
  void AtListenMenu(TCall& call) {
    ASSERT_TRUE(HeardPrompt(call.Peer, "AUTHOR"));
    call.Stream.Keys(std::string(kAuthor) + "#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "LISTEN_MODE")) << ChannelLogs();
  }
  std::string Row(const std::string& job) {
    return Query(
        "select status || '|' || tranID || '|' || partno || '|' || d_end_tm from SM6JOBS "
        "where job = " +
        job);
  }
  std::string Notes(const std::string& job) {
    return Query("select m1 || m2 || m3 || m4 from SM6JOBS where job = " + job);
  }
};

TEST_F(ServerListen, AJobKeyedByNumberIsHeardWholeAndUnchangedButAnotherPartitionsIsRefused) {
  StartServer();
  AddAuthor();
  const auto jobs = Dictate({3, 2});
  ASSERT_EQ(jobs.size(), 2u);
  const std::string job = std::to_string(jobs[0].Job.JobID);
  const std::string other = std::to_string(jobs[1].Job.JobID);
  Execute("update SM6JOBS set partno = 2 where job = " + other);
  const std::string before = Row(job);

  const std::string heard = Call("7100", 60000, [&](TCall& call) {
    AtListenMenu(call);
    call.Stream.Keys("1#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "JOB")) << ChannelLogs();
    call.Stream.Keys(other + "#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "NOT_ENABLED")) << ChannelLogs();
    ASSERT_TRUE(HeardPrompt(call.Peer, "JOB", 2)) << ChannelLogs();
    call.Stream.Keys(job + "#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "PLAY_JOB")) << ChannelLogs();
    call.Stream.Keys("1");
    ASSERT_TRUE(Heard(call.Peer, jobs[0].Data)) << "the job's audio, whole and in order";
    call.Stream.Keys("9");
    ASSERT_TRUE(HeardPrompt(call.Peer, "GOODBYE")) << ChannelLogs();
  });
  EXPECT_EQ(heard.find(jobs[1].Data.substr(0, 2 * kSecond)), std::string::npos)
      << "the refused job is never played";
  EXPECT_EQ(Row(job), before);
  EXPECT_NE(Notes(job).find(std::string("AuthorID: ") + kAuthor + ": Listening to Job"),
            std::string::npos)
      << Notes(job);
  EXPECT_EQ(Notes(other).find("Listening"), std::string::npos);
}

TEST_F(ServerListen, PreviousPlaysTheNextOlderJobOfTheSubjectUntilNoneIsLeft) {
  StartServer();
  AddAuthor();
  const auto jobs = Dictate({2, 2, 2});
  ASSERT_EQ(jobs.size(), 3u);
  const std::string older = std::to_string(jobs[0].Job.JobID);
  const std::string newer = std::to_string(jobs[1].Job.JobID);
  Execute("update SM6JOBS set subject = '123' where job in (" + older + ", " + newer + ")");

  Call("7100", 90000, [&](TCall& call) {
    AtListenMenu(call);
    call.Stream.Keys("2#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "ENTER_SUBJECT")) << ChannelLogs();
    call.Stream.Keys("123#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "PLAY_JOB")) << ChannelLogs();
    call.Stream.Keys("1");
    ASSERT_TRUE(Heard(call.Peer, jobs[1].Data)) << "the newest job of the subject";
    call.Stream.Keys("8");
    ASSERT_TRUE(HeardPrompt(call.Peer, "PLAY_JOB", 2)) << ChannelLogs();
    call.Stream.Keys("1");
    ASSERT_TRUE(Heard(call.Peer, jobs[0].Data)) << "then the next older one";
    call.Stream.Keys("8");
    ASSERT_TRUE(HeardPrompt(call.Peer, "SUBJ_NOT_ON_FILE")) << ChannelLogs();
    ASSERT_TRUE(HeardPrompt(call.Peer, "ENTER_SUBJECT", 2)) << ChannelLogs();
    call.Stream.Keys("123#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "PLAY_JOB", 3)) << ChannelLogs();
    call.Stream.Keys("9");
    ASSERT_TRUE(HeardPrompt(call.Peer, "GOODBYE")) << ChannelLogs();
  });
  const std::string log = ChannelLogs();
  // Each job heard logs "Done Listening to Job #<n>" when it is left.
  EXPECT_EQ(Count(log, "Done Listening to Job #" + newer), 2u) << log;
  EXPECT_EQ(Count(log, "Done Listening to Job #" + older), 1u) << log;
  EXPECT_EQ(Count(log, "Listening to Job #" + std::to_string(jobs[2].Job.JobID)), 0u) << log;
}

TEST_F(ServerListen, ADictatingAuthorListensAndComesBackToDictateAnotherJob) {
  StartServer();
  AddAuthor();
  const auto earlier = Dictate({2});
  ASSERT_EQ(earlier.size(), 1u);
  const std::string job = std::to_string(earlier[0].Job.JobID);
  const size_t filed = JobFiles(Base / "Jobs").size();

  Call(
      "500", 90000,
      [&](TCall& call) {
        ASSERT_TRUE(HeardPrompt(call.Peer, "AUTHOR"));
        call.Stream.Keys(std::string(kAuthor) + "#");
        ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT")) << ChannelLogs();
        Speak(2);
        call.Stream.Keys("*9");  // D_LISTEN: the job is filed, listening starts
        ASSERT_TRUE(HeardPrompt(call.Peer, "SWITCH_LISTEN")) << ChannelLogs();
        ASSERT_TRUE(HeardPrompt(call.Peer, "LISTEN_MODE")) << ChannelLogs();
        call.Stream.Keys("1#");
        ASSERT_TRUE(HeardPrompt(call.Peer, "JOB")) << ChannelLogs();
        call.Stream.Keys(job + "#");
        ASSERT_TRUE(HeardPrompt(call.Peer, "PLAY_JOB")) << ChannelLogs();
        call.Stream.Keys("*9");  // L_DICTATE: back to dictation
        ASSERT_TRUE(HeardPrompt(call.Peer, "SWITCH_DICTATE")) << ChannelLogs();
        ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT", 2)) << ChannelLogs();
        Speak(2);
        call.Stream.Keys("9");
      },
      Audio);
  EXPECT_TRUE(WaitUntil([&] { return JobFiles(Base / "Jobs").size() == filed + 2; }, 30s))
      << ChannelLogs() << Log("Logs/jobs.log");
  EXPECT_NE(ChannelLogs().find("Listening to Job #" + job), std::string::npos);
}

}  // namespace
}  // namespace sm::test
