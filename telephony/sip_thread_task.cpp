/*
 * Implements the channel task block and the helpers its logs use. Texts live under TextLock_ and
 * the digit queue under DigitLock_, each taken only for a copy or edit, so neither thread blocks
 * the other for long. The release handshake uses WakeLock_ and one condition variable. Release
 * clears IamSuspended and notifies under that lock, and WaitWhileSuspended tests the same flag
 * under it, so a release that lands between the test and the block is never missed. Synchronize
 * lets an owner wait out a release still in flight before destroying the block.
 */
#include "telephony/sip_thread_task.h"

#include <algorithm>
#include <stdexcept>

#include "util/date_time.h"

namespace sm {

std::string TaskName(int task) {
  switch (task) {
    case SIPNone:
      return "SIPNone";
    case SIPConnect:
      return "SIPConnect";
    case SIPRecord:
      return "SIPRecord";
    case SIPPlay:
      return "SIPPlay";
    case SIPDisconnect:
      return "SIPDisconnect";
    case SIPDigits:
      return "SIPDigits";
    case SIPTerminated:
      return "SIPTerminated";
    case SIPPlayRecord:
      return "SIPPlayRecord";
    case SIPResume:
      return "SIPResume";
    case SIPSendString:
      return "SIPSendString";
    default:
      // Unknown codes keep their number, so a log line still shows the stray value.
      return "Unknown[" + std::to_string(task) + "]";
  }
}

int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             SystemClock::now().time_since_epoch())
      .count();
}

std::string ClockText(int64_t ms) {
  // A direct-connect deadline lies millennia ahead, beyond the clock's
  // range (year 2262): it would overflow, so it is shown at that end.
  const int64_t last =
      std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock::duration::max()).count() -
      1000;
  // The clamp is symmetric, so far-past values are held at the opposite end as well.
  ms = std::clamp<int64_t>(ms, -last, last);
  return Time24Text(LocalTime(SystemClock::time_point(std::chrono::milliseconds(ms))));
}

// Cuts silently to kMaxTaskText characters; this is used for the digit mask and the discarded
// keys, where a shortened text is acceptable.
void TChannelTask::SetText(std::string& field, const std::string& value) {
  std::lock_guard guard(TextLock_);
  field = value.substr(0, kMaxTaskText);
}

void TChannelTask::SetWholeText(std::string& field, const std::string& value) {
  // Throws before anything is stored, so the field keeps its previous value; the message shows
  // only the first 40 characters.
  if (value.size() > kMaxTaskText)
    throw std::length_error("longer than " + std::to_string(kMaxTaskText) +
                            " characters: " + value.substr(0, 40) + "...");
  SetText(field, value);
}

std::string TChannelTask::GetText(const std::string& field) const {
  std::lock_guard guard(TextLock_);
  return field;
}

void TChannelTask::AddDiscarded(char key) {
  std::lock_guard guard(TextLock_);
  if (Discarded_.size() < kMaxDiscarded) Discarded_ += key;
}

void TChannelTask::SetOffer(const TCallTexts& offer) {
  std::lock_guard guard(TextLock_);
  Offer_.Caller = offer.Caller.substr(0, kMaxTaskText);
  Offer_.Callee = offer.Callee.substr(0, kMaxTaskText);
  Offer_.DestAddr = offer.DestAddr.substr(0, kMaxTaskText);
  Offer_.ViaAddr = offer.ViaAddr.substr(0, kMaxTaskText);
  Offer_.FromIP = offer.FromIP.substr(0, kMaxTaskText);
}

TCallTexts TChannelTask::TakeOffer() {
  std::lock_guard guard(TextLock_);
  // A moved-from string is valid but unspecified, so Offer_ is reassigned to make the next
  // TakeOffer return empty texts.
  TCallTexts taken = std::move(Offer_);
  Offer_ = TCallTexts{};
  return taken;
}

bool TChannelTask::AddDigit(char key) {
  std::lock_guard guard(DigitLock_);
  // With kMaxDigits keys already queued, the next key returns false and the buffer is left
  // unchanged.
  if (DigitBuffer_.size() >= kMaxDigits) return false;
  DigitBuffer_ += key;
  return true;
}

bool TChannelTask::DigitPresent() const {
  std::lock_guard guard(DigitLock_);
  return !DigitBuffer_.empty();
}

int TChannelTask::TakeDigit() {
  std::lock_guard guard(DigitLock_);
  if (DigitBuffer_.empty()) return NO_DIGIT;
  // Through unsigned char, so a key byte above 127 comes back as 128–255 rather than negative.
  const int key = static_cast<unsigned char>(DigitBuffer_.front());
  DigitBuffer_.erase(0, 1);
  return key;
}

void TChannelTask::FlushDigits() {
  std::lock_guard guard(DigitLock_);
  DigitBuffer_.clear();
}

std::string TChannelTask::Digits() const {
  std::lock_guard guard(DigitLock_);
  return DigitBuffer_;
}

void TChannelTask::Release() {
  // Under the lock, so that the channel cannot see the release, end and be
  // destroyed while this is still notifying.
  std::lock_guard guard(WakeLock_);
  IamSuspended.store(false);
  WakeCv_.notify_all();
}

void TChannelTask::Wake() {
  std::lock_guard guard(WakeLock_);
  WakeCv_.notify_all();
}

void TChannelTask::WaitWhileSuspended(std::chrono::milliseconds period) {
  std::unique_lock lock(WakeLock_);
  // The predicate is checked under the lock before blocking and after each wake, which covers
  // spurious wakeups and a release that came first. A timeout also returns, so the caller must
  // test IamSuspended again.
  WakeCv_.wait_for(lock, period, [this] { return !IamSuspended.load() || SipGone.load(); });
}

void TChannelTask::Synchronize() {
  // Taking and dropping the lock is enough: any Release or Wake holding it has finished its
  // notify_all by the time this returns.
  std::lock_guard guard(WakeLock_);
}

}  // namespace sm
