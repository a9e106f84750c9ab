#pragma once
// The job prompts of a dialogue channel driven by a caller: one call per
// case, each prompt of the case answered while it plays (keys, heard to
// its end, or a hang-up), and the call state the prompt left behind.
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "tests/callflow/dialogue_fixture.h"
#include "tests/support/installation.h"

namespace sm::test {

// A dialogue channel with the job prompts and their call state opened up.
class TPromptChannel : public TDialogueChannel {
 public:
  using TDialogueChannel::TDialogueChannel;

  using TChannel::AskDeptPrompt;
  using TChannel::AskJobAttribute;
  using TChannel::AskLocationPrompt;
  using TChannel::NotDuplicate;
  using TChannel::PriorityPrompt;
  using TChannel::ResetCallData;
  using TChannel::SubjPrompt;
  using TChannel::User1DatePrompt;
  using TChannel::User1Prompt;
  using TChannel::ValidateAuthorLocation;
  using TChannel::ValidateUser1Date;
  using TChannel::ValidateWorkType;
  using TChannel::ValidateWorktypeLocation;
  using TChannel::VerifySubject;
  using TChannel::WrapWorkTypePrompt;

  using TChannel::Barcode_;
  using TChannel::CallDept_;
  using TChannel::CallLocation_;
  using TChannel::ChgSubj_;
  using TChannel::Dept_;
  using TChannel::DeptLen_;
  using TChannel::Location_;
  using TChannel::LocationLen_;
  using TChannel::MpiPartition_;
  using TChannel::MultiSubj_;
  using TChannel::OrderID_;
  using TChannel::PartitionLocations_;
  using TChannel::PartitionSubjLen_;
  using TChannel::PatientID_;
  using TChannel::PlayJob_;
  using TChannel::Priority_;
  using TChannel::Site_;
  using TChannel::SubjField_;
  using TChannel::SubjLen_;
  using TChannel::SwitchKeys_;
  using TChannel::Transform_;
  using TChannel::Trim_;
  using TChannel::TrimLen_;
  using TChannel::User1_;
  using TChannel::User1Date_;
  using TChannel::User1Len_;
  using TChannel::VerifySubj_;
  using TChannel::WorktypeLocations_;
  using TChannel::WtLen_;
  using TLowLevelChannel::ChannelLog;
  using TLowLevelChannel::RequirePound_;
  using TLowLevelChannel::StatusCode;

  // The call's logs written out, for a test to read.
  void FlushLogs() {
    ChannelLog(LOG_FLUSH, "--");
    AuthorLog("--", true);
  }
};

// One prompt the caller hears and what he does while it plays: keys, "E"
// (heard to its end), "H" (hangs up), "EH" (hears it, then hangs up while
// the channel waits for keys).
struct TCallerStep {
  std::string Play;
  std::string Action;
};
using TCallerSteps = std::vector<TCallerStep>;

// What a prompt left: its result, MoreWhat and the values a test names.
struct TPromptOutcome {
  int Result = -1;
  int MoreWhat = -1;
  std::string Value;
};

inline const std::vector<std::string> kJobPromptNames = {
    "WORKTYPE",    "INV_WORK",    "MAX_RETRIES", "SUBJECT",        "SUBJECT_ERROR", "SUBJECT_GOOD",
    "SUBJECT_BAD", "DEPT",        "INV_DEPT",    "LOCATION",       "INV_LOCATION",  "NOT_ENABLED",
    "VISITDATE",   "INVALID_KEY", "PRIORITY",    "PRIORITY_ERROR", "SWITCH_LISTEN"};

class JobPromptTest : public DialogueTest {
 protected:
  using Body = std::function<TPromptOutcome(TPromptChannel&, size_t)>;

  // The channel runs body (with the number of the case) on every call.
  void StartPrompts(Body body) {
    WritePrompts(kJobPromptNames);
    std::filesystem::create_directories(Dir.Path() / "Logs");
    std::filesystem::create_directories(Dir.Path() / "Authors");
    Body_ = std::move(body);
    const int n = static_cast<int>(Channels.size());
    TPromptChannel& added = Attach(std::make_unique<TPromptChannel>(
        *Data, n, [this] { return Clock.load(); },
        [this](TDialogueChannel& ch) {
          const size_t i = Current_.load();
          auto& prompt = static_cast<TPromptChannel&>(ch);
          // A call starts with the job state of no earlier case.
          prompt.ResetCallData();
          prompt.AuthorID_ = "77";
          Results_[i].set_value(Body_(prompt, i));
          prompt.FlushLogs();
          return 0;
        }));
    Dialogues.push_back(&added);
    Run();
  }

  // Runs every case on a call of its own and compares the prompt's result,
  // MoreWhat and value with what `expected` gives for the case.
  template <typename Case, typename Expected>
  void ExpectOutcomes(const std::vector<Case>& cases, Expected expected) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].rule);
      TPromptOutcome got;
      if (!CallWith(i, cases[i].steps, got)) return;
      const TPromptOutcome want = expected(cases[i]);
      EXPECT_EQ(got.Result, want.Result);
      EXPECT_EQ(got.MoreWhat, want.MoreWhat);
      EXPECT_EQ(got.Value, want.Value);
    }
  }

  // Case i on a call of its own: the caller answers the prompts as the
  // steps say. False (and the test has failed) when the prompts heard were
  // others or the prompt never ended.
  bool CallWith(size_t i, const TCallerSteps& steps, TPromptOutcome& outcome) {
    Current_ = i;
    const size_t base = Played().size();
    std::future<TPromptOutcome> ended = Results_[i].get_future();
    Call();
    for (size_t s = 0; s < steps.size(); ++s) {
      if (!WaitPlay(base + s + 1)) {
        ADD_FAILURE() << "no play " << s + 1 << " (" << steps[s].Play
                      << "); heard: " << Heard(base);
        StopAll();
        return false;
      }
      const std::string& action = steps[s].Action;
      if (action == "E") {
        Engine->QueuePlayEnd(0, 800);
      } else if (action == "H") {
        Engine->QueueCallIdle(0);
      } else if (action == "EH") {
        Engine->QueuePlayEnd(0, 800);
        if (!WaitKeyWait()) {
          ADD_FAILURE() << "no wait for keys after " << steps[s].Play;
          StopAll();
          return false;
        }
        Engine->QueueCallIdle(0);
      } else {
        for (const char key : action) Engine->QueueKey(0, key);
      }
    }
    if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the prompt did not end; heard: " << Heard(base);
      StopAll();
      return false;
    }
    outcome = ended.get();
    std::vector<std::string> expected;
    for (const TCallerStep& step : steps) expected.push_back(step.Play);
    const std::vector<std::string> all = Played();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(base), all.end()), expected);
    // The channel is back waiting for the next call.
    return WaitUntil([&] { return Dialogues[0]->Calls() == static_cast<int>(i) + 2; });
  }

  std::string Heard(size_t base) const {
    std::string text;
    const std::vector<std::string> all = Played();
    for (size_t k = base; k < all.size(); ++k) text += all[k] + " ";
    return text;
  }

  std::string ChannelLogText() const { return ReadAll(Dir.Path() / "Logs/Chan0.log"); }
  std::string AuthorLogText() const { return ReadAll(Dir.Path() / "Authors/77.log"); }

  // Steps that fail an entry n times: the entry during the prompt, then the
  // error prompt heard to its end, and after the last MAX_RETRIES.
  static TCallerSteps FailedTimes(const std::string& prompt, const std::string& keys,
                                  const std::string& error, int n) {
    TCallerSteps steps;
    for (int k = 0; k < n; ++k) {
      steps.push_back({prompt, keys});
      steps.push_back({error, "E"});
    }
    steps.push_back({"MAX_RETRIES", "E"});
    return steps;
  }

  static constexpr size_t kMaxCases = 64;
  Body Body_;
  std::atomic<size_t> Current_{0};
  std::vector<std::promise<TPromptOutcome>> Results_{kMaxCases};
};

}  // namespace sm::test
