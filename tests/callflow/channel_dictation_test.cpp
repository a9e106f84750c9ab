// The dictation session against a caller: commands refused before the
// first recording, rewind and fast forward by beeps, playback from the
// position, the endings and what each files, cancelling, unknown
// commands, the pause echo, the job information sent as keys, and hang-ups
// and resets in the middle of a job.
#include <string>
#include <vector>

#include "tests/callflow/dictation_fixture.h"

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
