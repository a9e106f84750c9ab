// The call driver of a channel on the scripted engine: what decides
// whether a call proceeds and what the caller hears, which session a port
// runs, the job loop of a dictation call, the board, and the port matching
// and call settings on their own.
#include <algorithm>
#include <mutex>
#include <regex>

#include "callflow/channel.h"
#include "support/installation.h"
#include "tests/callflow/channel_fixture.h"

namespace sm::test {
namespace {

// A channel whose later dialogue steps are the test's: each is written to a
// journal and runs a hook when one is set.
class TDriverChannel : public TChannel {
 public:
  using TChannel::GetDigit;
  using TChannel::GetGlobals;
  using TChannel::GetNextDigit;
  using TChannel::MatchVirtualPort;
  using TChannel::RecordVoiceFile;
  using TChannel::TChannel;

  // Hooks for the partition and author prompts. The overriding step returns the hook's result, or
  // 0 when no hook is set. Either way it writes its journal entry first, so the journal shows the
  // step even for a call the hook ends.
  std::function<int(TDriverChannel&)> OnPartitionPrompt, OnAuthorPrompt;
  // The dictation hook gets `more` and `moreWhat` by reference so a test can steer the job loop.
  // Without a hook, the step clears `more`, so the call files one job and ends.
  std::function<int(TDriverChannel&, bool& more, int& moreWhat)> OnTakeDictation;
  // The listen hook sets `moreWhat` to say what the call does after listening. The tests use
  // NEW_PATIENT_NEW_WORKTYPE to send the caller back to dictation.
  std::function<int(TDriverChannel&, int& moreWhat)> OnListen;
  std::function<int(TDriverChannel&)> OnTranscribe;

  // Returns a copy taken under the lock, so a test can compare it while the channel may still be
  // appending steps.
  std::vector<std::string> Journal() {
    std::lock_guard guard(JournalLock_);
    return Journal_;
  }
  // The accessors below expose the channel's protected state. The ones that return references
  // (configuration, call texts, author record, partition) let hooks and the settings tests change
  // that state in place.
  TSystem& Config() { return *Config_; }
  TCallTexts& Call() { return Call_; }
  AuthorRec& Author() { return Author_; }
  int& Partition() { return Partition_; }
  int Worktype() const { return Worktype_; }
  void SetWorktype(int worktype) { Worktype_ = worktype; }
  int VirtualPort() const { return VirtualPort_; }
  int Mode() const { return Mode_; }
  int Retreat() const { return RetreatSeconds_; }
  int NoAudioHaltLimit() const { return NoAudioHaltLimit_; }
  int NoAudioWarningLimit() const { return NoAudioWarningLimit_; }
  bool Halted() const { return DictationHalted_; }
  // These setters let a dictation hook fake how a session ended. The silence-stop test reads the
  // pair: timed out alone plays a prompt, timed out and halted plays none.
  void SetTimedOut() { TimedOut_ = true; }
  void SetHalted() { DictationHalted_ = true; }
  std::string TranID() const { return TranID_; }
  int CommandTable() const { return CmdInd_; }
  std::string Priority() const { return Priority_; }
  std::string Dept() const { return Dept_; }
  // As the listen session leaves the call.
  void Listening() { Mode_ = kModeListen; }

 protected:
  // The journal entry records which variant the driver asked for. "Partition(allow)" means
  // transcription may be chosen from this prompt, as port mode 2 does in the tests.
  int WrapPartitionPrompt(bool allowTranscribe) override {
    Note(allowTranscribe ? "Partition(allow)" : "Partition");
    return OnPartitionPrompt ? OnPartitionPrompt(*this) : 0;
  }
  // The entry carries the partition that is current when the author prompt starts. For example,
  // "Author@1" means partition 1 came from the port or the partition prompt, before any author
  // record is read.
  int WrapAuthorPrompt() override {
    Note("Author@" + std::to_string(Partition_));
    return OnAuthorPrompt ? OnAuthorPrompt(*this) : 0;
  }
  // `incomplete` is ignored. A hook decides alone whether another job follows.
  int WrapTakeDictation(bool& more, int& moreWhat, bool incomplete) override {
    Note("TakeDictation");
    if (OnTakeDictation) return OnTakeDictation(*this, more, moreWhat);
    more = false;
    return 0;
  }
  // "Transcribe(first)" marks a session entered straight from the port's mode. A plain
  // "Transcribe" marks one reached after the author prompt, as for a transcriptionist.
  int TranscribeSession(bool firstEntry) override {
    Note(firstEntry ? "Transcribe(first)" : "Transcribe");
    return OnTranscribe ? OnTranscribe(*this) : 0;
  }
  // Same convention as the transcription session: "Listen(first)" for a listen port, and "Listen"
  // when the driver switches to listening from within a dictation call.
  int ListenSession(bool firstEntry, int& moreWhat) override {
    Note(firstEntry ? "Listen(first)" : "Listen");
    return OnListen ? OnListen(*this, moreWhat) : 0;
  }

 private:
  // Appends under the same lock that Journal() takes, since steps are noted while the test may
  // read the journal.
  void Note(const std::string& step) {
    std::lock_guard guard(JournalLock_);
    Journal_.push_back(step);
  }
  // Guards Journal_ only; the hooks themselves run without it.
  std::mutex JournalLock_;
  std::vector<std::string> Journal_;
};

// Reads a file from the demo database under the source tree named by the SOLMERAD_SOURCE_DIR
// macro. Both the configuration and the command tables come from there.
std::string DemoText(const char* name) {
  return ReadAll(std::filesystem::path(SOLMERAD_SOURCE_DIR) / "demo/DB" / name);
}

class ChannelDriverTest : public ChannelTest {
 protected:
  // The base set-up runs first, before anything below touches the engine or the directory. The
  // scripted behaviour connects on answer, goes idle on drop and ends each play at once, so a call
  // runs to its end without scripted events.
  void SetUp() override {
    ChannelTest::SetUp();
    TScriptedSipEngine::TBehaviour behaviour;
    behaviour.ConnectOnAnswer = true;
    behaviour.IdleOnDrop = true;
    behaviour.PlayEndsAtOnce = true;
    Engine->SetBehaviour(behaviour);
    WritePromptSet(Dir.Path());
    WriteAll(Dir.Path() / "PORT.FLAG", "");
    Config = std::make_unique<TSystem>();
    // A fatal failure here stops the test before its body runs. Every case depends on the parsed
    // demo configuration.
    ASSERT_TRUE(Config->ParseConfigText(DemoText("SM6.XML")));
    // The demo's entry 0 takes only calls to its transcription number;
    // here every call lands on entry 0 as a dictation port (entry 2, the
    // demo's first).
    Config->Ports[0] = Config->Ports[2];
    Config->Partitions[1].PromptWelcome = false;  // tests that want it say so
    // The command tables are kept as text and handed over only by Publish(). A case can therefore
    // replace them first, as the refused-table cases do.
    Commands = DemoText("FuncXref.xml");
  }

  // Hands the configuration and command tables to the channels as the
  // data module publishes them.
  void Publish() {
    // Builds the text from the edited Config, so changes made to Config after set-up reach the
    // channel only through this call. An ASSERT failure here returns from Publish alone, not from
    // the test.
    std::string text;
    ASSERT_TRUE(Config->BuildConfigText(text));
    std::lock_guard guard(Data->Locks.ChannelLock);
    Data->Shared.ConfigText = text;
    Data->Shared.CommandTableText = Commands;
  }
  // Skips BuildConfigText so that malformed text reaches the channel exactly as given. This is how
  // the "does not parse" case is made.
  void PublishRaw(const std::string& config, const std::string& commands) {
    std::lock_guard guard(Data->Locks.ChannelLock);
    Data->Shared.ConfigText = config;
    Data->Shared.CommandTableText = commands;
  }

  // The new channel's index is the number of channels attached so far. Its clock reads the
  // fixture's Clock, so tests move time forward with `Clock +=` instead of waiting.
  TDriverChannel& AddDriver() {
    return Attach(std::make_unique<TDriverChannel>(*Data, static_cast<int>(Channels.size()),
                                                   "testhost", [this] { return Clock.load(); }));
  }

  // One whole call on channel 0; the channel is back to Idle after it.
  void PlaceCall(size_t nth, const std::string& caller = "sip:4711@pbx",
                 const std::string& callee = "sip:500@server") {
    // Both waits count from the start of the fixture, so `nth` is the running number of calls. For
    // example, PlaceCall(3) expects the two earlier drops and two earlier "After<--" lines to be
    // there already.
    Engine->QueueCallOffered(0, caller, callee);
    ASSERT_TRUE(WaitOp("DropCall(0)", nth));
    ASSERT_TRUE(WaitUntil([&] {
      return Count(ChannelLog(), "Normal Mode Operation: After<--") >= nth;
    })) << ChannelLog();
  }

  // The prompts played so far, by name.
  std::vector<std::string> Played() {
    std::vector<std::string> names;
    for (const std::string& op : Engine->OperationsStartingWith("PlayAudio(0,")) {
      const size_t comma = op.rfind(',');
      const std::string path = op.substr(op.find(',') + 1, comma - op.find(',') - 1);
      names.push_back(std::filesystem::path(path).stem().string());
    }
    return names;
  }

  // A fresh installation for the next case of a table.
  void NextCase() {
    // Channels are stopped before the engine and data module are released. The directory is
    // emptied so that flags such as DisableNewCalls don't leak into the next case, and SetUp then
    // rebuilds config and commands from the demo.
    StopAll();
    Sip.reset();
    Data.reset();
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::remove_all(entry.path());
    SetUp();
  }

  // Both logs are read whole on each call, so counts taken from them include every call placed
  // since the last NextCase().
  std::string ChannelLog() { return ReadAll(Dir.Path() / "Logs/Chan0.log"); }
  std::string ErrorLog() { return ReadAll(Dir.Path() / "Logs/Solmerad.Err"); }
  // The search restarts one character after each hit, so overlapping hits count too: "aa" occurs
  // twice in "aaa".
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  // Every port entry matches only callees containing "9999".
  void NoPortMatches() {
    // Every entry is changed, defined or not. The calls in these tests dial 500, so none of them
    // matches.
    for (auto& port : Config->Ports) {
      port.Match = "Match Callee";
      port.Desc = "9999";
    }
  }

  // Edited by the cases after SetUp and reaches the channels only through Publish().
  std::unique_ptr<TSystem> Config;
  std::string Commands;
};

using Strings = std::vector<std::string>;

TEST_F(ChannelDriverTest, WhetherACallProceedsAndWhatTheCallerHears) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* status;  // the status the call reached, as logged
    Strings played;
  };
  // The cases run in order, each on a fresh installation. Arrangements that only edit Config or
  // Commands take effect through the Publish() call in the loop.
  const Case cases[] = {
      {"welcome of the port's partition",
       [this] { Config->Partitions[1].PromptWelcome = true; },
       "Welcome",
       {"WELCOME"}},
      {"partition without welcome",
       [this] {
         Config->Partitions[1].PromptWelcome = false;
         Config->Welcome = true;  // only for a call without a partition
       },
       "Idle",
       {}},
      {"configuration that does not parse",
       [this] { PublishRaw("<SOLMERAD><SYSTEM>", Commands); },
       "Invalid Solmerad.XML",
       {}},
      {"command tables refused",
       [this] { Commands = "<COMMANDS><MATRIX></MATRIX><OTHER>1</OTHER></COMMANDS>"; },
       "Invalid FuncXref.XML",
       {}},
      {"no port matches and entry 0 is disabled",
       [this] {
         NoPortMatches();
         Config->Ports[0].Enabled = false;
       },
       "Disabled",
       {}},
      {"no port matches",
       [this] { NoPortMatches(); },
       "No Matching Virtual Port",
       {"Exit_No_Match"}},
      {"new calls disabled, even without a match",
       [this] {
         NoPortMatches();
         WriteAll(Dir.Path() / "DisableNewCalls", "");
       },
       "Answering Busy",
       {"BUSY"}},
      {"disk nearly full",
       [this] {
         // 999 << 20 bytes is 999 MB. The expected error line shows that 1000 MB are required, so
         // the call plays DISK_SPACE and does not proceed.
         Data->FreeSpaceQuery = [](const std::filesystem::path&) { return uint64_t{999} << 20; };
       },
       "Idle",
       {"DISK_SPACE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddDriver();
    c.arrange();
    // PublishRaw already filled ConfigText for the unparsable case. Publishing again would
    // overwrite that text with the valid one built from Config.
    if (Data->Shared.ConfigText.empty()) Publish();
    Run();
    PlaceCall(1);
    EXPECT_NE(ChannelLog().find(std::string("SetStatus:") + c.status), std::string::npos)
        << ChannelLog();
    EXPECT_EQ(Played(), c.played);
    // The channel must come back for the next call whatever status the case ended in.
    EXPECT_TRUE(WaitUntil([&] { return BoardStatus(0) == 824; })) << "Idle for the next call";
    // Only the disk case leaves a known line in the error log to check.
    if (std::string(c.name) == "disk nearly full") {
      EXPECT_NE(ErrorLog().find("Out of Disk Space - Required:1000 MB Available 999 MB"),
                std::string::npos);
    }
    NextCase();
  }
}

TEST_F(ChannelDriverTest, RefusedCommandTablesAreTriedAgainOnEveryCall) {
  AddDriver();
  Config->Partitions[1].PromptWelcome = true;
  Commands = "<COMMANDS><MATRIX><TYPE>DICTATE</TYPE></MATRIX><OTHER/></COMMANDS>";
  Publish();
  Run();
  PlaceCall(1);
  PlaceCall(2);
  // The refused tables are loaded again on each of the first two calls, and each refusal is logged
  // in both the channel and error logs. Neither call reaches the welcome prompt.
  EXPECT_EQ(Count(ChannelLog(), "Loading FuncXref.XML"), 2u);
  EXPECT_EQ(Count(ChannelLog(), "SetStatus:Invalid FuncXref.XML"), 2u);
  EXPECT_EQ(Count(ErrorLog(), "Unable to load Command Table"), 2u);
  Commands = DemoText("FuncXref.xml");
  Publish();
  PlaceCall(3);
  PlaceCall(4);
  // After the valid tables are published, call 3 loads both files and call 4 loads neither. That
  // gives three loads of each file, and WELCOME for calls 3 and 4 only.
  EXPECT_EQ(Count(ChannelLog(), "Loading FuncXref.XML"), 3u) << "loaded once more, then kept";
  EXPECT_EQ(Count(ChannelLog(), "Loading Solmerad.XML"), 3u);
  EXPECT_EQ(Played(), (Strings{"WELCOME", "WELCOME"}));
}

TEST_F(ChannelDriverTest, PortModeChoosesTheSession) {
  struct Case {
    const char* name;
    int mode;
    bool globalAuthors;
    int portPartition;
    int keyedPartition;  // what the partition prompt leaves
    Strings journal;
  };
  // The journal pins down which session each port mode reaches. Mode 2 goes through the partition
  // prompt with transcription allowed, and the keyed 0 or 1 picks transcription or dictation. With
  // global authors, the partition is taken from the author record, and the value logged at the
  // author prompt differs by mode.
  const Case cases[] = {
      {"dictation", 0, false, 1, 0, {"Author@1", "TakeDictation"}},
      {"transcription", 1, false, 1, 0, {"Transcribe(first)"}},
      {"listening", 4, false, 1, 0, {"Listen(first)"}},
      {"partition prompt, 0 keyed", 2, false, 0, 0, {"Partition(allow)", "Transcribe(first)"}},
      {"partition prompt, 1 keyed",
       2,
       false,
       0,
       1,
       {"Partition(allow)", "Author@1", "TakeDictation"}},
      {"dictation, partition from the author", 0, true, 0, 0, {"Author@-4", "TakeDictation"}},
      {"other mode, partition from the author", 2, true, 0, 0, {"Author@-3", "TakeDictation"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDriverChannel& ch = AddDriver();
    // Copied by value so the hook holds no reference into the case table.
    const int keyed = c.keyedPartition;
    ch.OnPartitionPrompt = [keyed](TDriverChannel& self) {
      self.Partition() = keyed;
      return 0;
    };
    // The author is registered in partition 1 with worktype 1 of his own,
    // as his record gives them: a call that takes its partition from him
    // asks no worktype.
    ch.OnAuthorPrompt = [](TDriverChannel& self) {
      self.Author().PartNo = 1;
      self.SetWorktype(1);
      return 0;
    };
    // Port 0 gets the case's settings. They reach the channel only with the Publish() that
    // follows.
    Config->Ports[0].Mode = c.mode;
    Config->Ports[0].PartNo = c.portPartition;
    Config->GlobalAuthors = c.globalAuthors;
    Publish();
    Run();
    PlaceCall(1);
    EXPECT_EQ(ch.Journal(), c.journal);
    NextCase();
  }
}

TEST_F(ChannelDriverTest, AuthorsListenOrTranscribeAsTheirRecordSays) {
  struct Case {
    const char* name;
    bool listenOnly, transcribeOnly;
    Strings journal;
  };
  const Case cases[] = {{"listen only", true, false, {"Author@1", "Listen"}},
                        {"transcriptionist", false, true, {"Author@1", "Transcribe"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDriverChannel& ch = AddDriver();
    // Capturing the case by reference holds, because PlaceCall() and NextCase() finish before the
    // loop moves on.
    ch.OnAuthorPrompt = [&c](TDriverChannel& self) {
      self.Author().ID = "1234";
      self.Author().LIModeL = c.listenOnly;
      self.Author().LIModeT = c.transcribeOnly;
      return 0;
    };
    // The test blocks on this promise until the transcription hook has run. It is checked only for
    // the transcriptionist, whose TranID is expected to be his author ID.
    std::promise<std::string> tranId;
    ch.OnTranscribe = [&](TDriverChannel& self) {
      tranId.set_value(self.TranID());
      return 0;
    };
    Publish();
    Run();
    PlaceCall(1);
    EXPECT_EQ(ch.Journal(), c.journal);
    if (c.transcribeOnly) {
      EXPECT_EQ(tranId.get_future().get(), "1234");
    }
    NextCase();
  }
}

TEST_F(ChannelDriverTest, DictationSwitchesToListeningAndBackWithinOneCall) {
  TDriverChannel& ch = AddDriver();
  int takes = 0;
  // The first take asks for listening and leaves `more` untouched, so the loop goes on. The second
  // take clears it. The expected journal has "Listen" without "(first)" and one TakeDictation on
  // each side of it.
  ch.OnTakeDictation = [&](TDriverChannel&, bool& more, int& moreWhat) {
    if (++takes == 1)
      moreWhat = MORE_LISTEN;
    else
      more = false;
    return 0;
  };
  ch.OnListen = [](TDriverChannel&, int& moreWhat) {
    moreWhat = NEW_PATIENT_NEW_WORKTYPE;  // the caller asked to dictate again
    return 0;
  };
  Config->Partitions[1].PromptWelcome = true;
  Publish();
  Run();
  PlaceCall(1);
  EXPECT_EQ(ch.Journal(), (Strings{"Author@1", "TakeDictation", "Listen", "TakeDictation"}));
  // Switching to listening and back plays a prompt each way, after the welcome.
  EXPECT_EQ(Played(), (Strings{"WELCOME", "SWITCH_LISTEN", "SWITCH_DICTATE"}));
}

// A worktype's default priority and department belong to every job of it,
// also to the jobs that follow one with "same worktype".
TEST_F(ChannelDriverTest, EveryJobOfAWorktypeGetsItsDefaults) {
  // Both "same worktype" outcomes must keep the defaults set when worktype 3 was chosen at the
  // author prompt.
  for (const int outcome : {NEW_PATIENT_SAME_WORKTYPE, SAME_PATIENT_SAME_WORKTYPE}) {
    SCOPED_TRACE(outcome);
    TDriverChannel& ch = AddDriver();
    // The demo's worktype 3 of partition 1 is urgent by default.
    for (WorkRecord& w : Config->WorkTypes)
      if (w.Defined && w.PartNo == 1 && w.Code == 3) w.Dept = "CARDIO";
    ch.OnAuthorPrompt = [](TDriverChannel& c) {
      c.SetWorktype(3);
      return 0;
    };
    Strings filed;
    // Records priority, department and worktype as each job is filed. `more` is true after jobs
    // one and two and false after the third, so exactly three jobs run.
    ch.OnTakeDictation = [&](TDriverChannel& c, bool& more, int& moreWhat) {
      filed.push_back(c.Priority() + "/" + c.Dept() + "/" + std::to_string(c.Worktype()));
      more = filed.size() < 3;
      moreWhat = outcome;
      return 0;
    };
    Publish();
    Run();
    PlaceCall(1);
    EXPECT_EQ(filed, (Strings{"1/CARDIO/3", "1/CARDIO/3", "1/CARDIO/3"}));
    NextCase();
  }
}

// The department asked once per call: a caller who leaves its first asking
// for listening is asked again when he comes back, and every later job of
// the call, "same worktype" ones too, is filed with what he keyed. Back
// from listening, the prompts are the partition's again.
TEST_F(ChannelDriverTest, TheCallsDepartmentSurvivesAListeningRoundTrip) {
  TDriverChannel& ch = AddDriver();
  Config->Partitions[1].PPrompt1 = 6;  // the department, kept for the call
  // A prompt file for the department is written so that it plays under the name DEPT_P1 and can be
  // counted by Played().
  WriteAll(Dir.Path() / "Prompts/DEPT_P1.mlw", SyntheticPrompt("DEPT_P1"));
  Strings filed;
  ch.OnTakeDictation = [&](TDriverChannel& c, bool& more, int& moreWhat) {
    filed.push_back(c.Dept());
    // Two jobs: the second follows the first as "new patient, same worktype" and must still carry
    // the department keyed once.
    more = filed.size() < 2;
    moreWhat = NEW_PATIENT_SAME_WORKTYPE;
    return 0;
  };
  ch.OnListen = [](TDriverChannel& c, int& moreWhat) {
    // Sets the mode as the real listen session does on leaving. Without it, the check that prompts
    // are the partition's again after listening would not be exercised.
    c.Listening();
    moreWhat = NEW_PATIENT_NEW_WORKTYPE;  // the caller asked to dictate again
    return 0;
  };
  Publish();
  Run();
  // The caller answers the n-th department prompt with keys.
  auto answer = [&](size_t n, const std::string& keys) {
    ASSERT_TRUE(WaitUntil([&] {
      const Strings played = Played();
      return static_cast<size_t>(std::count_if(
                 played.begin(), played.end(),
                 [](const std::string& p) { return p.rfind("DEPT", 0) == 0; })) == n &&
             ch.SipTask().WaitingTask.load() == SIPDigits;
    })) << "department prompt "
        << n << " not reached";
    for (const char key : keys) Engine->QueueKey(0, key);
  };
  Engine->QueueCallOffered(0, "sip:4711@pbx", "sip:500@server");
  answer(1, "*9");  // the demo table's switch to listening
  answer(2, "42#");
  ASSERT_TRUE(WaitOp("DropCall(0)", 1));
  // The department is asked twice: once before the switch to listening and once on return. The
  // second TakeDictation has no prompt of its own.
  EXPECT_EQ(Played(), (Strings{"DEPT_P1", "SWITCH_LISTEN", "SWITCH_DICTATE", "DEPT_P1"}));
  EXPECT_EQ(filed, (Strings{"42", "42"}));
  // Listening comes before any dictation, because the first department prompt was answered with
  // the switch.
  EXPECT_EQ(ch.Journal(), (Strings{"Author@1", "Listen", "TakeDictation", "TakeDictation"}));
}

TEST_F(ChannelDriverTest, HangUpInTheMiddleEndsTheJobLoopAndFreesTheChannel) {
  TDriverChannel& ch = AddDriver();
  // Every take reports that the line went off. The loop must end without a second job, even though
  // `more` is never cleared.
  ch.OnTakeDictation = [](TDriverChannel&, bool&, int&) { return int{LINE_OFF}; };
  Publish();
  Run();
  PlaceCall(1);
  EXPECT_EQ(ch.Journal(), (Strings{"Author@1", "TakeDictation"})) << "no second job";
  // A second call on the same channel proves it was freed after the hang-up.
  PlaceCall(2);
  EXPECT_TRUE(WaitUntil([&] { return BoardStatus(0) == 824; }));
}

TEST_F(ChannelDriverTest, SilenceStopFollowsATimedOutSessionUnlessTheDictationHalted) {
  for (bool halted : {false, true}) {
    SCOPED_TRACE(halted ? "halted" : "timed out");
    TDriverChannel& ch = AddDriver();
    // Marks the session as timed out, and also as halted in the second case, then ends the call
    // after this one job.
    ch.OnTakeDictation = [halted](TDriverChannel& self, bool& more, int&) {
      self.SetTimedOut();
      if (halted) self.SetHalted();
      more = false;
      return 0;
    };
    Publish();
    Run();
    PlaceCall(1);
    EXPECT_EQ(Played(), halted ? Strings{} : Strings{"SILENCE_STOP"});
    NextCase();
  }
}

TEST_F(ChannelDriverTest, PausesWithoutAudioDoNotHaltADictation) {
  // A phone that sends nothing while the author is quiet: six one-second
  // reports of missing audio in one recording.
  TDriverChannel& ch = AddDriver();
  std::promise<bool> halted;
  ch.OnTakeDictation = [&](TDriverChannel& self, bool& more, int&) {
    int term = 0;
    // `term` receives the terminating key and is not checked. Only the halt flag read right after
    // the recording matters here.
    self.RecordVoiceFile("R0.mlw", 0xFFFF, false, 0, term);
    halted.set_value(self.Halted());
    more = false;
    return 0;
  };
  Publish();
  Run();
  Engine->QueueCallOffered(0);
  // The no-audio reports are queued only once the recording has started, so all six fall inside
  // it.
  ASSERT_TRUE(WaitOp("RecordAudio(0,"));
  for (int k = 0; k < 6; ++k) Engine->QueueNoAudio(0);
  Engine->QueueRecordEnd(0, 8000);
  EXPECT_FALSE(halted.get_future().get());
  EXPECT_EQ(Data->FatalErrorsToday(), 0);
  // A halt limit of 300 seconds is far above the six one-second reports, so no halt is expected.
  // The same limit is SilenceTimeout("") * 60, per the settings test below.
  EXPECT_EQ(ch.NoAudioHaltLimit(), 300) << "the silence time-out in seconds";
}

TEST_F(ChannelDriverTest, BoardShowsTheCallAndCountsCallsOfAuthors) {
  TDriverChannel& ch = AddDriver();
  std::promise<TChannelBoardRec> during;
  std::promise<int> inCall;
  ch.OnAuthorPrompt = [&](TDriverChannel& self) {
    self.Author().ID = "1234";
    self.Author().Name = "Dr Example";
    return 0;
  };
  // The board row and in-call count are copied under ChannelLock while the call is in its job.
  // This shows what the board holds mid-call, not after it.
  ch.OnTakeDictation = [&](TDriverChannel&, bool& more, int&) {
    std::lock_guard guard(Data->Locks.ChannelLock);
    during.set_value(Data->Shared.Board[0]);
    inCall.set_value(Data->Shared.InCall[0]);
    more = false;
    return 0;
  };
  Publish();
  Run();
  PlaceCall(1, "sip:4711@pbx", "sip:500@server");
  const TChannelBoardRec r = during.get_future().get();
  EXPECT_EQ(r.Caller, "sip:4711@pbx");
  EXPECT_EQ(r.Callee, "sip:500@server");
  EXPECT_EQ(r.AuthorID, "1234");
  EXPECT_EQ(r.AuthorName, "Dr Example");
  EXPECT_EQ(r.PartNo, 1);
  EXPECT_FALSE(r.BeginTM.empty());
  EXPECT_EQ(inCall.get_future().get(), 1);
  ASSERT_TRUE(WaitUntil([&] { return BoardStatus(0) == 824; }));
  // Held for the rest of the test while the row is read by reference. The board must show the call
  // answered and the call's fields and in-call count cleared.
  std::lock_guard guard(Data->Locks.ChannelLock);
  const TChannelBoardRec& after = Data->Shared.Board[0];
  EXPECT_EQ(after.Answered, 1);
  EXPECT_EQ(after.AuthorID, "");
  EXPECT_EQ(after.Caller, "");
  EXPECT_EQ(Data->Shared.InCall[0], 0);
}

TEST_F(ChannelDriverTest, PrefixKeyWaitsForTheNextKeyWithTheOrdinaryDigitWait) {
  struct Case {
    const char* name;
    std::string keys;
    bool silence;  // the caller says nothing more after the keys
    int command;
  };
  // With the demo's command table, a star prefix followed by 5 is expected to translate to
  // D_ERASE_JOB, and a plain 2 to D_RECORD_OR_PAUSE. A star followed by silence falls back to
  // D_UNKNOWN once the digit wait ends.
  const Case cases[] = {
      {"star and a key", "*5", false, D_ERASE_JOB},
      {"a plain key", "2", false, D_RECORD_OR_PAUSE},
      {"star, then silence", "*", true, D_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDriverChannel& ch = AddDriver();
    std::promise<int> command;
    ch.OnTakeDictation = [&](TDriverChannel& self, bool& more, int&) {
      int key = NO_DIGIT, translated = D_UNKNOWN;
      // The first key is read on its own. GetNextDigit then translates it through the command
      // table and, for a prefix, waits for the second key.
      self.GetDigit(key, false);
      self.GetNextDigit(self.CommandTable(), key, translated);
      command.set_value(translated);
      more = false;
      return 0;
    };
    Publish();
    Run();
    Engine->QueueCallOffered(0);
    // Keys are queued only once the channel waits for digits, so none of them arrive before the
    // first wait.
    ASSERT_TRUE(WaitUntil([&] { return Channels[0]->SipTask().WaitingTask.load() == SIPDigits; }));
    for (char k : c.keys) Engine->QueueKey(0, k);
    if (c.silence) {
      // The prefix waits as long as any digit wait: until the silence
      // time-out, and no longer.
      ASSERT_TRUE(WaitUntil([&] {
        const TChannelTask& task = Channels[0]->SipTask();
        return task.SuspendCount.load() >= 3 && task.WaitingTask.load() == SIPDigits;
      }));
      // Four minutes stays within the silence time-out, so 100 ms later the command is expected
      // still pending. Two more minutes make six, past the time-out, and the wait ends with
      // D_UNKNOWN.
      Clock += 4 * kMsPerMinute;
      auto pending = command.get_future();
      EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
          << "still waiting within the silence time-out";
      Clock += 2 * kMsPerMinute;
      EXPECT_EQ(pending.get(), c.command);
    } else {
      EXPECT_EQ(command.get_future().get(), c.command);
    }
    NextCase();
  }
}

// ---- port matching and call settings, without a call

class ChannelSettingsTest : public ::testing::Test {
 protected:
  // No engine and no call: only the channel's own matching and settings code runs against the
  // parsed demo configuration.
  ChannelSettingsTest() : Data(Dir.Path()), Channel(Data, 0, "testhost") {
    EXPECT_TRUE(Channel.Config().ParseConfigText(DemoText("SM6.XML")));
  }
  // Declared in this order so the directory exists before the data module that uses its path, and
  // the data module before the channel that takes it.
  TempDir Dir;
  TDataModule1 Data;
  TDriverChannel Channel;
};

TEST_F(ChannelSettingsTest, FirstPortWhoseRuleMatchesTakesTheCall) {
  struct Port {
    int index;
    const char* match;
    const char* desc;
    bool enabled = true;
  };
  struct Case {
    const char* name;
    std::vector<Port> ports;
    TCallTexts call;
    int chosen;  // -1: no match
  };
  // The cases below expect matching by substring on each of these texts. "4711" is in the caller,
  // "1001" in the callee, ":5060" in the via address, and "0.0.7" in the from IP.
  const TCallTexts plain{"sip:4711@pbx", "sip:1001@server", "10.0.0.5", "10.0.0.9:5060",
                         "10.0.0.7"};
  const Case cases[] = {
      {"lowest index wins, substring match",
       {{3, "Match Callee", "100"}, {7, "Match Callee", "1001"}},
       plain,
       3},
      {"accept all below a caller rule",
       {{5, "Accept All Calls", ""}, {9, "Match Caller", "4711"}},
       plain,
       5},
      {"caller rule, upper-cased on both sides", {{4, "Match Caller", " sip:4711 "}}, plain, 4},
      {"destination address", {{2, "Match Destination Address", "10.0.0.5"}}, plain, 2},
      {"via address", {{2, "Match Via Address", ":5060"}}, plain, 2},
      {"from IP", {{2, "Match From IP", "0.0.7"}}, plain, 2},
      {"disabled entries are skipped",
       {{1, "Accept All Calls", "", false}, {6, "Match Callee", "1001"}},
       plain,
       6},
      {"an empty pattern never matches", {{1, "Match Callee", ""}}, plain, -1},
      {"an unknown rule never matches", {{1, "Match Anything", "1001"}}, plain, -1},
      {"entry 100 never matches", {{100, "Accept All Calls", ""}}, plain, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every entry is cleared before each case, so entries from an earlier case cannot match.
    for (auto& port : Channel.Config().Ports) port = PortRec{};
    for (const Port& p : c.ports) {
      // Writing entry 100 requires the table to hold at least 101 entries. The case expects that
      // entry never to take a call even with Accept All Calls.
      PortRec& port = Channel.Config().Ports[static_cast<size_t>(p.index)];
      port.Defined = true;
      port.Enabled = p.enabled;
      port.Match = p.match;
      port.Desc = p.desc;
    }
    Channel.Call() = c.call;
    // The return value is true when nothing matched. The chosen entry is checked only when one
    // did.
    const bool noMatch = Channel.MatchVirtualPort();
    EXPECT_EQ(noMatch, c.chosen < 0);
    if (c.chosen >= 0) {
      EXPECT_EQ(Channel.VirtualPort(), c.chosen);
    }
  }
}

TEST_F(ChannelSettingsTest, CallSettingsComeFromTheSystemAndThePortEntry) {
  struct Case {
    int retreat;
    int expectedRetreat;
    int silence;
    int expectedSilence;
  };
  // Each case gives a retreat and a silence value and what they should become. Retreat 0 and 31
  // become 3 while 12 and 30 stay. Silence 5 rises to 60, 4000 drops to 3600, and 600 and 60 stay.
  const Case cases[] = {{0, 3, 5, 60}, {31, 3, 4000, 3600}, {12, 12, 600, 600}, {30, 30, 60, 60}};
  for (const Case& c : cases) {
    Channel.Config().Retreat = c.retreat;
    Channel.Config().Silence = c.silence;
    // A warning limit of 1 must come out as 2 in the channel.
    Channel.Config().ChannelNoAudioWarning = 1;
    Channel.Config().Ports[0].Mode = 4;
    Channel.Config().Ports[0].PartNo = 7;
    Channel.Config().Ports[0].WorkType = 12;
    Channel.GetGlobals();
    EXPECT_EQ(Channel.Retreat(), c.expectedRetreat) << c.retreat;
    // The clamped silence value is written back into the channel's configuration, so the
    // configuration itself is checked.
    EXPECT_EQ(Channel.Config().Silence, c.expectedSilence) << c.silence;
    EXPECT_EQ(Channel.NoAudioWarningLimit(), 2) << "at least two seconds";
    EXPECT_EQ(Channel.NoAudioHaltLimit(), Data.SilenceTimeout("") * 60);
    EXPECT_EQ(Channel.Mode(), 4);
    EXPECT_EQ(Channel.Partition(), 7);
    EXPECT_EQ(Channel.Worktype(), 12);
  }
  // A cleared entry is not defined. Its mode, partition and worktype are not taken, and the
  // channel's -1, -1 and 0 are expected instead.
  Channel.Config().Ports[0] = PortRec{};  // not defined: nothing from the port
  Channel.GetGlobals();
  EXPECT_EQ(Channel.Partition(), -1);
  EXPECT_EQ(Channel.Worktype(), -1);
  EXPECT_EQ(Channel.Mode(), 0);
}

}  // namespace
}  // namespace sm::test
