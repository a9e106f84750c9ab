// Listening by telephone, on the scripted engine: the partitions a
// listener may reach, the searches with their entries, previous-job
// stepping and give-ups, the listen session around them, and the keys of a
// listened job.
#include "tests/callflow/transcribe_fixture.h"

namespace sm::test {
namespace {

using Strings = std::vector<std::string>;

// Tables named "LI": the listen menu and the keys of a listened job. "A"
// (L_DICTATE) is also the switch key back to dictation.
const char* const kListenCommands =
    "<COMMANDS><MATRIX><TYPE>LISTEN_MODE</TYPE><NAME>LI</NAME>"
    "<COMMAND><DIGIT>1</DIGIT><FUNCTION>L_JOB</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>2</DIGIT><FUNCTION>L_SUBJECT</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>3</DIGIT><FUNCTION>L_PATIENT</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>4</DIGIT><FUNCTION>L_ORDER</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>5</DIGIT><FUNCTION>L_AUTHOR</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>0</DIGIT><FUNCTION>L_MENU</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>A</DIGIT><FUNCTION>L_DICTATE</FUNCTION></COMMAND>"
    "</MATRIX><MATRIX><TYPE>LISTEN</TYPE><NAME>LI</NAME>"
    "<COMMAND><DIGIT>1</DIGIT><FUNCTION>D_PLAY</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>2</DIGIT><FUNCTION>D_PAUSE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>3</DIGIT><FUNCTION>L_JOB</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>4</DIGIT><FUNCTION>L_SUBJECT</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>5</DIGIT><FUNCTION>D_END_START_NEW</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>6</DIGIT><FUNCTION>L_PARTITION</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>7</DIGIT><FUNCTION>L_PROMPT</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>8</DIGIT><FUNCTION>L_PREVIOUS</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>9</DIGIT><FUNCTION>D_HANGUP</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>0</DIGIT><FUNCTION>D_MENU</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>A</DIGIT><FUNCTION>L_DICTATE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>B</DIGIT><FUNCTION>D_EXIT</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>C</DIGIT><FUNCTION>D_TRANSCRIBED</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>D</DIGIT><FUNCTION>L_WORKTYPE_SUBJECT</FUNCTION></COMMAND>"
    "</MATRIX></COMMANDS>";

// Runs listen calls on TranscribeTest's scripted engine, with the "LI" listen tables of
// kListenCommands in place of the dictation ones.
class ListenTest : public TranscribeTest {
 protected:
  // An author of partition 1 who may listen to his own partition.
  static AuthorRec Listener(const std::string& listPart = "H") {
    AuthorRec a;
    a.ID = "1234";
    a.PartNo = 1;
    // "H" reaches only the author's home partition, as the rights test shows: home 2 may reach 2,
    // and home 1 may not reach 2.
    a.ListPart = listPart;
    return a;
  }

  // A job of partition 1 by author 1234, worktype 1, as `edit` leaves it.
  void AddJob(int number, const std::function<void(JobRec&)>& edit = {}) {
    // The job is stored first and its audio is then written to Jobs/J<number>.wav, the file the
    // session plays. Editing the record before both steps keeps the two in line.
    JobRec job = DictatedJobRecord(number, 0);
    if (edit) edit(job);
    Data->AddJob(job, false, false, "", false);
    ASSERT_TRUE(WriteJobWav(Dir.Path() / "Jobs" / ("J" + std::to_string(number) + ".wav"), job,
                            MulawAudio(4000, static_cast<uint32_t>(number))));
  }

  // One call whose work runs with the listen tables selected, in
  // partition 1.
  int Listen(const TDictationSteps& steps, const AuthorRec& author,
             const std::function<int(TTransChannel&)>& work) {
    return Transcribe(steps, author, [&](TTransChannel& ch) {
      // These settings are applied after Transcribe has set the channel up, so they replace
      // whatever tables, partition and author it chose. A test that changes DefaultListenCmdName_
      // afterwards, as the missing-tables test does, overrides this in turn.
      ch.UseCommands(kListenCommands);
      ch.DefaultListenCmdName_ = "LI";
      ch.Partition_ = 1;
      ch.Author_ = author;
      ch.TableName_ = "LI";
      return work(ch);
    });
  }
  // The whole session of a listen-only call.
  int ListenSession(const TDictationSteps& steps, const AuthorRec& author, int portListen = 0) {
    return Listen(steps, author, [&](TTransChannel& ch) {
      // The port's listen setting picks where the session begins. With 0 the LISTEN_MODE menu is
      // heard first, and with 2 the caller goes straight to ENTER_SUBJECT, as in the previous-job
      // test.
      ch.PortListen_ = portListen;
      int moreWhat = -1;
      return ch.ListenSession(false, moreWhat);
    });
  }
};

TEST_F(ListenTest, TheListenRightsDecideWhichPartitionsAreReached) {
  struct Case {
    const char* ListPart;
    const char* PartList;
    int Home, Tested;
    bool Allowed;
  };
  // "A" reaches any partition, even 250. "S" reaches only bracketed items matched whole: [3][7]
  // gives 3 and 7 but not 37, and [37] does not give 3. "X" and an empty right reach none, not
  // even home.
  const Case cases[] = {
      {"A", "", 1, 250, true},       {"S", "[3][7]", 1, 3, true}, {"S", "[3][7]", 1, 7, true},
      {"S", "[3][7]", 3, 37, false}, {"S", "[37]", 1, 3, false},  {"H", "[2]", 2, 2, true},
      {"H", "[2]", 1, 2, false},     {"X", "[2]", 2, 2, false},   {"", "", 1, 1, false},
  };
  Listen({}, Listener(), [&](TTransChannel& ch) {
    for (const Case& c : cases) {
      ch.Author_.ListPart = c.ListPart;
      ch.Author_.PartList = c.PartList;
      EXPECT_EQ(ch.AuthorizedPartition(c.Home, c.Tested), c.Allowed)
          << c.ListPart << " " << c.PartList << " " << c.Home << "->" << c.Tested;
    }
    return 0;
  });
}

// ---- the searches

using TSearchFn = int (TTransChannel::*)(int&, bool&, int&, int);

// One search through a shared member-function pointer. Keys holds one entry per prompt, and Match
// edits a job so that it meets those keys.
struct TSearchRow {
  const char* Name;
  TSearchFn Search;
  Strings Prompts;  // the entry prompts, in order
  Strings Keys;     // keyed at each
  const char* NotFound;
  std::function<void(JobRec&)> Match;  // makes a job match the entry
};

const std::vector<TSearchRow>& SearchRows() {
  static const std::vector<TSearchRow> rows = {
      {"subject",
       &TTransChannel::AskJobSubjID,
       {"ENTER_SUBJECT"},
       {"123#"},
       "SUBJ_NOT_ON_FILE",
       [](JobRec& j) { j.SubjID = "123"; }},
      // A patient's zeros are his number's.
      {"patient",
       &TTransChannel::AskJobPatientID,
       {"ENTER_PATIENT"},
       {"00777#"},
       "PATIENT_NOT_ON_FILE",
       [](JobRec& j) { j.PatientID = "00777"; }},
      // An author's are not.
      {"author",
       &TTransChannel::AskJobAuthorID,
       {"ENTER_AUTHOR"},
       {"004321#"},
       "AUTHOR_NOT_ON_FILE",
       [](JobRec& j) { j.AuthorID = "4321"; }},
      {"worktype",
       &TTransChannel::AskJobWorktype,
       {"ENTER_WORKTYPE"},
       {"07#"},
       "WORKTYPE_NOT_ON_FILE",
       [](JobRec& j) { j.Worktype = 7; }},
      {"worktype and subject",
       &TTransChannel::AskJobWorktypeSubject,
       {"ENTER_WORKTYPE", "ENTER_SUBJECT"},
       {"7#", "123#"},
       "SUBJ_NOT_ON_FILE",
       [](JobRec& j) {
         j.Worktype = 7;
         j.SubjID = "123";
       }},
      // Without a worktype the subject alone counts.
      {"subject without worktype",
       &TTransChannel::AskJobWorktypeSubject,
       {"ENTER_WORKTYPE", "ENTER_SUBJECT"},
       {"#", "456#"},
       "SUBJ_NOT_ON_FILE",
       [](JobRec& j) { j.SubjID = "456"; }},
  };
  // A static local is built on first use and shared by every caller of SearchRows.
  return rows;
}

TEST_F(ListenTest, EachSearchFindsTheNewestJobThenTheOlderOnesThenAsksAgain) {
  int next = 500;
  for (const TSearchRow& row : SearchRows()) {
    SCOPED_TRACE(row.Name);
    // Two matching jobs, a newer one that does not match, a matching one
    // of another partition and a cancelled one.
    const int older = next, newer = next + 1;
    // Jobs pile up in the same data across rows. Each row takes numbers in its own block of ten
    // (500, 510, ...), and its five jobs use older to newer + 3, so rows never share a job number.
    next += 10;
    AddJob(older, row.Match);
    AddJob(newer, row.Match);
    // newer + 1 is the newest in-partition job, but its subject is 999, so rows that match on
    // subject skip it. newer + 2 (partition 2) and newer + 3 (status "C") match the entry yet must
    // never be found.
    AddJob(newer + 1, [](JobRec& j) { j.SubjID = "999"; });
    AddJob(newer + 2, [&](JobRec& j) {
      row.Match(j);
      j.Partition = 2;
    });
    AddJob(newer + 3, [&](JobRec& j) {
      row.Match(j);
      j.Status = "C";
    });

    TDictationSteps steps;
    for (size_t i = 0; i < row.Prompts.size(); ++i) steps.push_back({row.Prompts[i], row.Keys[i]});
    steps.push_back({row.NotFound, "E"});
    steps.push_back({row.Prompts[0], "H"});
    std::vector<int> found;
    std::vector<int> results;
    // A snapshot of the log before the call, so that `added` below holds only this row's lines.
    const std::string log = ChannelLogText();
    Listen(steps, Listener(), [&](TTransChannel& ch) {
      int previous = 0;
      bool switched = false;
      int choice = 2;
      for (int step = 0; step < 3; ++step) {
        // Each search starts from the job found last. Previous 0 finds newer, previous newer finds
        // older, and the third search hears the not-found prompt. The caller then hangs up at the
        // first prompt, giving LINE_OFF with JobNumber_ 0.
        results.push_back((ch.*row.Search)(previous, switched, choice, 1));
        found.push_back(ch.JobNumber_);
        previous = ch.JobNumber_;
      }
      return 0;
    });
    EXPECT_EQ(results, (std::vector<int>{0, 0, LINE_OFF}));
    EXPECT_EQ(found, (std::vector<int>{newer, older, 0}));
    const std::string added = ChannelLogText().substr(log.size());
    // The author's entry loses its leading zeros ("004321" becomes "4321"); the patient's "00777"
    // is matched as keyed.
    if (std::string(row.Name) == "author") {
      EXPECT_NE(added.find("From:004321"), std::string::npos);
      EXPECT_NE(added.find("To:4321"), std::string::npos);
    }
    if (std::string(row.Name) == "patient") {
      EXPECT_EQ(added.find("Stripping Leading Zeros"), std::string::npos);
    }
  }
}

TEST_F(ListenTest, AnEmptyEntryGivesTheChoiceBackAndTheFifthMissGivesUp) {
  for (const bool globalAuthors : {false, true}) {
    SCOPED_TRACE(globalAuthors ? "global authors" : "partition authors");
    int result = -1;
    int choice = -1;
    // An empty subject returns 913. It sets choice to 0, or with global authors to 7, the value
    // the L_PARTITION key leaves in the keys test.
    Listen({{"ENTER_SUBJECT", "#"}}, Listener(), [&](TTransChannel& ch) {
      ch.Config_->GlobalAuthors = globalAuthors;
      int previous = 0;
      bool switched = false;
      choice = 2;
      result = ch.AskJobSubjID(previous, switched, choice, 1);
      return result;
    });
    EXPECT_EQ(result, 913);
    EXPECT_EQ(choice, globalAuthors ? 7 : 0);
  }

  TDictationSteps misses;
  for (int i = 0; i < 5; ++i) {
    misses.push_back({"ENTER_AUTHOR", "55#"});
    misses.push_back({"AUTHOR_NOT_ON_FILE", "E"});
  }
  int result = -1;
  Listen(misses, Listener(), [&](TTransChannel& ch) {
    int previous = 0;
    bool switched = false;
    int choice = 5;
    result = ch.AskJobAuthorID(previous, switched, choice, 1);
    return result;
  });
  // Five authors not on file give 907, and MAX_RETRIES is the last prompt heard.
  EXPECT_EQ(result, 907);
  EXPECT_EQ(Heard().back(), "MAX_RETRIES");
}

TEST_F(ListenTest, TheSwitchKeyInASearchEndsItSwitched) {
  bool switched = false;
  int result = -1;
  Listen({{"ENTER_SUBJECT", "A"}}, Listener(), [&](TTransChannel& ch) {
    // "A" is L_DICTATE in the LISTEN table. Keyed at the search prompt it ends the search with
    // result 0 and switched set, and no job is looked up.
    ch.SelectCommandTable(CT_LISTEN);
    int previous = 0;
    int choice = 2;
    result = ch.AskJobSubjID(previous, switched, choice, 1);
    return result;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(switched);
}

TEST_F(ListenTest, AnOrderFindsItsJobOnlyWhereTheListenerMayListen) {
  const std::filesystem::path db = Dir.Path() / "DB/SM6.db";
  // The index of partition 1 is kept under MPI partition 40.
  AddJob(601);
  AddJob(602, [](JobRec& j) { j.Partition = 2; });
  DbExec(db, "INSERT INTO SM6MP (Partition, OrderNo, JobID) VALUES ('40', '8001', '601')");
  DbExec(db, "INSERT INTO SM6MP (Partition, OrderNo, JobID) VALUES ('40', '8002', '602')");
  DbExec(db, "INSERT INTO SM6MP (Partition, OrderNo, JobID) VALUES ('1', '8003', '601')");
  std::vector<int> found;
  const int result = Listen({{"ENTER_ORDER_NO", "8003#"},
                             {"ORDER_NOT_ON_FILE", "E"},
                             {"ENTER_ORDER_NO", "8002#"},
                             {"NOT_ENABLED", "E"},
                             {"ENTER_ORDER_NO", "8001#"}},
                            Listener(), [&](TTransChannel& ch) {
                              ch.Config_->Partitions[1].MpiPartNo = 40;
                              bool switched = false;
                              int choice = 4;
                              const int r = ch.AskJobOrderNo(switched, 1, choice);
                              found.push_back(ch.JobNumber_);
                              found.push_back(ch.Job_.JobID);
                              return r;
                            });
  EXPECT_EQ(result, 0);
  // Both the job number and the loaded record's JobID must name job 601.
  EXPECT_EQ(found, (std::vector<int>{601, 601}));
}

// ---- the session

TEST_F(ListenTest, AListenedJobIsPlayedAndKeepsItsStatusGainingOnlyItsNote) {
  AddJob(820);
  const std::string before = Row(820, "status || '|' || tranID || '|' || d_end_tm");
  // Key 1 at LISTEN_MODE is L_JOB, key 1 at the played job is D_PLAY, and key 9 is D_HANGUP, which
  // ends the call with GOODBYE.
  const int result = ListenSession(
      {{"LISTEN_MODE", "1"}, {"JOB", "820#"}, {"PLAY_WORKTYPE", "1"}, {"PLAYBACK", "9"}},
      Listener());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Heard().back(), "GOODBYE");
  // Status, transcriptionist and end time are read before and after and must match. Only the m1 to
  // m4 note fields gain the "Listening to Job" text.
  EXPECT_EQ(Row(820, "status || '|' || tranID || '|' || d_end_tm"), before);
  EXPECT_NE(Row(820, "m1 || m2 || m3 || m4").find("AuthorID: 1234: Listening to Job"),
            std::string::npos);
}

TEST_F(ListenTest, AJobOfAPartitionOutsideTheRightsIsRefusedNotPlayed) {
  AddJob(830, [](JobRec& j) { j.Partition = 2; });
  // With home-only rights, the partition-2 job gets NOT_ENABLED and the job prompt comes back. No
  // PLAYBACK event is played and no note is written.
  ListenSession({{"LISTEN_MODE", "1"}, {"JOB", "830#"}, {"NOT_ENABLED", "E"}, {"JOB", "H"}},
                Listener("H"));
  EXPECT_EQ(CountEvents("PLAYBACK"), 0u);
  EXPECT_EQ(Row(830, "m1 || m2 || m3 || m4").find("Listening"), std::string::npos);
}

TEST_F(ListenTest, PreviousStepsToTheOlderJobOfTheSameSubjectUntilNoneIsLeft) {
  AddJob(701, [](JobRec& j) { j.SubjID = "123"; });
  AddJob(702, [](JobRec& j) { j.SubjID = "123"; });
  // Key 8 (L_PREVIOUS) steps from 702 to 701. The second 8 finds nothing older, so
  // SUBJ_NOT_ON_FILE is heard, and the caller hangs up at the subject prompt.
  ListenSession({{"ENTER_SUBJECT", "123#"},
                 {"PLAY_WORKTYPE", "8"},
                 {"PLAY_WORKTYPE", "8"},
                 {"SUBJ_NOT_ON_FILE", "E"},
                 {"ENTER_SUBJECT", "H"}},
                Listener(), 2);
  const std::string log = ChannelLogText();
  const size_t first = log.find("Listening to Job #702");
  ASSERT_NE(first, std::string::npos);
  // The search for 701 starts from where 702 was found, so the order of the two log lines is
  // checked as well as their presence.
  EXPECT_NE(log.find("Listening to Job #701", first), std::string::npos);
}

TEST_F(ListenTest, WithGlobalAuthorsTheSearchesRunInTheAuthorsPartition) {
  DbExec(Dir.Path() / "DB/SM6.db",
         "INSERT INTO SM6AUTHORS (ID, PartNo, TranAuth, WorkType, Name, LI, Password, ListPart) "
         "VALUES ('1234', 1, '1234', 0, 'Dr Author', 'N', '', 'H')");
  AddJob(840, [](JobRec& j) { j.SubjID = "123"; });
  // A port of no partition: the author's record gives it.
  const int result = Listen({{"AUTHOR", "1234#"},
                             {"LISTEN_MODE", "2"},
                             {"ENTER_SUBJECT", "123#"},
                             {"PLAY_WORKTYPE", "9"}},
                            Listener(), [&](TTransChannel& ch) {
                              ch.Config_->GlobalAuthors = true;
                              ch.Partition_ = 0;
                              // Partition 0 and an empty author leave the author's record as the
                              // only source of the partition. ListenSession(true, ...) first asks
                              // AUTHOR, and the author row inserted above gives partition 1.
                              ch.Author_ = AuthorRec{};
                              int moreWhat = -1;
                              return ch.ListenSession(true, moreWhat);
                            });
  EXPECT_EQ(result, 0);
  EXPECT_NE(ChannelLogText().find("Done Listening to Job #840"), std::string::npos);
}

TEST_F(ListenTest, AListenOnlyAuthorListensAndHisMenuHasNoWayBackToDictation) {
  DbExec(Dir.Path() / "DB/SM6.db",
         "INSERT INTO SM6AUTHORS (ID, PartNo, TranAuth, WorkType, Name, LI, Password, ListPart) "
         "VALUES ('1234', 1, '1234', 0, 'Dr Listener', 'L', '', 'H')");
  // "A" is the listen tables' switch key: for him only a wrong key.
  const int result = Listen(
      {{"AUTHOR", "1234#"}, {"LISTEN_MODE", "A"}, {"LISTEN_MODE_ERROR", "E"}, {"LISTEN_MODE", "H"}},
      Listener(), [&](TTransChannel& ch) {
        ch.Author_ = AuthorRec{};
        // The 'L' author record is read during DictateSession. It logs "Listen Only" and goes into
        // the listen menu, where "A" is refused with LISTEN_MODE_ERROR.
        return ch.DictateSession(false);
      });
  EXPECT_EQ(result, 0);
  EXPECT_NE(ChannelLogText().find("Listen Only"), std::string::npos);
}

TEST_F(ListenTest, TheMenuExplainsItselfAndGivesUpQuietlyAfterFiveWrongKeys) {
  // Key 0 is L_MENU and plays the LISTEN_MODE_MENU explanation. It is not counted as a wrong key.
  // Key 9 is not in the LISTEN_MODE table, so each 9 is one of the five wrong keys.
  TDictationSteps steps{{"LISTEN_MODE", "0"}, {"LISTEN_MODE_MENU", "E"}};
  for (int i = 0; i < 5; ++i) {
    steps.push_back({"LISTEN_MODE", "9"});
    steps.push_back({"LISTEN_MODE_ERROR", "E"});
  }
  EXPECT_EQ(ListenSession(steps, Listener()), 0);
  EXPECT_EQ(Heard().back(), "MAX_RETRIES") << "no goodbye after the menu's give-up";
  EXPECT_NE(ChannelLogText().find("Ask Listen Mode:0"), std::string::npos);
}

TEST_F(ListenTest, APartitionOutsideTheListRightsIsRefusedUntilTheCallerGivesUp) {
  // Partition 1 is defined but not in his list.
  auto session = [&](const TDictationSteps& steps, const AuthorRec& author) {
    return Listen(steps, author, [&](TTransChannel& ch) {
      // Partition 1 is marked defined so that the partition entry "1#" is refused on rights alone,
      // not because the partition is unknown.
      ch.Config_->Partitions[1].Defined = true;
      int moreWhat = -1;
      return ch.ListenSession(false, moreWhat);
    });
  };
  TDictationSteps refused;
  for (int i = 0; i < 5; ++i) {
    refused.push_back({"SPECIAL_PARTITION", "1#"});
    refused.push_back({"NOT_ENABLED", "E"});
  }
  AuthorRec listed = Listener("S");
  listed.PartList = "[2]";
  // Five refused partitions give 901, and MAX_RETRIES is the last prompt heard.
  EXPECT_EQ(session(refused, listed), 901);
  EXPECT_EQ(Heard().back(), "MAX_RETRIES");

  // In the list: the port's first choice follows (the menu).
  listed.PartList = "[1]";
  EXPECT_EQ(session({{"SPECIAL_PARTITION", "1#"}, {"LISTEN_MODE", "H"}}, listed), 0);
}

TEST_F(ListenTest, MissingListenTablesEndTheSessionWithTheirError) {
  int result = -1;
  Listen({}, Listener(), [&](TTransChannel& ch) {
    ch.DefaultListenCmdName_ = "NONE";
    int moreWhat = -1;
    result = ch.ListenSession(false, moreWhat);
    return result;
  });
  // Listen tables named "NONE" end the session with 912 before any prompt is heard, and the error
  // file names the missing table.
  EXPECT_EQ(result, 912);
  EXPECT_NE(ReadAll(Dir.Path() / "Logs/Solmerad.Err").find("No Listen Mode Command Table:NONE"),
            std::string::npos);
}

TEST_F(ListenTest, TheKeysOfAListenedJobLeaveWithTheirChoice) {
  struct Case {
    const char* Key;
    bool Loop;
    bool Previous;
    // Loop and previous start at the opposite of their expected values, so each case proves that
    // ListenDictation sets them. Choice starts at 2, so a 2 in the table means untouched.
    int Choice;  // 2 when unchanged
    const char* Log;
  };
  const Case cases[] = {
      {"3", true, false, 1, "L_JOB_ID"},           {"4", true, false, 2, "L_SUBJECT_ID"},
      {"5", true, false, 2, "D_END_START_NEW_ID"}, {"6", true, false, 7, "L_PARTITION_ID"},
      {"7", true, false, 0, "L_PROMPT_ID"},        {"8", true, true, 2, "L_PREVIOUS_ID"},
      {"9", false, false, 2, "D_HANGUP_ID"},       {"B", false, false, 2, "D_EXIT_ID"},
      {"A", true, false, 6, "L_DICTATE_ID"},       {"D", true, false, 9, "L_WORKTYPE_SUBECT_ID"},
  };
  // The played recording is Current/c0.mlw, chosen through RecordingName_ inside each call.
  WriteAll(Dir.Path() / "Current" / "c0.mlw", MulawAudio(8000, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    bool loop = !c.Loop;
    bool previous = !c.Previous;
    int choice = 2;
    const std::string log = ChannelLogText();
    Listen({{"PLAY_WORKTYPE", c.Key}}, Listener(), [&](TTransChannel& ch) {
      ch.SelectCommandTable(CT_LISTEN);
      ch.RecordingName_ = "c0.mlw";
      const int r = ch.ListenDictation(loop, previous, 3, choice);
      return r;
    });
    EXPECT_EQ(loop, c.Loop);
    EXPECT_EQ(previous, c.Previous);
    EXPECT_EQ(choice, c.Choice);
    EXPECT_NE(ChannelLogText().substr(log.size()).find(c.Log), std::string::npos);
  }
}

TEST_F(ListenTest, AListenOnlyCallerCannotGoBackToDictationNorSignAJob) {
  WriteAll(Dir.Path() / "Current" / "c0.mlw", MulawAudio(8000, 1));
  bool loop = false;
  bool previous = false;
  int choice = 2;
  Listen({{"PLAY_WORKTYPE", "A"}, {"UNKNOWN_DIGIT", "C"}, {"UNKNOWN_DIGIT", "9"}}, Listener(),
         [&](TTransChannel& ch) {
           ch.SelectCommandTable(CT_LISTEN);
           ch.RecordingName_ = "c0.mlw";
           // With -1 as the third argument, "A" (L_DICTATE) and "C" (D_TRANSCRIBED) are only
           // unknown digits. Key 9 then hangs up, leaving loop false and choice at its starting 2.
           return ch.ListenDictation(loop, previous, -1, choice);
         });
  EXPECT_FALSE(loop);
  EXPECT_EQ(choice, 2);
}

}  // namespace
}  // namespace sm::test
