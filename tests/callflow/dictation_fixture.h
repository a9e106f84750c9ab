#pragma once
// A dictation against a caller: each call runs one job of the dictation
// session on a dialogue channel, and the test answers every play, key
// wait, recording and digit sending of the channel in turn, as a caller
// would (keys, hearing a prompt to its end, audio into a recording, a
// hang-up or a reset of the channel). What the channel did is kept as a
// list of events; the job's audio is read back from the job file or the
// recording.
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "tests/callflow/dialogue_fixture.h"

namespace sm::test {

// Keys of the dictation table of these tests; START and RECORD_MODE unset.
inline const char* const kDictationCommands =
    "<COMMANDS><MATRIX><TYPE>DICTATE</TYPE><NAME>TEST</NAME>"
    "<COMMAND><DIGIT>1</DIGIT><FUNCTION>D_PLAY</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>2</DIGIT><FUNCTION>D_RECORD_OR_PAUSE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>3</DIGIT><FUNCTION>D_FAST_FWD</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>4</DIGIT><FUNCTION>D_REWIND</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>5</DIGIT><FUNCTION>D_END_START_NEW</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>6</DIGIT><FUNCTION>D_INSERT</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>7</DIGIT><FUNCTION>D_OVERWRITE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>8</DIGIT><FUNCTION>D_BOOKMARK</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>9</DIGIT><FUNCTION>D_HANGUP</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>0</DIGIT><FUNCTION>D_CANCEL_JOB</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>*</DIGIT><FUNCTION>D_RESUME</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>#</DIGIT><FUNCTION>D_PAUSE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>A</DIGIT><FUNCTION>D_SIGN</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>B</DIGIT><FUNCTION>D_DTMF_JOB_INFO</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>C</DIGIT><FUNCTION>D_FIRST_RECORDING</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>D</DIGIT><FUNCTION>D_RECORD</FUNCTION></COMMAND>"
    "</MATRIX></COMMANDS>";

// The dictation session and its state opened up.
class TDictationChannel : public TDialogueChannel {
 public:
  using TDialogueChannel::TDialogueChannel;

  using TChannel::RecordingRelative;
  using TChannel::TakeDictation;
  using TChannel::WrapTakeDictation;

  // Unfinished jobs.
  using TChannel::CheckForInCompleteJob;
  using TChannel::FirstIncompleteJob_;
  using TChannel::LastIncompleteJob_;
  using TChannel::NotInComplete;
  using TChannel::ResumedJob_;

  using TChannel::Bong_;
  using TChannel::FastFwdSeconds_;
  using TChannel::FirstRecording_;
  using TChannel::Priority_;
  using TChannel::RecordingName_;
  using TChannel::RewindSeconds_;
  using TLowLevelChannel::ChannelLog;
};

// One thing the channel does and the caller's answer. Match: a prompt's
// name (a play of it), "PLAYBACK" (a play of the recording), "REC" (a
// recording), "KEY" (a wait for a key) or "SEND" (digits sent to the
// caller). Action: keys pressed, "E" (a play heard to its end), "H" (the
// caller hangs up), "R" (the channel is reset), "S" (the service stops) or
// "F" (the recording could not be written and stops). Audio: what a recording
// takes in before the action stops it. Before: what happens around the
// channel (another program's files) while it waits, before the action.
struct TDictationStep {
  TDictationStep(std::string match, std::string action, std::string audio = {},
                 std::function<void()> before = {})
      : Match(std::move(match)),
        Action(std::move(action)),
        Audio(std::move(audio)),
        Before(std::move(before)) {}
  std::string Match;
  std::string Action;
  std::string Audio;
  std::function<void()> Before;
};
using TDictationSteps = std::vector<TDictationStep>;

struct TDictationOutcome {
  int Result = -1;
  bool More = false;
  int MoreWhat = -1;
  bool Reset = false;  // the call ended by a reset of the channel
  std::string Recording;
};

// n bytes of a pattern the recording can be checked against; seed tells
// patterns apart.
inline std::string Audio(size_t n, int seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + seed * 31 + i / 251) & 0xFF);
  return bytes;
}

class DictationTest : public DialogueTest {
 protected:
  static constexpr int kFirstJob = 1000;

  void SetUp() override {
    DialogueTest::SetUp();
    for (const char* folder : {"Current", "Jobs", "Archive", "Logs", "Authors", "InComplete"})
      std::filesystem::create_directories(Dir.Path() / folder);
    WritePrompts({"RECORD_PROMPT",    "INTROWAIT",  "INV_OP_RECORD_NEVER",
                  "STOPREC",          "BEEP",       "BEGREC",
                  "ENDREC",           "ENDWAIT",    "UNKNOWN_DIGIT",
                  "UNABLE_TO_CANCEL", "CANCEL_JOB", "COMMAND_CANCELLED",
                  "NEVER_RECORD_KEY", "GOODBYE",    "RECORDED_JOB",
                  "JOB_NO_ERROR",     "PAUSED",     "RecordTone",
                  "PLAY_JOB",         "COULD_NOT",  "MISSING_PROMPT"});
    for (char c = '0'; c <= '9'; ++c) WritePrompt(std::string("Digit") + c + ".mlw");
    std::lock_guard guard(Data->Locks.ChannelLock);
    Data->Shared.JobNumber = kFirstJob - 1;
  }

  using Setup = std::function<void(TDictationChannel&)>;
  // What a call runs after setup instead of one TakeDictation; it fills the
  // outcome's More and MoreWhat and returns the call result.
  using Session = std::function<int(TDictationChannel&, TDictationOutcome&)>;

  // The channel: every call runs one TakeDictation (or the session) after
  // setup (which may change the call's state); Run() starts it.
  TDictationChannel& StartDictation(Setup setup = {}, Session session = {}) {
    Setup_ = std::move(setup);
    Session_ = std::move(session);
    TDictationChannel& added = Attach(std::make_unique<TDictationChannel>(
        *Data, 0, [this] { return Clock.load(); },
        [this](TDialogueChannel& ch) { return OneJob(static_cast<TDictationChannel&>(ch)); }));
    added.Timing.BeforeRecord = std::chrono::milliseconds(1);
    added.Timing.AfterBeep = std::chrono::milliseconds(1);
    Dialogues.push_back(&added);
    Run();
    return added;
  }

  // One call answered as the steps say; anything the steps do not name is
  // answered too: a prompt heard to its end; a recording or key wait ends
  // the call (a test failure unless the steps are all used).
  TDictationOutcome Dictate(const TDictationSteps& steps) {
    Outcome_ = std::promise<TDictationOutcome>();
    std::future<TDictationOutcome> ended = Outcome_.get_future();
    AnswerCall(steps, [&] {
      return ended.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
    });
    return ended.get();
  }

  // Offers a call to channel 0 and answers it as the steps say until
  // ended() (which may wait a little) is true, then waits until the channel
  // has hung up.
  void AnswerCall(const TDictationSteps& steps, const std::function<bool()>& ended) {
    Events.clear();
    Call();
    TChannelTask& task = Dialogues[0]->SipTask();
    size_t next = 0;
    int64_t handled = -1;
    size_t plays = Engine->Count("PlayAudio(0,");
    size_t records = Engine->Count("RecordAudio(0,");
    bool hungUp = false;
    while (!ended()) {
      const int64_t count = task.SuspendCount.load();
      const uint8_t waiting = task.WaitingTask.load();
      if (!task.IamSuspended.load() || task.SuspendCount.load() != count || count == handled)
        continue;
      std::string kind;
      if (waiting == SIPPlay) {
        // The answer waits until the engine plays, or the play's end would
        // come before it.
        if (!WaitUntil([&] { return Engine->Count("PlayAudio(0,") > plays; }, 200)) continue;
        plays = Engine->Count("PlayAudio(0,");
        const std::string file = task.PlayFileName();
        kind =
            file.find("Current/") == 0 ? "PLAYBACK" : std::filesystem::path(file).stem().string();
        Events.push_back(kind + "@" + std::to_string(task.StartPlaybackPosition.load()));
      } else if (waiting == SIPRecord || waiting == SIPPlayRecord) {
        if (!WaitUntil([&] { return Engine->Count("RecordAudio(0,") > records; }, 200)) continue;
        records = Engine->Count("RecordAudio(0,");
        // The record tone starts with the recording.
        if (waiting == SIPPlayRecord)
          WaitUntil([&] { return Engine->Count("PlayAudio(0,") > plays; }, 200);
        plays = Engine->Count("PlayAudio(0,");
        kind = "REC";
        Events.push_back("REC@" + std::to_string(task.StartRecordingPosition.load()) +
                         (waiting == SIPPlayRecord ? "+TONE" : ""));
      } else if (waiting == SIPDigits) {
        kind = "KEY";
        Events.push_back(kind);
      } else if (waiting == SIPSendString) {
        kind = "SEND";
        Events.push_back("SEND:" + task.SendString());
      } else {
        continue;
      }
      handled = count;
      if (next < steps.size() && steps[next].Match == kind) {
        Act(steps[next++], hungUp);
      } else if (kind != "REC" && kind != "KEY" && kind != "SEND") {
        Engine->QueuePlayEnd(0, -1);
      } else {
        if (next < steps.size())
          ADD_FAILURE() << "step " << next << " (" << steps[next].Match << ") met " << kind;
        Act({kind, "H", ""}, hungUp);
      }
    }
    EXPECT_EQ(next, steps.size()) << "steps left unused; events: " << EventText();
    // The driver hangs up and the channel waits for the next call (or ends,
    // when it was stopped).
    int64_t shutdown = -1;
    EXPECT_TRUE(WaitUntil([&] {
      // A stopped channel's caller hears the shutdown prompt to its end.
      if (Stopping_ && task.WaitingTask.load() == SIPPlay &&
          Engine->Count("PlayAudio(0,") > plays && task.SuspendCount.load() != shutdown) {
        shutdown = task.SuspendCount.load();
        Engine->QueuePlayEnd(0, 0);
      }
      return task.WaitingTask.load() == SIPConnect || Dialogues[0]->Finished();
    }));
  }

  std::string EventText() const {
    std::string text;
    for (const std::string& e : Events) text += e + " ";
    return text;
  }
  bool HasEvent(const std::string& e) const {
    return std::find(Events.begin(), Events.end(), e) != Events.end();
  }
  size_t CountEvents(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& e : Events) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  // The audio of job n: the data of its J<n>.WAV in Current, else of the
  // recording the outcome names.
  std::string JobAudio(int job, const TDictationOutcome& outcome) const {
    const std::filesystem::path wav = Dir.Path() / "Current" / ("J" + std::to_string(job) + ".WAV");
    if (std::filesystem::exists(wav)) return WavData(ReadAll(wav));
    return ReadAll(Dir.Path() / "Current" / outcome.Recording);
  }
  static std::string WavData(const std::string& file) {
    for (size_t at = 12; at + 8 <= file.size();) {
      uint32_t size = 0;
      std::memcpy(&size, file.data() + at + 4, 4);
      if (file.compare(at, 4, "data") == 0) return file.substr(at + 8, size);
      at += 8 + size;
    }
    return {};
  }
  std::string ChannelLogText() const { return ReadAll(Dir.Path() / "Logs/Chan0.log"); }
  std::string EventLogText() const { return ReadAll(Dir.Path() / "Logs/event0.log"); }

  std::vector<std::string> Events;

 private:
  void Act(const TDictationStep& step, bool& hungUp) {
    if (step.Before) step.Before();
    if (!step.Audio.empty()) Engine->SetRecordedAudio(0, step.Audio);
    if (step.Action == "E") {
      Engine->QueuePlayEnd(0, -1);
    } else if (step.Action == "H") {
      if (!hungUp) Engine->QueueCallIdle(0);
      hungUp = true;
    } else if (step.Action == "R") {
      Dialogues[0]->RequestReset();
    } else if (step.Action == "S") {
      // The service stops: the channel is reset and asked to end.
      Stopping_ = true;
      Dialogues[0]->Terminate();
      Dialogues[0]->RequestReset();
    } else if (step.Action == "F") {
      // The disk took no more: the engine stops the recording at once.
      Dialogues[0]->SipTask().RecordFailed.store(true);
      Engine->QueueRecordEnd(0, 0);
    } else {
      // Keys of one step arrive together, as a key and its echo do.
      const std::string keys = step.Action;
      Engine->Queue([keys](TGTSIPEvents& e) {
        for (const char key : keys) {
          e.OnDTMFKeyDown(0, static_cast<uint8_t>(key), 1000);
          e.OnDTMFKeyUp(0, static_cast<uint8_t>(key), 1100);
        }
      });
    }
  }

  int OneJob(TDictationChannel& ch) {
    ch.UseCommands(kDictationCommands);
    ch.Partition_ = 1;
    ch.Worktype_ = 3;
    ch.Author_ = AuthorRec{};
    ch.Author_.ID = "1234";
    ch.AuthorID_ = "1_1234";
    ch.Subject_ = "5678";
    ch.PromptUser_ = false;
    ch.Bong_ = false;
    ch.RewindSeconds_ = 5;
    ch.FastFwdSeconds_ = 5;
    ch.FirstRecording_ = true;
    if (Setup_) Setup_(ch);
    TDictationOutcome outcome;
    try {
      outcome.Result = Session_ ? Session_(ch, outcome)
                                : ch.WrapTakeDictation(outcome.More, outcome.MoreWhat, false);
    } catch (const ETrout&) {
      outcome.Reset = true;
      outcome.Recording = ch.RecordingName_;
      Outcome_.set_value(outcome);
      throw;
    }
    outcome.Recording = ch.RecordingName_;
    ch.ChannelLog(LOG_FLUSH, "--");
    Outcome_.set_value(outcome);
    return outcome.Result;
  }

  Setup Setup_;
  Session Session_;
  bool Stopping_ = false;
  std::promise<TDictationOutcome> Outcome_;
};

}  // namespace sm::test
