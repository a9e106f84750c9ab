#include "telephony/engine/event_queue.h"

#include <utility>

namespace sm {

void TEventQueue::Push(TEngineEvent e) {
  std::lock_guard<std::mutex> g(lock_);
  events_.push_back(std::move(e));
}

size_t TEventQueue::Size() const {
  std::lock_guard<std::mutex> g(lock_);
  return events_.size();
}

void TEventQueue::Deliver(TGTSIPEvents* h) {
  std::deque<TEngineEvent> batch;
  {
    std::lock_guard<std::mutex> g(lock_);
    batch.swap(events_);
  }
  if (!h) return;
  for (const TEngineEvent& e : batch) {
    switch (e.kind) {
      case TEngineEvent::CallOffered:
        h->OnCallOffered(e.chan, e.caller, e.callee, e.destAddr, e.viaAddr, e.ipAddr, e.a);
        break;
      case TEngineEvent::CallConnected:
        h->OnCallConnected(e.chan);
        break;
      case TEngineEvent::CallIdle:
        h->OnCallIdle(e.chan);
        break;
      case TEngineEvent::KeyDown:
        h->OnDTMFKeyDown(e.chan, e.key, e.ticks);
        break;
      case TEngineEvent::KeyUp:
        h->OnDTMFKeyUp(e.chan, e.key, e.ticks);
        break;
      case TEngineEvent::AudioStatus:
        h->OnAudioStatusEx(e.chan, e.a, e.b, e.value);
        break;
      case TEngineEvent::NoAudio:
        h->OnRecvNoAudio(e.chan, 0);
        break;
      case TEngineEvent::Error:
        h->OnRecvError(e.chan, e.b);
        break;
      case TEngineEvent::RegStatus:
        h->OnRecvRegStatus(e.chan, e.b, e.value);
        break;
      case TEngineEvent::DTMFDone:
        h->OnDTMFDone(e.chan);
        break;
    }
  }
}

}  // namespace sm
