// Unfinished jobs against a caller: the offers of a call walk upward
// through the author's unfinished jobs of the partition, the keys at an
// offer, stored jobs that cannot be read, the automatic match by worktype
// and subject, the loading of the recording (taken by one caller only, and
// across file systems without losing a byte), the resumed job filed again
// under its number, and the duplicate tests of the call's other jobs.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "audio/job_wav.h"
#include "tests/callflow/dictation_fixture.h"
#include "tests/support/job_wav_files.h"
#include "util/durable_file.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

// The call's job before any unfinished job is taken over.
constexpr int kWorktype = 3;
const char* const kSubject = "5678";

// Key 6 ends a job unfinished; "INC" and "EXT" differ in how.
std::string IncompleteCommands(const char* name, const char* incomplete) {
  return std::string("<COMMANDS><MATRIX><TYPE>DICTATE</TYPE><NAME>") + name +
         "</NAME>"
         "<COMMAND><DIGIT>1</DIGIT><FUNCTION>D_PLAY</FUNCTION></COMMAND>"
         "<COMMAND><DIGIT>2</DIGIT><FUNCTION>D_RECORD_OR_PAUSE</FUNCTION></COMMAND>"
         "<COMMAND><DIGIT>5</DIGIT><FUNCTION>D_END_START_NEW</FUNCTION></COMMAND>"
         "<COMMAND><DIGIT>6</DIGIT><FUNCTION>" +
         incomplete +
         "</FUNCTION></COMMAND>"
         "<COMMAND><DIGIT>9</DIGIT><FUNCTION>D_HANGUP</FUNCTION></COMMAND>"
         "<COMMAND><DIGIT>#</DIGIT><FUNCTION>D_PAUSE</FUNCTION></COMMAND>"
         "</MATRIX></COMMANDS>";
}
const std::string kIncomplete = IncompleteCommands("INC", "D_INCOMPLETE");
const std::string kExtended = IncompleteCommands("EXT", "D_INCOMPLETE_EXTENDED");

// What one job of a call saw.
struct TJobTrace {
  bool Resumed = false;     // the author accepted an offer
  int LastIncomplete = 0;   // after the offer
  int FirstIncomplete = 0;  // after the offer
  int Loaded = 0;           // the unfinished job dictated on, else 0
};

class IncompleteTest : public DictationTest {
 protected:
  void SetUp() override {
    DictationTest::SetUp();
    WritePrompts({"ASK_INCOMPLETE", "INVALID_KEY", "MAX_RETRIES", "INCOMPLETE_PROMPT",
                  "MARKED_INCOMPLETE", "PLAY_WORKTYPE", "PLAY_SUBJECT"});
  }

  // The channel: each call runs up to maxJobs jobs as a dictation call
  // does (the offer, then the job), with the command table and author given.
  TDictationChannel& Start(int maxJobs, const std::string& commands = kIncomplete,
                           const std::string& author = "1234") {
    return StartDictation(
        [commands, author](TDictationChannel& ch) {
          ch.UseCommands(commands);
          ch.Author_.ID = author;
          ch.AuthorID_ = "1_" + author;
          // As every call starts.
          ch.LastIncompleteJob_ = 1;
          ch.FirstIncompleteJob_ = 0;
        },
        [this, maxJobs](TDictationChannel& ch, TDictationOutcome& out) {
          int result = 0;
          for (int job = 0; job < maxJobs; ++job) {
            ch.Worktype_ = kWorktype;
            ch.Subject_ = NextSubject.empty() ? kSubject : NextSubject;
            const bool resume = !ch.NotInComplete(result);
            Trace.push_back({resume, ch.LastIncompleteJob_, ch.FirstIncompleteJob_, 0});
            if (result != 0) return result;
            result = ch.WrapTakeDictation(out.More, out.MoreWhat, resume);
            Trace.back().Loaded = ch.ResumedJob_;
            Pickup();
            if (result != 0 || !out.More) break;
          }
          return result;
        });
  }

  // The pickup of the process thread: filed jobs go into the job store.
  void Pickup() {
    for (const auto& entry : fs::directory_iterator(Dir.Path() / "Current")) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 5 && name[0] == 'J' && name.substr(name.size() - 4) == ".WAV")
        fs::rename(entry.path(), Dir.Path() / "Jobs" / name);
    }
  }

  // Unfinished job n: its recording in InComplete and its stored WAV with
  // status N. The caller's job unless told otherwise.
  JobRec StoreUnfinished(int n, const std::string& audio, const std::string& author = "1234",
                         int partition = 1) {
    JobRec job = DictatedJobRecord(n, static_cast<int>(audio.size() / 8000), author);
    job.Status = "N";
    job.Partition = partition;
    job.Worktype = kWorktype;
    job.SubjID = kSubject;
    StoreJob(job, audio);
    return job;
  }
  void StoreJob(const JobRec& job, const std::string& audio) {
    EXPECT_TRUE(WriteJobWav(StoredWav(job.JobID), job, audio));
    WriteAll(Recording(job.JobID, job.AuthorID, job.Partition), audio);
  }
  fs::path Recording(int n, const std::string& author = "1234", int partition = 1) const {
    return Dir.Path() / "InComplete" /
           ("P" + std::to_string(partition) + "A" + author + "J" + std::to_string(n) + ".vox");
  }
  fs::path StoredWav(int n) const {
    return Dir.Path() / "Jobs" / ("J" + std::to_string(n) + ".WAV");
  }
  fs::path Flag(int n) const { return Dir.Path() / "Current" / ("F" + std::to_string(n) + ".FLG"); }
  // The stored job's metadata; Status "?" when it cannot be read.
  JobRec Stored(int n) const {
    JobRec job;
    std::string text, message;
    if (!ReadWavXml(StoredWav(n), text, message) || !ParseJobXml(text, job, message))
      job.Status = "?";
    return job;
  }
  std::string StoredAudio(int n) const { return WavData(ReadAll(StoredWav(n))); }
  std::string AuthorLogText() const { return ReadAll(Dir.Path() / "Authors/1_1234.log"); }
  std::vector<std::string> InCompleteFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir.Path() / "InComplete"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  // A resumed job: the offer accepted, the worktype and subject heard, and
  // the key pressed while its recording plays back.
  static TDictationSteps Resume(const std::string& keyAtPlayback) {
    return {{"ASK_INCOMPLETE", "1"}, {"PLAYBACK", keyAtPlayback}};
  }

  std::vector<TJobTrace> Trace;
  std::string NextSubject;
};

const std::string kOld = Audio(24000, 11);  // three seconds
const std::string kNew = Audio(16000, 12);  // two more

TEST_F(IncompleteTest, OffersWalkUpwardThroughTheAuthorsOwnJobsOfThePartition) {
  // Author 12 with jobs 120, 95 and 130, stored in that order; beside them
  // author 123's job, the author's job in partition 2 and a recording
  // without a number, none of which is ever offered or touched.
  for (const int n : {120, 95, 130}) StoreUnfinished(n, Audio(8000, n), "12");
  const JobRec other = StoreUnfinished(77, Audio(8000, 77), "123");
  const JobRec elsewhere = StoreUnfinished(50, Audio(8000, 50), "12", 2);
  WriteAll(Dir.Path() / "InComplete" / "P1A12J.vox", "no number");
  Start(4, kIncomplete, "12");

  TDictationSteps steps;
  for (int job = 0; job < 3; ++job) {
    const TDictationSteps resumed = Resume("5");
    steps.insert(steps.end(), resumed.begin(), resumed.end());
  }
  steps.push_back({"RECORD_PROMPT", "9"});  // the fourth job is offered nothing
  Dictate(steps);

  ASSERT_EQ(Trace.size(), 4u) << EventText();
  const std::vector<int> loaded = {Trace[0].Loaded, Trace[1].Loaded, Trace[2].Loaded};
  EXPECT_EQ(loaded, (std::vector<int>{95, 120, 130}));
  EXPECT_EQ(Trace[0].FirstIncomplete, 120) << "the first in name order";
  EXPECT_FALSE(Trace[3].Resumed);
  EXPECT_EQ(Trace[3].LastIncomplete, -1);
  EXPECT_EQ(CountEvents("ASK_INCOMPLETE"), 3u) << EventText();
  for (const int n : {95, 120, 130}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Stored(n).Status, "W");
    EXPECT_EQ(StoredAudio(n), Audio(8000, n));
  }
  EXPECT_EQ(InCompleteFiles(),
            (std::vector<std::string>{"P1A123J77.vox", "P1A12J.vox", "P2A12J50.vox"}));
  EXPECT_EQ(ReadAll(Recording(77, "123")), Audio(8000, 77));
  EXPECT_EQ(Stored(other.JobID).Status, "N");
  EXPECT_EQ(Stored(elsewhere.JobID).Status, "N");
}

TEST_F(IncompleteTest, KeysAtTheOffer) {
  struct Case {
    const char* rule;
    TDictationSteps steps;
    int result;
    bool resumed;
    int lastIncomplete;  // after the offer
    size_t offers;
  };
  const TDictationSteps fourBadKeys = {
      {"ASK_INCOMPLETE", "3"}, {"INVALID_KEY", "E"},    {"ASK_INCOMPLETE", "*"},
      {"INVALID_KEY", "E"},    {"ASK_INCOMPLETE", "E"}, {"KEY", "7"},
      {"INVALID_KEY", "E"},    {"ASK_INCOMPLETE", "0"}, {"INVALID_KEY", "E"}};
  const std::vector<Case> cases = {
      {"2 declines: a new job, and no further offer in the call",
       {{"ASK_INCOMPLETE", "2"},
        {"RECORD_PROMPT", "E"},
        {"REC", "5", kNew},
        {"RECORD_PROMPT", "9"}},
       0,
       false,
       0,
       1},
      {"four unusable keys give the caller up", fourBadKeys, 902, false, 40, 4},
      {"hanging up at the offer", {{"ASK_INCOMPLETE", "H"}}, LINE_OFF, false, 40, 1},
      {"an unusable key, then 1 resumes",
       {{"ASK_INCOMPLETE", "#"}, {"INVALID_KEY", "E"}, {"ASK_INCOMPLETE", "1"}, {"PLAYBACK", "9"}},
       0,
       true,
       40,
       2},
  };
  Start(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Trace.clear();
    StoreUnfinished(40, kOld);
    const TDictationOutcome out = Dictate(c.steps);
    EXPECT_EQ(out.Result, c.result);
    ASSERT_FALSE(Trace.empty());
    EXPECT_EQ(Trace[0].Resumed, c.resumed);
    EXPECT_EQ(Trace[0].LastIncomplete, c.lastIncomplete);
    EXPECT_EQ(CountEvents("ASK_INCOMPLETE"), c.offers) << EventText();
    EXPECT_EQ(HasEvent("MAX_RETRIES@0"), c.result == 902) << EventText();
    // Only a resumed job leaves InComplete.
    EXPECT_EQ(fs::exists(Recording(40)), !c.resumed);
    EXPECT_EQ(Stored(40).Status, c.resumed ? "W" : "N");
  }
  EXPECT_TRUE(Has(AuthorLogText(), "NotInComplete GetDigit: 49"));
}

TEST_F(IncompleteTest, AStoredJobThatCannotBeReadIsNotOfferedAndTheNextSearchGoesAbove) {
  struct Case {
    const char* rule;
    std::function<void(const fs::path&)> spoil;
  };
  const std::vector<Case> cases = {
      {"stored WAV missing", [](const fs::path& wav) { fs::remove(wav); }},
      {"stored WAV corrupt", [](const fs::path& wav) { WriteAll(wav, "RIFF\x10garbage bytes"); }},
  };
  Start(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Trace.clear();
    StoreUnfinished(30, kOld);
    StoreUnfinished(31, Audio(8000, 31));
    c.spoil(StoredWav(30));
    const std::string spoilt = ReadAll(StoredWav(30));
    // The first job is offered nothing and recorded new; the second is
    // offered 31.
    Dictate(
        {{"RECORD_PROMPT", "E"}, {"REC", "5", kNew}, {"ASK_INCOMPLETE", "1"}, {"PLAYBACK", "9"}});
    ASSERT_EQ(Trace.size(), 2u) << EventText();
    EXPECT_FALSE(Trace[0].Resumed);
    EXPECT_EQ(Trace[0].LastIncomplete, 30);
    EXPECT_EQ(Trace[1].Loaded, 31);
    EXPECT_EQ(CountEvents("ASK_INCOMPLETE"), 1u) << EventText();
    EXPECT_TRUE(Has(AuthorLogText(), "GetNextInCompleteJob: FALSE"));
    // Job 30 is as it was.
    EXPECT_EQ(ReadAll(Recording(30)), kOld);
    EXPECT_EQ(ReadAll(StoredWav(30)), spoilt);
    EXPECT_FALSE(fs::exists(Recording(31)));
    fs::remove(Recording(30));
  }
}

TEST_F(IncompleteTest, ResumedJobIsFiledUnderItsNumberWithItsAttributesAndBothRecordings) {
  struct Case {
    const char* rule;
    std::string old;
  };
  const std::vector<Case> cases = {
      {"old audio, then the new", kOld},
      {"an empty recording resumes and files the new audio only", ""},
  };
  Start(1);
  int n = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    JobRec job = DictatedJobRecord(n, 3, "1234");
    job.Status = "N";
    job.Worktype = 4;
    job.SubjID = "777";
    job.SiteID = "S3";
    job.SubjField = "O";
    job.PortDesc = "Ward";
    job.TransForm = "ABCDEFGHIJ";
    job.Priority = "0";
    job.Assoc = "111^222";
    job.PatientID = "P9";
    job.OrderNo = "O7";
    job.Dept = "CARD";
    job.Location = "L2";
    StoreJob(job, c.old);
    std::string flag;
    const TDictationOutcome out = Dictate({{"ASK_INCOMPLETE", "1"},
                                           {"PLAYBACK", "2"},
                                           {"REC", "5", kNew, [&] { flag = ReadAll(Flag(n)); }}});
    EXPECT_EQ(out.Result, 0);
    EXPECT_EQ(flag, "ASSOC:111^222\r\n") << "the job is reserved while it is dictated";
    EXPECT_TRUE(HasEvent("PLAY_WORKTYPE@0")) << EventText();
    const JobRec filed = Stored(n);
    EXPECT_EQ(filed.Status, "W");
    EXPECT_EQ(filed.JobID, n);
    EXPECT_EQ(filed.Worktype, 4);
    EXPECT_EQ(filed.SubjID, "777");
    EXPECT_EQ(filed.SiteID, "S3");
    EXPECT_EQ(filed.SubjField, "O");
    EXPECT_EQ(filed.PortDesc, "Ward");
    EXPECT_EQ(filed.TransForm, "ABCDEFGH");
    EXPECT_EQ(filed.Priority, "0");
    EXPECT_EQ(filed.Assoc, "111^222");
    EXPECT_EQ(filed.PatientID, "P9");
    EXPECT_EQ(filed.OrderNo, "O7");
    EXPECT_EQ(filed.Dept, "CARD");
    EXPECT_EQ(filed.Location, "L2");
    EXPECT_EQ(StoredAudio(n), c.old + kNew);
    EXPECT_FALSE(fs::exists(Flag(n)));
    EXPECT_TRUE(InCompleteFiles().empty());
    const std::string log = AuthorLogText();
    EXPECT_TRUE(Has(log, "Loading Incomplete Job: " + std::to_string(n)));
    EXPECT_TRUE(Has(log, "Deleted : ")) << log;
    ++n;
  }
}

TEST_F(IncompleteTest, EndedUnfinishedAgainTheJobGoesBackWithAllItsAudio) {
  StoreUnfinished(70, kOld);
  Start(1);
  Dictate({{"ASK_INCOMPLETE", "1"}, {"PLAYBACK", "2"}, {"REC", "6", kNew}});
  EXPECT_TRUE(HasEvent("MARKED_INCOMPLETE@0")) << EventText();
  EXPECT_EQ(Stored(70).Status, "N");
  EXPECT_EQ(ReadAll(Recording(70)), kOld + kNew);
}

TEST_F(IncompleteTest, TheExtendedCommandResumesAMatchingJobOfTheCallWithoutAnOffer) {
  struct Case {
    const char* rule;
    std::string secondSubject;
    bool matched;
  };
  const std::vector<Case> cases = {
      {"same worktype and subject: loaded, INCOMPLETE_PROMPT", kSubject, true},
      {"another subject: a new job", "9999", false},
  };
  Start(2, kExtended);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Trace.clear();
    NextSubject.clear();
    // The first job ends unfinished by the extended key, which switches
    // the match on; the second job then has the subject of the case.
    TDictationSteps steps = {{"RECORD_PROMPT", "E"},
                             {"REC", "6", kOld, [&] { NextSubject = c.secondSubject; }}};
    if (c.matched) {
      steps.push_back({"INCOMPLETE_PROMPT", "2"});
      steps.push_back({"REC", "5", kNew});
    } else {
      steps.push_back({"RECORD_PROMPT", "9"});
    }
    Dictate(steps);
    ASSERT_EQ(Trace.size(), 2u) << EventText();
    EXPECT_FALSE(Trace[1].Resumed) << "no offer";
    EXPECT_EQ(Trace[1].Loaded > 0, c.matched);
    const std::string log = AuthorLogText();
    EXPECT_TRUE(Has(log, "Checking for Incomplete Job"));
    if (c.matched) {
      const int n = Trace[1].Loaded;
      EXPECT_TRUE(Has(log, "Found Incomplete Job: " + std::to_string(n)));
      EXPECT_EQ(Stored(n).Status, "W");
      EXPECT_EQ(StoredAudio(n), kOld + kNew);
    } else {
      EXPECT_TRUE(Has(log, "Did not find Incomplete Job"));
      EXPECT_EQ(InCompleteFiles().size(), 1u);
    }
    for (const std::string& name : InCompleteFiles()) fs::remove(Dir.Path() / "InComplete" / name);
  }
}

TEST_F(IncompleteTest, ARecordingThatCannotBeTakenEndsTheDictationAndTouchesNothing) {
  const fs::path taken = Dir.Path() / "Current" / "R80P1A1234S5678W3C1.mlw";
  struct Case {
    const char* rule;
    std::function<void()> before;  // between the offer and the key 1
    std::string flag;              // F80.FLG afterwards, empty: none
    int error;
  };
  const std::vector<Case> cases = {
      {"removed by hand", [&] { fs::remove(Recording(80)); }, "", ENOENT},
      {"taken by another channel",
       [&] {
         fs::rename(Recording(80), taken);
         WriteAll(Flag(80), "winner\n");
       },
       "winner\n", ENOENT},
  };
  Start(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    StoreUnfinished(80, kOld);
    const std::string stored = ReadAll(StoredWav(80));
    const TDictationOutcome out = Dictate({{"ASK_INCOMPLETE", "1", "", c.before}});
    EXPECT_EQ(out.Result, 0);
    EXPECT_FALSE(out.More);
    EXPECT_EQ(CountEvents("REC@"), 0u) << EventText();
    EXPECT_TRUE(Has(ErrorLog(), "Unable to Load Incomplete File:R80P1A1234S5678W3C0.mlw Err = " +
                                    std::to_string(c.error)))
        << ErrorLog();
    EXPECT_EQ(ReadAll(StoredWav(80)), stored);
    EXPECT_EQ(fs::exists(Flag(80)) ? ReadAll(Flag(80)) : "", c.flag);
    EXPECT_FALSE(fs::exists(Dir.Path() / "Current" / "J80.WAV"));
    EXPECT_FALSE(fs::exists(Dir.Path() / "Current" / "R80P1A1234S5678W3C0.mlw"));
    fs::remove(Flag(80));
  }
  EXPECT_EQ(ReadAll(taken), kOld) << "the other channel's recording is whole";
}

TEST_F(IncompleteTest, AcrossFileSystemsTheRecordingIsClaimedThenCopied) {
  struct Case {
    const char* rule;
    bool copyFails;
  };
  const std::vector<Case> cases = {{"the copy succeeds", false}, {"the copy fails", true}};
  Start(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Trace.clear();
    StoreUnfinished(90, kOld);
    const fs::path current = Dir.Path() / "Current";
    bool crossed = false;
    TDurableFaultScope fault([&](TDurableStep step, const fs::path& file) {
      if (file.parent_path() != current) return 0;
      // Current lies on another file system: a plain rename into it fails.
      if (step == TDurableStep::Rename && !crossed) {
        crossed = true;
        return EXDEV;
      }
      return step == TDurableStep::Write && c.copyFails ? EIO : 0;
    });
    const TDictationOutcome out =
        Dictate(c.copyFails ? TDictationSteps{{"ASK_INCOMPLETE", "1"}} : Resume("9"));
    EXPECT_TRUE(crossed);
    if (c.copyFails) {
      EXPECT_FALSE(out.More);
      EXPECT_TRUE(Has(ErrorLog(), "Unable to Load Incomplete File:R90P1A1234S5678W3C0.mlw Err = " +
                                      std::to_string(EIO)));
      EXPECT_EQ(ReadAll(Recording(90)), kOld) << "put back whole";
      EXPECT_EQ(Stored(90).Status, "N");
      EXPECT_FALSE(fs::exists(Flag(90)));
    } else {
      EXPECT_EQ(Trace[0].Loaded, 90);
      EXPECT_EQ(StoredAudio(90), kOld);
      EXPECT_EQ(Stored(90).Status, "W");
    }
    // No claim is left behind either way.
    EXPECT_EQ(InCompleteFiles(), c.copyFails ? std::vector<std::string>{"P1A1234J90.vox"}
                                             : std::vector<std::string>{});
    fs::remove(Recording(90));
  }
}

TEST_F(IncompleteTest, OnlyTheResumedJobSkipsTheDuplicateTests) {
  StoreUnfinished(100, kOld);
  // Job 100 waits in Current as the pickup has not taken it yet: the
  // resumed job replaces it under its own number.
  WriteAll(Dir.Path() / "Current" / "J100.WAV", "not yet picked up");
  // While the call's next job is dictated, a file of its number appears
  // in the job store: that job is renumbered, not filed over it.
  int second = 0;
  const auto strayForSecond = [&] {
    for (const auto& entry : fs::directory_iterator(Dir.Path() / "Current")) {
      const std::string name = entry.path().filename().string();
      if (name[0] == 'F') second = std::stoi(name.substr(1));
    }
    WriteAll(StoredWav(second), "stray");
  };
  Start(2);
  Dictate({{"ASK_INCOMPLETE", "1"},
           {"PLAYBACK", "5"},
           {"RECORD_PROMPT", "E"},
           {"REC", "9", kNew, strayForSecond}});
  ASSERT_EQ(Trace.size(), 2u) << EventText();
  EXPECT_EQ(Trace[0].Loaded, 100);
  EXPECT_EQ(Stored(100).Status, "W");
  EXPECT_EQ(StoredAudio(100), kOld);
  ASSERT_GT(second, 0);
  EXPECT_EQ(ReadAll(StoredWav(second)), "stray");
  EXPECT_TRUE(Has(ErrorLog(), "EndDictation: Job " + std::to_string(second) + " Reassigned to "))
      << ErrorLog();
  EXPECT_FALSE(Has(ErrorLog(), "EndDictation: Job 100 Reassigned")) << ErrorLog();
}

}  // namespace
}  // namespace sm::test
