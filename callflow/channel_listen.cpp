// Listening to stored jobs: the session's loop of searches, the listen menu
// and the partition choice. A job found is loaded into the channel's
// recording and played with the listen table's keys; nothing about it
// changes but the note that it was listened to.
#include <optional>

#include "callflow/channel.h"
#include "callflow/give_up_codes.h"
#include "util/date_time.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// What the session does next: ask the menu, search by one kind, go back to
// dictation, or choose the partition first.
enum : int {
  // These numbers are shared with the choices the leave table in ListenDictation hands back (1 to
  // 9, with 6 for dictation) and with the menu and partition choices a search gives back (0 and
  // 7). PortListen_ is read as one of them too, so none may be renumbered alone.
  kListenMenu = 0,
  kByJob = 1,
  kBySubject = 2,
  kByPatient = 3,
  kByOrder = 4,
  kByAuthor = 5,
  kToDictation = 6,
  kChoosePartition = 7,
  kByWorktype = 8,
  kByWorktypeSubject = 9,
};

// Counts load failures in a row. Each job heard to its end resets the count, so only five
// consecutive failures end the session.
constexpr int kMaxLoadFailures = 5;

// The choice a listen menu command gives; none for other commands.
std::optional<int> MenuChoice(int command) {
  // L_MENU is not mapped here because the menu prompt replays it without counting a failure. Every
  // unmapped command counts as a failed entry.
  switch (command) {
    case L_JOB:
      return kByJob;
    case L_SUBJECT:
      return kBySubject;
    case L_PATIENT:
      return kByPatient;
    case L_ORDER:
      return kByOrder;
    case L_AUTHOR:
      return kByAuthor;
    case L_DICTATE:
      return kToDictation;
    case L_PARTITION:
      return kChoosePartition;
    case L_WORKTYPE:
      return kByWorktype;
    case L_WORKTYPE_SUBJECT:
      return kByWorktypeSubject;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string TChannel::ListenTableName() {
  // The author's listen table is looked for among the listen tables: a
  // name found only among the dictation tables would end every listen
  // session at its first search.
  return ChooseTableName(
      CT_LISTEN,
      {{Author_.Listen, "Using Author Listen CommandTable:", "Author Lisetn Command Table:"},
       {PortListenCmdName_, "Using Listen Port CommandTable:", "Port Listen Command Table:"},
       {ListenCmdName_, "Using Listen Partition CommandTable:", "Partition Listen Command Table:"}},
      {DefaultListenCmdName_, "Using Default Listen CommandTable:", "Default Command Table:"});
}

// moreWhat is both input and output. kNoSwitchTest marks a listen-only caller.
// NEW_PATIENT_NEW_WORKTYPE on return sends the call back to dictation with result 0. Other
// non-zero results are give-up or line codes.
int TChannel::ListenSession(bool firstEntry, int& moreWhat) {
  ChannelLog(LOG_NORMAL, "LISTEN MODE: ListenMode " + std::to_string(PortListen_));
  // The port's setting picks the first step. For example, PortListen_ = 1 goes straight to the job
  // number search without the menu.
  int choice = PortListen_;
  int listenPartition = Partition_;
  int previousJob = 0;
  Mode_ = kModeListen;
  RecordingName_ = "c" + std::to_string(Channel_) + ".mlw";
  int result = 0;

  // Only the first entry logs in. A later entry keeps Partition_ and Author_ as they are.
  if (firstEntry) {
    GetPartition(Partition_);
    // With global authors the partition is not asked. It comes from the author's record instead.
    if (Partition_ <= 0 && !Config_->GlobalAuthors) {
      result = WrapPartitionPrompt(false);
      listenPartition = Partition_;
    }
    if (result == 0) {
      if (Partition_ < 1 && Config_->GlobalAuthors) {
        // The author is looked up under kAnyPositivePartition. Partition_ is then replaced by the
        // PartNo on the record that was found.
        Partition_ = kAnyPositivePartition;
        result = AuthorPrompt(AuthorLen_, Author_.ID, LimitAuthor_, kAnyPositivePartition);
        Partition_ = Author_.PartNo;
        GetPartition(Partition_);
        // The partition is known only now, from the author's record: the
        // searches run in it, as they run in the caller's partition
        // everywhere else.
        listenPartition = Partition_;
      } else {
        result = AuthorPrompt(AuthorLen_, Author_.ID, LimitAuthor_, Partition_);
      }
    }
    // Globals are set only after a successful login. A failed login skips the loop, because result
    // is not 0.
    if (result == 0) SetGlobals();
  }

  // Only an author whose ListPart is "H" keeps the port's first step. Every other author chooses a
  // partition first.
  if (Author_.ListPart != "H") choice = kChoosePartition;
  SetInputGain();
  bool loop = true;
  bool previous = false;
  // The table name is resolved once per session. TableName_ is set back to it at the top of every
  // pass.
  const std::string tableName = ListenTableName();
  int loadFailures = 0;

  while (loop && result == 0 && !Terminated()) {
    AuthorLog("LISTEN MODE");
    // Each pass starts with no job: no status, job 0, nothing loaded, and a fresh
    // TranscriptionStart_.
    JobStatus_.clear();
    JobNumber_ = 0;
    TranscriptionStart_ = LocalTime(SystemClock::now());
    ClearLoadedJob();
    TableName_ = tableName;

    if (choice == kChoosePartition) {
      if (!SelectCommandTable(CT_LISTEN)) {
        LogChannelError("No Listen Command Table:" + tableName);
        return kNoListenTable;
      }
      result = ListenPartitionChoice(listenPartition, moreWhat);
      if (result != 0) return result;
      if (moreWhat == NEW_PATIENT_NEW_WORKTYPE) return 0;
      // A port set to the partition choice falls to the menu here. Any other port setting goes on
      // to the search it names.
      choice = PortListen_ == kChoosePartition ? kListenMenu : PortListen_;
      previousJob = 0;
    }
    if (choice == kListenMenu) {
      if (!SelectCommandTable(CT_LISTEN_MODE)) {
        LogChannelError("No Listen Mode Command Table:" + tableName);
        return kNoListenTable;
      }
      // A give-up or a lost line at the menu ends the session quietly.
      if (WrapAskListenModePrompt(choice, moreWhat) != 0) return 0;
      if (moreWhat == NEW_PATIENT_NEW_WORKTYPE) return 0;
      previousJob = 0;
    }
    // The menu switched to CT_LISTEN_MODE, so every search runs with CT_LISTEN selected again.
    if (!SelectCommandTable(CT_LISTEN)) {
      LogChannelError("No Listen Command Table:" + tableName);
      return kNoListenTable;
    }

    bool switched = false;
    switch (choice) {
      case kByJob:
        result = AskJobNo(false, true, choice, listenPartition, switched);
        previousJob = 0;
        break;
      case kBySubject:
      case kByPatient:
      case kByAuthor:
      case kByWorktype:
      case kByWorktypeSubject: {
        // previousJob survives only after L_PREVIOUS. For example, a subject search finds 812,
        // then L_PREVIOUS sets previous. The next pass passes 812, so the search looks for an
        // older job below it.
        if (!previous) previousJob = 0;
        using TSearch = int (TChannel::*)(int&, bool&, int&, int);
        const TSearch search = choice == kBySubject    ? &TChannel::AskJobSubjID
                               : choice == kByPatient  ? &TChannel::AskJobPatientID
                               : choice == kByAuthor   ? &TChannel::AskJobAuthorID
                               : choice == kByWorktype ? &TChannel::AskJobWorktype
                                                       : &TChannel::AskJobWorktypeSubject;
        // The five searches share one signature, so one call serves them all.
        result = (this->*search)(previousJob, switched, choice, listenPartition);
        // The found job is remembered for a later L_PREVIOUS. A search that failed leaves
        // JobNumber_ at 0.
        previousJob = JobNumber_;
        break;
      }
      case kByOrder:
        result = AskJobOrderNo(switched, listenPartition, choice);
        previousJob = 0;
        break;
      case kToDictation:
        moreWhat = NEW_PATIENT_NEW_WORKTYPE;
        return result;
      default:
        // Every other choice, such as kChoosePartition given by the menu, asks a job number as
        // kByJob does, but with its second flag false.
        result = AskJobNo(false, false, choice, listenPartition, switched);
        previousJob = 0;
        break;
    }
    previous = false;
    if (switched) {
      moreWhat = NEW_PATIENT_NEW_WORKTYPE;
      return result;
    }
    // kSearchGivenBack reruns the loop with the choice the search set (menu or partition). A
    // give-up ends without the error prompts. A result of 0 without a job still returns
    // kJobNumberGiveUp, so the caller never sees success without a job.
    if (JobNumber_ < 1 || result != 0) {
      if (result == kSearchGivenBack) {
        result = 0;
        continue;
      }
      if (result != kJobNumberGiveUp) {
        PlayPrompt("GET_JOB_ERROR");
        PlayPrompt("GOODBYE");
      }
      return result == 0 ? kJobNumberGiveUp : result;
    }

    const std::string job = std::to_string(JobNumber_);
    ChannelLog(LOG_NORMAL, "Listening to Job #" + job);
    AuthorLog("Listening to Job #" + job);
    // This comment is the only trace the listen leaves on the job.
    JobComment("AuthorID: " + Author_.ID + ": Listening to Job");
    if (LoadJob(job)) {
      TransHeader();
      // ListenDictation sets loop, previous and choice. For example, L_DICTATE sets choice 6 with
      // loop true, and the next pass reaches kToDictation. Hang up or exit leave loop false, and
      // GOODBYE plays below.
      result = ListenDictation(loop, previous, moreWhat, choice);
      ChannelLog(LOG_NORMAL, "Done Listening to Job #" + job);
      loadFailures = 0;
      continue;
    }
    ChannelLog(LOG_NORMAL, "Could Not Load Job #" + job);
    AuthorLog("Could Not Load Job #" + job);
    result = PlayPrompt("GET_JOB_ERROR");
    if (++loadFailures >= kMaxLoadFailures) {
      loop = false;
      AuthorLog("Could Not Load Jobs ... Error Count Exceeded!");
    }
  }
  PlayPrompt("GOODBYE");
  return result;
}

int TChannel::WrapAskListenModePrompt(int& choice, int& moreWhat) {
  SetStatus(828, "Listen Mode");
  const int result = AskListenModePrompt(choice, moreWhat);
  ChannelLog(LOG_NORMAL, "Ask Listen Mode:" + std::to_string(choice));
  return result;
}

// A prompt cut short by anything other than end of file or a digit returns that terminator as is.
// L_MENU replays the menu without counting a failure.
int TChannel::AskListenModePrompt(int& choice, int& moreWhat) {
  for (int failures = 0;;) {
    int term = 0;
    if (PlayPromptFile("LISTEN_MODE", term) == LINE_OFF) return LINE_OFF;
    if (term != END_OF_FILE && term != DIGIT_STOP) return term;
    std::string keys;
    if (GetDigits(1, keys, kMaxTaskText) == LINE_OFF) return LINE_OFF;
    // A listen-only caller has no dictation to go back to.
    if (moreWhat != kNoSwitchTest) {
      bool switchKey = false;
      bool discard = false;
      if (const int result = CheckSwitchKey(switchKey, discard); result != 0) return result;
      if (switchKey) {
        moreWhat = NEW_PATIENT_NEW_WORKTYPE;
        return 0;
      }
      if (discard) keys.clear();
    }
    int command = D_UNKNOWN;
    // Only a single key is looked up. A discarded or empty entry stays D_UNKNOWN and counts as a
    // failure.
    if (keys.size() == 1) GetNextDigit(CmdInd_, static_cast<unsigned char>(keys[0]), command);
    if (command == L_MENU) {
      if (PlayPrompt("LISTEN_MODE_MENU") == LINE_OFF) return LINE_OFF;
      continue;
    }
    if (const std::optional<int> next = MenuChoice(command)) {
      choice = *next;
      return 0;
    }
    ++failures;
    if (PlayPrompt("LISTEN_MODE_ERROR") == LINE_OFF) return LINE_OFF;
    if (failures >= kEntryRetries) {
      PlayPrompt("MAX_RETRIES");
      return kListenModeGiveUp;
    }
  }
}

int TChannel::ListenPartitionChoice(int& listenPartition, int& moreWhat) {
  for (int failures = 0;;) {
    // The entry's own switch test means "back to dictation" here.
    int entryMoreWhat = moreWhat == kNoSwitchTest ? kNoSwitchTest : NEW_PATIENT_NEW_WORKTYPE;
    if (const int result = SpecialPartition(entryMoreWhat); result != 0) return result;
    if (entryMoreWhat == MORE_LISTEN) {
      moreWhat = NEW_PATIENT_NEW_WORKTYPE;
      return 0;
    }
    // A non-numeric entry becomes -1 before it is checked against the caller's Partition_.
    listenPartition = ParseInt(SpecificPartition_).value_or(-1);
    if (AuthorizedPartition(Partition_, listenPartition)) return 0;
    ++failures;
    if (PlayPrompt("NOT_ENABLED") == LINE_OFF) return LINE_OFF;
    if (failures >= kEntryRetries) {
      PlayPrompt("MAX_RETRIES");
      return kPartitionGiveUp;
    }
  }
}

}  // namespace sm
