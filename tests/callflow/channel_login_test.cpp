// Logging in by telephone, whole calls on the scripted engine: the
// partition prompt, the author ID with its look-up and the port's preset,
// the password, the transcriptionist identity of a "T" author, the
// author's settings applied to the call, and that no password key reaches
// any log.
#include <deque>
#include <map>
#include <mutex>
#include <regex>

#include "callflow/channel.h"
#include "support/database.h"
#include "support/installation.h"
#include "tests/callflow/channel_fixture.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

using Strings = std::vector<std::string>;

// A channel whose steps after the login only say that they were reached;
// what the login left in the call is kept as it stood after the author
// prompt.
class TLoginChannel : public TChannel {
 public:
  using TChannel::TChannel;

  struct TOutcome {
    int PartitionResult = -1;
    int Partition = 0;
    int AuthorResult = -1;
    AuthorRec Author;
    int Mode = 0;
    bool Transcriptionist = false;
    int Worktype = 0;
    std::string Priority;
    int FastFwd = 0, Rewind = 0, Retreat = 0;
    std::string AuthorCmdName;
    int HaltLimit = 0;
    std::string AuthorLogName;
    Strings Steps;       // the sessions reached after the login
    std::string TranID;  // the transcriptionist ID a transcription runs under
  };

  TOutcome Outcome() {
    std::lock_guard guard(Lock_);
    return Outcome_;
  }
  void Forget() {
    std::lock_guard guard(Lock_);
    Outcome_ = TOutcome{};
  }
  // The dictation reads the author back (as its read-back key does)
  // instead of taking a job.
  std::atomic<bool> ReadsBackAuthor{false};

 protected:
  int WrapPartitionPrompt(bool allowTranscribe) override {
    const int result = TChannel::WrapPartitionPrompt(allowTranscribe);
    std::lock_guard guard(Lock_);
    Outcome_.PartitionResult = result;
    Outcome_.Partition = Partition_;
    return result;
  }
  int WrapAuthorPrompt() override {
    const int result = TChannel::WrapAuthorPrompt();
    std::lock_guard guard(Lock_);
    Outcome_.AuthorResult = result;
    Outcome_.Author = Author_;
    Outcome_.Mode = Mode_;
    Outcome_.Transcriptionist = Transcriptionist_;
    Outcome_.Worktype = Worktype_;
    Outcome_.Priority = Priority_;
    Outcome_.FastFwd = FastFwdSeconds_;
    Outcome_.Rewind = RewindSeconds_;
    Outcome_.Retreat = RetreatSeconds_;
    Outcome_.AuthorCmdName = AuthorCmdName_;
    Outcome_.HaltLimit = NoAudioHaltLimit_;
    Outcome_.AuthorLogName = AuthorID_;
    return result;
  }
  // The job prompts are not part of the login.
  bool NotInComplete(int&) override { return true; }
  void AskJobAttribute(int&, int&, bool, bool, int) override {}
  bool ValidateWorkType() override { return true; }
  int WrapWorkTypePrompt(int&) override { return 0; }
  int WrapTakeDictation(bool& more, int&, bool) override {
    Note("Dictation");
    more = false;
    if (ReadsBackAuthor) {
      int command = 0;
      PlayAuthorSubject(command);
    }
    return 0;
  }
  int TranscribeSession(bool) override {
    Note("Transcribe");
    std::lock_guard guard(Lock_);
    Outcome_.TranID = TranID_;
    return 0;
  }
  int ListenSession(bool, int&) override {
    Note("Listen");
    return 0;
  }

 private:
  void Note(const std::string& step) {
    std::lock_guard guard(Lock_);
    Outcome_.Steps.push_back(step);
  }
  std::mutex Lock_;
  TOutcome Outcome_;
};

std::string DemoText(const char* name) {
  return ReadAll(std::filesystem::path(SOLMERAD_SOURCE_DIR) / "demo/DB" / name);
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

constexpr const char* kHangUp = "HANGUP";

class LoginTest : public ChannelTest {
 protected:
  void SetUp() override {
    CopyDemoConfiguration(Dir.Path());
    ChannelTest::SetUp();
    ASSERT_TRUE(Data->DataStart());
    WritePromptSet(Dir.Path());
    WriteAll(Dir.Path() / "PORT.FLAG", "");
    Config = std::make_unique<TSystem>();
    ASSERT_TRUE(Config->ParseConfigText(DemoText("SM6.XML")));
    // The demo's entry 0 takes only calls to its transcription number;
    // here every call lands on entry 0 as a dictation port (entry 2, the
    // demo's first).
    Config->Ports[0] = Config->Ports[2];
    Config->Partitions[1].PromptWelcome = false;
    Login = &Attach(
        std::make_unique<TLoginChannel>(*Data, 0, "testhost", [this] { return Clock.load(); }));
  }

  // The configuration as the data module hands it to the channels; a
  // channel takes it up at its next call.
  void Publish() {
    std::string text;
    ASSERT_TRUE(Config->BuildConfigText(text));
    std::lock_guard guard(Data->Locks.ChannelLock);
    Data->Shared.ConfigText = text;
    Data->Shared.CommandTableText = DemoText("FuncXref.xml");
  }

  std::filesystem::path Db() const { return Dir.Path() / "DB/SM6.db"; }

  // An author row: the columns given (SQL values), the password stored in
  // its scrambled form.
  void AddAuthor(const std::string& id, int partNo, const std::string& password = "",
                 const std::string& columns = "", const std::string& values = "") {
    DbExec(Db(), "INSERT INTO SM6AUTHORS (ID, PartNo, Name" + columns + ") VALUES (" + id + ", " +
                     std::to_string(partNo) + ", 'Dr " + id + "'" + values + ")");
    if (!password.empty()) {
      DbExec(Db(), "UPDATE SM6AUTHORS SET Password = CAST(X'" + Hex(ScrambleText(password)) +
                       "' AS TEXT) WHERE ID = " + id);
    }
  }

  Strings Played() const {
    Strings names;
    for (const std::string& op : Engine->OperationsStartingWith("PlayAudio(0,")) {
      const size_t comma = op.rfind(',');
      const std::string path = op.substr(op.find(',') + 1, comma - op.find(',') - 1);
      names.push_back(std::filesystem::path(path).stem().string());
    }
    return names;
  }
  std::string ChannelLog() const { return ReadAll(Dir.Path() / "Logs/Chan0.log"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  // The caller's side of one whole call on channel 0. A prompt named in the
  // script is answered by keying its next entry over it (kHangUp hangs up
  // there instead); every other prompt is heard to its end. Returns the
  // prompts of this call, once the channel has ended it.
  Strings Converse(std::map<std::string, std::deque<std::string>> script) {
    Login->Forget();
    const size_t first = Engine->Count("PlayAudio(0,");
    const size_t callsBefore = Count(ChannelLog(), "Normal Mode Operation: After");
    EXPECT_TRUE(WaitUntil([&] { return Login->SipTask().WaitingTask.load() == SIPConnect; }));
    Engine->QueueCallOffered(0);
    size_t plays = first;
    for (;;) {
      const bool moved = WaitUntil(
          [&] {
            return Engine->Count("PlayAudio(0,") > plays ||
                   Count(ChannelLog(), "Normal Mode Operation: After") > callsBefore;
          },
          10000);
      if (!moved) {
        ADD_FAILURE() << "the call stalled\n" << ChannelLog();
        break;
      }
      if (Engine->Count("PlayAudio(0,") == plays) break;
      const std::string name = Played()[plays++];
      auto entries = script.find(name);
      if (entries == script.end() || entries->second.empty()) {
        Engine->QueuePlayEnd(0, 1600);
        continue;
      }
      const std::string keys = entries->second.front();
      entries->second.pop_front();
      if (keys == kHangUp) {
        Engine->QueueCallIdle(0);
      } else {
        for (char k : keys) Engine->QueueKey(0, k);
      }
    }
    const Strings all = Played();
    return Strings(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
  }

  std::unique_ptr<TSystem> Config;
  TLoginChannel* Login = nullptr;
};

Strings Repeat(const Strings& part, int times) {
  Strings out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}
Strings Join(std::initializer_list<Strings> parts) {
  Strings out;
  for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(LoginTest, AuthorIdAndPasswordDecideTheLogin) {
  AddAuthor("1234", 1, "2468");
  AddAuthor("123", 1);
  AddAuthor("12345", 1);
  AddAuthor("1", 1);
  AddAuthor("77", 2);
  AddAuthor("55", 2, "", ", DictPart", ", '[1][2]'");
  AddAuthor("56", 2, "", ", DictPart", ", '[2]'");

  struct Case {
    const char* name;
    std::function<void(TSystem&)> arrange;
    std::map<std::string, std::deque<std::string>> script;
    Strings heard;
    int result;      // of the author prompt
    const char* id;  // the author of the call afterwards
    bool dictation;  // the call went on to the jobs
  };
  const auto plain = [](TSystem&) {};
  const Strings wrongPassword{"ENTER_PASSWORD", "INV_PASSWORD"};
  const Strings unknown{"AUTHOR", "INV_AUTH"};
  const Case cases[] = {
      {"correct ID and password",
       plain,
       {{"AUTHOR", {"1234#"}}, {"ENTER_PASSWORD", {"2468#"}}},
       {"AUTHOR", "ENTER_PASSWORD"},
       0,
       "1234",
       true},
      {"one wrong password, then the right one",
       plain,
       {{"AUTHOR", {"1234#"}}, {"ENTER_PASSWORD", {"2469#", "2468#"}}},
       {"AUTHOR", "ENTER_PASSWORD", "INV_PASSWORD", "ENTER_PASSWORD"},
       0,
       "1234",
       true},
      {"five wrong passwords",
       plain,
       {{"AUTHOR", {"1234#"}}, {"ENTER_PASSWORD", {"1#", "24680#", "#", "8642#", "2467#"}}},
       Join({{"AUTHOR"}, Repeat(wrongPassword, 5), {"MAX_RETRIES"}}),
       911,
       "1234",
       false},
      {"unknown author five times",
       plain,
       {{"AUTHOR", {"4321#", "4321#", "9#", "#", "77#"}}},
       Join({Repeat(unknown, 5), {"MAX_RETRIES"}}),
       902,
       "",
       false},
      {"no password set", plain, {{"AUTHOR", {"123#"}}}, {"AUTHOR"}, 0, "123", true},
      {"leading zeros stripped",
       [](TSystem& c) { c.Partitions[1].AuthorLen = 6; },
       {{"AUTHOR", {"000123#"}}},
       {"AUTHOR"},
       0,
       "123",
       true},
      {"only zeros is no ID",
       plain,
       {{"AUTHOR", {"000#", kHangUp}}},
       {"AUTHOR", "INV_AUTH", "AUTHOR"},
       LINE_OFF,
       "",
       false},
      {"an ID longer than the author length is refused",
       [](TSystem& c) { c.Partitions[1].LimitAuthor = false; },
       {{"AUTHOR", {"12345#", "123#"}}},
       {"AUTHOR", "INV_AUTH", "AUTHOR"},
       0,
       "123",
       true},
      {"author length 0 refuses every ID",
       [](TSystem& c) { c.Partitions[1].AuthorLen = 0; },
       // One key is the whole entry of length 0 (and no pound follows it).
       {{"AUTHOR", {"1", "1", "1", "1", "1"}}},
       Join({Repeat(unknown, 5), {"MAX_RETRIES"}}),
       902,
       "",
       false},
      {"the port's author",
       [](TSystem& c) { c.Ports[0].AuthorId = " 0123 "; },
       {},
       {},
       0,
       "123",
       true},
      {"the port's author does not exist",
       [](TSystem& c) { c.Ports[0].AuthorId = "999"; },
       {{"AUTHOR", {"123#"}}},
       {"INV_AUTH", "AUTHOR"},
       0,
       "123",
       true},
      {"author of another partition",
       plain,
       {{"AUTHOR", {"77#", kHangUp}}},
       {"AUTHOR", "INV_AUTH", "AUTHOR"},
       LINE_OFF,
       "",
       false},
      {"all partitions' authors: dictating in a partition of DictPart",
       [](TSystem& c) { c.GlobalAuthors = true; },
       {{"AUTHOR", {"55#"}}},
       {"AUTHOR"},
       0,
       "55",
       true},
      {"all partitions' authors: a partition not in DictPart",
       [](TSystem& c) { c.GlobalAuthors = true; },
       {{"AUTHOR", {"56#", "56#", "56#", "56#", "56#"}}},
       Join({Repeat({"AUTHOR", "NOT_ENABLED"}, 5), {"MAX_RETRIES"}}),
       902,
       "",
       false},
      {"hang-up at the author prompt",
       plain,
       {{"AUTHOR", {kHangUp}}},
       {"AUTHOR"},
       LINE_OFF,
       "",
       false},
      {"hang-up at the password prompt",
       plain,
       {{"AUTHOR", {"1234#"}}, {"ENTER_PASSWORD", {kHangUp}}},
       {"AUTHOR", "ENTER_PASSWORD"},
       LINE_OFF,
       "1234",
       false},
  };
  Run();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TSystem saved = *Config;
    c.arrange(*Config);
    Publish();
    EXPECT_EQ(Converse(c.script), c.heard);
    const TLoginChannel::TOutcome o = Login->Outcome();
    EXPECT_EQ(o.AuthorResult, c.result);
    EXPECT_EQ(o.Author.ID, c.id);
    EXPECT_EQ(o.Steps, c.dictation ? Strings{"Dictation"} : Strings{});
    if (c.result == 0) {
      EXPECT_EQ(o.Author.Name, std::string("Dr ") + c.id);
    } else {
      EXPECT_TRUE(o.Author.Name.empty() || c.result != 902) << "a refused author keeps no name";
    }
    ASSERT_TRUE(WaitUntil([&] { return BoardStatus(0) == 824; })) << "Idle after the call";
    *Config = saved;
  }
  const std::string log = ChannelLog();
  EXPECT_NE(log.find("Stripping Leading Zeros"), std::string::npos);
  EXPECT_NE(log.find("From:000123"), std::string::npos);
  EXPECT_NE(log.find("(AuthorPrompt Using Portrecord AuthorID: 0123"), std::string::npos);
  EXPECT_NE(log.find("AuthorPrompt Len:0 Partition:1"), std::string::npos);
  EXPECT_NE(log.find("Get Author: Password Not Set"), std::string::npos);
  EXPECT_NE(log.find("SetStatus:Password Prompt"), std::string::npos);
  EXPECT_NE(log.find("Password Prompt:911"), std::string::npos);
}

TEST_F(LoginTest, TranscriptionistDictatingUnderAnAuthorIdBecomesHimself) {
  AddAuthor("40", 1, "", ", LI, TranAuth", ", 'T', '400'");
  AddAuthor("400", 0);
  AddAuthor("41", 1, "", ", LI, TranAuth", ", 'T', '401'");
  AddAuthor("42", 1, "", ", LI, TranAuth", ", 'T', 'abc'");
  struct Case {
    const char* id;
    bool converted;
    const char* logged;
  };
  const Case cases[] = {
      {"40", true, "Converted Transcriptionist(40) To:400"},
      {"41", false, "Could not Find Transcriptionist(41) To:401"},
      {"42", false, "Could not ConvertTranscriptionist(42) To:abc"},
  };
  Publish();
  Run();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Strings heard = Converse({{"AUTHOR", {std::string(c.id) + "#", kHangUp}}});
    const TLoginChannel::TOutcome o = Login->Outcome();
    if (c.converted) {
      EXPECT_EQ(heard, Strings{"AUTHOR"});
      EXPECT_EQ(o.AuthorResult, 0);
      EXPECT_EQ(o.Author.ID, "400");
      EXPECT_EQ(o.Author.PartNo, 0);
      EXPECT_EQ(o.Mode, kModeTranscribe);
      EXPECT_TRUE(o.Transcriptionist);
      // He transcribes under his own ID; he never dictates under it.
      EXPECT_EQ(o.Steps, Strings{"Transcribe"});
      EXPECT_EQ(o.TranID, "400");
    } else {
      EXPECT_EQ(heard, (Strings{"AUTHOR", "INV_AUTH", "AUTHOR"}));
      EXPECT_EQ(o.AuthorResult, LINE_OFF);
      EXPECT_EQ(o.Author.ID, "");
      EXPECT_FALSE(o.Transcriptionist);
    }
    EXPECT_NE(ChannelLog().find(c.logged), std::string::npos) << ChannelLog();
  }
  EXPECT_NE(ReadAll(Dir.Path() / "Logs/Warning.log").find("Could not ConvertTranscriptionist(42)"),
            std::string::npos);
}

TEST_F(LoginTest, PartitionPromptAcceptsDefinedPartitionsAndZeroOnlyForTranscription) {
  AddAuthor("123", 1);
  struct Case {
    const char* name;
    int mode;  // of port 0, on partition 0
    std::deque<std::string> keys;
    Strings heard;
    int result;
    int partition;
    Strings steps;
  };
  const Strings invalid{"PARTITION", "INV_PART"};
  const Case cases[] = {
      {"a defined partition", 0, {"1#"}, {"WELCOME", "PARTITION", "AUTHOR"}, 0, 1, {"Dictation"}},
      {"empty entry, then a defined one",
       0,
       {"#", "1#"},
       {"WELCOME", "PARTITION", "INV_PART", "PARTITION", "AUTHOR"},
       0,
       1,
       {"Dictation"}},
      {"star ends an empty entry",
       0,
       {"*", kHangUp},
       {"WELCOME", "PARTITION", "INV_PART", "PARTITION"},
       LINE_OFF,
       kNoPartition,
       {}},
      {"undefined partition",
       0,
       {"7#", kHangUp},
       {"WELCOME", "PARTITION", "INV_PART", "PARTITION"},
       LINE_OFF,
       7,
       {}},
      {"0 without transcription",
       0,
       {"0#", kHangUp},
       {"WELCOME", "PARTITION", "INV_PART", "PARTITION"},
       LINE_OFF,
       0,
       {}},
      {"0 with transcription", 2, {"0#"}, {"PARTITION"}, 0, 0, {"Transcribe"}},
      {"five invalid entries",
       2,
       {"#", "7#", "9#", "*", "#"},
       Join({Repeat(invalid, 5), {"MAX_RETRIES"}}),
       901,
       kNoPartition,
       {}},
      {"hang-up at the partition prompt", 2, {kHangUp}, {"PARTITION"}, LINE_OFF, 0, {}},
  };
  Config->Welcome = true;
  Config->Ports[0].PartNo = 0;
  Run();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config->Ports[0].Mode = c.mode;
    Publish();
    EXPECT_EQ(Converse({{"PARTITION", c.keys}, {"AUTHOR", {"123#"}}}), c.heard);
    const TLoginChannel::TOutcome o = Login->Outcome();
    EXPECT_EQ(o.PartitionResult, c.result);
    EXPECT_EQ(o.Partition, c.partition);
    EXPECT_EQ(o.Steps, c.steps);
  }
  const std::string log = ChannelLog();
  EXPECT_NE(log.find("SetStatus:Partition Prompt"), std::string::npos);
  EXPECT_NE(log.find("Partition:  Allow Transcribe = TRUE"), std::string::npos);
  EXPECT_NE(log.find("Partition:  Allow Transcribe = FALSE"), std::string::npos);
  EXPECT_NE(log.find("GetPartition[1] - VALID"), std::string::npos);
}

TEST_F(LoginTest, AuthorSettingsApplyToTheCall) {
  // Columns: FastFwd, Rewind, Silence (minutes), Retreat, Priority,
  // CmdTable, WorkType and the transcription menu letters.
  AddAuthor("60", 1, "",
            ", FastFwd, Rewind, Silence, Retreat, Priority, CmdTable, WorkType, SJ, NW, PW, SW, "
            "JW, RW, WW, LI",
            ", 200, 1, 90, 12, 0, 'Mine', 7, 'N', 'Y', 'N', 'N', 'N', 'N', 'N', 'N'");
  AddAuthor("61", 1, "", ", FastFwd, Rewind, Silence, Retreat, Priority, WorkType",
            ", 50, 2, 0, 0, 5, 0");
  AddAuthor("62", 1, "", ", Silence, Priority, WorkType, SJ, NW", ", 3, 1, -1, 'N', 'N'");
  struct Case {
    const char* id;
    int fastFwd, rewind, silenceMinutes, retreat;
    const char* priority;
    int worktype;
    int optionCode;
    bool severalOptions;
    int haltLimit;  // seconds without audio before a recording halts
    const char* silenceLog;
    const char* cmdTable;
  };
  const Case cases[] = {
      // Silence 90 minutes is cut to an hour; the halt limit follows the
      // silence time-out of the row (90 read as seconds: 1 minute).
      {"60", 120, 3, 60, 12, "0", 7, 41, false, 60, "Get Author: Silence Sec:3600", "Mine"},
      // Silence 0 becomes a minute; worktype 0 keeps the port's default.
      {"61", 50, 3, 1, 3, "2", 1, 47, true, 300, "Get Author: Silence Sec:60", ""},
      {"62", 10, 10, 3, 3, "1", -1, 47, true, 180, "Get Author: Silence Sec:180", ""},
  };
  Publish();
  Run();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Converse({{"AUTHOR", {std::string(c.id) + "#"}}});
    const TLoginChannel::TOutcome o = Login->Outcome();
    ASSERT_EQ(o.AuthorResult, 0);
    EXPECT_EQ(o.FastFwd, c.fastFwd);
    EXPECT_EQ(o.Rewind, c.rewind);
    EXPECT_EQ(o.Author.Silence, c.silenceMinutes);
    EXPECT_EQ(o.Retreat, c.retreat);
    EXPECT_EQ(o.Priority, c.priority);
    EXPECT_EQ(o.Worktype, c.worktype);
    EXPECT_EQ(o.Author.OptionCode, c.optionCode);
    EXPECT_EQ(o.Author.OptionFlag, c.severalOptions);
    EXPECT_EQ(o.HaltLimit, c.haltLimit);
    EXPECT_EQ(o.AuthorCmdName, c.cmdTable);
    EXPECT_NE(ChannelLog().find(c.silenceLog), std::string::npos);
  }
  const std::string log = ChannelLog();
  EXPECT_NE(log.find("Get Author: Using AuthorRec.Retreat:12"), std::string::npos);
  EXPECT_NE(log.find("Get Author: Using System.Retreat:3"), std::string::npos);
  EXPECT_NE(log.find("Get Author: 60 PartNo: 1 WorkType:7 TransAuth: "), std::string::npos);
}

// Every log of the installation, as one text.
std::string AllLogs(const std::filesystem::path& base) {
  std::string all;
  for (const char* folder : {"Logs", "Authors"}) {
    for (const auto& file : std::filesystem::directory_iterator(base / folder))
      all += ReadAll(file.path()) + "\n";
  }
  return all;
}

TEST_F(LoginTest, NoPasswordKeyReachesAnyLog) {
  WriteAll(Dir.Path() / "AUTHOR.FLAG", "");
  AddAuthor("1234", 1, "5690");
  Publish();
  Run();
  // Keyed at each prompt, a wrong password first.
  Strings heard = Converse({{"AUTHOR", {"1234#"}}, {"ENTER_PASSWORD", {"5096#", "5690#"}}});
  EXPECT_EQ(heard, (Strings{"AUTHOR", "ENTER_PASSWORD", "INV_PASSWORD", "ENTER_PASSWORD"}));
  EXPECT_EQ(Login->Outcome().AuthorResult, 0);
  EXPECT_EQ(Login->Outcome().AuthorLogName, "1_1234");
  // Keyed ahead at once over the author prompt: the password's keys reach
  // the SIP thread while the ID is still being asked.
  heard = Converse({{"AUTHOR", {"1234#5690#"}}});
  EXPECT_EQ(Login->Outcome().AuthorResult, 0);
  EXPECT_EQ(Login->Outcome().Steps, Strings{"Dictation"});
  StopAll();  // every log buffer written out

  const std::string authorLog = ReadAll(Dir.Path() / "Authors/1_1234.log");
  EXPECT_NE(authorLog.find("DICTATION SESSION START"), std::string::npos);
  EXPECT_NE(authorLog.find("DirectConnect: FALSE "), std::string::npos);
  const std::string all = AllLogs(Dir.Path());
  EXPECT_NE(all.find("Author ID keyed:1234"), std::string::npos) << "the ID is logged";
  EXPECT_NE(all.find("Key [PASSWORD]"), std::string::npos);
  EXPECT_NE(all.find("GetDigits: PASSWORD"), std::string::npos);
  EXPECT_EQ(all.find("5690"), std::string::npos);
  EXPECT_EQ(all.find("5096"), std::string::npos);
  // No line names one of the password's keys (0, 5, 6, 9) as a key.
  const std::regex keyLine(R"((Key\w* ?\[|Digit:|Digit = |Discard \[)(48|5[347]|[0569])\b)");
  std::smatch found;
  EXPECT_FALSE(std::regex_search(all, found, keyLine)) << found.str();
}

TEST_F(LoginTest, KeysAreShownWhereNoAuthorHasAPassword) {
  AddAuthor("1234", 1);
  AddAuthor("77", 2, "2468");  // another partition's password hides nothing here
  Publish();
  Run();
  Converse({{"AUTHOR", {"1234#"}}});
  EXPECT_EQ(Login->Outcome().AuthorResult, 0);
  StopAll();
  const std::string all = AllLogs(Dir.Path());
  EXPECT_NE(all.find("Key [1]"), std::string::npos);
  EXPECT_NE(all.find("GetDigits:1234"), std::string::npos);
  EXPECT_EQ(all.find("Key [PASSWORD]"), std::string::npos);
}

// The read-back of the author says the author's ID as the login found it,
// whether or not the author has a log of his own.
TEST_F(LoginTest, TheAuthorReadBackSaysTheLoggedInId) {
  AddAuthor("1234", 1);
  Login->ReadsBackAuthor = true;
  Publish();
  Run();
  for (const bool authorLog : {false, true}) {
    SCOPED_TRACE(authorLog);
    if (authorLog) WriteAll(Dir.Path() / "AUTHOR.FLAG", "");
    const Strings heard = Converse({{"AUTHOR", {"1234#"}}, {"PRESS2", {kHangUp}}});
    EXPECT_EQ(Login->Outcome().AuthorLogName, authorLog ? "1_1234" : "");
    EXPECT_EQ(heard, (Strings{"AUTHOR", "PLAY_AUTHOR", "PlayDigitsFile0", "PRESS2"}));
    std::string digits;
    for (const char d : std::string("1234")) digits += SyntheticPrompt(std::string("Digit") + d);
    EXPECT_EQ(ReadAll(Dir.Path() / "Current/PlayDigitsFile0.mlw"), digits);
  }
}

}  // namespace
}  // namespace sm::test
