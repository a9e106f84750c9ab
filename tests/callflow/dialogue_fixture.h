#pragma once
// Dialogue channels (TChannel) on the scripted engine and a running SIP
// thread: each call is answered and then runs the test's script on the
// channel's own thread, with the channel's protected members opened up.
// Prompt files are written into the temporary installation's Prompts
// folder; what the caller heard is read back from the engine's plays.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "callflow/channel.h"
#include "tests/callflow/channel_fixture.h"

namespace sm::test {

// A small command table: plain keys only, so that a key reads as one
// command without waiting for a second key.
inline const char* const kDialogueCommands =
    "<COMMANDS><MATRIX><TYPE>DICTATE</TYPE><NAME>TEST</NAME>"
    "<COMMAND><DIGIT>1</DIGIT><FUNCTION>D_PLAY</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>2</DIGIT><FUNCTION>D_PAUSE</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>5</DIGIT><FUNCTION>D_JOB_INFO</FUNCTION></COMMAND>"
    "<COMMAND><DIGIT>9</DIGIT><FUNCTION>D_EXIT</FUNCTION></COMMAND>"
    "</MATRIX></COMMANDS>";

class TDialogueChannel : public TChannel {
 public:
  using Script = std::function<int(TDialogueChannel&)>;
  TDialogueChannel(TDataModule1& data, int channel, TNowFn now, Script script)
      : TChannel(data, channel, "TESTHOST", std::move(now)), Script_(std::move(script)) {}

  // The command table of kDialogueCommands (or another text) as table 0.
  bool UseCommands(const std::string& text = kDialogueCommands) {
    CmdInd_ = 0;
    return UpdateCommandTable(text);
  }
  void AddKey(char key) { Task_.AddDigit(key); }
  bool KeyWaiting() const { return DigitPresent(); }
  bool Connected() { return Task_.Connected.load(); }
  int Calls() const { return Calls_.load(); }

  // Low-level primitives.
  using TLowLevelChannel::FlushDigit;
  using TLowLevelChannel::GetDigit;
  using TLowLevelChannel::GetDigits;
  using TLowLevelChannel::PlayDigits;
  using TLowLevelChannel::PlayFile;
  using TLowLevelChannel::SetStatus;
  // Prompts and spoken values.
  using TChannel::GetPrompt;
  using TChannel::JobInfo;
  using TChannel::PlayAuthorSubject;
  using TChannel::PlayDateTime;
  using TChannel::PlayDigitPrompt;
  using TChannel::PlayJobID;
  using TChannel::PlayJobInfo;
  using TChannel::PlayMinutesSeconds;
  using TChannel::PlayNumber;
  using TChannel::PlayNumberXX;
  using TChannel::PlayPrompt;
  using TChannel::PlayPromptFile;
  using TChannel::PlayPromptGetCommand;
  using TChannel::PlayPromptKeyed;
  using TChannel::PlayPromptNoFlush;
  using TChannel::PlayPromptOrBegin;
  using TChannel::PlayPromptWaitCommand;
  using TChannel::PlayTenPrompt;
  using TChannel::PlayWorktypeSubject;
  using TChannel::WaitingLoop;
  // Command tables.
  using TChannel::GetNextDigit;
  using TChannel::SelectCommandTable;
  using TChannel::SelectDictateCmdTable;
  using TChannel::UpdateCommandTable;
  using TChannel::VerifyCommand;
  // State of the call.
  using TChannel::AssociatedOrders_;
  using TChannel::Author_;
  using TChannel::CmdInd_;
  using TChannel::Config_;
  using TChannel::Job_;
  using TChannel::JobNumber_;
  using TChannel::Mode_;
  using TChannel::Partition_;
  using TChannel::PromptUser_;
  using TChannel::Subject_;
  using TChannel::Worktype_;
  using TLowLevelChannel::AuthorID_;
  using TLowLevelChannel::DirectConnect_;
  using TLowLevelChannel::TimedOut_;
  using TLowLevelChannel::TwoSecondPause_;

 protected:
  int NormalModeOperation() override {
    ++Calls_;
    // As every call of the server starts: no key of the last call is left.
    FlushDigit();
    SetStatus(824, "Idle");
    IncomingCall();
    if (!Task_.Connected.load()) return 0;
    return Script_ ? Script_(*this) : 0;
  }

 private:
  Script Script_;
  std::atomic<int> Calls_{0};
};

class DialogueTest : public ChannelTest {
 protected:
  // When set, every play ends at once as if heard to its end.
  void PlaysEndAtOnce() {
    TScriptedSipEngine::TBehaviour behaviour;
    behaviour.ConnectOnAnswer = true;
    behaviour.IdleOnDrop = true;
    behaviour.PlayEndsAtOnce = true;
    Engine->SetBehaviour(behaviour);
  }

  // A dialogue channel on the next channel number; Run() starts it.
  TDialogueChannel& AddDialogue(TDialogueChannel::Script script) {
    const int n = static_cast<int>(Channels.size());
    TDialogueChannel& added = Attach(std::make_unique<TDialogueChannel>(
        *Data, n, [this] { return Clock.load(); }, std::move(script)));
    Dialogues.push_back(&added);
    return added;
  }

  // Offers a call to channel 0 once it waits for one (an offer during the
  // last call's hang-up would be refused) and waits until it is answered.
  void Call() {
    ASSERT_TRUE(
        WaitUntil([&] { return Dialogues[0]->SipTask().WaitingTask.load() == SIPConnect; }));
    const size_t answered = Engine->Count("ArmConnectedChannel(0)");
    Engine->QueueCallOffered(0);
    ASSERT_TRUE(WaitOp("ArmConnectedChannel(0)", answered + 1));
  }

  // A prompt file of the installation; its bytes name it.
  void WritePrompt(const std::string& file, const std::string& bytes = "") {
    const std::filesystem::path folder = Dir.Path() / "Prompts";
    std::filesystem::create_directories(folder);
    WriteAll(folder / file, bytes.empty() ? file : bytes);
  }
  void WritePrompts(const std::vector<std::string>& names) {
    for (const std::string& name : names) WritePrompt(name + ".mlw");
  }

  // The files played on channel 0 so far, by name without folder and
  // extension ("AUTHOR_P3", "PlayDigitsFile0").
  std::vector<std::string> Played() const {
    std::vector<std::string> names;
    for (const std::string& op : Engine->OperationsStartingWith("PlayAudio(0,")) {
      const size_t comma = op.find(',');
      const size_t last = op.rfind(',');
      const std::filesystem::path path = op.substr(comma + 1, last - comma - 1);
      names.push_back(path.stem().string());
    }
    return names;
  }

  // Waits for the channel's n-th play (counted from 1 over the test).
  bool WaitPlay(size_t n) { return WaitOp("PlayAudio(0,", n); }
  // Waits until channel 0 waits for a key.
  bool WaitKeyWait() {
    return WaitUntil([&] { return Dialogues[0]->SipTask().WaitingTask.load() == SIPDigits; });
  }

  std::string ErrorLog() const { return ReadAll(Dir.Path() / "Logs/Solmerad.Err"); }
  std::string WarningLog() const { return ReadAll(Dir.Path() / "Logs/Warning.log"); }

  // The dialogue channels, owned by Channels.
  std::vector<TDialogueChannel*> Dialogues;
};

}  // namespace sm::test
