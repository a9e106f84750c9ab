#pragma once
// Transcription calls against a caller: a dialogue channel whose job
// selections are the test's own (jobs handed out in turn, each taken in the
// installation's jobs table as the data module's selection would), job
// files in the job store, and the caller answering as in the dictation
// tests.
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/database.h"
#include "support/installation.h"
#include "support/job_wav_files.h"
#include "tests/callflow/dictation_fixture.h"
#include "util/date_time.h"

namespace sm::test {

// Tables named "TR": the job-choice menu and the playback keys.
inline const char* const kTranscribeCommands =
    "<COMMANDS><MATRIX><TYPE>TRANSCRIBE_MODE</TYPE><NAME>TR</NAME>"
    "<COMMAND><DIGIT>1</DIGIT><FUNCTION>T_PRIORITY</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>2</DIGIT><FUNCTION>T_NON_PRIORITY</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>3</DIGIT><FUNCTION>T_AUTHOR</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>4</DIGIT><FUNCTION>T_JOB_NUMBER</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>5</DIGIT><FUNCTION>T_ROUTED</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>6</DIGIT><FUNCTION>T_SAVED</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>7</DIGIT><FUNCTION>T_LISTEN</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>8</DIGIT><FUNCTION>T_SORTED</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>0</DIGIT><FUNCTION>D_MENU</FUNCTION></COMMAND>"
    "</MATRIX><MATRIX><TYPE>TRANSCRIBE</TYPE><NAME>TR</NAME>"
    "<COMMAND><DIGIT>1</DIGIT><FUNCTION>D_PLAY</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>2</DIGIT><FUNCTION>D_PAUSE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>3</DIGIT><FUNCTION>D_GOTO_END</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>4</DIGIT><FUNCTION>D_REWIND</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>5</DIGIT><FUNCTION>D_TRANSCRIBED</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>6</DIGIT><FUNCTION>D_FAST_FWD</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>7</DIGIT><FUNCTION>D_SAVE_JOB</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>8</DIGIT><FUNCTION>D_SKIP_JOB</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>9</DIGIT><FUNCTION>D_EXIT</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>0</DIGIT><FUNCTION>D_END_START_NEW</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>A</DIGIT><FUNCTION>D_CHANGE_MODE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>B</DIGIT><FUNCTION>D_SPEED_UP</FUNCTION></COMMAND>"
    "</MATRIX></COMMANDS>";

class TTransChannel : public TDictationChannel {
 public:
  using TDictationChannel::TDictationChannel;

  using TChannel::AskJobAuthorID;
  using TChannel::AskJobNo;
  using TChannel::AskJobOrderNo;
  using TChannel::AskJobPatientID;
  using TChannel::AskJobSubjID;
  using TChannel::AskJobWorktype;
  using TChannel::AskJobWorktypeSubject;
  using TChannel::AuthorizedPartition;
  using TChannel::DictateSession;
  using TChannel::ListenDictation;
  using TChannel::ListenSession;
  using TChannel::LoadJob;
  using TChannel::TranscribeSession;
  using TChannel::TransHeader;
  using TChannel::TransHeaderLine;
  using TChannel::WavToVox;

  using TChannel::DefaultListenCmdName_;
  using TChannel::DefaultTranscribeCmdName_;
  using TChannel::HeardToEnd_;
  using TChannel::JobStatus_;
  using TChannel::OptionCode_;
  using TChannel::PortListen_;
  using TChannel::RetreatSeconds_;
  using TChannel::SeveralOptions_;
  using TChannel::SkipJobs_;
  using TChannel::TableName_;
  using TChannel::TranID_;
  using TChannel::TransBegin_;
  using TChannel::TransBeginPath_;

  // The selections' side, set before the call and read after it.
  std::deque<int> Waiting;                  // handed out by GetAJob and the others
  int Unsigned = 0;                         // the caller's unsigned job
  std::set<std::pair<int, int>> PoolItems;  // (pool, level) with items
  std::vector<std::string> Calls;           // what was asked, in order
  std::vector<std::vector<int>> SkipLists;  // the skip list of each GetAJob

 protected:
  int SelectAJob(const std::string& tranId, int& partition, bool, const std::vector<int>& skipJobs,
                 const std::optional<TCondition>& poolFilter, JobRec& job, int selector,
                 int&) override {
    Calls.push_back("GetAJob(" + std::to_string(selector) + (poolFilter ? ",pool" : "") + ")");
    SkipLists.push_back(skipJobs);
    return Hand(tranId, job);
  }
  int SelectRoutedJob(const std::string& tranId, JobRec& job, const std::vector<int>&) override {
    Calls.push_back("GetRoutedJob");
    return Hand(tranId, job);
  }
  int SelectUnsignedJob(const std::string& tranId, JobRec& job) override {
    if (Unsigned < 1) return 0;
    Calls.push_back("GetUnsignedJob");
    return Take(Unsigned, tranId, job);
  }
  int SelectSavedJob(const std::string& tranId, int&, const std::vector<int>&, JobRec& job,
                     int lowestJob, int&) override {
    Calls.push_back("GetSavedJob(" + std::to_string(lowestJob) + ")");
    return Hand(tranId, job);
  }
  int SelectSpecificAuthorSubject(const std::string& tranId, const std::string& partition,
                                  JobRec& job, const std::string& author,
                                  const std::string& subject,
                                  const std::string& worktype) override {
    Calls.push_back("GetSpecificAuthorSubject(" + partition + "," + author + "," + subject + "," +
                    worktype + ")");
    return Hand(tranId, job);
  }
  // A keyed number is taken by the data module itself, from the rows as
  // the test left them.
  bool TakeJobNumber(int number, const std::string& tranId, JobRec& job,
                     std::string& status) override {
    Calls.push_back("TakeJobNumber(" + std::to_string(number) + ")");
    return TChannel::TakeJobNumber(number, tranId, job, status);
  }
  std::optional<TCondition> WorkPoolFilter(int pool, int level) override {
    if (PoolItems.count({pool, level}) == 0) return std::nullopt;
    Calls.push_back("Level(" + std::to_string(pool) + "," + std::to_string(level) + ")");
    return TCondition();
  }

 private:
  int Hand(const std::string& tranId, JobRec& job) {
    if (Waiting.empty()) return 0;
    const int number = Waiting.front();
    Waiting.pop_front();
    return Take(number, tranId, job);
  }
  // As the selection does: the row read into the record, then taken.
  int Take(int number, const std::string& tranId, JobRec& job) {
    std::string status;
    Data_.GetJobStatus(number, job, status);
    Data_.SetJobStatus(number, tranId, "I", false, LocalTime(SystemClock::now()), false);
    return number;
  }
};

class TranscribeTest : public DictationTest {
 protected:
  void SetUp() override {
    CopyDemoConfiguration(Dir.Path());
    DictationTest::SetUp();
    ASSERT_TRUE(Data->DataStart());
    WritePromptSet(Dir.Path());
    Trans = &Attach(std::make_unique<TTransChannel>(
        *Data, 0, [this] { return Clock.load(); },
        [this](TDialogueChannel& ch) { return OnCall(static_cast<TTransChannel&>(ch)); }));
    Trans->Timing.AfterBeep = std::chrono::milliseconds(1);
    Trans->Timing.HeaderRetry = std::chrono::milliseconds(1);
    Dialogues.push_back(Trans);
    Run();
  }

  // A transcriptionist of the "T" kind: every permission, several options.
  static AuthorRec Transcriptionist() {
    AuthorRec a;
    a.ID = "77";
    a.OptionFlag = true;
    a.OptionCode = 0;
    return a;
  }

  // A transcriptionist with a single option: no menu, that work at once.
  static AuthorRec SingleOption(int option) {
    AuthorRec a = Transcriptionist();
    a.OptionFlag = false;
    a.OptionCode = option;
    return a;
  }

  using Work = std::function<int(TTransChannel&)>;

  // One call: the channel set up as a transcriptionist's call (author and
  // tables), then work (by default the session) runs while the caller
  // answers as the steps say. Returns work's result.
  int Transcribe(const TDictationSteps& steps, const AuthorRec& author, Work work = {}) {
    std::promise<int> done;
    std::future<int> ended = done.get_future();
    Work_ = [&](TTransChannel& ch) {
      ch.UseCommands(kTranscribeCommands);
      ch.DefaultTranscribeCmdName_ = "TR";
      ch.Author_ = author;
      ch.TranID_ = author.ID;
      ch.Partition_ = 0;
      ch.Worktype_ = 0;
      ch.PromptUser_ = false;
      int result = -1;
      try {
        result = work ? work(ch) : ch.TranscribeSession(false);
      } catch (...) {
        done.set_value(-2);
        throw;
      }
      done.set_value(result);
      return result;
    };
    AnswerCall(steps, [&] {
      return ended.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
    });
    return ended.get();
  }

  // A waiting job with its row and its job file of `bytes` of audio.
  void AddWaitingJob(int number, size_t bytes = 4000) {
    JobRec job = DictatedJobRecord(number, static_cast<int>(bytes / 8000));
    Data->AddJob(job, false, false, "", false);
    ASSERT_TRUE(WriteJobWav(Dir.Path() / "Jobs" / ("J" + std::to_string(number) + ".wav"), job,
                            MulawAudio(bytes, static_cast<uint32_t>(number))));
  }
  // Columns of a job's row set as a tool (or another server) would:
  // "status = 'C'".
  void SetRow(int number, const std::string& columns) {
    DbExec(Dir.Path() / "DB/SM6.db",
           "UPDATE SM6JOBS SET " + columns + " WHERE job = " + std::to_string(number));
  }
  std::string Row(int number, const std::string& columns = "status") const {
    return DbRow(Dir.Path() / "DB/SM6.db",
                 "SELECT " + columns + " FROM SM6JOBS WHERE job = " + std::to_string(number));
  }
  std::vector<std::string> Heard() const {
    std::vector<std::string> names;
    for (const std::string& e : Events) {
      const std::string name = e.substr(0, e.find('@'));
      if (e.find('@') != std::string::npos) names.push_back(name);
    }
    return names;
  }
  bool HeardPrompt(const std::string& name) const {
    const std::vector<std::string> heard = Heard();
    return std::find(heard.begin(), heard.end(), name) != heard.end();
  }

  TTransChannel* Trans = nullptr;

 private:
  int OnCall(TTransChannel& ch) { return Work_ ? Work_(ch) : 0; }
  Work Work_;
};

}  // namespace sm::test
