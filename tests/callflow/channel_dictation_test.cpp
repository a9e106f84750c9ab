// The dictation session against a caller: commands refused before the
// first recording, rewind and fast forward by beeps, playback from the
// position, the endings and what each files, cancelling, unknown
// commands, the pause echo, the job information sent as keys, and hang-ups
// and resets in the middle of a job.
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/callflow/dictation_fixture.h"
#include "util/durable_file.h"

namespace sm::test {
namespace {

const std::string kTen = Audio(80000, 1);  // ten seconds

TEST_F(DictationTest, MovingInTheRecording) {
  struct Case {
    const char* rule;
    TDictationSteps steps;
    std::vector<std::string> heard;  // in this order, others between
    size_t beeps;
  };
  const std::vector<Case> cases = {
      {"rewind before any recording is refused",
       {{"RECORD_PROMPT", "4"}, {"INTROWAIT", "9"}},
       {"RECORD_PROMPT@0", "INTROWAIT@0", "NEVER_RECORD_KEY@0"},
       0},
      {"one beep back to 40000; rewind keyed again jumps to the beginning and plays",
       {{"RECORD_PROMPT", "E"}, {"REC", "#", kTen}, {"KEY", "4"}, {"BEEP", "4"}, {"PLAYBACK", "9"}},
       {"REC@0", "BEEP@0", "PLAYBACK@0"},
       1},
      {"rewind runs out at the beginning: BEGREC",
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", Audio(50000, 2)},
        {"KEY", "4"},
        {"BEEP", "E"},
        {"BEGREC", "9"}},
       {"REC@0", "BEEP@0", "BEGREC@0"},
       1},
      {"fast forward from 40000: one beep to the end, then past it: ENDREC",
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", kTen},
        {"KEY", "4"},
        {"BEEP", "3"},
        {"BEEP", "E"},
        {"ENDREC", "9"}},
       {"REC@0", "BEEP@0", "BEEP@0", "ENDREC@0"},
       2},
      {"play at the end plays nothing, then ENDWAIT",
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", kTen},
        {"KEY", "1"},
        {"PLAYBACK", "E"},
        {"ENDWAIT", "9"}},
       {"REC@0", "PLAYBACK@80000", "ENDWAIT@0"},
       0},
      {"play from the rewound position starts 1000 bytes before it",
       {{"RECORD_PROMPT", "E"}, {"REC", "#", kTen}, {"KEY", "4"}, {"BEEP", "1"}, {"PLAYBACK", "9"}},
       {"REC@0", "BEEP@0", "PLAYBACK@39000"},
       1},
  };
  StartDictation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Dictate(c.steps);
    size_t at = 0;
    for (const std::string& e : Events)
      if (at < c.heard.size() && e == c.heard[at]) ++at;
    EXPECT_EQ(at, c.heard.size()) << EventText();
    EXPECT_EQ(CountEvents("BEEP"), c.beeps) << EventText();
  }
}

TEST_F(DictationTest, RefusedCommandsBeforeTheFirstRecordingRecordNothing) {
  StartDictation();
  const TDictationOutcome out = Dictate({{"RECORD_PROMPT", "4"},
                                         {"INTROWAIT", "1"},
                                         {"INTROWAIT", "5"},
                                         {"INV_OP_RECORD_NEVER", "9"}});
  EXPECT_EQ(CountEvents("REC@"), 0u) << EventText();
  EXPECT_EQ(CountEvents("BEEP"), 0u) << EventText();
  EXPECT_FALSE(out.More);
  // No job number was drawn: no flag file, no recording.
  EXPECT_FALSE(
      std::filesystem::exists(Dir.Path() / "Current" / ("F" + std::to_string(kFirstJob) + ".FLG")));
}

// A new recording of this many bytes stopped by a key, then the position
// moved and a second recording by one of the record commands.
TEST_F(DictationTest, RecordingAtThePosition) {
  const std::string added = Audio(5000, 3);
  const std::string small = Audio(1200, 4);
  struct Case {
    const char* rule;
    TDictationSteps steps;
    std::string audio;
  };
  const std::vector<Case> cases = {
      {"resume 40000 bytes before the end cuts at 39000 and records on",
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", kTen},
        {"KEY", "4"},
        {"BEEP", "*"},
        {"REC", "5", added}},
       kTen.substr(0, 39000) + added},
      {"resume less than 1000 bytes before the end cuts exactly there",
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", small},
        {"KEY", "4"},
        {"BEGREC", "4"},
        {"PLAYBACK", "*"},  // stopped 400 bytes in
        {"REC", "5", added}},
       small.substr(0, 400) + added},
      {"insert at 40000 puts the new audio at 39000 and keeps all the old",
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", kTen},
        {"KEY", "4"},
        {"BEEP", "6"},
        {"REC", "5", added}},
       kTen.substr(0, 39000) + added + kTen.substr(39000)},
      {"insert, then the caller hangs up: the old audio is behind the new",
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", kTen},
        {"KEY", "4"},
        {"BEEP", "6"},
        {"REC", "H", added}},
       kTen.substr(0, 39000) + added + kTen.substr(39000)},
      {"insert, then the channel is reset: the old audio is behind the new",
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", kTen},
        {"KEY", "4"},
        {"BEEP", "6"},
        {"REC", "R", added}},
       kTen.substr(0, 39000) + added + kTen.substr(39000)},
      {"insert at the end appends",
       {{"RECORD_PROMPT", "E"}, {"REC", "#", kTen}, {"KEY", "6"}, {"REC", "5", added}},
       kTen + added},
      {"overwrite at 40000 records over from 39000",
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", kTen},
        {"KEY", "4"},
        {"BEEP", "7"},
        {"REC", "5", added}},
       kTen.substr(0, 39000) + added + kTen.substr(44000)},
      {"D_RECORD without RECORD_MODE appends at the end",
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", kTen},
        {"KEY", "4"},
        {"BEEP", "D"},
        {"REC", "5", added}},
       kTen + added},
  };
  StartDictation();
  int job = kFirstJob;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const TDictationOutcome out = Dictate(c.steps);
    const std::string audio = JobAudio(job++, out);
    EXPECT_EQ(audio.size(), c.audio.size());
    EXPECT_TRUE(audio == c.audio) << "the job's audio differs; events: " << EventText();
    // The copy of the old audio is gone once it is back in the recording.
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "C0.TMP"));
  }
}

// The old tail of an insert cannot be appended at its end (a full disk):
// the job is filed only with the tail back behind the new audio, at the
// end of the dictation or, when the disk still takes nothing, by the
// recovery at the next start.
TEST_F(DictationTest, AnInsertIsNeverFiledWithoutItsOldTail) {
  const std::string added = Audio(5000, 3);
  const std::string whole = kTen.substr(0, 39000) + added + kTen.substr(39000);
  struct Case {
    const char* rule;
    int failures;  // appends to the recording that fail
    bool filedInTheCall;
  };
  const std::vector<Case> cases = {
      {"the append fails once: the end of the dictation puts the tail back", 1, true},
      {"the append keeps failing: the recording waits for the next start", 1000, false},
  };
  StartDictation();
  int job = kFirstJob;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    TDictationOutcome out;
    {
      const TDurableFaultScope full([left = std::make_shared<std::atomic<int>>(c.failures)](
                                        TDurableStep step, const std::filesystem::path& f) {
        if (step != TDurableStep::Write || f.extension() != ".mlw") return 0;
        return left->fetch_sub(1) > 0 ? ENOSPC : 0;
      });
      out = Dictate({{"RECORD_PROMPT", "E"},
                     {"REC", "#", kTen},
                     {"KEY", "4"},
                     {"BEEP", "6"},
                     {"REC", "5", added}});
    }
    const std::filesystem::path wav = Dir.Path() / "Current" / ("J" + std::to_string(job) + ".WAV");
    EXPECT_EQ(std::filesystem::exists(wav), c.filedInTheCall);
    if (!c.filedInTheCall) {
      EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "C0.INS"));
      EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "C0.TMP"));
      EXPECT_NE(ErrorLog().find("EndDictation: Job " + std::to_string(job) +
                                " is not filed before the end of its recording is back"),
                std::string::npos);
      Data->RecoverVoxFiles();
    }
    EXPECT_TRUE(WavData(ReadAll(wav)) == whole)
        << "the job's audio differs; events: " << EventText();
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "Current" / out.Recording));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "C0.INS"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "C0.TMP"));
    ++job;
  }
}

TEST_F(DictationTest, EndingsSayWhatFollows) {
  struct Case {
    const char* rule;
    TDictationSteps steps;
    bool more;
    int moreWhat;
    bool filed;
  };
  const std::vector<Case> cases = {
      {"end and start new", {{"RECORD_PROMPT", "E"}, {"REC", "5", kTen}}, true, 0, true},
      {"hang-up key", {{"RECORD_PROMPT", "E"}, {"REC", "9", kTen}}, false, 0, true},
      {"caller hangs up while recording",
       {{"RECORD_PROMPT", "E"}, {"REC", "H", kTen}},
       false,
       0,
       true},
      {"caller hangs up while paused",
       {{"RECORD_PROMPT", "E"}, {"REC", "#", kTen}, {"KEY", "H"}},
       false,
       0,
       true},
      {"caller hangs up during playback",
       {{"RECORD_PROMPT", "E"}, {"REC", "#", kTen}, {"KEY", "4"}, {"BEEP", "1"}, {"PLAYBACK", "H"}},
       false,
       0,
       true},
      {"caller hangs up before recording", {{"RECORD_PROMPT", "H"}}, false, 0, false},
  };
  StartDictation();
  int job = kFirstJob;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const TDictationOutcome out = Dictate(c.steps);
    EXPECT_EQ(out.More, c.more);
    if (c.more) {
      EXPECT_EQ(out.MoreWhat, c.moreWhat);
    }
    if (c.filed) {
      EXPECT_EQ(JobAudio(job, out), kTen);
      EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "Current" / out.Recording))
          << "the recording stays beside its job file";
      ++job;
    }
    // The channel is ready for the next call.
    EXPECT_TRUE(WaitUntil([&] { return BoardStatus(0) == 824; }));
  }
  // Nothing was drawn for the job that was never recorded.
  EXPECT_FALSE(
      std::filesystem::exists(Dir.Path() / "Current" / ("F" + std::to_string(job) + ".FLG")));
}

// Keys of the ending commands.
const char* const kEndingCommands =
    "<COMMANDS><MATRIX><TYPE>DICTATE</TYPE><NAME>ENDINGS</NAME>"
    "<COMMAND><DIGIT>1</DIGIT><FUNCTION>D_NEW_PATIENT_SAME_WORKTYPE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>2</DIGIT><FUNCTION>D_SAME_PATIENT_SAME_WORKTYPE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>3</DIGIT><FUNCTION>D_LISTEN</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>4</DIGIT><FUNCTION>D_INCOMPLETE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>5</DIGIT><FUNCTION>D_START_NEW</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>9</DIGIT><FUNCTION>D_HANGUP</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>#</DIGIT><FUNCTION>D_PAUSE</FUNCTION></COMMAND>"
    "</MATRIX></COMMANDS>";

TEST_F(DictationTest, EndingCommandsNameTheNextJob) {
  struct Case {
    const char* rule;
    TDictationSteps steps;
    int moreWhat;
    bool recorded;
  };
  const TDictationSteps recorded = {{"RECORD_PROMPT", "E"}, {"REC", "#", kTen}};
  auto after = [&](TDictationSteps more) {
    TDictationSteps all = recorded;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"new patient, same worktype", after({{"KEY", "1"}}), NEW_PATIENT_SAME_WORKTYPE, true},
      {"same patient, same worktype", after({{"KEY", "2"}}), SAME_PATIENT_SAME_WORKTYPE, true},
      {"listen", after({{"KEY", "3"}}), MORE_LISTEN, true},
      {"start new", after({{"KEY", "5"}}), NEW_PATIENT_NEW_WORKTYPE, true},
      {"listen before recording files nothing", {{"RECORD_PROMPT", "3"}}, MORE_LISTEN, false},
      {"same worktype before recording is refused first",
       {{"RECORD_PROMPT", "1"}, {"INV_OP_RECORD_NEVER", "3"}},
       MORE_LISTEN,
       false},
  };
  StartDictation([](TDictationChannel& ch) { ch.UseCommands(kEndingCommands); });
  int job = kFirstJob;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const TDictationOutcome out = Dictate(c.steps);
    EXPECT_EQ(out.Result, 0);
    EXPECT_TRUE(out.More);
    EXPECT_EQ(out.MoreWhat, c.moreWhat);
    if (c.recorded) {
      EXPECT_EQ(JobAudio(job++, out), kTen);
    }
  }
  EXPECT_FALSE(
      std::filesystem::exists(Dir.Path() / "Current" / ("F" + std::to_string(job) + ".FLG")));

  // Ended as unfinished, the recording waits in InComplete.
  const TDictationOutcome out = Dictate(after({{"KEY", "4"}}));
  EXPECT_TRUE(out.More);
  EXPECT_EQ(out.MoreWhat, NEW_PATIENT_NEW_WORKTYPE);
  EXPECT_EQ(ReadAll(Dir.Path() / "InComplete" / ("P1A1234J" + std::to_string(job) + ".vox")), kTen);
}

TEST_F(DictationTest, CancelNeedsTwoBookmarksAndAConfirmation) {
  StartDictation();
  {
    SCOPED_TRACE("cancel without bookmarks");
    const TDictationOutcome out = Dictate(
        {{"RECORD_PROMPT", "E"}, {"REC", "#", kTen}, {"KEY", "0"}, {"UNABLE_TO_CANCEL", "9"}});
    EXPECT_FALSE(HasEvent("CANCEL_JOB@0")) << EventText();
    EXPECT_EQ(JobAudio(kFirstJob, out), kTen);
  }
  {
    SCOPED_TRACE("cancel after two bookmarks, confirmed");
    const TDictationOutcome out = Dictate({{"RECORD_PROMPT", "E"},
                                           {"REC", "#", kTen},
                                           {"KEY", "8"},
                                           {"KEY", "8"},
                                           {"KEY", "0"},
                                           {"CANCEL_JOB", "1"}});
    EXPECT_TRUE(out.More);
    EXPECT_EQ(out.MoreWhat, 0);
    EXPECT_EQ(JobAudio(kFirstJob + 1, out), "") << "a cancelled job keeps no audio";
    const std::string channelLog = ChannelLogText();
    for (const char* line : {"D_BOOK_MARK_ID", "D_CANCEL_JOB_ID", "DIGIT_PAUSE"})
      EXPECT_NE(channelLog.find(line), std::string::npos) << line;
    const std::string authorLog = ReadAll(Dir.Path() / "Authors/1_1234.log");
    for (const char* line :
         {"BookMark1 -1", "BookMark2 -1", "CANCEL Job", "Erasing File: JobFileName"})
      EXPECT_NE(authorLog.find(line), std::string::npos) << line;
  }
}

TEST_F(DictationTest, UnknownCommandsAndTheJobInformationAsKeys) {
  StartDictation();
  Dictate({{"RECORD_PROMPT", "E"}, {"REC", "#", kTen}, {"KEY", "A"}, {"UNKNOWN_DIGIT", "9"}});
  EXPECT_NE(ChannelLogText().find("TAKE DICTATION - UNKNOWN:20"), std::string::npos);

  Dictate({{"RECORD_PROMPT", "E"}, {"REC", "#", kTen}, {"KEY", "B"}, {"SEND", "H"}});
  EXPECT_TRUE(HasEvent("SEND:" + std::to_string(kFirstJob + 1) + "A1234B5678C3D80000#"))
      << EventText();
}

TEST_F(DictationTest, PauseEchoAndFirstRecording) {
  StartDictation();
  {
    SCOPED_TRACE("the record-or-pause key twice for one press pauses");
    Dictate({{"RECORD_PROMPT", "E"}, {"REC", "22", kTen}, {"KEY", "9"}});
    EXPECT_FALSE(HasEvent("STOPREC@0")) << EventText();
    EXPECT_NE(EventLogText().find("RECORD_OR_PAUSE - ECHO JobID:" + std::to_string(kFirstJob)),
              std::string::npos);
  }
  {
    SCOPED_TRACE("another key after it is taken");
    Dictate({{"RECORD_PROMPT", "E"}, {"REC", "21", kTen}, {"PLAYBACK", "9"}});
    EXPECT_TRUE(HasEvent("PLAYBACK@80000")) << EventText();
  }
  {
    SCOPED_TRACE("D_FIRST_RECORDING records the first time in the call, then pauses");
    Dictate({{"RECORD_PROMPT", "E"},
             {"REC", "#", kTen},
             {"KEY", "C"},
             {"REC", "#", kTen},
             {"KEY", "C"},
             {"KEY", "9"}});
    EXPECT_EQ(CountEvents("REC@"), 2u) << EventText();
    EXPECT_TRUE(HasEvent("REC@80000")) << EventText();
  }
}

// Two tables of the commands the other tests leave out.
const char* const kMoreCommands =
    "<COMMANDS><MATRIX><TYPE>DICTATE</TYPE><NAME>MORE</NAME>"
    "<COMMAND><DIGIT>1</DIGIT><FUNCTION>D_PLAY_OR_PAUSE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>2</DIGIT><FUNCTION>D_RESUME_OR_PAUSE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>3</DIGIT><FUNCTION>D_FAST_FWD2</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>4</DIGIT><FUNCTION>D_REWIND2</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>5</DIGIT><FUNCTION>D_END_START_NEW</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>6</DIGIT><FUNCTION>D_REWIND3</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>7</DIGIT><FUNCTION>D_LARGE_REWIND_PLAYBACK</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>8</DIGIT><FUNCTION>D_LARGE_FASTFWD_PLAYBACK</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>9</DIGIT><FUNCTION>D_HANGUP</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>0</DIGIT><FUNCTION>D_GOTO_END</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>*</DIGIT><FUNCTION>D_STOP</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>#</DIGIT><FUNCTION>D_PAUSE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>A</DIGIT><FUNCTION>D_MODE_OVERWRITE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>B</DIGIT><FUNCTION>D_MODE_INSERT</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>C</DIGIT><FUNCTION>D_RECORD</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>D</DIGIT><FUNCTION>D_OVERWRITE</FUNCTION></COMMAND>"
    "</MATRIX><MATRIX><TYPE>DICTATE</TYPE><NAME>MORE2</NAME>"
    "<COMMAND><DIGIT>1</DIGIT><FUNCTION>D_PLAY</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>2</DIGIT><FUNCTION>D_RECORD</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>3</DIGIT><FUNCTION>D_PRIORITY</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>4</DIGIT><FUNCTION>D_PRIORITY_0</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>5</DIGIT><FUNCTION>D_END_START_NEW</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>6</DIGIT><FUNCTION>D_INSERT</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>7</DIGIT><FUNCTION>D_PRIORITY_2</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>8</DIGIT><FUNCTION>D_MODE_RESUME</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>9</DIGIT><FUNCTION>D_HANGUP</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>0</DIGIT><FUNCTION>D_MODE_GOTO_END_RESUME</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>#</DIGIT><FUNCTION>D_PAUSE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>C</DIGIT><FUNCTION>D_REWIND</FUNCTION></COMMAND>"
    "</MATRIX></COMMANDS>";

// Each command by what the caller hears, where the position goes and what
// the filed job holds. Steps are of five seconds (40000 bytes).
TEST_F(DictationTest, EveryDictationCommandDoesWhatItsKeySays) {
  const std::string added = Audio(5000, 3);
  const std::string twenty = Audio(160000, 5);
  const std::string forty = Audio(320000, 6);
  const std::string small = Audio(12000, 7);
  struct Case {
    const char* rule;
    int table;  // 0: MORE, 1: MORE2
    TDictationSteps steps;
    std::vector<std::string> heard;  // in this order, others between
    std::vector<std::string> never;  // events that must not occur
    std::string audio;               // the filed job's audio
    const char* priority;            // the filed job's priority ("" unchecked)
  };
  const TDictationSteps ten = {{"RECORD_PROMPT", "E"}, {"REC", "#", kTen}};
  auto after = [](const TDictationSteps& first, TDictationSteps more) {
    TDictationSteps all = first;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"rewind2 keyed again steps on; only at BEGREC does it jump to the start",
       0,
       after(ten, {{"KEY", "4"}, {"BEEP", "4"}, {"BEEP", "E"}, {"BEGREC", "4"}, {"PLAYBACK", "9"}}),
       {"BEEP@0", "BEEP@0", "BEGREC@0", "PLAYBACK@0"},
       {},
       kTen,
       ""},
      {"rewind3 past the beginning plays from 0 without BEGREC",
       0,
       {{"RECORD_PROMPT", "E"}, {"REC", "#", small}, {"KEY", "6"}, {"PLAYBACK", "9"}},
       {"PLAYBACK@0"},
       {"BEGREC@0", "BEEP@0"},
       small,
       ""},
      {"fast forward2 keyed again steps on instead of going to the end",
       0,
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", twenty},
        {"KEY", "7"},
        {"PLAYBACK", "3"},  // stopped 400 bytes in
        {"BEEP", "3"},
        {"BEEP", "1"},
        {"PLAYBACK", "9"}},
       {"PLAYBACK@0", "BEEP@0", "BEEP@0", "PLAYBACK@79400"},
       {"ENDREC@0"},
       twenty,
       ""},
      {"large rewind and large fast forward move four steps and play",
       0,
       {{"RECORD_PROMPT", "E"},
        {"REC", "#", forty},
        {"KEY", "7"},
        {"PLAYBACK", "7"},
        {"PLAYBACK", "8"},
        {"PLAYBACK", "9"}},
       {"PLAYBACK@160000", "PLAYBACK@400", "PLAYBACK@160800"},
       {},
       forty,
       ""},
      {"go to the end, then play: the last moments",
       0,
       after(ten, {{"KEY", "7"}, {"PLAYBACK", "0"}, {"ENDWAIT", "1"}, {"PLAYBACK", "9"}}),
       {"PLAYBACK@0", "ENDWAIT@0", "PLAYBACK@80000"},
       {},
       kTen,
       ""},
      {"after stop, play-or-pause pauses",
       0,
       after(ten, {{"KEY", "*"}, {"KEY", "1"}, {"KEY", "9"}}),
       {},
       {"PLAYBACK@79000", "PLAYBACK@80000"},
       kTen,
       ""},
      {"resume-or-pause keyed twice for one press records once and pauses",
       0,
       after(ten, {{"KEY", "2"}, {"REC", "22", added}, {"KEY", "9"}}),
       {"REC@0", "REC@80000", "KEY"},
       {},
       kTen + added,
       ""},
      {"overwrite mode, then record: over the audio from the position",
       0,
       after(ten, {{"KEY", "4"}, {"BEEP", "A"}, {"MODE_OVERWRITE", "C"}, {"REC", "5", added}}),
       {"BEEP@0", "MODE_OVERWRITE@0", "REC@39000"},
       {},
       kTen.substr(0, 39000) + added + kTen.substr(44000),
       ""},
      {"insert mode, then record: into the audio at the position",
       0,
       after(ten, {{"KEY", "4"}, {"BEEP", "B"}, {"MODE_INSERT", "C"}, {"REC", "5", added}}),
       {"BEEP@0", "MODE_INSERT@0"},
       {},
       kTen.substr(0, 39000) + added + kTen.substr(39000),
       ""},
      {"overwrite as the first recording starts the job",
       0,
       {{"RECORD_PROMPT", "D"}, {"REC", "5", kTen}},
       {"REC@0"},
       {},
       kTen,
       ""},
      {"insert as the first recording starts the job",
       1,
       {{"RECORD_PROMPT", "6"}, {"REC", "5", kTen}},
       {"REC@0"},
       {},
       kTen,
       ""},
      {"resume mode, then record: cut at the position and on",
       1,
       after(ten, {{"KEY", "C"}, {"BEEP", "8"}, {"MODE_RESUME", "2"}, {"REC", "5", added}}),
       {"MODE_RESUME@0"},
       {},
       kTen.substr(0, 39000) + added,
       ""},
      {"go-to-end-resume mode, then record: after the end",
       1,
       after(ten,
             {{"KEY", "C"}, {"BEEP", "0"}, {"MODE_GOTO_END_RESUME", "2"}, {"REC", "5", added}}),
       {"MODE_GOTO_END_RESUME@0", "REC@80000"},
       {},
       kTen + added,
       ""},
      {"priority", 1, after(ten, {{"KEY", "3"}, {"CHANGE_PRIORITY", "5"}}), {}, {}, kTen, "1"},
      {"priority 0", 1, after(ten, {{"KEY", "4"}, {"CHANGE_PRIORITY_0", "5"}}), {}, {}, kTen, "0"},
      {"priority 2 after priority 1",
       1,
       after(ten, {{"KEY", "3"}, {"CHANGE_PRIORITY", "7"}, {"CHANGE_PRIORITY_2", "5"}}),
       {},
       {},
       kTen,
       "2"},
  };
  WritePrompts({"CHANGE_PRIORITY", "CHANGE_PRIORITY_0", "CHANGE_PRIORITY_2", "MODE_OVERWRITE",
                "MODE_INSERT", "MODE_RESUME", "MODE_GOTO_END_RESUME"});
  std::atomic<int> table{0};
  StartDictation([&](TDictationChannel& ch) {
    ch.UseCommands(kMoreCommands);
    ch.CmdInd_ = table.load();
    ch.Priority_ = "2";
  });
  int job = kFirstJob;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    table = c.table;
    const TDictationOutcome out = Dictate(c.steps);
    size_t at = 0;
    for (const std::string& e : Events)
      if (at < c.heard.size() && e == c.heard[at]) ++at;
    EXPECT_EQ(at, c.heard.size()) << EventText();
    for (const std::string& e : c.never) EXPECT_FALSE(HasEvent(e)) << e << ": " << EventText();
    EXPECT_EQ(JobAudio(job, out), c.audio) << EventText();
    if (*c.priority != '\0') {
      const std::string wav =
          ReadAll(Dir.Path() / "Current" / ("J" + std::to_string(job) + ".WAV"));
      EXPECT_NE(wav.find(std::string("<PRIORITY>") + c.priority + "</PRIORITY>"),
                std::string::npos);
    }
    ++job;
  }
  EXPECT_NE(EventLogText().find("RESUME_OR_PAUSE_ID - ECHO JobID:"), std::string::npos);
}

TEST_F(DictationTest, RecordToneWithBongAndTheDigitMask) {
  StartDictation([](TDictationChannel& ch) {
    ch.Bong_ = true;
    ch.Author_.HasDigitMask = true;
    ch.Author_.DigitMask = 0x0204;  // keys 2 and 9
  });
  // Key 1 is not in the mask: the recording goes on until 9.
  Dictate({{"RECORD_PROMPT", "E"}, {"REC", "19", kTen}});
  EXPECT_TRUE(HasEvent("REC@0+TONE")) << EventText();
  EXPECT_EQ(CountEvents("REC@"), 1u) << EventText();
  EXPECT_NE(ChannelLogText().find("Discarded[1]"), std::string::npos);
  EXPECT_NE(ReadAll(Dir.Path() / "Authors/1_1234.log").find("Using DigitMask: $0204"),
            std::string::npos);
}

TEST_F(DictationTest, AServiceStopWhileRecordingFilesTheJob) {
  StartDictation();
  const TDictationOutcome out = Dictate({{"RECORD_PROMPT", "E"}, {"REC", "S", kTen}});
  EXPECT_TRUE(out.Reset);
  EXPECT_EQ(JobAudio(kFirstJob, out), kTen);
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "Current" / out.Recording));
}

TEST_F(DictationTest, AFailedRecordingFilesWhatWasRecordedAndEndsTheCall) {
  StartDictation();
  const TDictationOutcome out = Dictate({{"RECORD_PROMPT", "E"}, {"REC", "F", kTen}});
  EXPECT_FALSE(out.More);
  EXPECT_EQ(JobAudio(kFirstJob, out), kTen);
  EXPECT_FALSE(HasEvent("STOPREC@0")) << EventText();
  EXPECT_EQ(CountEvents("KEY"), 0u) << EventText();
  EXPECT_NE(ErrorLog().find("Recording could not be written, the job ends:"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return BoardStatus(0) == 824; }));
}

}  // namespace
}  // namespace sm::test
