// Unfinished dictations against the whole server: the author stops a job
// with the demo's incomplete key (*#) and resumes it in a later call, as
// a telephone would, the test's media peer hearing the prompts and sending
// keys and audio; the job is read back from the job store and the jobs
// table as an administrator would.
#include "tests/e2e/dictated_jobs_fixture.h"

namespace sm::test {
namespace {

class ServerIncomplete : public DictatedJobsFixture {
 protected:
  void SetUp() override {
    DictatedJobsFixture::SetUp();
    WriteAll(Base / "AUTHOR.FLAG", "");
    StartServer();
    // Recorded without amplification, so that the job holds the bytes sent.
    AddAuthor();
  }

  // One call from the author, logged in; returns what it sent.
  std::string Dictate(const std::function<void(TCall&)>& script) {
    const TCallAudio audio = KeyedCall("500", 60000, Audio, [&](TCall& call) {
      ASSERT_TRUE(HeardPrompt(call.Peer, "AUTHOR"));
      call.Stream.Keys(std::string(kAuthor) + "#");
      script(call);
    });
    CallHeard = audio.Heard;
    return audio.Sent;
  }

  // The job ends unfinished after the author has spoken for a while; the
  // next job of the call then begins with its record prompt.
  void RecordUnfinished(TCall& call, double seconds, size_t jobsBefore) {
    ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT", jobsBefore + 1)) << ChannelLogs();
    Speak(seconds);
    call.Stream.Keys("*#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "MARKED_INCOMPLETE", jobsBefore + 1)) << ChannelLogs();
  }

  // Waits until the pickup has filed job n with the status.
  bool Filed(int job, const std::string& status) {
    return WaitUntil([&] { return Status(std::to_string(job)) == status; }, 30s);
  }
  std::vector<fs::path> Unfinished() { return FilesLike(Base / "InComplete", "P1A", ".vox"); }
  static int JobOf(const fs::path& recording) {
    const std::string name = recording.filename().string();
    const size_t j = name.find('J');
    return std::stoi(name.substr(j + 1));
  }
  size_t TimesHeard(const std::string& name) const {
    return Count(CallHeard, SyntheticPrompt(name));
  }

  std::string CallHeard;  // what the last call heard
};

TEST_F(ServerIncomplete, AJobStoppedUnfinishedIsResumedInTheNextCallAndFiledWhole) {
  Dictate([&](TCall& call) {
    RecordUnfinished(call, 5, 0);
    ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT", 2));
    call.Stream.Keys("9");
  });
  ASSERT_TRUE(WaitUntil([&] { return Unfinished().size() == 1; }, 30s)) << ChannelLogs();
  const fs::path recording = Unfinished().front();
  const int n = JobOf(recording);
  EXPECT_EQ(recording.filename().string(), "P1A1234J" + std::to_string(n) + ".vox");
  ASSERT_TRUE(Filed(n, "N")) << Log("Logs/jobs.log");
  const std::string kept = ReadAll(recording);
  EXPECT_NEAR(static_cast<double>(kept.size()) / kSecond, 5, 0.75);

  const std::string sent = Dictate([&](TCall& call) {
    ASSERT_TRUE(HeardPrompt(call.Peer, "ASK_INCOMPLETE")) << ChannelLogs();
    call.Stream.Keys("1");
    // The worktype is read back, then the recording plays: 2 records on
    // at its end.
    ASSERT_TRUE(HeardPrompt(call.Peer, "PLAY_WORKTYPE")) << ChannelLogs();
    call.Stream.Keys("2");
    Speak(3);
    call.Stream.Keys("9");
  });
  ASSERT_TRUE(Filed(n, "W")) << Log("Logs/jobs.log");
  ASSERT_TRUE(WaitUntil([&] { return JobFiles(Base / "Current").empty(); }, 30s));
  const TJobFile job = ReadJobFile(Base / "Jobs" / ("J" + std::to_string(n) + ".wav"));
  ASSERT_TRUE(job.Read) << job.Message;
  EXPECT_EQ(job.Job.JobID, n);
  EXPECT_EQ(job.Job.Status, "W");
  ASSERT_GT(job.Data.size(), kept.size());
  EXPECT_EQ(job.Data.substr(0, kept.size()), kept) << "the first call's recording, first";
  const auto added = SpansIn(job.Data.substr(kept.size()), sent);
  ASSERT_TRUE(added.has_value()) << "then only what the second call said";
  ASSERT_EQ(added->size(), 1u);
  EXPECT_NEAR(static_cast<double>(added->front().Length) / kSecond, 3, 0.75);
  EXPECT_EQ(Query("select length from SM6JOBS where job = " + std::to_string(n)),
            std::to_string(job.Data.size() / kSecond));
  EXPECT_TRUE(Unfinished().empty());
  EXPECT_TRUE(FilesLike(Base / "Current", "F", ".FLG").empty());
  // The notes of the first filing are kept.
  EXPECT_NE(Query("select m1 || m2 || m3 || m4 from SM6JOBS where job = " + std::to_string(n))
                .find("Incomplete Job - Status: N"),
            std::string::npos);
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerIncomplete, DecliningTheFirstOfferEndsTheOffersOfTheCall) {
  Dictate([&](TCall& call) {
    RecordUnfinished(call, 2, 0);
    RecordUnfinished(call, 2, 1);
    ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT", 3));
    call.Stream.Keys("9");
  });
  ASSERT_TRUE(WaitUntil([&] { return Unfinished().size() == 2; }, 30s)) << ChannelLogs();
  const std::vector<fs::path> unfinished = Unfinished();

  Dictate([&](TCall& call) {
    ASSERT_TRUE(HeardPrompt(call.Peer, "ASK_INCOMPLETE")) << ChannelLogs();
    call.Stream.Keys("2");
    // A new job, and after it another without an offer.
    ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT")) << ChannelLogs();
    Speak(2);
    call.Stream.Keys("5");
    ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT", 2)) << ChannelLogs();
    call.Stream.Keys("9");
  });
  EXPECT_EQ(TimesHeard("ASK_INCOMPLETE"), 1u);
  for (const fs::path& recording : unfinished) {
    SCOPED_TRACE(recording.string());
    EXPECT_TRUE(fs::exists(recording));
    EXPECT_TRUE(Filed(JobOf(recording), "N"));
  }
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
