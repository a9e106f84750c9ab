// Transcription by telephone against the whole server: an author dictates
// jobs as in the dictation tests, then a transcriptionist calls the
// transcription number (7000, port entry 0 of the demo), keys his ID and
// works through the jobs with the demo key map; the test hears what the
// server plays through its own media peer and reads the jobs table, the
// job folders and the logs as an administrator would.
#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <thread>

#include "tests/e2e/dictated_jobs_fixture.h"

namespace sm::test {
namespace {

constexpr const char* kTypist = "9001";

class ServerTranscription : public DictatedJobsFixture {
 protected:
  // A transcriptionist (the author row of partition 0) with the work pool
  // as his one option, so that no menu is asked: pool 0 takes any waiting
  // job. Skipping and saving are his.
  void AddTypist(int workPool = 0, const std::string& tranAuth = kTypist) {
    Execute(
        "insert into SM6AUTHORS (ID, PartNo, TranAuth, WorkType, Name, FastFwd, Rewind, Silence, "
        "Priority, WorkPool, PW, NW, SW, JW, WW, RW, SJ, Skip, LI, Password, InputGain, CmdTable) "
        "values (" +
            std::string(kTypist) +
            ", 0, ?, 0, 'Terry Typist', 3, 3, 5, 2, ?, 'N', 'N', 'N', "
            "'N', 'Y', 'N', 'N', 'Y', 'N', '', 1, '')",
        {tranAuth, std::to_string(workPool)});
  }

  // Keys the transcriptionist's ID at the ID prompt.
  void LogIn(TCall& call) {
    ASSERT_TRUE(HeardPrompt(call.Peer, "AUTHOR"));
    call.Stream.Keys(std::string(kTypist) + "#");
  }
  // Waits until the n-th job of the call is open: its read-back has begun
  // (a key cuts it short and is the first command).
  void Opened(TCall& call, size_t n = 1) {
    ASSERT_TRUE(HeardPrompt(call.Peer, "PLAY_JOB", n)) << ChannelLogs();
  }
};

TEST_F(ServerTranscription, ASignedJobIsTranscribedTimedArchivedAndAnnouncedToTheTypingSystem) {
  const fs::path headers = Base.parent_path() / "trans";
  EditConfig("<TRANS_BEGIN></TRANS_BEGIN>", "<TRANS_BEGIN>F</TRANS_BEGIN>");
  EditConfig("<TRANS_BEGIN_PATH></TRANS_BEGIN_PATH>",
             "<TRANS_BEGIN_PATH>" + headers.string() + "</TRANS_BEGIN_PATH>");
  StartServer();
  AddAuthor();
  AddTypist(0, "TA9001");
  const auto jobs = Dictate({3});
  ASSERT_EQ(jobs.size(), 1u);
  const TJobFile& dictated = jobs[0];
  const std::string job = std::to_string(dictated.Job.JobID);
  ASSERT_GT(dictated.Data.size(), 2u * kSecond);

  std::string header;
  const std::string heard = Call("7000", 60000, [&](TCall& call) {
    LogIn(call);
    // Taken for him: in progress, his, since now.
    ASSERT_TRUE(RowBecomes(job, "I")) << ChannelLogs();
    EXPECT_EQ(Query("select tranID from SM6JOBS where job = " + job), kTypist);
    EXPECT_NE(Query("select t_start_tm from SM6JOBS where job = " + job), "00:00:00");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(headers / "TA9001.trn"); }, 10s));
    header = ReadAll(headers / "TA9001.trn");
    Opened(call);
    // Played to its end, then signed, then left.
    call.Stream.Keys("1");
    ASSERT_TRUE(Heard(call.Peer, dictated.Data)) << "the job's audio, whole and in order";
    Speak(0.5);
    call.Stream.Keys("5");
    ASSERT_TRUE(HeardPrompt(call.Peer, "TRANSCRIBED")) << ChannelLogs();
    call.Stream.Keys("9");
  });
  EXPECT_EQ(Count(heard, SyntheticPrompt("MUST_FINISH")), 0u);

  EXPECT_EQ(
      Query("select status || '|' || tranID || '|' || goalmet from SM6JOBS where job = " + job),
      std::string("T|") + kTypist + "|Y")
      << "a job of worktype 1 (goal 24 hours) signed within minutes";
  EXPECT_NE(Query("select t_end_tm from SM6JOBS where job = " + job), "00:00:00");
  EXPECT_NE(Query("select strftime('%Y', t_end_dt) from SM6JOBS where job = " + job), "1900");
  const std::string turntime = Query("select turntime from SM6JOBS where job = " + job);
  EXPECT_FALSE(turntime.empty());
  EXPECT_LT(std::stod(turntime.empty() ? "99" : turntime), 1.0) << turntime;
  // The job file moved from the job store to the archive.
  const std::string name = "j" + job + ".wav";
  EXPECT_EQ(Names(Base / "Jobs").count(name), 0u);
  EXPECT_EQ(Names(Base / "Archive").count(name), 1u);
  const std::string chan = ChannelLogs();
  EXPECT_NE(chan.find("Transcribing Job #" + job), std::string::npos) << chan;
  EXPECT_NE(chan.find("Completed Transcribing Job #" + job), std::string::npos) << chan;
  EXPECT_EQ(Count(heard, SyntheticPrompt("GOODBYE")), 1u);

  // The header line of the typing system: 17 fields, the last empty,
  // followed by an empty line.
  const size_t end = header.find_first_of("\r\n");
  ASSERT_NE(end, std::string::npos) << header;
  const std::string line = header.substr(0, end);
  const std::string rest = header.substr(end);
  EXPECT_TRUE(rest == "\r\n\r\n" || rest == "\n\n") << "[" << rest << "]";
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    const size_t caret = line.find('^', from);
    fields.push_back(line.substr(from, caret - from));
    if (caret == std::string::npos) break;
    from = caret + 1;
  }
  ASSERT_EQ(fields.size(), 17u) << line;
  EXPECT_EQ(fields[0], "DICTATION");
  EXPECT_EQ(fields[1], dictated.Job.StartDT);
  EXPECT_EQ(fields[2], dictated.Job.StartTM);
  EXPECT_EQ(fields[3], kAuthor) << "the job's transcription author";
  EXPECT_EQ(fields[4], job);
  EXPECT_EQ(fields[5], "N") << "priority 2";
  EXPECT_EQ(fields[7], "P");
  EXPECT_EQ(fields[9], "DS");
  EXPECT_EQ(fields[10], "TA9001") << "the transcriptionist's TranAuth";
  EXPECT_EQ(fields[12], "") << "no previous job";
  EXPECT_EQ(fields[16], "");
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerTranscription, AJobLeftUnsignedIsOfferedFirstOnTheNextCall) {
  StartServer();
  AddAuthor();
  AddTypist();
  const auto jobs = Dictate({10});
  ASSERT_EQ(jobs.size(), 1u);
  const std::string job = std::to_string(jobs[0].Job.JobID);
  const std::string& audio = jobs[0].Data;
  ASSERT_GT(audio.size(), 8u * kSecond);

  // Signing in the middle of the job is refused; the caller then hangs up
  // (after nine seconds) while the job plays on.
  Call("7000", 9000, [&](TCall& call) {
    LogIn(call);
    ASSERT_TRUE(RowBecomes(job, "I")) << ChannelLogs();
    Opened(call);
    call.Stream.Keys("1");
    ASSERT_TRUE(Heard(call.Peer, audio.substr(0, kSecond)));
    call.Stream.Keys("5");
    ASSERT_TRUE(HeardPrompt(call.Peer, "MUST_FINISH")) << ChannelLogs();
    EXPECT_EQ(Status(job), "I");
    // To the end is not played to the end either.
    call.Stream.Keys("6");
    call.Stream.Keys("5");
    ASSERT_TRUE(HeardPrompt(call.Peer, "MUST_FINISH", 2)) << ChannelLogs();
    // From the beginning (which pauses) and play: the hang-up comes while
    // it plays.
    call.Stream.Keys("71");
    ASSERT_TRUE(Heard(call.Peer, audio.substr(0, 2 * kSecond)));
  });
  EXPECT_TRUE(RowBecomes(job, "U"));
  EXPECT_EQ(Query("select tranID from SM6JOBS where job = " + job), kTypist);
  EXPECT_NE(
      AllLogs().find(std::string("Transcriptionist:") + kTypist + " Job #" + job + " NOT Signed"),
      std::string::npos)
      << AllLogs();

  // The next call of the same transcriptionist hears that a job is left
  // unsigned and has it again.
  const size_t taken = Count(ChannelLogs(), "Transcribing Job #" + job);
  const std::string heard = Call("7000", 6000, [&](TCall& call) {
    LogIn(call);
    ASSERT_TRUE(HeardPrompt(call.Peer, "UNSIGNED_JOB")) << ChannelLogs();
    ASSERT_TRUE(RowBecomes(job, "I")) << ChannelLogs();
  });
  EXPECT_EQ(Count(heard, SyntheticPrompt("NO_JOBS")), 0u);
  EXPECT_EQ(Count(ChannelLogs(), "Transcribing Job #" + job), taken + 1) << ChannelLogs();
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerTranscription, ASkippedJobWaitsAgainAndTheNextJobIsAnother) {
  StartServer();
  AddAuthor();
  // Filed as the demo files its transcriptionist: several options, so the
  // call asks which jobs he wants.
  ASSERT_EQ(WEXITSTATUS(std::system((std::string(SOLMERAD_BINARY) + " --add-transcriptionist " +
                                     kTypist + " 'Terry Typist' --base '" + Base.string() +
                                     "' < /dev/null > /dev/null 2>&1")
                                        .c_str())),
            0);
  const auto jobs = Dictate({2, 2});
  ASSERT_EQ(jobs.size(), 2u);
  const std::set<std::string> numbers = {std::to_string(jobs[0].Job.JobID),
                                         std::to_string(jobs[1].Job.JobID)};
  std::string first, second;
  auto taken = [&](std::string& job) {
    return WaitUntil(
        [&] {
          job = Query("select job from SM6JOBS where status = 'I'");
          return !job.empty();
        },
        20s);
  };
  const std::string heard = Call("7000", 15000, [&](TCall& call) {
    LogIn(call);
    // His work pool (0: any waiting job).
    ASSERT_TRUE(HeardPrompt(call.Peer, "TRANSCRIBE_MODE")) << ChannelLogs();
    // The installation requires "#" after an entry, the menu's one key too.
    call.Stream.Keys("5#");
    ASSERT_TRUE(taken(first)) << ChannelLogs();
    Opened(call);
    call.Stream.Keys("*7");
    ASSERT_TRUE(HeardPrompt(call.Peer, "SKIPPING_JOB")) << ChannelLogs();
    EXPECT_EQ(Status(first), "W");
    // The next job.
    call.Stream.Keys("#");
    ASSERT_TRUE(WaitUntil(
        [&] {
          second = Query("select job from SM6JOBS where status = 'I'");
          return !second.empty();
        },
        20s))
        << ChannelLogs();
    EXPECT_NE(second, first);
  });
  EXPECT_EQ(Count(heard, SyntheticPrompt("TRANSCRIBE_MODE")), 1u)
      << "the work pool, once chosen, gives the next job without asking";
  EXPECT_EQ(numbers.count(first), 1u);
  EXPECT_EQ(numbers.count(second), 1u);
  EXPECT_EQ(Status(first), "W") << "skipped, waiting for someone else";
  EXPECT_TRUE(RowBecomes(second, "U")) << "left unsigned at the hang-up";
  EXPECT_NE(ChannelLogs().find("Skipping Job #" + first), std::string::npos) << ChannelLogs();
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerTranscription, AWorkPoolIsSearchedLevelByLevelThenByAutoInclude) {
  // Pool 1 with items on levels 3 and 7 only (letters and consultations);
  // no job is waiting at all.
  std::string xml = ReadAll(Base / "DB/SM6.XML");
  const size_t from = xml.find("<WORKPOOLITEMS>");
  const size_t to = xml.find("</WORKPOOLITEMS>");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  std::string items = "<WORKPOOLITEMS>\r\n";
  for (const auto& [level, worktype] : {std::pair{7, 2}, std::pair{3, 4}})
    items += "<WORKPOOLITEM>\r\n<WORKPOOL>1</WORKPOOL>\r\n<LEVEL>" + std::to_string(level) +
             "</LEVEL>\r\n<PARTNO>1</PARTNO>\r\n<USE_WORKTYPE>TRUE</USE_WORKTYPE>\r\n"
             "<WP_WORKTYPES>" +
             std::to_string(worktype) + "^</WP_WORKTYPES>\r\n</WORKPOOLITEM>\r\n";
  xml.replace(from, to - from, items);
  WriteAll(Base / "DB/SM6.XML", xml);
  StartServer();
  AddTypist(1);

  const std::string heard = Call("7000", 15000, [&](TCall& call) {
    LogIn(call);
    ASSERT_TRUE(HeardPrompt(call.Peer, "NO_JOBS")) << ChannelLogs();
  });
  const std::string chan = ChannelLogs();
  const size_t level3 = chan.find("Trying Work Pool 1 Level 3");
  const size_t level7 = chan.find("Trying Work Pool 1 Level 7");
  const size_t autoInclude = chan.find("Trying AutoInclude");
  ASSERT_NE(level3, std::string::npos) << chan;
  ASSERT_NE(level7, std::string::npos) << chan;
  ASSERT_NE(autoInclude, std::string::npos) << chan;
  EXPECT_LT(level3, level7);
  EXPECT_LT(level7, autoInclude);
  std::vector<std::string> levels;
  const std::regex tried("Trying Work Pool 1 Level (\\d+)");
  for (auto it = std::sregex_iterator(chan.begin(), chan.end(), tried);
       it != std::sregex_iterator(); ++it)
    levels.push_back((*it)[1]);
  EXPECT_EQ(levels, (std::vector<std::string>{"3", "7"})) << "levels without items are skipped";
  EXPECT_EQ(Count(heard, SyntheticPrompt("GOODBYE")), 1u) << "no job, one option: the call ends";
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
