/*
 * Records each call the code under test makes on the SIP engine as a text line, answers each with
 * 0, and turns those calls and the test's Queue methods into event callbacks held in a queue.
 * ProcessGTAPIEvent drains that queue into the handler given to SetEventHandler. Behaviour_
 * decides which calls queue which events. Per-channel maps hold what is playing, recording,
 * answered and waiting. Recorded audio set by SetRecordedAudio reaches its file only when the
 * recording stops. One lock guards all state, and Changed_ wakes tests waiting in
 * WaitForOperation.
 */
#include "tests/support/scripted_engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace sm {

// The caller holds Lock_; every caller here does. The notify wakes WaitForOperation so it can
// recount.
void TScriptedSipEngine::Record(const std::string& op) {
  Operations_.push_back(op);
  Changed_.notify_all();
}

// Writes the channel's recorded audio into the recording's file and returns how many bytes it
// wrote. With no audio set, it writes nothing and returns fallback. The audio is used up, so a
// second stop returns fallback too. Worked example with a 1000-byte file: Offset 400 writes at
// 400, Offset -1 writes at 1000, and Offset 5000 also writes at 1000.
int64_t TScriptedSipEngine::StopRecordingLocked(int chan, int64_t fallback) {
  Recording_[chan] = false;
  auto audio = RecordedAudio_.find(chan);
  if (audio == RecordedAudio_.end()) return fallback;
  const std::string bytes = std::move(audio->second);
  RecordedAudio_.erase(audio);
  // operator[] adds a default entry when RecordAudio never set a target for this channel.
  const TTarget& target = RecordTarget_[chan];
  std::error_code ec;
  const auto size = static_cast<int64_t>(std::filesystem::file_size(target.Path, ec));
  // A missing or unreadable file counts as size 0, so the audio goes at its start.
  int64_t at = ec ? 0 : size;
  if (target.Offset >= 0 && target.Offset < at) at = target.Offset;
  {
    // Opening for in and out keeps the existing bytes around the write. If the file does not exist
    // that open fails, and the out-only open creates the file.
    std::fstream file(target.Path, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) file.open(target.Path, std::ios::binary | std::ios::out);
    file.seekp(at);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return static_cast<int64_t>(bytes.size());
}

// Reports the bytes from the play's start offset to the end of its file. A 5000-byte file played
// from 1200 gives 3800, and an offset past the end gives 0. A negative offset or unreadable file
// gives 0, and no play target gives fallback. always skips the PlayReportsFileBytes check.
int64_t TScriptedSipEngine::PlayBytesLocked(int chan, int64_t fallback, bool always) const {
  if (!always && !Behaviour_.PlayReportsFileBytes) return fallback;
  auto target = PlayTarget_.find(chan);
  if (target == PlayTarget_.end()) return fallback;
  std::error_code ec;
  const auto size = static_cast<int64_t>(std::filesystem::file_size(target->second.Path, ec));
  if (ec || target->second.Offset < 0) return 0;
  return std::max<int64_t>(0, size - target->second.Offset);
}

void TScriptedSipEngine::SetRecordedAudio(int chan, std::string bytes) {
  std::lock_guard guard(Lock_);
  RecordedAudio_[chan] = std::move(bytes);
}

// The caller holds Lock_.
void TScriptedSipEngine::QueueLocked(std::function<void(TGTSIPEvents&)> event) {
  Queue_.push_back(std::move(event));
}

void TScriptedSipEngine::SetEventHandler(TGTSIPEvents* events) {
  std::lock_guard guard(Lock_);
  Events_ = events;
}

void TScriptedSipEngine::SetRtpPacketHook(TRtpPacketHook* hook) {
  std::lock_guard guard(Lock_);
  Hook_ = hook;
}

int TScriptedSipEngine::PrepareServer() {
  std::lock_guard guard(Lock_);
  Record("PrepareServer()");
  return 0;
}

int TScriptedSipEngine::CFGSetValue(const std::string& key, const std::string& value) {
  std::lock_guard guard(Lock_);
  Config_[key] = value;
  Record("CFGSetValue(" + key + "," + value + ")");
  return 0;
}

std::string TScriptedSipEngine::GetConfigValue(const std::string& key) {
  return ConfigValue(key);
}

std::string TScriptedSipEngine::ConfigValue(const std::string& key) const {
  std::lock_guard guard(Lock_);
  auto it = Config_.find(key);
  return it == Config_.end() ? std::string() : it->second;
}

int TScriptedSipEngine::StartServer() {
  std::lock_guard guard(Lock_);
  Started_ = true;
  Record("StartServer()");
  return 0;
}

// Multiplies the three configured counts, so a missing or non-numeric key makes the total 0. For
// example, values 1, 2 and 30 give 60.
int TScriptedSipEngine::GetChannelCount() {
  std::lock_guard guard(Lock_);
  auto number = [&](const char* key) {
    auto it = Config_.find(key);
    try {
      return it == Config_.end() ? 0 : std::stoi(it->second);
    } catch (...) {
      return 0;
    }
  };
  return number("gtsrv.sip.boardnum.per.server") * number("gtsrv.sip.spannum.per.board") *
         number("gtsrv.sip.channum.per.span");
}

void TScriptedSipEngine::ProcessGTAPIEvent() {
  // Only the events queued before this call; those its handlers cause come
  // at the next call, as with an engine whose events come from elsewhere.
  std::deque<std::function<void(TGTSIPEvents&)>> batch;
  TGTSIPEvents* events = nullptr;
  {
    std::lock_guard guard(Lock_);
    batch.swap(Queue_);
    events = Events_;
    ++Pumps_;
  }
  // Handlers run without the lock, so they can call back into this engine, which takes Lock_.
  for (auto& event : batch)
    if (events) event(*events);
  // Waiters on Changed_ are woken only once the whole batch has run.
  std::lock_guard guard(Lock_);
  Changed_.notify_all();
}

void TScriptedSipEngine::SetChannelWaiting(int chan, bool waiting) {
  std::lock_guard guard(Lock_);
  Waiting_[chan] = waiting;
  // Marks_ counts every call for the channel, whether it sets waiting or clears it.
  ++Marks_[chan];
}

bool TScriptedSipEngine::Waiting(int chan) const {
  std::lock_guard guard(Lock_);
  auto it = Waiting_.find(chan);
  return it != Waiting_.end() && it->second;
}

size_t TScriptedSipEngine::Marks(int chan) const {
  std::lock_guard guard(Lock_);
  auto it = Marks_.find(chan);
  return it == Marks_.end() ? 0 : it->second;
}

// Hunts channels 0 to 100 round-robin from the one after the last chosen. With NextHunt_ 5 and
// channels 3 and 7 waiting, 7 is taken and the next hunt starts at 8, wrapping round to 3. With
// none waiting it returns -1 and queues nothing. Clearing Waiting_ lets one offer take each
// waiting channel.
int TScriptedSipEngine::QueueIncomingCall() {
  int chan = -1;
  {
    std::lock_guard guard(Lock_);
    constexpr int kSlots = 101;
    for (int k = 0; k < kSlots && chan < 0; ++k) {
      const int c = (NextHunt_ + k) % kSlots;
      auto it = Waiting_.find(c);
      if (it != Waiting_.end() && it->second) chan = c;
    }
    if (chan < 0) return -1;
    Waiting_[chan] = false;
    NextHunt_ = (chan + 1) % kSlots;
  }
  // Called outside the locked block, as QueueCallOffered takes Lock_ itself.
  QueueCallOffered(chan);
  return chan;
}

// Answered_[chan]++ reads 0 only at the first answer after DropCall or QueueCallOffered resets it.
int TScriptedSipEngine::AnswerCall(int chan) {
  std::lock_guard guard(Lock_);
  Record("AnswerCall(" + std::to_string(chan) + ")");
  // A call connects once, however often it is answered.
  if (Behaviour_.ConnectOnAnswer && !Answered_[chan]++)
    QueueLocked([chan](TGTSIPEvents& e) { e.OnCallConnected(chan); });
  return 0;
}

int TScriptedSipEngine::ArmConnectedChannel(int chan) {
  std::lock_guard guard(Lock_);
  Record("ArmConnectedChannel(" + std::to_string(chan) + ")");
  return 0;
}

// Writes any recording in progress to its file, then clears the channel's flags. Resetting
// Answered_ lets the next answer connect again. The idle event is queued only when IdleOnDrop is
// set.
int TScriptedSipEngine::DropCall(int chan) {
  std::lock_guard guard(Lock_);
  Record("DropCall(" + std::to_string(chan) + ")");
  if (Recording_[chan]) StopRecordingLocked(chan, 0);
  Playing_[chan] = Recording_[chan] = false;
  Answered_[chan] = 0;
  if (Behaviour_.IdleOnDrop) QueueLocked([chan](TGTSIPEvents& e) { e.OnCallIdle(chan); });
  return 0;
}

// With PlayEndsAtOnce, the end is queued at once with the file's bytes or 800. Otherwise the play
// runs until SendStopAudio, QueuePlayEnd, QueueCallIdle or DropCall.
int TScriptedSipEngine::PlayAudio(int chan, const std::string& path, int64_t startOffset) {
  std::lock_guard guard(Lock_);
  Record("PlayAudio(" + std::to_string(chan) + "," + path + "," + std::to_string(startOffset) +
         ")");
  PlayTarget_[chan] = {path, startOffset};
  if (Behaviour_.PlayEndsAtOnce) {
    const int64_t bytes = PlayBytesLocked(chan, 800, false);
    QueueLocked(
        [chan, bytes](TGTSIPEvents& e) { e.OnAudioStatusEx(chan, RES_PLAY, AUDIO_IDLE, bytes); });
  } else {
    Playing_[chan] = true;
  }
  return 0;
}

int TScriptedSipEngine::RecordAudio(int chan, const std::string& path, int64_t startOffset) {
  std::lock_guard guard(Lock_);
  Record("RecordAudio(" + std::to_string(chan) + "," + path + "," + std::to_string(startOffset) +
         ")");
  // A nonzero RecordResult is returned as the call's result, with no recording started and no
  // target kept.
  if (Behaviour_.RecordResult != 0) return Behaviour_.RecordResult;
  Recording_[chan] = true;
  RecordTarget_[chan] = {path, startOffset};
  return 0;
}

void TScriptedSipEngine::SetBehaviour(TBehaviour behaviour) {
  std::lock_guard guard(Lock_);
  Behaviour_ = behaviour;
}

int TScriptedSipEngine::SendStopAudio(int chan) {
  std::lock_guard guard(Lock_);
  Record("SendStopAudio(" + std::to_string(chan) + ")");
  // With IdleOnStopAudio off nothing is stopped: the flags stay set, so a later stop still finds
  // the play or recording running.
  if (!Behaviour_.IdleOnStopAudio) return 0;
  // Only what is running reports its stop, as a real engine does: a stop
  // with nothing running must not end the next play early.
  if (Recording_[chan]) {
    // 1600 is reported only when no recorded audio was set for the channel.
    const int64_t bytes = StopRecordingLocked(chan, 1600);
    QueueLocked(
        [chan, bytes](TGTSIPEvents& e) { e.OnAudioStatusEx(chan, RES_RECORD, AUDIO_IDLE, bytes); });
  }
  if (Playing_[chan]) {
    // A stopped play reports StoppedPlayBytes whatever its file holds.
    const int64_t heard = Behaviour_.StoppedPlayBytes;
    QueueLocked(
        [chan, heard](TGTSIPEvents& e) { e.OnAudioStatusEx(chan, RES_PLAY, AUDIO_IDLE, heard); });
  }
  Playing_[chan] = Recording_[chan] = false;
  return 0;
}

int TScriptedSipEngine::SendDTMF(int chan, const std::string& digits) {
  std::lock_guard guard(Lock_);
  Record("SendDTMF(" + std::to_string(chan) + "," + digits + ")");
  return 0;
}

int TScriptedSipEngine::StopServer() {
  std::lock_guard guard(Lock_);
  Started_ = false;
  Record("StopServer()");
  return 0;
}

int TScriptedSipEngine::ReleaseServer() {
  std::lock_guard guard(Lock_);
  Record("ReleaseServer()");
  return 0;
}

void TScriptedSipEngine::Queue(std::function<void(TGTSIPEvents&)> event) {
  std::lock_guard guard(Lock_);
  QueueLocked(std::move(event));
}

// Resets Answered_ so this call connects at its first answer. The lambda copies the strings
// because it runs later, at the next ProcessGTAPIEvent.
void TScriptedSipEngine::QueueCallOffered(int chan, const std::string& caller,
                                          const std::string& callee, const std::string& destAddr,
                                          const std::string& viaAddr, const std::string& ipAddr,
                                          int ipPort) {
  std::lock_guard guard(Lock_);
  Answered_[chan] = 0;
  QueueLocked([=](TGTSIPEvents& e) {
    e.OnCallOffered(chan, caller, callee, destAddr, viaAddr, ipAddr, ipPort);
  });
}

void TScriptedSipEngine::QueueCallConnected(int chan) {
  Queue([chan](TGTSIPEvents& e) { e.OnCallConnected(chan); });
}

void TScriptedSipEngine::QueueCallIdle(int chan) {
  std::lock_guard guard(Lock_);
  // A call that ends takes its play and recording with it: a stop sent for
  // the next call finds nothing running and ends nothing early. What was
  // recorded up to the hang-up is in the file.
  if (Recording_[chan]) StopRecordingLocked(chan, 0);
  Playing_[chan] = Recording_[chan] = false;
  QueueLocked([chan](TGTSIPEvents& e) { e.OnCallIdle(chan); });
}

void TScriptedSipEngine::QueueKeyDown(int chan, char key, uint32_t ticks) {
  Queue([=](TGTSIPEvents& e) { e.OnDTMFKeyDown(chan, static_cast<uint8_t>(key), ticks); });
}

void TScriptedSipEngine::QueueKeyUp(int chan, char key, uint32_t ticks) {
  Queue([=](TGTSIPEvents& e) { e.OnDTMFKeyUp(chan, static_cast<uint8_t>(key), ticks); });
}

// Key down at tick 1000 and up at 1000 plus heldMs, so heldMs 80 gives ticks 1000 and 1080.
void TScriptedSipEngine::QueueKey(int chan, char key, uint32_t heldMs) {
  QueueKeyDown(chan, key, 1000);
  QueueKeyUp(chan, key, 1000 + heldMs);
}

void TScriptedSipEngine::QueueAudioStatus(int chan, int resType, int statusCode,
                                          int64_t byteOffset) {
  Queue([=](TGTSIPEvents& e) { e.OnAudioStatusEx(chan, resType, statusCode, byteOffset); });
}

void TScriptedSipEngine::QueuePlayEnd(int chan, int64_t bytes) {
  std::lock_guard guard(Lock_);
  Playing_[chan] = false;
  // A negative bytes asks for the file's bytes from the play offset, even with
  // PlayReportsFileBytes off; with no play target it gives 0.
  if (bytes < 0) bytes = PlayBytesLocked(chan, 0, true);
  QueueLocked([=](TGTSIPEvents& e) { e.OnAudioStatusEx(chan, RES_PLAY, AUDIO_IDLE, bytes); });
}

void TScriptedSipEngine::QueueRecordEnd(int chan, int64_t bytes) {
  std::lock_guard guard(Lock_);
  // While recording, bytes becomes the count written to the file, unless no audio was set, in
  // which case the given bytes stands.
  if (Recording_[chan]) bytes = StopRecordingLocked(chan, bytes);
  QueueLocked([=](TGTSIPEvents& e) { e.OnAudioStatusEx(chan, RES_RECORD, AUDIO_IDLE, bytes); });
}

void TScriptedSipEngine::QueueNoAudio(int chan) {
  Queue([chan](TGTSIPEvents& e) { e.OnRecvNoAudio(chan, 0); });
}

void TScriptedSipEngine::QueueRecvError(int chan, int errCode) {
  Queue([=](TGTSIPEvents& e) { e.OnRecvError(chan, errCode); });
}

void TScriptedSipEngine::QueueRegStatus(int account, int status, int64_t unixTime) {
  Queue([=](TGTSIPEvents& e) { e.OnRecvRegStatus(account, status, unixTime); });
}

void TScriptedSipEngine::DeliverRtp(int chan, int inPacket, int audioFmt,
                                    std::vector<uint8_t>& payload) {
  // The hook is read under the lock but called outside it. The hook gets a pointer into the
  // caller's vector, not a copy.
  TRtpPacketHook* hook = nullptr;
  {
    std::lock_guard guard(Lock_);
    hook = Hook_;
  }
  if (hook) hook->OnRTPPacket(chan, inPacket, audioFmt, 0, 0, payload.data(), payload.size());
}

std::vector<std::string> TScriptedSipEngine::Operations() const {
  std::lock_guard guard(Lock_);
  return Operations_;
}

std::vector<std::string> TScriptedSipEngine::OperationsStartingWith(
    const std::string& prefix) const {
  std::lock_guard guard(Lock_);
  std::vector<std::string> found;
  for (const auto& op : Operations_)
    if (op.rfind(prefix, 0) == 0) found.push_back(op);
  return found;
}

size_t TScriptedSipEngine::Count(const std::string& prefix) const {
  return OperationsStartingWith(prefix).size();
}

void TScriptedSipEngine::ClearOperations() {
  std::lock_guard guard(Lock_);
  Operations_.clear();
}

// The count is redone at each notify from Record or ProcessGTAPIEvent. The call returns false if
// the count is still under count at the timeout. ClearOperations empties the list, so counting
// starts from scratch after it.
bool TScriptedSipEngine::WaitForOperation(const std::string& prefix, size_t count, int timeoutMs) {
  std::unique_lock lock(Lock_);
  return Changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (const auto& op : Operations_)
      if (op.rfind(prefix, 0) == 0) ++n;
    return n >= count;
  });
}

size_t TScriptedSipEngine::PendingEvents() const {
  std::lock_guard guard(Lock_);
  return Queue_.size();
}

uint64_t TScriptedSipEngine::PumpCount() const {
  std::lock_guard guard(Lock_);
  return Pumps_;
}

bool TScriptedSipEngine::Started() const {
  std::lock_guard guard(Lock_);
  return Started_;
}

}  // namespace sm
