// Job numbers and the filing of a dictated job against the scripted engine:
// which numbers are taken, the files a job leaves in every outcome, the
// job WAV read back with the project's own reader, what the caller hears at
// the end, and the emergency copy when filing fails.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "audio/job_wav.h"
#include "callflow/filing_fault.h"
#include "tests/callflow/dialogue_fixture.h"
#include "tests/support/installation.h"
#include "util/date_time.h"
#include "util/durable_file.h"
#include "util/file_ops.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// When every job of these tests was dictated: the test clock's start.
constexpr int64_t kDictated = 1'700'000'000'000;

class TFilingChannel : public TDialogueChannel {
 public:
  using TDialogueChannel::TDialogueChannel;

  using TChannel::BuildJobRecord;
  using TChannel::EndDictation;
  using TChannel::ImportCrossReference;
  using TChannel::IncompleteFileName;
  using TChannel::RecordingFileName;
  using TChannel::WrapAssignJobNumber;

  using TChannel::Cancelled_;
  using TChannel::Dept_;
  using TChannel::DictationStartMs_;
  using TChannel::LastIncompleteJob_;
  using TChannel::OrderID_;
  using TChannel::PatientID_;
  using TChannel::PlayJob_;
  using TChannel::RecordingName_;
  using TChannel::Site_;
  using TChannel::SubjField_;
  using TChannel::User1_;
  using TChannel::User1Date_;
  using TLowLevelChannel::DictationHalted_;

  void SetGain(int gain) { Task_.GainFactor.store(gain); }

  // The job of every case: partition 1, author 77, subject 456, worktype 5.
  void SetUpJob() {
    Partition_ = 1;
    Worktype_ = 5;
    Author_.ID = "77";
    Subject_ = "456";
    LastIncompleteJob_ = 0;
    DictationStartMs_ = kDictated;
  }
  // Draws the job's number and records `audio` into its recording.
  int StartJob(const std::string& audio) {
    WrapAssignJobNumber();
    if (JobNumber_ >= 0) WriteAll(Base_ / "Current" / RecordingName_, audio);
    return JobNumber_;
  }
};

// A recording of `bytes` bytes with every mu-law value in turn.
std::string Recording(size_t bytes) {
  std::string audio(bytes, '\0');
  for (size_t k = 0; k < bytes; ++k) audio[k] = static_cast<char>(k % 256);
  return audio;
}

class FilingTest : public DialogueTest {
 protected:
  void SetUp() override {
    DialogueTest::SetUp();
    for (const char* folder : {"Current", "Jobs", "Archive", "InComplete", "Logs", "Authors"})
      fs::create_directories(Dir.Path() / folder);
    WriteAll(Dir.Path() / "PORT.FLAG", "");
    {
      std::lock_guard guard(Data->Locks.ChannelLock);
      Data->Shared.JobNumber = 1000;
    }
    WritePrompts({"GOODBYE", "RECORDED_JOB", "MARKED_INCOMPLETE", "RECORDED_JOB_TIMEOUT",
                  "NETWORK_ERROR", "COULD_NOT", "Digit1", "Digit0"});
    Channel = &AddFiling();
    PlaysEndAtOnce();
    Run();
  }

  TFilingChannel& AddFiling() {
    const int n = static_cast<int>(Channels.size());
    TFilingChannel& added = Attach(std::make_unique<TFilingChannel>(
        *Data, n, [this] { return Clock.load(); },
        [this](TDialogueChannel& ch) {
          Body(static_cast<TFilingChannel&>(ch));
          return 0;
        }));
    Dialogues.push_back(&added);
    return added;
  }

  // One call whose dialogue is `body`; returns once the call has ended and
  // the channel logs are written.
  void CallWith(std::function<void(TFilingChannel&)> body) {
    StartCall(std::move(body));
    EndOfCall();
  }
  // The same in two halves, for a test that works while the call runs.
  void StartCall(std::function<void(TFilingChannel&)> body) {
    Body = std::move(body);
    ASSERT_TRUE(WaitUntil([&] { return Channel->SipTask().WaitingTask.load() == SIPConnect; }));
    CallsBefore = Channel->Calls();
    Call();
  }
  void EndOfCall() {
    ASSERT_TRUE(WaitUntil([&] { return Channel->Calls() == CallsBefore + 1; }));
  }

  std::string ChannelLogText() const { return ReadAll(Dir.Path() / "Logs/Chan0.log"); }
  std::string EventLogText() const { return ReadAll(Dir.Path() / "Logs/event0.log"); }
  fs::path Current(const std::string& name) const { return Dir.Path() / "Current" / name; }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  // The filed job's metadata, read as the pickup reads it.
  JobRec FiledJob(const fs::path& wav, std::string& xml) {
    JobRec job;
    std::string message;
    EXPECT_TRUE(ReadWavXml(wav, xml, message)) << message;
    EXPECT_TRUE(ParseJobXml(xml, job, message)) << message;
    return job;
  }
  // The plays of the call by name, digits as "PlayDigits".
  Names Heard(size_t from) const {
    Names names = Played();
    names.erase(names.begin(), names.begin() + static_cast<long>(std::min(from, names.size())));
    for (std::string& name : names)
      if (name.rfind("PlayDigitsFile", 0) == 0) name = "PlayDigits";
    return names;
  }

  // A share configured in DB/SM6.XML's INI companion.
  fs::path ConfigureShare() {
    CopyDemoConfiguration(Dir.Path());
    const fs::path share = Dir.Path() / "share";
    std::string ini = ReadAll(Dir.Path() / "DB/SM6.INI");
    const auto set = [&](const std::string& key, const std::string& value) {
      const size_t at = ini.find(key + "=");
      const size_t end = ini.find_first_of("\r\n", at);
      ini.replace(at, end - at, key + "=" + value);
    };
    set("NETWORK_BACKUP", "1");
    set("NETWORK_BACKUP_PATH", share.string() + "\nNETWORK_BACKUP_LOCAL=1");
    WriteAll(Dir.Path() / "DB/SM6.INI", ini);
    fs::create_directories(share);
    // Taken as a running server takes a changed configuration.
    EXPECT_TRUE(Data->UpdateSystemInfo());
    return share;
  }

  std::function<void(TFilingChannel&)> Body;
  TFilingChannel* Channel = nullptr;
  int CallsBefore = 0;
};

TEST_F(FilingTest, WithoutAJobNumberNothingIsFiled) {
  CallWith([](TFilingChannel& ch) {
    ch.JobNumber_ = -1;
    ch.EndDictation(true, false);
  });
  EXPECT_TRUE(Has(ChannelLogText(), "EndDictation: No Job number Assigned"));
  EXPECT_EQ(Heard(0), Names{"GOODBYE"});
  EXPECT_TRUE(FindFiles(Dir.Path() / "Current", "J*.WAV").empty());
}

TEST_F(FilingTest, NumbersSkipEveryFileOfTheirJobAndReserveWithAFlag) {
  // Each of the job's files, left over, takes the next number.
  const std::string base = Dir.Path().string();
  for (const std::string& left :
       {base + "/Jobs/j1001.WAV", base + "/Archive/J1002.wav", base + "/Current/J1003.WAV",
        base + "/Current/t1004.tpx", base + "/Current/F1005.FLG",
        base + "/Current/R1006P1A77S456W5C0.mlw"})
    WriteAll(left, "x");
  std::atomic<int> number{0};
  CallWith([&](TFilingChannel& ch) {
    ch.SetUpJob();
    ch.WrapAssignJobNumber();
    number = ch.JobNumber_;
  });
  EXPECT_EQ(number.load(), 1007);
  const std::string events = EventLogText();
  // Named as tested, found in whatever case they were left.
  for (const char* skipped :
       {"/Jobs/J1001.wav", "/Archive/J1002.wav", "/Current/J1003.wav", "/Current/T1004.TPX",
        "/Current/F1005.FLG", "/Current/R1006P1A77S456W5C0.mlw"})
    EXPECT_TRUE(Has(events, "Assign Job: Skipping JobID:" + base + skipped)) << skipped;
  EXPECT_TRUE(fs::exists(Current("F1007.FLG")));
  EXPECT_TRUE(Has(ChannelLogText(), "Assign Job: JobID:1007 Filename:R1007P1A77S456W5C0.mlw"));
}

TEST_F(FilingTest, ChannelsDrawingAtOnceNeverShareANumber) {
  // A second channel draws on this thread while channel 0 draws on its own.
  TFilingChannel other(*Data, 1, [this] { return Clock.load(); }, {});
  other.SetUpJob();
  constexpr int kDraws = 40;
  std::vector<int> mine, theirs;
  std::atomic<bool> drawing{false};
  StartCall([&](TFilingChannel& ch) {
    ch.SetUpJob();
    drawing = true;
    for (int k = 0; k < kDraws; ++k) {
      ch.WrapAssignJobNumber();
      mine.push_back(ch.JobNumber_);
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return drawing.load(); }));
  for (int k = 0; k < kDraws; ++k) {
    other.WrapAssignJobNumber();
    theirs.push_back(other.JobNumber_);
  }
  EndOfCall();
  std::vector<int> all = mine;
  all.insert(all.end(), theirs.begin(), theirs.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.size(), 2u * kDraws);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_GT(all.front(), 1000);
  for (int n : all) EXPECT_TRUE(fs::exists(Current("F" + std::to_string(n) + ".FLG"))) << n;
}

TEST_F(FilingTest, FlagFileHoldsTheAssociatedOrdersOrTheTime) {
  struct Case {
    std::string orders;
    std::string firstLine;  // "" : the date and time
  };
  for (const Case& c : std::vector<Case>{{"11^22", "ASSOC:11^22"}, {"", ""}}) {
    std::atomic<int> number{0};
    CallWith([&](TFilingChannel& ch) {
      ch.SetUpJob();
      ch.AssociatedOrders_ = c.orders;
      ch.WrapAssignJobNumber();
      number = ch.JobNumber_;
    });
    const std::string flag = ReadAll(Current("F" + std::to_string(number.load()) + ".FLG"));
    if (!c.firstLine.empty()) {
      EXPECT_EQ(flag, c.firstLine + "\r\n");
    } else {
      EXPECT_EQ(flag.substr(0, 10), ShortDateText(LocalTime(SystemClock::now()))) << flag;
    }
  }
}

TEST_F(FilingTest, FiledJobIsAWavWithTheRecordingAndTheJobsMetadata) {
  struct Case {
    size_t bytes;
    int length;
  };
  for (const Case& c : std::vector<Case>{{16000, 2}, {15999, 1}}) {
    const std::string audio = Recording(c.bytes);
    std::atomic<int> number{0};
    std::string recording;
    const size_t heard = Played().size();
    CallWith([&](TFilingChannel& ch) {
      ch.SetUpJob();
      ch.SetGain(0);
      number = ch.StartJob(audio);
      recording = ch.RecordingName_;
      ch.EndDictation(false, false);
    });
    const std::string n = std::to_string(number.load());
    const fs::path wav = Current("J" + n + ".WAV");
    std::string xml;
    const JobRec job = FiledJob(wav, xml);
    EXPECT_EQ(fs::file_size(wav), kJobWavOverhead + c.bytes + xml.size());
    EXPECT_EQ(job.Length, c.length);
    EXPECT_EQ(ReadAll(wav).substr(46, c.bytes), audio);
    EXPECT_EQ(job.JobID, number.load());
    EXPECT_EQ(job.Status, "W");
    EXPECT_EQ(job.AuthorID, "77");
    EXPECT_EQ(job.SubjID, "456");
    EXPECT_EQ(job.PatientID, "456");
    EXPECT_EQ(job.Partition, 1);
    EXPECT_EQ(job.Worktype, 5);
    EXPECT_EQ(job.Chan, 0);
    const std::tm start = LocalTime(SystemClock::time_point(std::chrono::milliseconds(kDictated)));
    EXPECT_EQ(job.StartDT, ShortDateText(start));
    EXPECT_EQ(job.StartTM, Time24Text(start));
    // Filed: the recording, the flag file and the temporary file are gone.
    EXPECT_FALSE(fs::exists(Current(recording)));
    EXPECT_FALSE(fs::exists(Current("F" + n + ".FLG")));
    EXPECT_FALSE(fs::exists(Current("T" + n + ".TPX")));
    EXPECT_EQ(Heard(heard), (Names{"RECORDED_JOB", "PlayDigits"}));
    EXPECT_TRUE(Has(ChannelLogText(), "PlayDigits:" + n));
  }
}

TEST_F(FilingTest, GainAmplifiesTheFiledAudioOnly) {
  struct Case {
    int gain;
    std::string filed;
    const char* logLine;
  };
  const std::string audio = "\x10\x40\xFF\x90";
  const std::vector<Case> cases = {{4, std::string("\x00\x21\xFF\x80", 4), "4X Amplification"},
                                   {1, audio, "No Amplification"}};
  for (const Case& c : cases) {
    std::atomic<int> number{0};
    CallWith([&](TFilingChannel& ch) {
      ch.SetUpJob();
      ch.SetGain(c.gain);
      number = ch.StartJob(audio);
      ch.EndDictation(false, false);
    });
    const std::string wav = ReadAll(Current("J" + std::to_string(number.load()) + ".WAV"));
    EXPECT_EQ(wav.substr(46, 4), c.filed) << c.gain;
    EXPECT_TRUE(Has(ChannelLogText(), std::string("CreateWAV - ") + c.logLine)) << c.gain;
  }
}

TEST_F(FilingTest, HowTheJobEndedDecidesItsStatusAndTheReadBack) {
  struct Case {
    const char* rule;
    bool unfinished, cancelled, playJob, timedOut, halted;
    const char* status;
    Names heard;
  };
  const std::vector<Case> cases = {
      {"finished", false, false, true, false, false, "W", {"RECORDED_JOB", "PlayDigits"}},
      {"finished, PLAY_JOB off", false, false, false, false, false, "W", {}},
      {"unfinished", true, false, true, false, false, "N", {"MARKED_INCOMPLETE", "PlayDigits"}},
      {"unfinished, PLAY_JOB off", true, false, false, false, false, "N", {}},
      {"cancelled", false, true, true, false, false, "C", {}},
      {"silence limit",
       false,
       false,
       true,
       true,
       false,
       "W",
       {"RECORDED_JOB_TIMEOUT", "PlayDigits"}},
      {"no audio", false, false, true, true, true, "W", {"NETWORK_ERROR", "PlayDigits"}},
  };
  for (const Case& c : cases) {
    std::atomic<int> number{0}, after{0};
    std::string incomplete;
    const size_t heard = Played().size();
    CallWith([&](TFilingChannel& ch) {
      ch.SetUpJob();
      ch.Cancelled_ = c.cancelled;
      ch.PlayJob_ = c.playJob;
      ch.TimedOut_ = c.timedOut;
      ch.DictationHalted_ = c.halted;
      number = ch.StartJob(Recording(800));
      incomplete = ch.IncompleteFileName().string();
      ch.EndDictation(false, c.unfinished);
      after = ch.JobNumber_;
    });
    EXPECT_EQ(after.load(), -1) << c.rule;
    const std::string n = std::to_string(number.load());
    std::string xml;
    EXPECT_EQ(FiledJob(Current("J" + n + ".WAV"), xml).Status, c.status) << c.rule;
    EXPECT_EQ(Heard(heard), c.heard) << c.rule;
    if (c.unfinished) {
      EXPECT_EQ(incomplete, (Dir.Path() / "InComplete" / ("P1A77J" + n + ".vox")).string());
      EXPECT_EQ(ReadAll(incomplete), Recording(800)) << c.rule;
    }
    EXPECT_TRUE(FindFiles(Dir.Path() / "Current", "R*.mlw").empty()) << c.rule;
  }
}

TEST_F(FilingTest, LeftoverTemporaryFileMakesTheJobRenumbered) {
  std::atomic<int> first{0}, filed{0};
  CallWith([&](TFilingChannel& ch) {
    ch.SetUpJob();
    first = ch.StartJob(Recording(800));
    WriteAll(Current("T" + std::to_string(first.load()) + ".TPX"), "left over");
    ch.EndDictation(false, false);
  });
  const std::string old = std::to_string(first.load());
  const std::string renumbered = std::to_string(first.load() + 1);
  EXPECT_TRUE(Has(ErrorLog(), "EndDictation: Duplicate File "));
  EXPECT_TRUE(Has(ErrorLog(), "EndDictation: Job " + old + " Reassigned to " + renumbered));
  EXPECT_TRUE(Has(ChannelLogText(), "Job " + old + " Old Flag File DELETED"));
  std::string xml;
  EXPECT_EQ(FiledJob(Current("J" + renumbered + ".WAV"), xml).JobID, first.load() + 1);
  // The recording took the new number into its name and went once the job
  // was filed.
  EXPECT_TRUE(Has(ChannelLogText(), "EndDictation: Deleting File:" +
                                        Current("R" + renumbered + "P1A77S456W5C0.mlw").string()));
  EXPECT_TRUE(FindFiles(Dir.Path() / "Current", "*.FLG").empty());
  EXPECT_EQ(ReadAll(Current("T" + old + ".TPX")), "left over");
}

// The server dies after a renumbered job's file took its name and before
// the recording went (here the deletion fails, which leaves the same
// files): the next start recognises the job file and files nothing again.
TEST_F(FilingTest, ARenumberedJobLeftWithItsRecordingIsFiledOnce) {
  std::atomic<int> first{0};
  {
    const TDurableFaultScope crash([](TDurableStep step, const fs::path& f) {
      return step == TDurableStep::Remove && f.extension() == ".mlw" ? EIO : 0;
    });
    CallWith([&](TFilingChannel& ch) {
      ch.SetUpJob();
      first = ch.StartJob(Recording(8000));
      WriteAll(Current("T" + std::to_string(first.load()) + ".TPX"), "left over");
      ch.EndDictation(false, false);
    });
  }
  const std::string renumbered = std::to_string(first.load() + 1);
  const std::vector<fs::path> left = FindFiles(Dir.Path() / "Current", "R*.mlw");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].filename(), "R" + renumbered + "P1A77S456W5C0.mlw");

  Data->RecoverVoxFiles();
  EXPECT_TRUE(FindFiles(Dir.Path() / "Current", "R*.mlw").empty());
  EXPECT_EQ(FindFiles(Dir.Path() / "Current", "J*.WAV").size(), 1u);
  std::string xml;
  const JobRec job = FiledJob(Current("J" + renumbered + ".WAV"), xml);
  EXPECT_EQ(job.JobID, first.load() + 1);
  EXPECT_TRUE(Has(WarningLog(), "RecoverVoxFile: Job " + renumbered + " is already filed"));
}

TEST_F(FilingTest, MissingRecordingFilesAnEmptyJob) {
  std::atomic<int> number{0};
  CallWith([&](TFilingChannel& ch) {
    ch.SetUpJob();
    ch.WrapAssignJobNumber();
    number = ch.JobNumber_;
    ch.EndDictation(false, false);
  });
  std::string xml;
  const JobRec job = FiledJob(Current("J" + std::to_string(number.load()) + ".WAV"), xml);
  EXPECT_EQ(job.Length, 0);
  EXPECT_TRUE(Has(ChannelLogText(), "EndDictation: Created Missing Job File R"));
}

TEST_F(FilingTest, FailedFilingKeepsEverythingAndWritesTheEmergencyCopy) {
  const fs::path share = ConfigureShare();
  struct Case {
    const char* rule;
    std::function<void()> arm;  // sets the fault once the number is known
  };
  std::atomic<int> number{0};
  const auto temporary = [&] { return Current("T" + std::to_string(number.load()) + ".TPX"); };
  std::unique_ptr<TDurableFaultScope> renameFault;
  std::unique_ptr<TFilingFaultScope> filingFault;
  const std::vector<Case> cases = {
      {"the rename fails",
       [&] {
         renameFault =
             std::make_unique<TDurableFaultScope>([&](TDurableStep step, const fs::path&) {
               return step == TDurableStep::Rename ? EIO : 0;
             });
       }},
      {"a write of the audio fails",
       [&] {
         // The header is the first write, the first audio block the second.
         filingFault = std::make_unique<TFilingFaultScope>(
             [&, writes = std::make_shared<int>(0)](TFilingStep step, const fs::path& f) {
               if (step != TFilingStep::Write || f != temporary()) return 0;
               return ++*writes == 2 ? ENOSPC : 0;
             });
       }},
      {"a read of the recording fails",
       [&] {
         // Only the first read: the emergency copy reads it again.
         filingFault = std::make_unique<TFilingFaultScope>(
             [&, reads = std::make_shared<int>(0)](TFilingStep step, const fs::path&) {
               return step == TFilingStep::Read && ++*reads == 1 ? EIO : 0;
             });
       }},
      {"the job file cannot be synced",
       [&] {
         filingFault =
             std::make_unique<TFilingFaultScope>([&](TFilingStep step, const fs::path& f) {
               return step == TFilingStep::Sync && f == temporary() ? EIO : 0;
             });
       }},
  };
  for (const Case& c : cases) {
    std::string recording;
    const size_t heard = Played().size();
    CallWith([&](TFilingChannel& ch) {
      ch.SetUpJob();
      number = ch.StartJob(Recording(1200));
      recording = ch.RecordingName_;
      c.arm();
      ch.EndDictation(false, false);
    });
    renameFault.reset();
    filingFault.reset();
    const std::string n = std::to_string(number.load());
    EXPECT_EQ(ReadAll(Current(recording)), Recording(1200)) << c.rule;
    EXPECT_TRUE(fs::exists(Current("F" + n + ".FLG"))) << c.rule;
    EXPECT_FALSE(fs::exists(Current("J" + n + ".WAV"))) << c.rule;
    const std::string errors = ErrorLog();
    EXPECT_TRUE(Has(errors, "Job " + n + " NOT saved !!!")) << c.rule;
    EXPECT_TRUE(Has(errors, "Job " + n + " Subject:456")) << c.rule;
    const fs::path copy = share / "Backup_TESTHOST" / "JobWav" / ("J" + n + ".WAV");
    EXPECT_TRUE(Has(errors, "EndDictation: Hurray !!! Job " + n + " saved as: " + copy.string()))
        << c.rule;
    std::string xml;
    EXPECT_EQ(FiledJob(copy, xml).JobID, number.load()) << c.rule;
    EXPECT_EQ(Heard(heard), (Names{"COULD_NOT", "PlayDigits"})) << c.rule;
    // Nothing of the failed filing is left to take the number: the next
    // start files the recording under the number the author heard.
    EXPECT_FALSE(fs::exists(temporary())) << c.rule;
    EXPECT_TRUE(Data->RecoverVoxFile(recording)) << c.rule << ErrorLog();
    EXPECT_EQ(FiledJob(Current("J" + n + ".WAV"), xml).JobID, number.load()) << c.rule;
    EXPECT_FALSE(fs::exists(Current(recording))) << c.rule;
  }
  EXPECT_TRUE(Has(ErrorLog(), "EndDictation: Unable to MOVE:"));
  EXPECT_TRUE(Has(ErrorLog(), "CreateWav2: Could not write to file:"));
  EXPECT_TRUE(Has(ErrorLog(), "CreateWav: Could not read file:"));
}

// A share whose mount is missing leaves no folder where it should be: the
// copy is not written to the server's own disk, and the log says why.
TEST_F(FilingTest, NoEmergencyCopyGoesWhereTheShareIsNotMounted) {
  const fs::path share = ConfigureShare();
  fs::remove(share);
  std::atomic<int> number{0};
  TDurableFaultScope fault(
      [](TDurableStep step, const fs::path&) { return step == TDurableStep::Rename ? EIO : 0; });
  CallWith([&](TFilingChannel& ch) {
    ch.SetUpJob();
    number = ch.StartJob(Recording(1200));
    ch.EndDictation(false, false);
  });
  const std::string n = std::to_string(number.load());
  EXPECT_TRUE(Has(ErrorLog(), "Job " + n + " NOT saved !!!"));
  EXPECT_TRUE(Has(ErrorLog(), "EndDictation: No copy of Job " + n + " on the backup share: " +
                                  share.string() + " is not there: is the share mounted?"))
      << ErrorLog();
  EXPECT_FALSE(fs::exists(share));
}

// The pickup may take the job file on to Jobs the moment it is in place:
// its size is then read there, and the recording goes as on any filing.
TEST_F(FilingTest, AJobFileThePickupAlreadyMovedCountsAsFiled) {
  std::atomic<int> number{0};
  std::string recording;
  const fs::path jobs = Dir.Path() / "Jobs";
  fs::create_directories(jobs);
  const TFilingFaultScope pickup([&](TFilingStep step, const fs::path& f) {
    if (step == TFilingStep::Filed) fs::rename(f, jobs / f.filename());
    return 0;
  });
  CallWith([&](TFilingChannel& ch) {
    ch.SetUpJob();
    number = ch.StartJob(Recording(1200));
    recording = ch.RecordingName_;
    ch.EndDictation(false, false);
  });
  const std::string n = std::to_string(number.load());
  std::string xml;
  EXPECT_EQ(FiledJob(jobs / ("J" + n + ".WAV"), xml).JobID, number.load());
  EXPECT_FALSE(fs::exists(Current(recording)));
  EXPECT_FALSE(fs::exists(Current("F" + n + ".FLG")));
  EXPECT_FALSE(Has(ErrorLog(), "WAV File Size 0")) << ErrorLog();
  EXPECT_FALSE(Has(ErrorLog(), "NOT saved")) << ErrorLog();
}

TEST_F(FilingTest, JobRecordTakesTheCallsValuesAndFallbacks) {
  struct Case {
    const char* rule;
    std::function<void(TFilingChannel&)> set;
    std::function<bool(const JobRec&)> holds;
  };
  const std::vector<Case> cases = {
      {"user field only", [](TFilingChannel& ch) { ch.User1_ = "AB"; },
       [](const JobRec& j) { return j.User[0] == "AB"; }},
      {"user date only", [](TFilingChannel& ch) { ch.User1Date_ = "01022026"; },
       [](const JobRec& j) { return j.User[0] == "01022026"; }},
      {"both",
       [](TFilingChannel& ch) {
         ch.User1_ = "AB";
         ch.User1Date_ = "01022026";
       },
       [](const JobRec& j) { return j.User[0] == "AB_01022026"; }},
      {"neither", [](TFilingChannel&) {}, [](const JobRec& j) { return j.User[0].empty(); }},
      {"patient from the subject", [](TFilingChannel&) {},
       [](const JobRec& j) { return j.PatientID == "456"; }},
      {"no patient for an order subject", [](TFilingChannel& ch) { ch.SubjField_ = "O"; },
       [](const JobRec& j) { return j.PatientID.empty(); }},
      {"patient entered", [](TFilingChannel& ch) { ch.PatientID_ = "P9"; },
       [](const JobRec& j) { return j.PatientID == "P9"; }},
      {"site of the call", [](TFilingChannel& ch) { ch.Site_ = "CALL"; },
       [](const JobRec& j) { return j.SiteID == "CALL"; }},
      {"site of the author",
       [](TFilingChannel& ch) {
         ch.Site_ = "CALL";
         ch.Author_.SiteID = "AUTH";
       },
       [](const JobRec& j) { return j.SiteID == "AUTH"; }},
      {"unfinished wins over cancelled", [](TFilingChannel& ch) { ch.Cancelled_ = true; },
       [](const JobRec& j) { return j.Status == "N"; }},
  };
  std::vector<int> held(cases.size(), -1);
  CallWith([&](TFilingChannel& ch) {
    for (size_t k = 0; k < cases.size(); ++k) {
      ch.SetUpJob();
      ch.User1_.clear();
      ch.User1Date_.clear();
      ch.SubjField_ = "A";
      ch.PatientID_.clear();
      ch.Site_.clear();
      ch.Author_.SiteID.clear();
      ch.Cancelled_ = false;
      cases[k].set(ch);
      const bool unfinished = std::string(cases[k].rule) == "unfinished wins over cancelled";
      held[k] = cases[k].holds(ch.BuildJobRecord(unfinished)) ? 1 : 0;
    }
  });
  for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(held[k], 1) << cases[k].rule;
}

TEST_F(FilingTest, CrossReferenceSetsTheDepartmentFromTheSubject) {
  struct Case {
    std::string subject, dept, logLine;
  };
  const std::vector<Case> cases = {
      {"456", "NEURO", "XREF Subject 456 used to set Dept value to:NEURO"},
      {"789", "KEEP", "ImportCrossReference Missing XRef:789"},
  };
  for (const Case& c : cases) {
    std::atomic<int> number{0};
    CallWith([&](TFilingChannel& ch) {
      PartRecord& p = ch.Config_->Partitions[1];
      p.Xref2 = true;
      p.Xref2Use = "Subject";
      p.Xref2Determine = "Dept";
      p.Xref2Table = "#123=CARD#456=NEURO#";
      ch.SetUpJob();
      ch.Subject_ = c.subject;
      ch.Dept_ = "KEEP";
      number = ch.StartJob(Recording(100));
      ch.EndDictation(false, false);
    });
    std::string xml;
    EXPECT_EQ(FiledJob(Current("J" + std::to_string(number.load()) + ".WAV"), xml).Dept, c.dept);
    EXPECT_TRUE(Has(ChannelLogText(), c.logLine)) << c.subject;
  }
}

TEST_F(FilingTest, CrossReferenceSettingsThatCannotWorkOnlyLog) {
  struct Case {
    const char* rule;
    int partition;
    bool on;
    std::string use, determine, table;
    std::string logLine;  // in the channel log ("" : none of the lines below)
    std::string error;    // in the error log
  };
  const std::vector<Case> cases = {
      {"partition out of range", 0, true, "Subject", "Dept", "#456=NEURO#", "",
       "ImportCrossReference: Invalid PartNo:0"},
      {"switched off", 1, false, "Subject", "Dept", "#456=NEURO#", "", ""},
      {"no use", 1, true, "", "Dept", "#456=NEURO#", "ImportCrossReference: Empty XRefUse", ""},
      {"no determine", 1, true, "Subject", "", "#456=NEURO#",
       "ImportCrossReference: Empty XRefDetermine", ""},
      {"no table", 1, true, "Subject", "Dept", "", "ImportCrossReference: Empty XRefTable", ""},
      {"unknown use", 1, true, "Worktype", "Dept", "#456=NEURO#",
       "ImportCrossReference:  XRefUse is Empty", "GetXRefUse: Invalid XREFUse:Worktype"},
      {"partition that is no number", 1, true, "Subject", "Partition", "#456=NEURO#",
       "XREF Subject 456 used to set Partition value to:NEURO",
       "SetXRefDetermines: Invalid Job.Partition [NEURO]"},
  };
  std::vector<JobRec> jobs(cases.size());
  CallWith([&](TFilingChannel& ch) {
    for (size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      PartRecord& p = ch.Config_->Partitions[1];
      p.Xref2 = c.on;
      p.Xref2Use = c.use;
      p.Xref2Determine = c.determine;
      p.Xref2Table = c.table;
      ch.SetUpJob();
      ch.Partition_ = c.partition;
      ch.Dept_ = "KEEP";
      jobs[k] = ch.BuildJobRecord(false);
      ch.ImportCrossReference(jobs[k]);
    }
  });
  const std::string log = ChannelLogText();
  const std::string errors = ErrorLog();
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    EXPECT_EQ(jobs[k].Dept, "KEEP") << c.rule;
    EXPECT_EQ(jobs[k].Partition, c.partition) << c.rule;
    if (!c.logLine.empty()) {
      EXPECT_TRUE(Has(log, c.logLine)) << c.rule;
    }
    if (!c.error.empty()) {
      EXPECT_TRUE(Has(errors, c.error)) << c.rule;
    }
  }
  EXPECT_FALSE(Has(log, "Missing XRef")) << "a setting that cannot work looked a key up";
}

TEST_F(FilingTest, RecordingNameStaysInsideCurrent) {
  struct Case {
    std::string subject;
    std::string name;  // "" : only checked to stay short and inside
  };
  const std::vector<Case> cases = {
      {"456", "R1001P1A77S456W5C0.mlw"},
      {"../../x/9", "R1002P1A77S______x_9W5C0.mlw"},
      {std::string(300, '7'), ""},
  };
  for (const Case& c : cases) {
    std::atomic<int> number{0};
    std::string name;
    CallWith([&](TFilingChannel& ch) {
      ch.SetUpJob();
      ch.Subject_ = c.subject;
      number = ch.StartJob(Recording(100));
      name = ch.RecordingName_;
      ch.EndDictation(false, false);
    });
    if (!c.name.empty()) {
      EXPECT_EQ(name, c.name);
    }
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_LT(name.size() + std::string("Current/").size(), 200u) << name;
    std::string xml;
    EXPECT_EQ(FiledJob(Current("J" + std::to_string(number.load()) + ".WAV"), xml).SubjID,
              c.subject.substr(0, 255));
    EXPECT_TRUE(FindFiles(Dir.Path() / "Current", "R*.mlw").empty()) << c.subject;
  }
}

}  // namespace
}  // namespace sm::test
