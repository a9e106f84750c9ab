// Dictation against the whole server: sipp places the call, the test's own
// telephone (a media peer and its RTP stream) hears the prompts, presses the
// keys of the demo key map and speaks audio made by sox; the job file the
// server files is then read from its job store with the server's own readers and
// its audio compared byte for byte with what the caller said.
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tests/e2e/keyed_call_fixture.h"
#include "tests/support/job_audio.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

constexpr int kSecond = 8000;  // bytes of mu-law
constexpr const char* kAuthor = "1234";

// A worktype of the demo configuration as its jobs carry it.
struct TWorktype {
  int Code = 1;
  const char* Transform = "DS";
  const char* SubjField = "P";
};

class ServerDictation : public KeyedCallFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    WriteAll(Base / "PORT.FLAG", "");
    WriteAll(Base / "AUTHOR.FLAG", "");
    // Bookmarks and the cancel, which the demo key map leaves out.
    std::string keys = ReadAll(Base / "DB/FuncXref.xml");
    const std::string anchor =
        "<COMMAND><DIGIT>**6</DIGIT><FUNCTION>D_GOTO_END_PLAYBACK</FUNCTION></COMMAND>";
    const size_t at = keys.find(anchor);
    ASSERT_NE(at, std::string::npos);
    keys.insert(at + anchor.size(),
                "\n    <COMMAND><DIGIT>**1</DIGIT><FUNCTION>D_BOOKMARK</FUNCTION></COMMAND>"
                "\n    <COMMAND><DIGIT>**2</DIGIT><FUNCTION>D_CANCEL_JOB</FUNCTION></COMMAND>");
    WriteAll(Base / "DB/FuncXref.xml", keys);
    Audio = SoxDictation(Base.parent_path(), 40);
    ASSERT_GE(Audio.size(), 40u * kSecond) << "sox made no audio";
  }

  // An author of partition 1, rewinding 3 seconds a step (the least there
  // is), recorded without amplification; no password unless given.
  void AddAuthor(const std::string& id, const std::string& password = "") {
    Execute(
        "insert into SM6AUTHORS (ID, PartNo, TranAuth, WorkType, Name, FastFwd, Rewind, "
        "Silence, Priority, LI, Password, InputGain) values (" +
            id + ", 1, '" + id + "', 0, 'Dr " + id + "', 3, 3, 5, 2, 'N', ?, 1)",
        {password.empty() ? std::string() : ScrambleText(password)});
  }

  // One call from an author; `script` runs on the test's thread while
  // sipp holds the call for at most holdMs before hanging up itself.
  void Dictate(int holdMs, const std::function<void(TCall&)>& script) {
    const TCallAudio audio = KeyedCall("500", holdMs, Audio, script);
    Heard = audio.Heard;
    Sent = audio.Sent;
  }

  void StartWithAuthor() {
    StartServer();
    AddAuthor(kAuthor);
  }

  // Keys the author ID at the author prompt; returns once the record
  // prompt has been heard, when the recording starts by itself.
  void LogIn(TCall& call) {
    ASSERT_TRUE(HeardPrompt(call.Peer, "AUTHOR"));
    call.Stream.Keys(std::string(kAuthor) + "#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT")) << ChannelLogs();
  }

  // Speaks for a while, pauses with 2 and returns the recording as it
  // stands in Current once the server has stopped it (STOPREC), empty when
  // there is none.
  std::string RecordAndPause(TCall& call, double seconds) {
    const size_t stops = Count(call.Peer.Audio(0), SyntheticPrompt("STOPREC"));
    Speak(seconds);
    call.Stream.Keys("2");
    if (!HeardPrompt(call.Peer, "STOPREC", stops + 1)) return {};
    return Recording();
  }

  size_t TimesHeard(const std::string& name) const { return Count(Heard, SyntheticPrompt(name)); }

  // Logs in, records six seconds, goes back to the start, plays two
  // seconds and records there: the demo's recording then inserts. Returns
  // the recording as it stood before the insert (empty when none).
  std::string RecordThenInsert(TCall& call) {
    LogIn(call);
    std::string before = RecordAndPause(call, 6);
    if (before.empty()) return before;
    call.Stream.Keys("7");
    Speak(2);
    call.Stream.Keys("*3");
    return before;
  }

  // A call the server does not live through: sipp holds it while `script`
  // runs, and the server dies during it (killed by the script, or by itself
  // at a crash step). Returns what the caller said.
  std::string CallUntilTheServerDies(const std::function<void(TCall&)>& script) {
    TMediaPeer peer;
    TCallerStream stream(peer, Audio);
    const fs::path scenario = Scenario(Base.parent_path(), "server_keys_caller",
                                       {{"FROM", "4711"},
                                        {"TO", "500"},
                                        {"MEDIA_PORT", std::to_string(peer.Port())},
                                        {"HOLD_MS", "120000"}});
    ChildProcess caller({"/usr/bin/sipp", "-sf", scenario.string(),
                         "127.0.0.1:" + std::to_string(SipPort), "-i", "127.0.0.1", "-p",
                         std::to_string(FreeUdpPort()), "-m", "1", "-nostdin", "-timeout", "150s"},
                        (Base.parent_path() / "sipp_killed.out").string());
    TCall call{peer, stream};
    script(call);
    EXPECT_EQ(Server->Wait(60s), 128 + SIGKILL) << "the server did not die\n" << ChannelLogs();
    const std::string sent = stream.Sent();
    caller.Signal(SIGTERM);
    return sent;
  }

  // The one job in the job store once the restarted server has taken
  // everything out of Current.
  TJobFile TheOneStoredJob() {
    EXPECT_TRUE(WaitUntil([&] { return JobFiles(Base / "Current").empty(); }, 30s))
        << Log("Logs/Solmerad.Err");
    const std::vector<fs::path> stored = JobFiles(Base / "Jobs");
    EXPECT_EQ(stored.size(), 1u) << Log("Logs/Solmerad.Err");
    return stored.empty() ? TJobFile{} : ReadJobFile(stored.front());
  }

  // Neither a recording, a flag file (but `spareFlag`), an insert's copy
  // or marker, nor a temporary file of a write cut short.
  void ExpectNothingLeftOver(const std::string& spareFlag = "") {
    EXPECT_TRUE(FilesLike(Base / "Current", "R", ".mlw").empty());
    std::vector<fs::path> flags = FilesLike(Base / "Current", "F", ".FLG");
    std::erase(flags, Base / "Current" / spareFlag);
    EXPECT_TRUE(flags.empty()) << flags.front() << "\n" << Log("Logs/Solmerad.Err");
    EXPECT_FALSE(fs::exists(Base / "C0.INS"));
    EXPECT_FALSE(fs::exists(Base / "C0.TMP"));
    for (const fs::path& folder : {Base, Base / "Current", Base / "Jobs"})
      EXPECT_TRUE(FilesLike(folder, "", ".tempfile").empty()) << folder;
  }

  // The recording of the job in hand, as it stands in Current.
  std::string Recording() {
    const auto found = FilesLike(Base / "Current", "R", ".mlw");
    return found.size() == 1 ? ReadAll(found.front()) : std::string();
  }

  // Every job filed, once the process thread has taken the channels' job
  // files out of Current into the job store (or the archive): each checked for the layout
  // of a job file, a description that matches the file it is in and the
  // worktype dictated (1 unless the caller keyed another), and its row.
  std::vector<TJobFile> FiledJobs(const TWorktype& worktype = {}) {
    std::vector<TJobFile> jobs;
    EXPECT_TRUE(WaitUntil([&] { return JobFiles(Base / "Current").empty(); }, 30s))
        << "the recordings are not taken into the job store\n"
        << Log("Logs/jobs.log") << Log("Logs/Solmerad.Err");
    // Cancelled jobs go to the archive rather than the job store.
    std::vector<fs::path> files = JobFiles(Base / "Jobs");
    for (const fs::path& archived : JobFiles(Base / "Archive")) files.push_back(archived);
    for (const fs::path& path : files) {
      SCOPED_TRACE(path.string());
      TJobFile job = ReadJobFile(path);
      EXPECT_TRUE(job.Read) << job.Message;
      const TWaveFormat& f = job.Info.Header.Format;
      EXPECT_EQ(f.FormatTag, kWaveFormatMulaw);
      EXPECT_EQ(f.Channels, 1);
      EXPECT_EQ(f.SamplesPerSec, 8000u);
      EXPECT_EQ(f.AvgBytesPerSec, 8000u);
      EXPECT_EQ(f.BlockAlign, 1);
      EXPECT_EQ(f.BitsPerSample, 8);
      EXPECT_EQ(job.Info.Header.FirstChunkSize, 18u);
      EXPECT_EQ(job.FileSize, kJobWavOverhead + job.Data.size() + job.Xml.size());
      EXPECT_EQ(job.Info.Header.RiffSize, job.FileSize - 8);
      EXPECT_EQ(job.Job.Length, static_cast<int>(job.Data.size() / kSecond));
      EXPECT_EQ("J" + std::to_string(job.Job.JobID) + ".wav", path.filename().string());
      const std::string number = std::to_string(job.Job.JobID);
      EXPECT_EQ(Query("select status || '|' || author || '|' || wt || '|' || partno || '|' || "
                      "length from SM6JOBS where job = " +
                      number),
                job.Job.Status + "|" + job.Job.AuthorID + "|" + std::to_string(worktype.Code) +
                    "|1|" + std::to_string(job.Job.Length))
          << "the row of job " << number;
      EXPECT_EQ(job.Job.Partition, 1);
      EXPECT_EQ(job.Job.Worktype, worktype.Code);
      EXPECT_EQ(job.Job.Priority, "2");
      EXPECT_FALSE(job.Job.PortDesc.empty());
      // The worktype's and the call's fields, and when it was dictated.
      EXPECT_EQ(job.Job.SiteID, "MAIN");
      EXPECT_EQ(job.Job.SubjField, worktype.SubjField);
      EXPECT_EQ(job.Job.TransForm, worktype.Transform);
      EXPECT_EQ(job.Job.Callee, "500");
      EXPECT_EQ(job.Job.FromIP, "127.0.0.1");
      EXPECT_FALSE(job.Job.Caller.empty());
      const std::regex date("\\d\\d/\\d\\d/\\d{4}"), time("\\d\\d:\\d\\d:\\d\\d");
      EXPECT_TRUE(std::regex_match(job.Job.StartDT, date)) << job.Job.StartDT;
      EXPECT_TRUE(std::regex_match(job.Job.EndDT, date)) << job.Job.EndDT;
      const bool times =
          std::regex_match(job.Job.StartTM, time) && std::regex_match(job.Job.EndTM, time);
      EXPECT_TRUE(times) << job.Job.StartTM << " " << job.Job.EndTM;
      if (times && job.Job.StartDT == job.Job.EndDT) {
        EXPECT_GE(Seconds(job.Job.EndTM) - Seconds(job.Job.StartTM), job.Job.Length - 1);
      }
      jobs.push_back(std::move(job));
    }
    // A filed job leaves neither its flag file nor its recording behind.
    EXPECT_TRUE(FilesLike(Base / "Current", "F", ".FLG").empty());
    EXPECT_TRUE(FilesLike(Base / "Current", "R", ".mlw").empty());
    return jobs;
  }

  static int Seconds(const std::string& hhmmss) {
    return std::stoi(hhmmss.substr(0, 2)) * 3600 + std::stoi(hhmmss.substr(3, 2)) * 60 +
           std::stoi(hhmmss.substr(6, 2));
  }

  // The spans of the sent stream that a job's audio is made of.
  std::vector<TSpan> Spans(const TJobFile& job) {
    const auto spans = SpansIn(job.Data, Sent);
    EXPECT_TRUE(spans.has_value()) << "the job holds audio the caller never sent";
    return spans.value_or(std::vector<TSpan>{});
  }

  static void ExpectAbout(size_t bytes, double seconds) {
    EXPECT_NEAR(static_cast<double>(bytes) / kSecond, seconds, 0.75) << bytes << " bytes";
  }

  std::string Audio;
  std::string Heard, Sent;
};

TEST_F(ServerDictation, RecordPauseAndRecordOnFilesOneJobOfWhatWasSaid) {
  StartWithAuthor();
  size_t pausedAt = 0, resumedAt = 0;
  Dictate(60000, [&](TCall& call) {
    LogIn(call);
    Speak(10.5);
    call.Stream.Keys("2");
    pausedAt = call.Stream.SentBytes();
    Speak(2);
    resumedAt = call.Stream.SentBytes();
    call.Stream.Keys("2");
    Speak(5);
    call.Stream.Keys("9");
  });
  const auto jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u) << ChannelLogs();
  const TJobFile& job = jobs[0];
  EXPECT_EQ(job.Job.Status, "W");
  EXPECT_EQ(job.Job.AuthorID, "1234");
  EXPECT_EQ(job.Job.TransAuthor, "1234");
  // What was said before the pause, then what was said after it, each
  // whole and in order; nothing of the pause.
  const auto spans = Spans(job);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_LE(spans[0].End(), pausedAt);
  EXPECT_GE(spans[1].At, resumedAt);
  ExpectAbout(spans[0].Length, 10.5);
  ExpectAbout(spans[1].Length, 5);
  EXPECT_EQ(TimesHeard("RECORDED_JOB"), 1u);
  EXPECT_EQ(TimesHeard("GOODBYE"), 1u);
  EXPECT_NE(ChannelLogs().find("Call Result: 0"), std::string::npos);
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerDictation, AFiveSecondPauseWithoutRtpDoesNotHaltTheDictation) {
  StartWithAuthor();
  size_t resumedAt = 0;
  Dictate(60000, [&](TCall& call) {
    LogIn(call);
    Speak(3);
    // A telephone that suppresses silence sends nothing while the author
    // thinks, and nothing while he has paused.
    call.Stream.Suppress(5000);
    Speak(3);
    call.Stream.Keys("2");
    call.Stream.Suppress(3000);
    resumedAt = call.Stream.SentBytes();
    call.Stream.Keys("2");
    Speak(2);
    call.Stream.Keys("9");
  });
  const auto jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u) << ChannelLogs();
  EXPECT_EQ(jobs[0].Job.Status, "W");
  // The silence while recording is in the recording as the silence it
  // was; the pause is not (the key that ended it may be, as silence).
  const auto spans = Spans(jobs[0]);
  ASSERT_EQ(spans.size(), 2u);
  ExpectAbout(spans[0].Length, 11);
  EXPECT_NE(jobs[0].Data.find(std::string(5 * kSecond, TCallerStream::kSilence)),
            std::string::npos);
  EXPECT_GE(spans[1].At, resumedAt);
  ExpectAbout(spans[1].Length, 2);
  EXPECT_EQ(TimesHeard("NETWORK_ERROR"), 0u);
  EXPECT_EQ(TimesHeard("RECORDED_JOB_TIMEOUT"), 0u);
  EXPECT_EQ(Log("Authors/1_1234.log").find("Dictation Halted"), std::string::npos);
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerDictation, HangingUpWhileRecordingFilesTheJob) {
  StartWithAuthor();
  // sipp hangs up by itself, in the middle of the recording.
  Dictate(7000, [&](TCall& call) { LogIn(call); });
  const auto jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u) << ChannelLogs();
  EXPECT_EQ(jobs[0].Job.Status, "W");
  const auto spans = Spans(jobs[0]);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_GT(spans[0].Length, 2u * kSecond);
  EXPECT_NE(Log("Authors/1_1234.log").find("End Record - LINE OFF"), std::string::npos);
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerDictation, TwoJobsInOneCall) {
  StartWithAuthor();
  Dictate(60000, [&](TCall& call) {
    LogIn(call);
    Speak(3);
    // New patient, same worktype: the first job ends, the second starts.
    call.Stream.Keys("*1");
    ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT", 2));
    Speak(3);
    call.Stream.Keys("9");
  });
  const auto jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 2u) << ChannelLogs();
  EXPECT_LT(jobs[0].Job.JobID, jobs[1].Job.JobID);
  const auto first = Spans(jobs[0]), second = Spans(jobs[1]);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_LE(first[0].End(), second[0].At);
  ExpectAbout(first[0].Length, 3);
  ExpectAbout(second[0].Length, 3);
  for (const TJobFile& job : jobs) EXPECT_EQ(job.Job.Status, "W");
  EXPECT_EQ(StopServer(), 0);
}

// Without a default worktype the caller keys one at the prompt; "next
// patient, same worktype" keeps it for the next job instead of falling back
// to no worktype, which no prompt would mend.
TEST_F(ServerDictation, TheNextPatientKeepsTheWorktypeKeyedForTheLastOne) {
  WithoutDefaultWorktype();
  StartWithAuthor();
  Dictate(60000, [&](TCall& call) {
    ASSERT_TRUE(HeardPrompt(call.Peer, "AUTHOR"));
    call.Stream.Keys(std::string(kAuthor) + "#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "WORKTYPE")) << ChannelLogs();
    call.Stream.Keys("2#");
    ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT")) << ChannelLogs();
    Speak(2);
    call.Stream.Keys("*1");
    ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT", 2)) << ChannelLogs();
    Speak(2);
    call.Stream.Keys("9");
  });
  const auto jobs = FiledJobs({2, "CON", "P"});
  EXPECT_EQ(jobs.size(), 2u) << ChannelLogs();
  EXPECT_EQ(TimesHeard("WORKTYPE"), 1u);
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerDictation, PlaybackSendsTheRecordingAsRecorded) {
  StartWithAuthor();
  std::string recorded;
  Dictate(60000, [&](TCall& call) {
    LogIn(call);
    ASSERT_FALSE((recorded = RecordAndPause(call, 4)).empty());
    // To the beginning, which plays the recording to its end.
    call.Stream.Keys("7");
    ASSERT_TRUE(HeardPrompt(call.Peer, "ENDWAIT")) << ChannelLogs();
    call.Stream.Keys("9");
  });
  ASSERT_GT(recorded.size(), 3u * kSecond);
  EXPECT_NE(Heard.find(recorded), std::string::npos) << "the caller heard the recording whole";
  const auto jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u) << ChannelLogs();
  EXPECT_EQ(jobs[0].Data, recorded);
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerDictation, RewindAndOverwriteReplacesTheAudioFromThere) {
  StartWithAuthor();
  std::string before;
  Dictate(60000, [&](TCall& call) {
    LogIn(call);
    ASSERT_FALSE((before = RecordAndPause(call, 6)).empty());
    call.Stream.Keys("*6");
    ASSERT_TRUE(HeardPrompt(call.Peer, "MODE_OVERWRITE"));
    // One step back (three seconds), then record over it.
    call.Stream.Keys("4");
    ASSERT_TRUE(HeardPrompt(call.Peer, "BEEP"));
    call.Stream.Keys("*3");
    Speak(1);
    call.Stream.Keys("#");
    call.Stream.Keys("9");
  });
  const auto jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u) << ChannelLogs();
  const std::string& after = jobs[0].Data;
  const auto splice = FindSplice(before, after, Sent, false);
  ASSERT_TRUE(splice.has_value()) << before.size() << " bytes became " << after.size();
  // Recording over starts a second before where the rewinding stopped.
  EXPECT_EQ((before.size() - splice->At - 1000) % (3 * kSecond), 0u) << splice->At;
  EXPECT_LT(splice->At, before.size() - 1000);
  EXPECT_EQ(after.size(), std::max(before.size(), splice->At + splice->Added.Length));
  ExpectAbout(splice->Added.Length, 1);
  EXPECT_GE(splice->Added.At, before.size());
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerDictation, RecordingInTheMiddleInsertsWithoutLosingAByte) {
  StartWithAuthor();
  std::string before;
  Dictate(60000, [&](TCall& call) {
    LogIn(call);
    ASSERT_FALSE((before = RecordAndPause(call, 6)).empty());
    // Play from the beginning, stop two seconds in and record: the demo
    // records by inserting.
    call.Stream.Keys("7");
    Speak(2);
    call.Stream.Keys("*3");
    Speak(1.5);
    call.Stream.Keys("#");
    call.Stream.Keys("9");
  });
  const auto jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u) << ChannelLogs();
  const std::string& after = jobs[0].Data;
  const auto splice = FindSplice(before, after, Sent, true);
  ASSERT_TRUE(splice.has_value()) << before.size() << " bytes became " << after.size();
  EXPECT_GT(splice->At, 0u);
  EXPECT_LT(splice->At, before.size() - kSecond);
  EXPECT_EQ(after.size(), before.size() + splice->Added.Length);
  ExpectAbout(splice->Added.Length, 1.5);
  // The copy of the old tail and its marker go once the tail is back.
  EXPECT_FALSE(fs::exists(Base / "C0.TMP"));
  EXPECT_FALSE(fs::exists(Base / "C0.INS"));
  EXPECT_EQ(StopServer(), 0);
}

// kill -9 while the author inserts in the middle of his dictation: the old
// audio after the insertion point waits in the channel's copy. The next
// start files one job of the head, what was inserted up to the kill and
// the whole old tail, nothing missing.
TEST_F(ServerDictation, KilledDuringAnInsertTheNextStartFilesHeadInsertAndTail) {
  StartWithAuthor();
  std::string before;
  const std::string sent = CallUntilTheServerDies([&](TCall& call) {
    ASSERT_FALSE((before = RecordThenInsert(call)).empty());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Base / "C0.INS"); }, 10s)) << ChannelLogs();
    Speak(2);
    Server->Signal(SIGKILL);
  });
  ASSERT_TRUE(fs::exists(Base / "C0.TMP"));

  RestartServer();
  EXPECT_NE(Log("Logs/Solmerad.log").find("RecoverVoxFiles: Recovered: 1 Errors: 0"),
            std::string::npos)
      << Log("Logs/Solmerad.Err");
  const TJobFile job = TheOneStoredJob();
  const auto splice = FindSplice(before, job.Data, sent, true);
  ASSERT_TRUE(splice.has_value()) << before.size() << " bytes became " << job.Data.size();
  EXPECT_GT(splice->At, 0u);
  EXPECT_EQ(job.Data.size(), before.size() + splice->Added.Length);
  ExpectAbout(splice->Added.Length, 2);
  ExpectNothingLeftOver();
  EXPECT_EQ(StopServer(), 0);
}

// The server stops dead right after one step of its safekeeping, as at a
// power cut, and is started again.
class ServerDictationCrash : public ServerDictation,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  void StartToDieAfterTheStep() {
    StartServer({std::string("SOLMERAD_TEST_CRASH_AFTER=") + GetParam()});
    AddAuthor(kAuthor);
  }
};

// At each step of an insert: one job of the head, what was inserted before
// the step and the whole old tail.
class ServerInsertCrash : public ServerDictationCrash {};

TEST_P(ServerInsertCrash, TheNextStartFilesTheDictationWhole) {
  const std::string step = GetParam();
  // At these steps the insert has ended; before them nothing is inserted.
  const bool inserted = step == "TailMarked" || step == "TailAppended";
  StartToDieAfterTheStep();
  std::string before;
  const std::string sent = CallUntilTheServerDies([&](TCall& call) {
    ASSERT_FALSE((before = RecordThenInsert(call)).empty());
    if (inserted) {
      Speak(1.5);
      call.Stream.Keys("#");
    }
  });

  RestartServer();
  const TJobFile job = TheOneStoredJob();
  if (inserted) {
    const auto splice = FindSplice(before, job.Data, sent, true);
    ASSERT_TRUE(splice.has_value()) << before.size() << " bytes became " << job.Data.size();
    EXPECT_GT(splice->At, 0u);
    EXPECT_EQ(job.Data.size(), before.size() + splice->Added.Length);
    ExpectAbout(splice->Added.Length, 1.5);
  } else {
    EXPECT_EQ(job.Data.size(), before.size());
    EXPECT_TRUE(job.Data == before) << "the recording as it was before the insert";
  }
  ExpectNothingLeftOver();
  EXPECT_EQ(StopServer(), 0);
}

INSTANTIATE_TEST_SUITE_P(AfterEachStep, ServerInsertCrash,
                         ::testing::Values("InsertCopied", "InsertCut", "InsertCutMarked",
                                           "TailMarked", "TailAppended"));

// At each step of a filing under a new number (the number drawn for the
// dictation has a file left over in the archive): the dictation is filed
// once, under the new number, with all its audio.
class ServerRenumberCrash : public ServerDictationCrash {};

TEST_P(ServerRenumberCrash, TheNextStartFilesTheDictationOnce) {
  StartToDieAfterTheStep();
  std::string recorded;
  int drawn = 0;
  CallUntilTheServerDies([&](TCall& call) {
    LogIn(call);
    ASSERT_FALSE((recorded = RecordAndPause(call, 4)).empty());
    const auto recordings = FilesLike(Base / "Current", "R", ".mlw");
    ASSERT_EQ(recordings.size(), 1u);
    drawn = std::atoi(recordings.front().filename().string().c_str() + 1);
    ASSERT_GT(drawn, 0);
    WriteAll(Base / "Archive" / ("J" + std::to_string(drawn) + ".wav"), "left over");
    call.Stream.Keys("9");
  });

  RestartServer();
  const TJobFile job = TheOneStoredJob();
  EXPECT_NE(job.Job.JobID, drawn);
  EXPECT_TRUE(job.Data == recorded) << recorded.size() << " bytes became " << job.Data.size();
  EXPECT_EQ(Query("select count(*) from SM6JOBS"), "1");
  // Killed between the rename and the removal of the old number's flag
  // file, the flag stays; it keeps a number from being drawn that its
  // left-over file in the archive keeps from being drawn anyway.
  ExpectNothingLeftOver("F" + std::to_string(drawn) + ".FLG");
  EXPECT_EQ(StopServer(), 0);
}

INSTANTIATE_TEST_SUITE_P(AfterEachStep, ServerRenumberCrash,
                         ::testing::Values("Renumbered", "JobFileInPlace"));

TEST_F(ServerDictation, CancelAfterTwoBookmarksFilesAnEmptyCancelledJob) {
  // A record prompt of three seconds, so that the next job can be refused
  // while it plays; its first 0.2 s are the prompt the test listens for.
  WriteAll(Base / "Prompts/RECORD_PROMPT.mlw", SyntheticPrompt("RECORD_PROMPT", 3 * kSecond));
  StartWithAuthor();
  Dictate(60000, [&](TCall& call) {
    LogIn(call);
    Speak(3 + 3);
    call.Stream.Keys("2");
    // Without two bookmarks there is nothing to cancel.
    call.Stream.Keys("**2");
    ASSERT_TRUE(HeardPrompt(call.Peer, "UNABLE_TO_CANCEL"));
    call.Stream.Keys("**1**1**2");
    ASSERT_TRUE(HeardPrompt(call.Peer, "CANCEL_JOB")) << ChannelLogs();
    call.Stream.Keys("1");
    // The next job starts with the record prompt; 9 during it hangs up.
    ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT", 2));
    call.Stream.Keys("9");
  });
  const auto jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u) << ChannelLogs();
  EXPECT_EQ(jobs[0].Job.Status, "C");
  EXPECT_TRUE(jobs[0].Data.empty());
  EXPECT_EQ(jobs[0].Job.Length, 0);
  EXPECT_EQ(TimesHeard("RECORDED_JOB"), 0u);
  EXPECT_EQ(TimesHeard("NEVER_RECORD_KEY"), 1u);
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerDictation, TheDemoCallDictatesAJobForTheDemoAuthor) {
  // The demo author with the password the demo gives him.
  StartServer();
  AddAuthor(kAuthor, "2580");
  const fs::path work = Base.parent_path();

  // The caller's audio, made as the README says, where the call looks
  // for it: demo-run/ under the folder sipp runs in.
  fs::create_directories(work / "demo-run");
  ASSERT_EQ(
      WEXITSTATUS(std::system(("cd '" + work.string() +
                               "' && sox -n -r 8000 -c 1 -e mu-law -t raw "
                               "demo-run/dictation.ul synth 14 pinknoise tremolo 3 60 vol 0.6")
                                  .c_str())),
      0);
  const std::string said = ReadAll(work / "demo-run/dictation.ul");
  const size_t before = CallsEnded();
  const fs::path scenario = fs::path(SOLMERAD_SOURCE_DIR) / "demo/dictate_call.xml";
  ASSERT_EQ(WEXITSTATUS(std::system(("cd '" + work.string() + "' && timeout 60 sipp -sf " +
                                     scenario.string() + " 127.0.0.1:" + std::to_string(SipPort) +
                                     " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -mp " +
                                     std::to_string(FreeUdpPort(true)) +
                                     " -m 1 -nostdin -timeout 55s > sipp_demo.log 2>&1")
                                        .c_str())),
            0)
      << ReadAll(work / "sipp_demo.log");
  ASSERT_TRUE(WaitUntil([&] { return CallsEnded() > before; }, 30s));

  const auto jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u) << ChannelLogs();
  const TJobFile& job = jobs[0];
  EXPECT_EQ(job.Job.AuthorID, "1234");
  EXPECT_EQ(job.Job.Status, "W");
  EXPECT_EQ(job.Job.SubjID, "");
  EXPECT_GT(job.Data.size(), 10u * kSecond);
  EXPECT_NE(said.find(job.Data), std::string::npos) << "the job is what the caller said";
  for (const char* tag : {"<AUTHORID>1234</AUTHORID>", "<PARTITION>1</PARTITION>",
                          "<WORKTYPE>1</WORKTYPE>", "<PRIORITY>2</PRIORITY>", "<SUBJID"})
    EXPECT_NE(job.Xml.find(tag), std::string::npos) << tag;
  // sox reads it as what it is.
  const fs::path wav = Base / "Jobs" / ("J" + std::to_string(job.Job.JobID) + ".wav");
  const std::string soxi = "soxi -r '" + wav.string() + "' && soxi -e '" + wav.string() +
                           "' && soxi -s '" + wav.string() + "'";
  ASSERT_EQ(WEXITSTATUS(std::system(
                ("(" + soxi + ") > '" + (work / "soxi.txt").string() + "' 2>&1").c_str())),
            0)
      << ReadAll(work / "soxi.txt");
  EXPECT_EQ(ReadAll(work / "soxi.txt"), "8000\nu-law\n" + std::to_string(job.Data.size()) + "\n");
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
