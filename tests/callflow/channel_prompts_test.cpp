// Prompts and spoken values of a dialogue channel against a running SIP
// thread: which file a prompt name becomes, the play family with its key
// and flush rules, the waiting loop, spoken numbers and dates, and the job
// read-backs that a key cuts short or a hang-up ends.
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "tests/callflow/dialogue_fixture.h"

namespace sm::test {
namespace {

using Names = std::vector<std::string>;

// Copies the names at positions from up to, but not including, to, so that one case's plays can be
// cut out of everything played during the test; it needs from <= to <= all.size().
Names Slice(const Names& all, size_t from, size_t to) {
  return Names(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
}

// Puts single spaces between the names, and an empty list gives an empty string; comparing joined
// strings makes a failure print the whole sequence at once.
std::string Joined(const Names& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
  return text;
}

// Engine actions while a prompt plays: 'E' the play ends, 'K' the caller
// presses 1, 'H' the caller hangs up.
class DrivenDialogue : public DialogueTest {
 protected:
  // The step's result once it ended; a step that never ends fails the test
  // and stops the channel, so that nothing outlives the test's cases.
  template <typename T>
  bool Ended(std::future<T>& step) {
    // Ten seconds is the longest a single step may take; a blocked get() on the future would
    // otherwise hang the test run.
    if (step.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    ADD_FAILURE() << "the step did not end";
    // Returning false lets the caller leave the case before it calls get() on a future that will
    // never be set.
    StopAll();
    return false;
  }

  // The clock moves on by advanceMs before each action.
  void Drive(size_t base, const std::string& actions, int64_t advanceMs = 0) {
    // Action i belongs to play base+i+1, so each action waits for its own play to start; with base
    // 3 and "EK", play 4 is ended and then the key arrives during play 5.
    for (size_t i = 0; i < actions.size(); ++i) {
      ASSERT_TRUE(WaitPlay(base + i + 1)) << "play " << i + 1 << " of " << actions;
      // The clock moves before the event is queued, so the channel sees the elapsed time when it
      // handles that event.
      Clock += advanceMs;
      switch (actions[i]) {
        case 'E':
          Engine->QueuePlayEnd(0, 800);
          break;
        case 'K':
          Engine->QueueKey(0, '1');
          break;
        case 'H':
          Engine->QueueCallIdle(0);
          break;
      }
    }
  }

  // One case of a table: the next call, its prompts ended by the actions,
  // then, when asked, the key '9' for the wait that follows. False (the test
  // has failed) when the step under test did not end.
  template <typename T>
  bool DriveCall(std::future<T>& step, size_t base, const std::string& actions, bool keyAfter,
                 int64_t advanceMs = 0) {
    // Each case runs on a call of its own, so one case's keys and hang-up never reach the next
    // case's dialogue.
    Call();
    Drive(base, actions, advanceMs);
    if (keyAfter) {
      // Every case with keyAfter set expects D_EXIT, which the channel returns once it takes this
      // '9'.
      if (!WaitKeyWait()) {
        ADD_FAILURE() << "no wait for a key after the prompts";
        StopAll();
        return false;
      }
      Engine->QueueKey(0, '9');
    }
    return Ended(step);
  }
};

// Mode 0 is plain, 4 is listen and 1 is transcription, as the rule texts name them; each case asks
// GetPrompt under its own mode, partition and worktype.
TEST_F(DialogueTest, PromptNameBecomesTheMostSpecificFile) {
  struct Case {
    const char* rule;
    int mode, partition, worktype;
    Names files;
    const char* name;
    const char* path;
  };
  // Each case has a name of its own (A1 to A11), so no file of one case can satisfy another; for
  // example, A2 under partition 3 and worktype 12 takes A2_P3W12 ahead of A2_P3 and A2.
  const std::vector<Case> cases = {
      {"partition beats plain", 0, 3, 12, {"A1_P3.mlw", "A1.mlw"}, "A1", "PROMPTS/A1_P3.mlw"},
      {"partition and worktype beat partition",
       0,
       3,
       12,
       {"A2_P3W12.mlw", "A2_P3.mlw", "A2.mlw"},
       "A2",
       "PROMPTS/A2_P3W12.mlw"},
      {"listen takes _L",
       4,
       3,
       12,
       {"A3_L3.mlw", "A3_P3.mlw", "A3.mlw"},
       "A3",
       "PROMPTS/A3_L3.mlw"},
      {"listen never takes _P", 4, 3, 12, {"A4_P3.mlw", "A4.mlw"}, "A4", "PROMPTS/A4.mlw"},
      {"listen keeps partition and worktype",
       4,
       3,
       12,
       {"A5_P3W12.mlw", "A5_L3.mlw"},
       "A5",
       "PROMPTS/A5_P3W12.mlw"},
      {"transcription ignores the partition",
       1,
       3,
       12,
       {"A6_P3W12.mlw", "A6_P3.mlw", "A6.mlw"},
       "A6",
       "PROMPTS/A6.mlw"},
      {"transcription takes partition 0",
       1,
       3,
       12,
       {"A7_P0.mlw", "A7.mlw"},
       "A7",
       "PROMPTS/A7_P0.mlw"},
      {"transcription takes partition 0 and worktype",
       1,
       3,
       12,
       {"A8_P0W12.mlw", "A8_P0.mlw"},
       "A8",
       "PROMPTS/A8_P0W12.mlw"},
      {"signed numbers", 0, -2, -1, {"A9_P-2W-1.mlw", "A9.mlw"}, "A9", "PROMPTS/A9_P-2W-1.mlw"},
      {"any case on disk", 0, 3, 12, {"a10_p3.MLW"}, "A10", "PROMPTS/A10_P3.mlw"},
      {"missing everywhere", 0, 3, 12, {}, "A11", kMissingPrompt},
  };
  // Every file is on disk before the call starts, because the dialogue resolves all the cases in a
  // single pass.
  for (const Case& c : cases)
    for (const std::string& f : c.files) WritePrompt(f);
  std::promise<Names> result;
  // The dialogue runs on the channel thread once the call arrives and hands its results back
  // through the promise.
  AddDialogue([&](TDialogueChannel& ch) {
    Names paths;
    for (const Case& c : cases) {
      ch.Mode_ = c.mode;
      ch.Partition_ = c.partition;
      ch.Worktype_ = c.worktype;
      paths.push_back(ch.GetPrompt(c.name));
    }
    // Mode 0 with partition 3 makes A10 resolve to its _P3 file for the play that follows.
    ch.Mode_ = 0;
    ch.Partition_ = 3;
    ch.PlayPromptNoFlush("A10");  // the file as it is spelled on disk
    result.set_value(paths);
    return 0;
  });
  // No play end is ever queued here, so the A10 play must end without any action from the test.
  PlaysEndAtOnce();
  Run();
  Call();
  // Blocks until the dialogue has resolved every case.
  const Names paths = result.get_future().get();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(paths[i], cases[i].path) << cases[i].rule;
  ASSERT_TRUE(WaitPlay(1));
  // GetPrompt gave the path spelled as PROMPTS/A10_P3.mlw, but the play names the file as it is
  // spelled on disk.
  EXPECT_EQ(Played().back(), "a10_p3");
  // A prompt found nowhere is logged with the path that was looked for.
  EXPECT_NE(ErrorLog().find("Chan[0]:Missing prompt file:PROMPTS/A11.mlw"), std::string::npos)
      << ErrorLog();
}

// Some of these files exist, but none of them may be reached: every one of the names has to
// resolve to kMissingPrompt.
TEST_F(DialogueTest, NameThatIsNotAWordNeverLeavesThePromptsFolder) {
  // Files a path-like name would reach if it were used as a path.
  WriteAll(Dir.Path() / "DB" / "SECRET.mlw", "secret");
  WritePrompt("sub/X.mlw");
  WritePrompt("A.B.mlw");
  // The fallback needs a file of its own, so the play of ../DB/SECRET is heard as MISSING_PROMPT
  // and not as the DB file.
  WritePrompt("MISSING_PROMPT.mlw");
  // The list holds separators of both kinds, a lone "..", an empty name, a space, a dot and a
  // 256-character name.
  const Names names = {"../DB/SECRET",       "sub/X", "sub\\X", "..", "", "A B", "A.B",
                       std::string(256, 'A')};
  std::promise<Names> result;
  AddDialogue([&](TDialogueChannel& ch) {
    Names paths;
    for (const std::string& name : names) paths.push_back(ch.GetPrompt(name));
    ch.PlayPromptNoFlush("../DB/SECRET");
    result.set_value(paths);
    return 0;
  });
  PlaysEndAtOnce();
  Run();
  Call();
  const Names paths = result.get_future().get();
  for (size_t i = 0; i < names.size(); ++i) {
    // The log splices each name into the path just as it was given, so the empty name is logged as
    // PROMPTS/.mlw.
    EXPECT_EQ(paths[i], kMissingPrompt) << "[" << names[i] << "]";
    EXPECT_NE(ErrorLog().find("Missing prompt file:PROMPTS/" + names[i] + ".mlw"),
              std::string::npos)
        << "[" << names[i] << "]";
  }
  ASSERT_TRUE(WaitPlay(1));
  EXPECT_EQ(Played(), Names{"MISSING_PROMPT"});
}

// In the table, only PlayPrompt drops a waiting key and plays; with a key waiting,
// PlayPromptNoFlush returns 0 and PlayPromptKeyed returns DIGIT_STOP, and neither of them plays.
TEST_F(DialogueTest, WaitingKeyIsDroppedOnlyByPlayPrompt) {
  struct Case {
    const char* op;
    bool keyWaiting;
    bool plays;
    int result;
    bool keyLeft;
  };
  const std::vector<Case> cases = {
      {"PlayPrompt", true, true, 0, false},
      {"PlayPromptNoFlush", true, false, 0, true},
      {"PlayPromptKeyed", true, false, DIGIT_STOP, true},
      {"PlayPromptKeyed", false, true, 0, false},
      {"PlayPromptNoFlush", false, true, 0, false},
  };
  WritePrompt("NOTE.mlw");
  struct Got {
    bool played;
    int result;
    bool keyLeft;
  };
  std::promise<std::vector<Got>> result;
  AddDialogue([&](TDialogueChannel& ch) {
    std::vector<Got> got;
    for (const Case& c : cases) {
      // Each case starts with an empty key buffer, so a key left over from an earlier case cannot
      // change its outcome.
      ch.FlushDigit();
      if (c.keyWaiting) ch.AddKey('7');
      // The op has played if the count of PlayAudio calls on channel 0 grows during it.
      const size_t before = Engine->Count("PlayAudio(0,");
      const std::string op = c.op;
      const int r = op == "PlayPrompt"          ? ch.PlayPrompt("NOTE")
                    : op == "PlayPromptNoFlush" ? ch.PlayPromptNoFlush("NOTE")
                                                : ch.PlayPromptKeyed("NOTE");
      got.push_back({Engine->Count("PlayAudio(0,") > before, r, ch.KeyWaiting()});
    }
    result.set_value(got);
    return 0;
  });
  PlaysEndAtOnce();
  Run();
  Call();
  const std::vector<Got> got = result.get_future().get();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string what = std::string(cases[i].op) + (cases[i].keyWaiting ? " key" : "");
    EXPECT_EQ(got[i].played, cases[i].plays) << what;
    EXPECT_EQ(got[i].result, cases[i].result) << what;
    EXPECT_EQ(got[i].keyLeft, cases[i].keyLeft) << what;
  }
}

// Each case runs on its own call; the test sets current before each call, and the dialogue reads
// it when the call arrives.
TEST_F(DrivenDialogue, PromptFollowedByACommand) {
  enum Op { GetCommand, OrBegin, WaitCommandSilent, WaitCommandUser };
  struct Case {
    const char* rule;
    Op op;
    const char* actions;  // while the prompt (and WAITING) play
    bool keyAfter;        // the caller presses 9 once the channel waits
    int command;
    Names played;
  };
  // In the table, a '1' during ASK gives D_PLAY and a hang-up gives D_HANGUP; OrBegin heard to its
  // end returns D_GOTO_BEGINNING without waiting, and WaitCommand with PromptUser_ set plays
  // WAITING after ASK.
  const std::vector<Case> cases = {
      {"key cuts GetCommand", GetCommand, "K", false, D_PLAY, {"ASK"}},
      {"GetCommand waits for a key", GetCommand, "E", true, D_EXIT, {"ASK"}},
      {"hang-up in GetCommand", GetCommand, "H", false, D_HANGUP, {"ASK"}},
      {"key cuts OrBegin", OrBegin, "K", false, D_PLAY, {"ASK"}},
      {"OrBegin heard to the end", OrBegin, "E", false, D_GOTO_BEGINNING, {"ASK"}},
      {"hang-up in OrBegin", OrBegin, "H", false, D_HANGUP, {"ASK"}},
      {"WaitCommand waits silently", WaitCommandSilent, "E", true, D_EXIT, {"ASK"}},
      {"key cuts WaitCommand", WaitCommandUser, "K", false, D_PLAY, {"ASK"}},
      {"WaitCommand prompts the user", WaitCommandUser, "EK", false, D_PLAY, {"ASK", "WAITING"}},
      {"hang-up in WaitCommand", WaitCommandUser, "H", false, D_HANGUP, {"ASK"}},
  };
  WritePrompts({"ASK", "WAITING"});
  // current is atomic because the test thread writes it and the channel thread reads it.
  std::atomic<size_t> current{0};
  // There is one promise per case, since a promise can be set only once and each call runs the
  // dialogue afresh.
  std::vector<std::promise<int>> results(cases.size());
  AddDialogue([&](TDialogueChannel& ch) {
    const size_t i = current.load();
    const Case& c = cases[i];
    ch.UseCommands();
    ch.Author_.Silence = 5;
    ch.PromptUser_ = c.op == WaitCommandUser;
    // -1 shows up in the result if a step leaves the command unset.
    int command = -1;
    switch (c.op) {
      case GetCommand:
        ch.PlayPromptGetCommand("ASK", command);
        break;
      case OrBegin:
        ch.PlayPromptOrBegin("ASK", command);
        break;
      case WaitCommandSilent:
      case WaitCommandUser:
        ch.PlayPromptWaitCommand("ASK", command);
        break;
    }
    results[i].set_value(command);
    return 0;
  });
  // PlaysEndAtOnce is not used here, so every play end comes from the table's actions.
  Run();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    current = i;
    SCOPED_TRACE(c.rule);
    // The plays of this case are the ones that come after base.
    const size_t base = Played().size();
    auto step = results[i].get_future();
    // On failure the channel has already been stopped, so every later case would fail too.
    if (!DriveCall(step, base, c.actions, c.keyAfter)) return;
    EXPECT_EQ(step.get(), c.command) << c.rule;
    EXPECT_EQ(Slice(Played(), base, Played().size()), c.played) << c.rule;
    // The call is over: the channel takes the next one.
    ASSERT_TRUE(WaitUntil([&] { return Dialogues[0]->Calls() == static_cast<int>(i) + 2; }))
        << c.rule;
  }
}

// Silence limit of 1 minute: at 25 s per play the clock reads 75 s at the third end, and the loop
// hangs up; at 20 s per play the key comes at 60 s, and the loop still takes it.
TEST_F(DrivenDialogue, WaitingLoopRepeatsUntilAKeyOrTheSilenceLimit) {
  struct Case {
    const char* rule;
    int silenceMinutes;
    bool direct;
    bool promptExists;
    const char* actions;
    int64_t advanceMs;  // clock step while each play runs
    bool keyAfter;
    int command;
    bool timedOut;
  };
  // With a direct connection, 61 s per play never times out; a limit of 100 minutes is cut to one
  // hour, so a single play of 3601 s ends the call.
  const std::vector<Case> cases = {
      {"a key during the third repeat", 5, false, true, "EEK", 1000, false, D_PLAY, false},
      {"silence limit passed", 1, false, true, "EEE", 25000, false, D_HANGUP, true},
      {"silence limit not yet passed", 1, false, true, "EEK", 20000, false, D_PLAY, false},
      {"direct connect has no limit", 1, true, true, "EEK", 61000, false, D_PLAY, false},
      {"limit capped at one hour", 100, false, true, "E", 3601000, false, D_HANGUP, true},
      {"hang-up", 5, false, true, "H", 0, false, D_HANGUP, false},
      {"missing prompt is not repeated", 5, false, false, "E", 1000, true, D_EXIT, false},
  };
  // GONE is never written, so the last case falls back to MISSING_PROMPT, plays it once and then
  // waits for the '9'.
  WritePrompts({"HOLD", "MISSING_PROMPT"});
  std::atomic<size_t> current{0};
  // A hang-up by the caller gives D_HANGUP without TimedOut_, so both values are needed to tell
  // the two endings apart.
  std::vector<std::promise<std::pair<int, bool>>> results(cases.size());
  AddDialogue([&](TDialogueChannel& ch) {
    const size_t i = current.load();
    ch.UseCommands();
    ch.Author_.Silence = cases[i].silenceMinutes;
    ch.DirectConnect_ = cases[i].direct;
    int command = -1;
    ch.WaitingLoop(cases[i].promptExists ? "HOLD" : "GONE", command);
    results[i].set_value({command, ch.TimedOut_});
    return 0;
  });
  Run();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    current = i;
    SCOPED_TRACE(c.rule);
    const size_t base = Played().size();
    auto step = results[i].get_future();
    if (!DriveCall(step, base, c.actions, c.keyAfter, c.advanceMs)) return;
    const auto [command, timedOut] = step.get();
    EXPECT_EQ(command, c.command) << c.rule;
    EXPECT_EQ(timedOut, c.timedOut) << c.rule;
    // One play per action means the loop plays nothing more after the event that decides it.
    EXPECT_EQ(Played().size() - base, std::string(c.actions).size()) << c.rule;
    if (!c.promptExists) {
      EXPECT_EQ(Played().back(), "MISSING_PROMPT") << c.rule;
    }
  }
}

// Every file of the spoken numbers.
Names NumberPrompts() {
  // Every name a spoken number can use: Digit0 to Digit19, Ten1 to Ten9, and the words.
  Names names = {"HUNDRED", "OH", "X", "MINUTES", "SECONDS", "AT", "AM", "PM"};
  for (int n = 0; n <= 19; ++n) names.push_back("Digit" + std::to_string(n));
  for (int n = 1; n <= 9; ++n) names.push_back("Ten" + std::to_string(n));
  return names;
}

// From the table, 123 is Digit1 HUNDRED Ten2 Digit3 and 1999 is Digit19 HUNDRED Ten9 Digit9; the
// XX form says 5 as OH Digit5 and 0 as OH OH; 125 seconds is Digit2 MINUTES Digit5 SECONDS.
TEST_F(DialogueTest, NumbersDurationsDatesAndTimes) {
  enum Kind { Number, NumberXX, MinSec, DateTime };
  struct Case {
    Kind kind;
    int n;
    const char* date;
    const char* time;
    Names said;
  };
  // Dates speak the month and the day but never the year; 23:59 becomes Digit11 Ten5 Digit9 PM,
  // and unreadable or empty fields read as 0, so hour 0 is spoken as Digit12 AM.
  const std::vector<Case> cases = {
      {Number, 0, "", "", {"Digit0"}},
      {Number, 7, "", "", {"Digit7"}},
      {Number, 15, "", "", {"Digit15"}},
      {Number, 19, "", "", {"Digit19"}},
      {Number, 20, "", "", {"Ten2", "Digit0"}},
      {Number, 40, "", "", {"Ten4", "Digit0"}},
      {Number, 100, "", "", {"Digit1", "HUNDRED", "Digit0"}},
      {Number, 115, "", "", {"Digit1", "HUNDRED", "Digit15"}},
      {Number, 123, "", "", {"Digit1", "HUNDRED", "Ten2", "Digit3"}},
      {Number, 1999, "", "", {"Digit19", "HUNDRED", "Ten9", "Digit9"}},
      {Number, 2000, "", "", {"X", "HUNDRED", "Digit0"}},
      {NumberXX, 0, "", "", {"OH", "OH"}},
      {NumberXX, 5, "", "", {"OH", "Digit5"}},
      {NumberXX, 7, "", "", {"OH", "Digit7"}},
      {NumberXX, 12, "", "", {"Digit12"}},
      {NumberXX, 30, "", "", {"Ten3"}},
      {NumberXX, 45, "", "", {"Ten4", "Digit5"}},
      {MinSec, 125, "", "", {"Digit2", "MINUTES", "Digit5", "SECONDS"}},
      {MinSec, 59, "", "", {"Digit0", "MINUTES", "Ten5", "Digit9", "SECONDS"}},
      {DateTime,
       0,
       "12/25/2026",
       "00:30:00",
       {"Digit12", "Ten2", "Digit5", "AT", "Digit12", "Ten3", "AM"}},
      {DateTime,
       0,
       "01/02/2026",
       "12:05:00",
       {"Digit1", "Digit2", "AT", "Digit12", "OH", "Digit5", "PM"}},
      {DateTime,
       0,
       "03/04/2026",
       "23:59:59",
       {"Digit3", "Digit4", "AT", "Digit11", "Ten5", "Digit9", "PM"}},
      {DateTime,
       0,
       "xx/07/2026",
       "1a:0b:00",
       {"Digit0", "Digit7", "AT", "Digit12", "OH", "OH", "AM"}},
      {DateTime, 0, "", "", {"Digit0", "Digit0", "AT", "Digit12", "OH", "OH", "AM"}},
  };
  WritePrompts(NumberPrompts());
  // Each case records its range of PlayAudio counts, so its plays can be cut out of Played()
  // afterwards.
  std::promise<std::vector<std::pair<size_t, size_t>>> result;
  AddDialogue([&](TDialogueChannel& ch) {
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const Case& c : cases) {
      const size_t before = Engine->Count("PlayAudio(0,");
      int term = 0;
      switch (c.kind) {
        case Number:
          ch.PlayNumber(c.n, term);
          break;
        case NumberXX:
          ch.PlayNumberXX(c.n, term);
          break;
        case MinSec:
          ch.PlayMinutesSeconds(c.n, term);
          break;
        case DateTime:
          ch.PlayDateTime(c.date, c.time, term);
          break;
      }
      // The test takes positions [before, after) of Played() to be this case's plays.
      ranges.emplace_back(before, Engine->Count("PlayAudio(0,"));
    }
    result.set_value(ranges);
    return 0;
  });
  PlaysEndAtOnce();
  Run();
  Call();
  const auto ranges = result.get_future().get();
  const Names played = Played();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(Joined(Slice(played, ranges[i].first, ranges[i].second)), Joined(c.said))
        << "case " << i << ": " << c.n << " " << c.date << " " << c.time;
  }
}

// A job as the read-backs find it after loading.
void LoadJob(TDialogueChannel& ch) {
  // Fills every field the read-backs speak, so each test starts from the same job.
  ch.UseCommands();
  ch.PromptUser_ = false;
  ch.JobNumber_ = 1234;
  ch.Worktype_ = 7;
  ch.Subject_ = "55";
  ch.Author_.ID = "42";
  ch.Job_.AuthorID = "42";
  ch.Job_.PrevJobID = 1200;
  ch.Job_.PatientID = "P9";
  // Two associated orders: the read-back says ASSOCIATED twice, each time followed by that order's
  // digits.
  ch.Job_.Assoc = "^88^89";
  // 125 seconds is read back as Digit2 MINUTES Digit5 SECONDS.
  ch.Job_.Length = 125;
  ch.Job_.EndDT = "12/25/2026";
  ch.Job_.EndTM = "00:30:00";
}

// Adds the read-back words and more Digit files to the number prompts; names already in the list
// are simply written twice.
Names ReadBackPrompts() {
  Names names = NumberPrompts();
  for (const char* n : {"PLAY_WORKTYPE", "PLAY_JOB", "PREVIOUS_JOB", "PLAY_AUTHOR", "PLAY_PATIENT",
                        "PLAY_SUBJECT", "ASSOCIATED", "LENGTH", "DATE_TIME", "PRESS2"})
    names.push_back(n);
  for (const char* d : {"1", "2", "3", "4", "5", "7", "8", "9", "P"})
    names.push_back(std::string("Digit") + d);
  return names;
}

// Identifiers are not played digit by digit: their digit files are joined into
// Current/PlayDigitsFile0.mlw, which is then played as a single file.
TEST_F(DialogueTest, JobInfoReadsTheWholeJobThenTakesACommand) {
  WritePrompts(ReadBackPrompts());
  // Giving these two files their own contents shows which digit files went into the joined file.
  WritePrompt("Digit8.mlw", "<eight>");
  WritePrompt("Digit9.mlw", "<nine>");
  std::promise<int> result;
  AddDialogue([&](TDialogueChannel& ch) {
    LoadJob(ch);
    int command = -1;
    ch.PlayJobInfo(command);
    result.set_value(command);
    return 0;
  });
  PlaysEndAtOnce();
  Run();
  Call();
  // After the date and time, the channel waits for a key, and the '9' ends the read-back with
  // D_EXIT.
  ASSERT_TRUE(WaitKeyWait());
  Engine->QueueKey(0, '9');
  EXPECT_EQ(result.get_future().get(), D_EXIT);
  const std::string digits = "PlayDigitsFile0";
  // Worktype, job, previous job, author, patient and subject are each followed by their digits,
  // then the two associated orders, the length and the date and time.
  const Names expected = {"PLAY_WORKTYPE",
                          digits,
                          "PLAY_JOB",
                          digits,
                          "PREVIOUS_JOB",
                          digits,
                          "PLAY_AUTHOR",
                          digits,
                          "PLAY_PATIENT",
                          digits,
                          "PLAY_SUBJECT",
                          digits,
                          "ASSOCIATED",
                          digits,
                          "ASSOCIATED",
                          digits,
                          "LENGTH",
                          "Digit2",
                          "MINUTES",
                          "Digit5",
                          "SECONDS",
                          "DATE_TIME",
                          "Digit12",
                          "Ten2",
                          "Digit5",
                          "AT",
                          "Digit12",
                          "Ten3",
                          "AM"};
  EXPECT_EQ(Joined(Played()), Joined(expected));
  // The last identifier spoken was the second order, from its digit files.
  EXPECT_EQ(ReadAll(Dir.Path() / "Current" / "PlayDigitsFile0.mlw"), "<eight><nine>");
}

// "EEK" cuts PLAY_JOB, the third play; in the hang-up case, 18 ends bring it to MINUTES, the 19th
// play, inside the length.
TEST_F(DrivenDialogue, KeyCutsAReadBackAndHangUpEndsIt) {
  enum Op { JobInfoFixed, JobID, WorktypeSubject, AuthorSubject, Number, DateTime };
  struct Case {
    const char* rule;
    Op op;
    const char* actions;
    bool keyAfter;
    int result;  // the command, or for a number the result and reason
  };
  const int lineOff = LINE_OFF;
  // Number packs its two results as result + term*1000, so DIGIT_STOP*1000 means a result of 0
  // with term DIGIT_STOP.
  const int keyed = DIGIT_STOP * 1000;  // result 0, reason DIGIT_STOP
  const int heard = END_OF_FILE * 1000;
  // JobID heard in full gives D_PAUSE, WorktypeSubject gives D_GOTO_BEGINNING after its four
  // plays, and AuthorSubject ends on PRESS2, its fifth play, and then waits for the key.
  const std::vector<Case> cases = {
      {"key during PLAY_JOB skips the rest", JobInfoFixed, "EEK", false, D_PLAY},
      {"hang-up in the length ends the read-back", JobInfoFixed, "EEEEEEEEEEEEEEEEEEH", false,
       D_HANGUP},
      {"job number heard to the end", JobID, "EE", false, D_PAUSE},
      {"key during the job prompt", JobID, "K", false, D_PLAY},
      {"key during the job digits", JobID, "EK", false, D_PLAY},
      {"hang-up in the job digits", JobID, "EH", false, D_HANGUP},
      {"worktype and subject heard", WorktypeSubject, "EEEE", false, D_GOTO_BEGINNING},
      {"key during the worktype digits", WorktypeSubject, "EK", false, D_PLAY},
      {"hang-up in the subject", WorktypeSubject, "EEH", false, D_HANGUP},
      {"author and subject, then press 2", AuthorSubject, "EEEEE", true, D_EXIT},
      {"key during the author skips PRESS2", AuthorSubject, "EK", false, D_PLAY},
      {"hang-up in PRESS2", AuthorSubject, "EEEEH", false, D_HANGUP},
      {"key cuts a number", Number, "EK", false, keyed},
      {"number heard", Number, "EEEE", false, heard},
      {"hang-up in a date", DateTime, "EH", false, lineOff * 1000 + LINE_OFF},
  };
  WritePrompts(ReadBackPrompts());
  std::atomic<size_t> current{0};
  std::vector<std::promise<int>> results(cases.size());
  AddDialogue([&](TDialogueChannel& ch) {
    const size_t i = current.load();
    LoadJob(ch);
    int command = -1;
    int term = 0;
    switch (cases[i].op) {
      case JobInfoFixed:
        ch.PlayJobInfo(command);
        break;
      case JobID:
        ch.PlayJobID(command);
        break;
      case WorktypeSubject:
        ch.PlayWorktypeSubject(command);
        break;
      case AuthorSubject:
        ch.PlayAuthorSubject(command);
        break;
      case Number:
        command = ch.PlayNumber(123, term) + term * 1000;
        break;
      case DateTime:
        // DateTime packs them as result*1000 + term, so a hang-up that sets both to LINE_OFF gives
        // LINE_OFF*1000 + LINE_OFF.
        command = ch.PlayDateTime("12/25/2026", "00:30:00", term) * 1000 + term;
        break;
    }
    results[i].set_value(command);
    return 0;
  });
  Run();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    current = i;
    SCOPED_TRACE(c.rule);
    const size_t base = Played().size();
    auto step = results[i].get_future();
    if (!DriveCall(step, base, c.actions, c.keyAfter)) return;
    EXPECT_EQ(step.get(), c.result) << c.rule;
    ASSERT_TRUE(WaitUntil([&] { return Dialogues[0]->Calls() == static_cast<int>(i) + 2; }))
        << c.rule;
    // The number of plays must match the number of actions: any play after a key or a hang-up
    // would show up here.
    EXPECT_EQ(Played().size() - base, std::string(c.actions).size())
        << c.rule << ": nothing is played after the cut\n"
        << Joined(Slice(Played(), base, Played().size()));
  }
}

// The first key of the flood stops PLAY_JOB; the keys after it stay buffered, so PlayPromptNoFlush
// returns without a play, while PlayPrompt drops them and plays NOTE.
TEST_F(DrivenDialogue, FloodOfKeysTakesTheFirstAndLeavesTheRestToTheNextPrompt) {
  WritePrompts(ReadBackPrompts());
  WritePrompt("NOTE.mlw");
  struct Got {
    int command;
    size_t playsAfterNoFlush;
    size_t playsAfterPrompt;
  };
  std::promise<Got> result;
  AddDialogue([&](TDialogueChannel& ch) {
    LoadJob(ch);
    Got got{};
    ch.PlayJobInfo(got.command);
    // Wait until the whole flood is in the buffer.
    while (Engine->PendingEvents() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t before = Engine->Count("PlayAudio(0,");
    ch.PlayPromptNoFlush("NOTE");
    got.playsAfterNoFlush = Engine->Count("PlayAudio(0,") - before;
    ch.PlayPrompt("NOTE");
    got.playsAfterPrompt = Engine->Count("PlayAudio(0,") - before;
    result.set_value(got);
    return 0;
  });
  Run();
  Call();
  // Ends the worktype prompt and its digits, so the flood arrives during the third play, PLAY_JOB.
  Drive(0, "EE");
  ASSERT_TRUE(WaitPlay(3));
  for (const char key : std::string("1999992222255555"))
    Engine->QueueKey(0, key);  // the first key stops the prompt
  std::future<Got> future = result.get_future();
  // The fourth play is PlayPrompt's NOTE, because PlayPromptNoFlush added none.
  ASSERT_TRUE(WaitPlay(4));
  Engine->QueuePlayEnd(0, 800);  // the flushed prompt plays to its end
  const Got got = future.get();
  EXPECT_EQ(got.command, D_PLAY) << "the first key of the flood";
  EXPECT_EQ(got.playsAfterNoFlush, 0u) << "keys still waiting cut the next prompt at once";
  EXPECT_EQ(got.playsAfterPrompt, 1u) << "PlayPrompt drops them and is heard";
}

// Going by the table, worktype letters come before the partition's; j gives the job and previous
// job, l the length, a the author and P the patient, and spaces are skipped.
TEST_F(DialogueTest, ConfigurableJobInfoTakesTheWorktypeOrPartitionLetters) {
  struct Case {
    const char* rule;
    int jobPartition;
    int worktype;
    bool spoke;
    Names said;
  };
  const std::vector<Case> cases = {
      {"worktype letters",
       2,
       5,
       true,
       {"PLAY_JOB", "PlayDigitsFile0", "PREVIOUS_JOB", "PlayDigitsFile0", "LENGTH", "Digit2",
        "MINUTES", "Digit5", "SECONDS"}},
      {"worktype without letters takes the partition's",
       2,
       6,
       true,
       {"PLAY_AUTHOR", "PlayDigitsFile0"}},
      {"worktype 0 takes the partition's", 2, 0, true, {"PLAY_AUTHOR", "PlayDigitsFile0"}},
      {"unknown letters only speak nothing", 4, 7, false, {}},
      {"unknown letter is skipped", 5, 7, true, {"PLAY_PATIENT", "PlayDigitsFile0"}},
      {"undefined partition", 3, 5, false, {}},
      {"partition 0", 0, 5, false, {}},
      {"partition without letters", 6, 7, false, {}},
  };
  WritePrompts(ReadBackPrompts());
  std::atomic<int> done{0};
  std::promise<std::vector<std::pair<bool, std::pair<size_t, size_t>>>> result;
  AddDialogue([&](TDialogueChannel& ch) {
    // Partitions 2, 4, 5 and 6 get letters; worktypes with codes 5 and 6 sit in partition 2, and
    // only the one with code 5 has letters of its own.
    TSystem& config = *ch.Config_;
    for (const auto& [n, letters] :
         std::vector<std::pair<int, std::string>>{{2, "a"}, {4, "Q"}, {5, "QP"}, {6, " "}}) {
      config.Partitions[static_cast<size_t>(n)].Defined = true;
      config.Partitions[static_cast<size_t>(n)].JobInfo = letters;
    }
    config.WorkTypes[1].Defined = true;
    config.WorkTypes[1].PartNo = 2;
    config.WorkTypes[1].Code = 5;
    config.WorkTypes[1].JobInfo = " jl ";
    config.WorkTypes[2].Defined = true;
    config.WorkTypes[2].PartNo = 2;
    config.WorkTypes[2].Code = 6;
    std::vector<std::pair<bool, std::pair<size_t, size_t>>> got;
    for (const Case& c : cases) {
      LoadJob(ch);
      ch.Job_.Partition = c.jobPartition;
      ch.Worktype_ = c.worktype;
      const size_t before = Engine->Count("PlayAudio(0,");
      int command = -1;
      const bool spoke = ch.JobInfo(command);
      got.push_back({spoke, {before, Engine->Count("PlayAudio(0,")}});
      // Counts the cases that have ended, so the test thread can tell when a case has taken its
      // key.
      ++done;
    }
    result.set_value(got);
    return 0;
  });
  PlaysEndAtOnce();
  Run();
  Call();
  // Each read-back that spoke waits for the caller's key.
  for (const Case& c : cases) {
    if (!c.spoke) continue;
    ASSERT_TRUE(WaitKeyWait()) << c.rule;
    // Waiting for done to grow stops the next '9' from being sent while this case is still
    // running, so no case can take two keys.
    const int before = done.load();
    Engine->QueueKey(0, '9');
    ASSERT_TRUE(WaitUntil([&] { return done.load() > before; })) << c.rule;
  }
  const auto got = result.get_future().get();
  const Names played = Played();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].first, cases[i].spoke) << cases[i].rule;
    EXPECT_EQ(Joined(Slice(played, got[i].second.first, got[i].second.second)),
              Joined(cases[i].said))
        << cases[i].rule;
  }
  // An unknown letter is logged together with its partition and worktype, and the letters after it
  // are still spoken.
  EXPECT_NE(WarningLog().find("Unknown JobInfo [Q] Partition 5 WorkType 7"), std::string::npos)
      << WarningLog();
}

}  // namespace
}  // namespace sm::test
