// Spoken values: numbers, durations, dates and times built from the number
// prompts, and the read-backs of a job. A read-back is a row of pieces; the
// first key the caller presses cuts the rest short and is then taken as a
// command, and a hang-up ends it at once.
#include <charconv>
#include <string_view>
#include <vector>

#include "callflow/channel.h"
#include "util/case_path.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr int kMaxAssociated = 25;

// The state of one read-back: whether a piece was cut by a key or the line
// went, and the termination reason of the last piece that ran.
class TReadBack {
 public:
  bool Live() const { return !LineOff_ && !Keyed_; }
  bool LineOff() const { return LineOff_; }
  bool Keyed() const { return Keyed_; }
  bool Spoke() const { return Spoke_; }
  int Term() const { return Keyed_ ? DIGIT_STOP : Term_; }
  int Result() const { return LineOff_ ? LINE_OFF : 0; }

  // Runs one piece (it returns LINE_OFF or 0 and hands out its reason)
  // unless an earlier piece ended the read-back.
  template <typename Piece>
  void Run(Piece&& piece) {
    if (!Live()) return;
    int term = END_OF_FILE;
    const int result = piece(term);
    Spoke_ = true;
    Term_ = term;
    if (result == LINE_OFF || term == LINE_OFF)
      LineOff_ = true;
    else if (term == DIGIT_STOP)
      Keyed_ = true;
  }

 private:
  bool LineOff_ = false;
  bool Keyed_ = false;
  bool Spoke_ = false;
  int Term_ = END_OF_FILE;
};

// The two-character number at offset in a date or time text; a piece that
// is missing or not a number counts 0.
int TwoDigits(const std::string& text, size_t offset) {
  if (text.size() < offset + 2) return 0;
  const std::string piece = TrimText(text.substr(offset, 2));
  int value = 0;
  const char* first = piece.data();
  const char* last = first + piece.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || piece.empty()) return 0;
  return value;
}

// The orders of a "^"-separated list, at most 25, up to the first blank
// one. The dialogue appends each order as "^" + order, so a list may start
// with the separator: that empty first item does not end the list, or the
// orders a caller keyed would never be read back.
std::vector<std::string> AssociatedOrders(const std::string& list) {
  const std::string_view items =
      !list.empty() && list.front() == '^' ? std::string_view(list).substr(1) : list;
  std::vector<std::string> orders;
  for (int i = 0; i < kMaxAssociated; ++i) {
    std::string order = TrimText(GetCaretField(items, i));
    if (order.empty()) break;
    orders.push_back(std::move(order));
  }
  return orders;
}

}  // namespace

int TChannel::PlayDigitPrompt(int n, int& term) {
  return PlayPromptFile(n >= 0 && n <= 19 ? "Digit" + std::to_string(n) : std::string("X"), term);
}

int TChannel::PlayTenPrompt(int n, int& term) {
  return PlayPromptFile(n >= 1 && n <= 9 ? "Ten" + std::to_string(n) : std::string("X"), term);
}

int TChannel::PlayNumber(int n, int& term) {
  const int hundreds = n / 100;
  const int rest = n % 100;
  const int tens = rest < 20 ? 0 : rest / 10;
  const int units = rest < 20 ? rest : rest % 10;
  ChannelLog(LOG_TRACE, "PlayNumber: " + std::to_string(units));
  TReadBack said;
  if (hundreds > 0) {
    said.Run([&](int& t) { return PlayDigitPrompt(hundreds, t); });
    said.Run([&](int& t) { return PlayPromptFile("HUNDRED", t); });
  }
  if (tens > 0) said.Run([&](int& t) { return PlayTenPrompt(tens, t); });
  said.Run([&](int& t) { return PlayDigitPrompt(units, t); });
  term = said.Term();
  return said.Result();
}

int TChannel::PlayNumberXX(int n, int& term) {
  const int tens = n < 20 ? 0 : n / 10;
  const int units = n < 20 ? n : n % 10;
  ChannelLog(LOG_TRACE, "PlayNumberXX: " + std::to_string(units));
  TReadBack said;
  if (tens > 0)
    said.Run([&](int& t) { return PlayTenPrompt(tens, t); });
  else if (n <= 9)
    said.Run([&](int& t) { return PlayPromptFile("OH", t); });
  if (units > 0)
    said.Run([&](int& t) { return PlayDigitPrompt(units, t); });
  else if (tens == 0)
    said.Run([&](int& t) { return PlayPromptFile("OH", t); });
  term = said.Term();
  return said.Result();
}

int TChannel::PlayMinutesSeconds(int seconds, int& term) {
  ChannelLog(LOG_NORMAL, "PlayMinutesSeconds Len:" + std::to_string(seconds) + " Min:" +
                             std::to_string(seconds / 60) + " Sec:" + std::to_string(seconds % 60));
  TReadBack said;
  said.Run([&](int& t) { return PlayNumber(seconds / 60, t); });
  said.Run([&](int& t) { return PlayPromptFile("MINUTES", t); });
  said.Run([&](int& t) { return PlayNumber(seconds % 60, t); });
  said.Run([&](int& t) { return PlayPromptFile("SECONDS", t); });
  term = said.Term();
  return said.Result();
}

int TChannel::PlayDateTime(const std::string& date, const std::string& time, int& term) {
  const int month = TwoDigits(date, 0);
  const int day = TwoDigits(date, 3);
  const int hour24 = TwoDigits(time, 0);
  const int minute = TwoDigits(time, 3);
  const bool pm = hour24 >= 12;
  int hour = pm ? hour24 - 12 : hour24;
  if (hour == 0) hour = 12;
  TReadBack said;
  said.Run([&](int& t) { return PlayNumber(month, t); });
  said.Run([&](int& t) { return PlayNumber(day, t); });
  said.Run([&](int& t) { return PlayPromptFile("AT", t); });
  said.Run([&](int& t) { return PlayNumber(hour, t); });
  said.Run([&](int& t) { return PlayNumberXX(minute, t); });
  said.Run([&](int& t) { return PlayPromptFile(pm ? "PM" : "AM", t); });
  term = said.Term();
  return said.Result();
}

void TChannel::PlayJobID(int& command) {
  TReadBack said;
  said.Run([&](int& t) { return PlayPromptFile("PLAY_JOB", t); });
  said.Run([&](int& t) { return PlayDigits(std::to_string(JobNumber_), t); });
  if (said.LineOff()) {
    ChannelLog(LOG_NORMAL, "PlayJobID: LINE_OFF");
    command = D_HANGUP;
  } else if (said.Keyed()) {
    ChannelLog(LOG_NORMAL, "PlayJobID: DIGIT_STOP");
    int key = NO_DIGIT;
    GetDigit(key, false);
    GetNextDigit(CmdInd_, key, command);
  } else {
    ChannelLog(LOG_NORMAL, "PlayJobID: Terminated by - " + std::to_string(said.Term()));
    command = D_PAUSE;
  }
}

int TChannel::SayValueAndSubject(const std::string& prompt, const std::string& digits) {
  TReadBack said;
  said.Run([&](int& t) { return PlayPromptFile(prompt, t); });
  said.Run([&](int& t) { return PlayDigits(digits, t); });
  if (!TrimText(Subject_).empty()) {
    said.Run([&](int& t) { return PlayPromptFile("PLAY_SUBJECT", t); });
    said.Run([&](int& t) { return PlayDigits(Subject_, t); });
  }
  if (said.LineOff()) return LINE_OFF;
  return said.Keyed() ? DIGIT_STOP : 0;
}

void TChannel::PlayAuthorSubject(int& command) {
  const int ended = SayValueAndSubject("PLAY_AUTHOR", Author_.ID);
  if (ended == LINE_OFF) {
    command = D_HANGUP;
  } else if (ended == DIGIT_STOP) {
    // The key that cut the read-back is the answer; the closing prompt is
    // not played over it.
    int key = NO_DIGIT;
    GetDigit(key, false);
    GetNextDigit(CmdInd_, key, command);
  } else {
    PlayPromptWaitCommand("PRESS2", command);
  }
}

void TChannel::PlayWorktypeSubject(int& command) {
  const int ended = SayValueAndSubject("PLAY_WORKTYPE", std::to_string(Worktype_));
  if (ended == LINE_OFF) {
    command = D_HANGUP;
  } else if (ended == DIGIT_STOP) {
    int key = NO_DIGIT;
    GetDigit(key, false);
    GetNextDigit(CmdInd_, key, command);
  } else {
    command = D_GOTO_BEGINNING;
  }
}

void TChannel::PlayJobInfo(int& command) {
  TReadBack said;
  auto PlayLabelled = [&](const char* prompt, const std::string& digits) {
    said.Run([&](int& t) { return PlayPromptFile(prompt, t); });
    said.Run([&](int& t) { return PlayDigits(digits, t); });
  };
  if (Worktype_ >= 0) PlayLabelled("PLAY_WORKTYPE", std::to_string(Worktype_));
  PlayLabelled("PLAY_JOB", std::to_string(JobNumber_));
  if (Job_.PrevJobID > 0) PlayLabelled("PREVIOUS_JOB", std::to_string(Job_.PrevJobID));
  PlayLabelled("PLAY_AUTHOR", Job_.AuthorID);
  if (!TrimText(Job_.PatientID).empty()) PlayLabelled("PLAY_PATIENT", Job_.PatientID);
  if (!TrimText(Subject_).empty()) PlayLabelled("PLAY_SUBJECT", Subject_);
  for (const std::string& order : AssociatedOrders(Job_.Assoc)) PlayLabelled("ASSOCIATED", order);
  said.Run([&](int& t) { return PlayPromptFile("LENGTH", t); });
  said.Run([&](int& t) { return PlayMinutesSeconds(Job_.Length, t); });
  said.Run([&](int& t) { return PlayPromptFile("DATE_TIME", t); });
  said.Run([&](int& t) { return PlayDateTime(Job_.EndDT, Job_.EndTM, t); });
  if (said.LineOff()) {
    command = D_HANGUP;
    return;
  }
  int key = NO_DIGIT;
  GetDigit(key, false);
  GetNextDigit(CmdInd_, key, command);
}

bool TChannel::JobInfo(int& command) {
  const int partition = Job_.Partition;
  if (partition < 1 || partition > 299 || !Config_->PartitionDefined(partition)) return false;
  std::string letters;
  WorkRecord worktype;
  if (Worktype_ > 0 && Config_->GetWorkType(partition, Worktype_, worktype))
    letters = UpperCase(TrimText(worktype.JobInfo));
  if (letters.empty())
    letters = UpperCase(TrimText(Config_->Partitions[static_cast<size_t>(partition)].JobInfo));
  if (letters.empty()) return false;
  ChannelLog(LOG_NORMAL, "Job Info [" + letters + "]");

  TReadBack said;
  auto PlayLabelled = [&](const char* prompt, const std::string& digits) {
    said.Run([&](int& t) { return PlayPromptFile(prompt, t); });
    said.Run([&](int& t) { return PlayDigits(digits, t); });
  };
  for (const char letter : letters) {
    if (!said.Live()) break;
    switch (letter) {
      case 'W':
        if (Worktype_ >= 0) PlayLabelled("PLAY_WORKTYPE", std::to_string(Worktype_));
        break;
      case 'J':
        PlayLabelled("PLAY_JOB", std::to_string(JobNumber_));
        if (Job_.PrevJobID > 0) PlayLabelled("PREVIOUS_JOB", std::to_string(Job_.PrevJobID));
        break;
      case 'L':
        said.Run([&](int& t) { return PlayPromptFile("LENGTH", t); });
        said.Run([&](int& t) { return PlayMinutesSeconds(Job_.Length, t); });
        break;
      case 'S': {
        if (!TrimText(Subject_).empty()) PlayLabelled("PLAY_SUBJECT", Subject_);
        for (const std::string& order : AssociatedOrders(Job_.Assoc))
          PlayLabelled("ASSOCIATED", order);
        break;
      }
      case 'A':
        PlayLabelled("PLAY_AUTHOR", Job_.AuthorID);
        break;
      case 'D':
        said.Run([&](int& t) { return PlayPromptFile("DATE_TIME", t); });
        said.Run([&](int& t) { return PlayDateTime(Job_.EndDT, Job_.EndTM, t); });
        break;
      case 'P':
        PlayLabelled("PLAY_PATIENT", Job_.PatientID);
        break;
      default:
        LogChannelWarning("Unknown JobInfo [" + std::string(1, letter) + "] Partition " +
                          std::to_string(partition) + " WorkType " + std::to_string(Worktype_));
        break;
    }
  }
  if (said.LineOff()) {
    command = D_HANGUP;
    return true;
  }
  // Letters that spoke nothing (unknown ones, or a worktype still unknown)
  // leave the read-back to the fixed one instead of a silent key wait.
  if (!said.Spoke()) return false;
  int key = NO_DIGIT;
  GetDigit(key, false);
  GetNextDigit(CmdInd_, key, command);
  return true;
}

}  // namespace sm
