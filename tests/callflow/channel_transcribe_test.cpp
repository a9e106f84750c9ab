// Transcription by telephone, whole calls on the scripted engine: the
// job-choice menu and its permissions, the playback of a taken job with
// its decisions, the skip list, a job that cannot be loaded, job numbers
// keyed by the caller, the loading of job files and the header file.
#include <cstring>

#include "tests/callflow/transcribe_fixture.h"

namespace sm::test {
namespace {

using Strings = std::vector<std::string>;

// ---- the menu

struct TMenuRow {
  const char* Name;
  char Key;
  bool AuthorRec::*Permission;
  const char* Refusal;  // logged when not permitted
  const char* Next;     // what the caller hears next when permitted
  const char* Source;   // the selection asked, if any
};

const TMenuRow kMenuRows[] = {
    {"priority", '1', &AuthorRec::PW, "Priority Work not enabled", "NO_JOBS", "GetAJob(1)"},
    {"normal", '2', &AuthorRec::NW, "Non Priority Work not enabled", "NO_JOBS", "GetAJob(2)"},
    {"specific", '3', &AuthorRec::SW, "Specific Work not enabled", "SPECIAL_PARTITION", ""},
    {"job number", '4', &AuthorRec::JW, "Job Number Work not enabled", "JOB", ""},
    {"routed", '5', &AuthorRec::RW, "Routed Work not enabled", "NO_JOBS", "GetRoutedJob"},
    {"saved", '6', &AuthorRec::SJ, "Saved Job not enabled", "NO_JOBS", "GetSavedJob(-1)"},
    {"listen", '7', &AuthorRec::LIEnabled, "Listen not enabled", "JOB", ""},
    {"work pool", '8', &AuthorRec::WW, "Work Pool Work not enabled", "NO_JOBS", "GetAJob(0)"},
};

TEST_F(TranscribeTest, EachMenuRowRunsItsSourceOnlyWhenPermitted) {
  for (const TMenuRow& row : kMenuRows) {
    for (const bool permitted : {true, false}) {
      SCOPED_TRACE(std::string(row.Name) + (permitted ? " permitted" : " refused"));
      AuthorRec author = Transcriptionist();
      author.*row.Permission = permitted;
      Trans->Calls.clear();
      const std::string log = ChannelLogText();
      const int result = Transcribe({{"TRANSCRIBE_MODE", std::string(1, row.Key)},
                                     {permitted ? row.Next : "NOT_ENABLED", "H"}},
                                    author);
      EXPECT_EQ(result, LINE_OFF);
      const std::string added = ChannelLogText().substr(log.size());
      EXPECT_EQ(added.find(row.Refusal) != std::string::npos, !permitted);
      if (permitted && *row.Source != '\0') {
        EXPECT_EQ(Trans->Calls, Strings{row.Source});
      } else {
        EXPECT_TRUE(Trans->Calls.empty());
      }
    }
  }
}

TEST_F(TranscribeTest, FiveRefusedOptionsEndTheCallWithGoodbye) {
  AuthorRec author = Transcriptionist();
  author.PW = false;
  TDictationSteps steps;
  for (int i = 0; i < 5; ++i) steps.push_back({"TRANSCRIBE_MODE", "1"});
  EXPECT_EQ(Transcribe(steps, author), 0);
  EXPECT_EQ(CountEvents("NOT_ENABLED"), 5u);
  EXPECT_EQ(Heard().back(), "GOODBYE");
}

TEST_F(TranscribeTest, MenuKeysThatNameNoOptionAreCountedUpToTheGiveUp) {
  // "9" is not in the menu; "0" asks for the menu's explanation and is
  // not counted.
  TDictationSteps steps{{"TRANSCRIBE_MODE", "0"}};
  for (int i = 0; i < 5; ++i) steps.push_back({"TRANSCRIBE_MODE", "9"});
  EXPECT_EQ(Transcribe(steps, Transcriptionist()), 906);
  EXPECT_EQ(CountEvents("TRANSCRIBE_MODE_MENU"), 1u);
  EXPECT_EQ(CountEvents("TRANSCRIBE_MODE_ERROR"), 5u);
  EXPECT_TRUE(HasEvent("MAX_RETRIES@0"));
}

TEST_F(TranscribeTest, ASingleOptionIsUsedWithoutTheMenu) {
  AuthorRec author = SingleOption(T_PRIORITY);
  EXPECT_EQ(Transcribe({}, author), 0);
  EXPECT_FALSE(HeardPrompt("TRANSCRIBE_MODE"));
  EXPECT_EQ(Heard(), (Strings{"NO_JOBS", "GOODBYE"}));
  EXPECT_EQ(Trans->Calls, Strings{"GetAJob(1)"});
}

TEST_F(TranscribeTest, ChoosingTheWorkPoolDropsTheMenuForTheRestOfTheCall) {
  AddWaitingJob(501);
  Trans->Waiting = {501};
  const int result = Transcribe({{"TRANSCRIBE_MODE", "8"},
                                 {"PLAY_WORKTYPE", "1"},
                                 {"PLAYBACK", "E"},
                                 {"ENDREC", "5"},
                                 {"TRANSCRIBED", "0"},
                                 {"NO_JOBS", "E"}},
                                Transcriptionist());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(CountEvents("TRANSCRIBE_MODE"), 1u);
  EXPECT_EQ(Trans->Calls, (Strings{"GetAJob(0)", "GetAJob(0)"}));
  EXPECT_EQ(Row(501), "T");
  EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "Archive/J501.wav"));
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "Jobs/J501.wav"));
}

TEST_F(TranscribeTest, AWorkPoolTriesItsLevelsThenItsAlternativesThenAutoInclude) {
  AuthorRec author = SingleOption(T_SORTED);
  author.WorkPool = 4;
  author.AltWork = "[9][2]";
  Trans->PoolItems = {{4, 3}, {4, 7}, {2, 1}, {9, 12}};
  // The pools are defined on the channel's configuration at the call.
  const int result = Transcribe({}, author, [](TTransChannel& ch) {
    for (const int pool : {2, 4, 9}) ch.Config_->WorkPools[pool].Defined = true;
    ch.Config_->WorkPools[4].AutoInclude = true;
    return ch.TranscribeSession(false);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Trans->Calls,
            (Strings{"Level(4,3)", "GetAJob(0,pool)", "Level(4,7)", "GetAJob(0,pool)", "Level(2,1)",
                     "GetAJob(0,pool)", "Level(9,12)", "GetAJob(0,pool)", "GetAJob(0)"}));
  EXPECT_TRUE(HeardPrompt("NO_JOBS"));
}

// ---- playback and decisions

struct TPlayback {
  const char* Name;
  TDictationSteps Steps;  // after the job was taken
  const char* Status;     // the job's row afterwards
  Strings Heard;          // prompts heard, in this order among others
};

TEST_F(TranscribeTest, ThePlaybackDecisionsSetTheJobStatus) {
  const TPlayback cases[] = {
      {"signed before the end",
       {{"PLAY_WORKTYPE", "5"}, {"MUST_FINISH", "H"}},
       "U",
       {"MUST_FINISH"}},
      {"signed after going to the end",
       {{"PLAY_WORKTYPE", "3"}, {"ENDREC", "5"}, {"MUST_FINISH", "9"}, {"SIGN_B4_EXIT", "H"}},
       "U",
       {"ENDREC", "MUST_FINISH", "SIGN_B4_EXIT"}},
      {"signed after hearing it all",
       {{"PLAY_WORKTYPE", "1"},
        {"PLAYBACK", "E"},
        {"ENDREC", "5"},
        {"TRANSCRIBED", "1"},
        {"JOB_DONE", "9"}},
       "T",
       {"TRANSCRIBED", "JOB_DONE", "GOODBYE"}},
      {"saved",
       {{"PLAY_WORKTYPE", "7"}, {"SAVED", "4"}, {"SAVED", "9"}},
       "S",
       {"SAVED", "SAVED", "GOODBYE"}},
      {"skipped",
       {{"PLAY_WORKTYPE", "8"}, {"SKIPPING_JOB", "9"}},
       "W",
       {"SKIPPING_JOB", "GOODBYE"}},
      {"left undecided", {{"PLAY_WORKTYPE", "9"}, {"SIGN_B4_EXIT", "H"}}, "U", {"SIGN_B4_EXIT"}},
  };
  AuthorRec author = SingleOption(T_PRIORITY);
  int job = 600;
  for (const TPlayback& c : cases) {
    SCOPED_TRACE(c.Name);
    AddWaitingJob(++job);
    Trans->Waiting = {job};
    Transcribe(c.Steps, author);
    EXPECT_EQ(Row(job), c.Status) << EventText();
    const Strings heard = Heard();
    auto at = heard.begin();
    for (const std::string& name : c.Heard) {
      at = std::find(at, heard.end(), name);
      ASSERT_NE(at, heard.end()) << name << " not heard in order: " << EventText();
      ++at;
    }
    const std::string file = "J" + std::to_string(job) + ".wav";
    EXPECT_EQ(std::filesystem::exists(Dir.Path() / "Archive" / file), std::string(c.Status) == "T");
  }
}

// Two keys tapped together while the job plays: the first stops the play,
// the second is already waiting when the next play starts. That play ends
// at once and must count as nothing heard, or the position jumps by the
// last play's length (here past the end, which would count as heard).
TEST_F(TranscribeTest, KeysQueuedBeforeAPlayMoveThePositionByTheirStepsOnly) {
  TScriptedSipEngine::TBehaviour behaviour;
  behaviour.ConnectOnAnswer = true;
  behaviour.IdleOnDrop = true;
  behaviour.StoppedPlayBytes = 40000;  // five seconds heard when a key stops a play
  Engine->SetBehaviour(behaviour);
  AddWaitingJob(650, 48000);
  Trans->Waiting = {650};
  AuthorRec author = SingleOption(T_PRIORITY);
  Transcribe({{"PLAY_WORKTYPE", "1"},
              {"PLAYBACK", "BB"},  // two speed keys at once
              {"PLAYBACK", "5"},
              {"MUST_FINISH", "9"},
              {"SIGN_B4_EXIT", "H"}},
             author, [](TTransChannel& ch) {
               ch.RetreatSeconds_ = 3;
               return ch.TranscribeSession(false);
             });
  // Stopped at 40000, back 3 s to 16000; the second play ends before it
  // starts: 16000 stays, and back 3 s again is the beginning.
  EXPECT_EQ(CountEvents("PLAYBACK@0"), 2u) << EventText();
  EXPECT_EQ(CountEvents("PLAYBACK@"), 2u) << EventText();
  EXPECT_EQ(Row(650), "U");
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "Archive/J650.wav"));
}

// A job taken back by the in-progress check and taken by another
// transcriptionist meanwhile is his: this caller's decision is refused.
TEST_F(TranscribeTest, ADecisionOnAJobTakenElsewhereMeanwhileIsRefused) {
  struct Case {
    const char* Name;
    const char* Meanwhile;  // the row as another server left it
    TDictationSteps Steps;  // after the job info
    const char* Row;        // status and tranID afterwards
    bool Archived;
    const char* Heard;
  };
  const Case cases[] = {
      {"signed while another holds it",
       "status = 'I', tranID = '88'",
       {{"PLAYBACK", "E"}, {"ENDREC", "5"}, {"JOB_TAKEN_ELSEWHERE", "9"}},
       "I88",
       false,
       "JOB_TAKEN_ELSEWHERE"},
      {"saved while another holds it",
       "status = 'I', tranID = '88'",
       {{"PLAYBACK", "7"}, {"JOB_TAKEN_ELSEWHERE", "9"}},
       "I88",
       false,
       "JOB_TAKEN_ELSEWHERE"},
      {"left unsigned by a hang-up while another holds it",
       "status = 'U', tranID = '88'",
       {{"PLAYBACK", "H"}},
       "U88",
       false,
       "PLAYBACK"},
      {"signed after another signed it",
       "status = 'T', tranID = '88'",
       {{"PLAYBACK", "E"}, {"ENDREC", "5"}, {"JOB_TAKEN_ELSEWHERE", "9"}},
       "T88",
       false,
       "JOB_TAKEN_ELSEWHERE"},
      {"signed after it went back to the queue and nobody took it",
       "status = 'W'",
       {{"PLAYBACK", "E"}, {"ENDREC", "5"}, {"TRANSCRIBED", "9"}},
       "T77",
       true,
       "TRANSCRIBED"},
      // The table fails the write (here: the row is gone): not signed,
      // nothing archived, and the job is still his to sign again.
      {"signed when the row cannot be written",
       "",
       {{"PLAYBACK", "E"}, {"ENDREC", "5"}, {"COULD_NOT", "9"}, {"SIGN_B4_EXIT", "H"}},
       "",
       false,
       "COULD_NOT"},
  };
  const AuthorRec author = SingleOption(T_PRIORITY);
  int job = 660;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    AddWaitingJob(++job);
    Trans->Waiting = {job};
    TDictationSteps steps = {{"PLAY_WORKTYPE", "1", {}, [&] {
                                if (*c.Meanwhile == '\0')
                                  DbExec(Dir.Path() / "DB/SM6.db",
                                         "DELETE FROM SM6JOBS WHERE job = " + std::to_string(job));
                                else
                                  SetRow(job, c.Meanwhile);
                              }}};
    steps.insert(steps.end(), c.Steps.begin(), c.Steps.end());
    Transcribe(steps, author);
    EXPECT_EQ(Row(job, "status || tranID"), c.Row) << EventText();
    const std::string file = "J" + std::to_string(job) + ".wav";
    EXPECT_EQ(std::filesystem::exists(Dir.Path() / "Archive" / file), c.Archived);
    EXPECT_EQ(std::filesystem::exists(Dir.Path() / "Jobs" / file), !c.Archived);
    EXPECT_TRUE(HeardPrompt(c.Heard)) << EventText();
    if (!c.Archived) {
      EXPECT_FALSE(HeardPrompt("TRANSCRIBED")) << EventText();
    }
  }
  EXPECT_NE(WarningLog().find("was taken elsewhere: not set to T"), std::string::npos);
}

// A reset of the channel anywhere between the take and the decision
// leaves no job in progress for nobody: it goes back as on a hang-up.
TEST_F(TranscribeTest, AResetWhileAJobIsHeldGivesItBackUnsigned) {
  AuthorRec author = SingleOption(T_PRIORITY);
  // Offered first as the caller's own unsigned job: reset at its prompt.
  AddWaitingJob(670);
  SetRow(670, "status = 'U', tranID = '77'");
  Trans->Unsigned = 670;
  Transcribe({{"UNSIGNED_JOB", "R"}}, author);
  Trans->Unsigned = 0;
  EXPECT_EQ(Row(670, "status || tranID"), "U77");
  // Taken with a row but no file: reset while the caller hears so.
  JobRec noFile = DictatedJobRecord(671, 1);
  Data->AddJob(noFile, false, false, "", false);
  Trans->Waiting = {671};
  Transcribe({{"JOB_NOT_ON_FILE", "R"}}, author);
  EXPECT_EQ(Row(671, "status || tranID"), "U77");
}

// A caller who hangs up, or a channel reset, at any prompt of a job taken
// for transcription or opened for listening: no job is left in progress,
// and the channel is free for the next call. Keys at packet rate during
// the playback never move the position out of the file.
TEST_F(TranscribeTest, AnEndAtAnyPromptLeavesNoJobInProgress) {
  struct Flow {
    const char* Name;
    int Option;
    TDictationSteps Steps;  // the whole job, heard through and signed
  };
  const Flow flows[] = {
      {"transcription",
       T_PRIORITY,
       {{"PLAY_WORKTYPE", "1"},
        {"PLAYBACK", "4"},
        {"BEGREC", "1"},
        {"PLAYBACK", "E"},
        {"ENDREC", "5"},
        {"TRANSCRIBED", "9"}}},
      {"saved job", T_SAVED, {{"PLAY_WORKTYPE", "1"}, {"PLAYBACK", "7"}, {"SAVED", "9"}}},
      {"listening",
       T_LISTEN,
       {{"JOB", "0#"},  // replaced by the job's number
        {"PLAY_WORKTYPE", "1"},
        {"PLAYBACK", "E"},
        {"ENDREC", "9"}}},
  };
  const size_t bytes = 40000;
  int job = 680;
  for (const Flow& flow : flows) {
    AuthorRec author = SingleOption(flow.Option);
    for (size_t end = 0; end < flow.Steps.size(); ++end) {
      for (const char* how : {"H", "R"}) {
        SCOPED_TRACE(std::string(flow.Name) + " ended at " + flow.Steps[end].Match + " by " + how);
        AddWaitingJob(++job, bytes);
        if (flow.Option == T_SAVED) SetRow(job, "status = 'S', tranID = '77'");
        Trans->Waiting = {job};
        TDictationSteps steps(flow.Steps.begin(), flow.Steps.begin() + end + 1);
        if (steps[0].Match == "JOB") steps[0].Action = std::to_string(job) + "#";
        steps.back().Action = how;
        Transcribe(steps, author);
        Trans->Waiting.clear();
        EXPECT_NE(Row(job), "I") << EventText();
        EXPECT_TRUE(WaitUntil([&] { return BoardStatus(0) == 824; }));
      }
    }
  }
  // A flood of keys while the job plays.
  AddWaitingJob(++job, bytes);
  Trans->Waiting = {job};
  AuthorRec author = SingleOption(T_PRIORITY);
  std::string flood;
  for (int i = 0; i < 40; ++i) flood += "1634B2";
  // Whatever the keys leave, the caller hangs up at the first wait for a key.
  Transcribe({{"PLAY_WORKTYPE", "1"}, {"PLAYBACK", flood}}, author);
  for (const std::string& e : Events) {
    if (e.rfind("PLAYBACK@", 0) != 0) continue;
    const long position = std::stol(e.substr(9));
    EXPECT_GE(position, 0) << e;
    EXPECT_LE(position, static_cast<long>(bytes)) << e;
  }
  EXPECT_EQ(Row(job), "U");
}

TEST_F(TranscribeTest, TheSkipListGoesToTheNextSelectionAndStartsAfreshWhenTooLong) {
  AuthorRec author = SingleOption(T_PRIORITY);
  // Seven four-digit jobs make 126 characters of " and (job <> N)": the
  // eighth skip empties the list before adding itself; six make 108.
  const struct {
    size_t Before;
    std::vector<int> After;
  } cases[] = {{6, {1001, 1002, 1003, 1004, 1005, 1006, 1700}}, {7, {1700}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Before);
    AddWaitingJob(1700);
    Trans->Waiting = {1700};
    Trans->SkipLists.clear();
    const std::string log = ChannelLogText();
    Transcribe({{"PLAY_WORKTYPE", "8"}, {"SKIPPING_JOB", "0"}}, author, [&](TTransChannel& ch) {
      for (size_t i = 0; i < c.Before; ++i) ch.SkipJobs_.push_back(1001 + static_cast<int>(i));
      return ch.TranscribeSession(false);
    });
    ASSERT_EQ(Trans->SkipLists.size(), 2u);
    EXPECT_EQ(Trans->SkipLists[1], c.After);
    EXPECT_EQ(
        ChannelLogText().substr(log.size()).find("Transcriptionist has skipped to many jobs!") !=
            std::string::npos,
        c.Before == 7);
  }
}

TEST_F(TranscribeTest, AJobThatCannotBeLoadedIsGivenBackAtOnce) {
  JobRec job = DictatedJobRecord(700, 1);
  Data->AddJob(job, false, false, "", false);
  // No decoder takes this codec (an export format only).
  const std::filesystem::path raw = Dir.Path() / "lh.raw";
  WriteAll(raw, std::string(3200, '\x10'));
  TWaveFormat unplayable;
  unplayable.FormatTag = 112;
  unplayable.SamplesPerSec = 8000;
  unplayable.BitsPerSample = 16;
  std::string message;
  ASSERT_TRUE(Vox2SolmeradWav(raw, Dir.Path() / "Jobs/J700.wav", job, message, unplayable));
  Trans->Waiting = {700};
  AuthorRec author = SingleOption(T_PRIORITY);
  EXPECT_EQ(Transcribe({}, author), 0);
  EXPECT_EQ(Heard(), (Strings{"JOB_NOT_ON_FILE", "GOODBYE"}));
  EXPECT_EQ(Row(700), "W");
  EXPECT_NE(Row(700, "m1 || m2 || m3 || m4").find("Could not load J700.wav"), std::string::npos);
  EXPECT_NE(ErrorLog().find("LoadJob - Could not load file:J700.wav"), std::string::npos);
  EXPECT_NE(ErrorLog().find("WavToVox: Illegal WAV format[112]: "), std::string::npos);
}

TEST_F(TranscribeTest, AnUnsignedJobIsOfferedFirst) {
  AddWaitingJob(710);
  Trans->Unsigned = 710;
  AuthorRec author = SingleOption(T_PRIORITY);
  Transcribe({{"UNSIGNED_JOB", "E"}, {"PLAY_WORKTYPE", "9"}, {"SIGN_B4_EXIT", "H"}}, author);
  EXPECT_EQ(Trans->Calls, Strings{"GetUnsignedJob"});
  EXPECT_EQ(Row(710), "U");
}

// ---- job numbers

TEST_F(TranscribeTest, AKeyedJobNumberIsTakenUnlessCancelledHeldOrUnfinished) {
  for (const int n : {801, 802, 803, 804}) AddWaitingJob(n);
  SetRow(801, "status = 'C'");
  SetRow(802, "status = 'I', tranID = '55'");
  SetRow(803, "status = 'T', tranID = '55'");
  // An author's unfinished dictation: its audio is still in InComplete.
  SetRow(804, "status = 'N'");
  AuthorRec author = SingleOption(T_JOB_NUMBER);
  Transcribe({{"JOB", "809#"},
              {"JOB", "801#"},
              {"JOB", "802#"},
              {"JOB", "804#"},
              {"JOB", "803#"},
              {"PLAY_WORKTYPE", "9"},
              {"SIGN_B4_EXIT", "H"}},
             author);
  EXPECT_EQ(Heard()[1], "JOB_NOT_ON_FILE");
  EXPECT_TRUE(HeardPrompt("JOB_CANCELLED"));
  EXPECT_TRUE(HeardPrompt("JOB_IN_PROGRESS"));
  EXPECT_TRUE(HeardPrompt("JOB_NOT_FINISHED"));
  EXPECT_EQ(Trans->Calls, (Strings{"TakeJobNumber(801)", "TakeJobNumber(802)", "TakeJobNumber(804)",
                                   "TakeJobNumber(803)"}));
  EXPECT_EQ(Row(801), "C");
  EXPECT_EQ(Row(802, "status || tranID"), "I55");
  EXPECT_EQ(Row(804), "N");
  // Taken again, and left unsigned by the hang-up.
  EXPECT_EQ(Row(803, "status || tranID"), "U77");
}

TEST_F(TranscribeTest, AJobOfAnotherPartitionIsRefusedAndAskedAgain) {
  AddWaitingJob(820);  // partition 1
  int result = -1;
  int number = -1;
  Transcribe({{"JOB", "820#"}, {"NOT_ENABLED", "E"}, {"JOB", "H"}}, Transcriptionist(),
             [&](TTransChannel& ch) {
               ch.Author_.ListPart = "H";
               int choice = 0;
               bool switched = false;
               result = ch.AskJobNo(false, false, choice, 2, switched);
               number = ch.JobNumber_;
               return result;
             });
  EXPECT_EQ(result, LINE_OFF);
  EXPECT_EQ(number, 0);
}

// A listener's attempts each stand alone: a job whose row cannot be read
// is not let through on the partition of the job keyed before it.
TEST_F(TranscribeTest, AJobWithoutARowIsRefusedWhereAPartitionRuleApplies) {
  AddWaitingJob(830);  // partition 1, the listener's own
  SetRow(830, "status = 'C'");
  JobRec other = DictatedJobRecord(831, 1);
  other.Partition = 2;
  // Its file only: no row says which partition it belongs to.
  ASSERT_TRUE(WriteJobWav(Dir.Path() / "Jobs/J831.wav", other, MulawAudio(4000, 7)));
  for (const char* rule : {"H", "A"}) {
    SCOPED_TRACE(rule);
    int result = -1;
    int number = -1;
    const bool everyPartition = std::string(rule) == "A";
    TDictationSteps steps = {{"JOB", "830#"}, {"JOB_CANCELLED", "E"}, {"JOB", "831#"}};
    if (!everyPartition) steps.insert(steps.end(), {{"NOT_ENABLED", "E"}, {"JOB", "H"}});
    Transcribe(steps, Transcriptionist(), [&](TTransChannel& ch) {
      ch.Author_.ListPart = rule;
      int choice = 0;
      bool switched = false;
      result = ch.AskJobNo(false, false, choice, 1, switched);
      number = ch.JobNumber_;
      return result;
    });
    // Without a partition rule the file is the job, row or not.
    EXPECT_EQ(result, everyPartition ? 0 : LINE_OFF);
    EXPECT_EQ(number, everyPartition ? 831 : 0);
  }
}

// ---- job files

TEST_F(TranscribeTest, JobFilesBecomeTheRecordingOrAreRefusedWithTheirFault) {
  const std::string audio = MulawAudio(4000, 3);
  JobRec job = DictatedJobRecord(900, 0);
  const std::filesystem::path good = Dir.Path() / "good.wav";
  ASSERT_TRUE(WriteJobWav(good, job, audio));
  const std::string bytes = ReadAll(good);
  const size_t metadataAt = 46 + audio.size();

  // Rhetorex ADPCM at 6000 samples per second: 4 bits a sample.
  const std::filesystem::path adpcm = Dir.Path() / "adpcm.wav";
  {
    WriteAll(Dir.Path() / "adpcm.raw", std::string(3000, '\x17'));
    TWaveFormat format;
    format.FormatTag = 256;
    format.SamplesPerSec = 6000;
    format.BitsPerSample = 4;
    std::string message;
    ASSERT_TRUE(Vox2SolmeradWav(Dir.Path() / "adpcm.raw", adpcm, job, message, format)) << message;
  }

  auto with = [&](const std::string& name, std::string content) {
    WriteAll(Dir.Path() / name, content);
    return Dir.Path() / name;
  };
  std::string oversized = bytes;
  std::memcpy(oversized.data() + metadataAt + 4, "\xF0\xFF\xFF\x0F", 4);
  std::string otherChunk = bytes;
  std::memcpy(otherChunk.data() + metadataAt, "LIST", 4);

  const struct {
    const char* Name;
    std::filesystem::path File;
    const char* Error;  // empty: loaded
  } cases[] = {
      {"mu-law", good, ""},
      {"Rhetorex ADPCM", adpcm, ""},
      {"cut in the audio", with("cut.wav", bytes.substr(0, 46 + 1000)), "WavToVox:"},
      {"no metadata", with("bare.wav", bytes.substr(0, metadataAt)), "WavToVox:No XML - 3"},
      {"another chunk", with("other.wav", otherChunk), "WavToVox:No XML - 4"},
      {"metadata longer than the file", with("long.wav", oversized), "WavToVox:No XML - 6"},
  };
  std::vector<std::pair<bool, std::string>> loaded;
  Transcribe({}, Transcriptionist(), [&](TTransChannel& ch) {
    for (const auto& c : cases) {
      std::filesystem::remove(Dir.Path() / "Current/c0.mlw");
      std::string metadata;
      const bool ok = ch.WavToVox(c.File, "c0.mlw", metadata);
      loaded.emplace_back(ok, ok ? ReadAll(Dir.Path() / "Current/c0.mlw") : metadata);
    }
    return 0;
  });
  ASSERT_EQ(loaded.size(), std::size(cases));
  const std::string errors = ErrorLog();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(loaded[i].first, *cases[i].Error == '\0');
    if (*cases[i].Error != '\0') {
      EXPECT_NE(errors.find(cases[i].Error + cases[i].File.string()), std::string::npos);
      EXPECT_TRUE(loaded[i].second.empty());
    }
  }
  EXPECT_EQ(loaded[0].second, audio);
  // 6000 samples a second of ADPCM become 8000 of mu-law: the rate is kept.
  EXPECT_NEAR(static_cast<double>(loaded[1].second.size()), 6000.0 * 8000 / 6000, 16);
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "Current/c0.mlw.temp"));
}

// ---- the header file

TEST_F(TranscribeTest, TheHeaderLineHoldsTheOpenedJob) {
  const std::filesystem::path folder = Dir.Path() / "Trans";
  const struct {
    const char* Begin;
    const char* TranAuth;
    const char* Site;
    std::filesystem::path File;  // empty: none written
    const char* SiteField;
  } cases[] = {
      {"F", "T12", "7", folder / "T12.trn", "007"},
      {"D", "T12", "North^2", folder / "T12/trans.hed", "North,2"},
      {"F", "../x", "7", {}, ""},
      {"D", "a/b", "7", {}, ""},
      {"F", "..", "7", {}, ""},
      {"F", "", "7", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Begin) + " " + c.TranAuth);
    std::filesystem::remove_all(folder);
    std::string line;
    Transcribe({}, Transcriptionist(), [&](TTransChannel& ch) {
      ch.TransBegin_ = c.Begin;
      ch.TransBeginPath_ = folder.string();
      ch.Author_.TranAuth = c.TranAuth;
      ch.JobNumber_ = 1234;
      ch.Job_ = DictatedJobRecord(1234, 5);
      ch.Job_.Priority = "1";
      ch.Job_.SiteID = c.Site;
      ch.Job_.Assoc = "^A1^B2";
      ch.Job_.RecdDT = "12/14/2026";
      ch.Job_.RecdTM = "08:00:00";
      ch.TransHeader();
      line = ch.TransHeaderLine();
      return 0;
    });
    if (c.File.empty()) {
      EXPECT_FALSE(std::filesystem::exists(folder / "x.trn"));
      EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "x.trn"));
      EXPECT_NE(WarningLog().find(std::string("TransHeader: TranAuth [") + c.TranAuth),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(ReadAll(c.File), line + "\r\n\r\n");
    const std::string expected = std::string("DICTATION^12/13/2026^09:00:00^^1234^Y^S1234^^") +
                                 c.SiteField + "^^T12^,A1,B2^^^12/14/2026^08:00:00^";
    EXPECT_EQ(line, expected);
    EXPECT_EQ(std::count(line.begin(), line.end(), '^'), 16);
  }
}

}  // namespace
}  // namespace sm::test
