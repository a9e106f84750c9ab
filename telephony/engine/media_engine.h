#pragma once
// The media thread: one epoll loop over every call's RTP socket and a
// 20 ms timer on CLOCK_MONOTONIC that paces all outgoing audio. It never
// waits for the SIP thread, for libre's loop or for a disk: the file
// thread beside it reads ahead for plays and writes behind for recordings,
// and the engine log has its own writer.
#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telephony/engine/audio_file.h"
#include "telephony/engine/media_channel.h"

namespace sm {

class TMediaEngine {
 public:
  TMediaEngine(int channels, const TMediaConfig& cfg, TEventQueue& events, TEngineLog& log);
  ~TMediaEngine();
  TMediaEngine(const TMediaEngine&) = delete;
  TMediaEngine& operator=(const TMediaEngine&) = delete;

  // 0 or an errno value.
  int Start();
  // Stops the media thread and ends every channel's media. The media
  // thread stops last of the engine's threads: what the engine logged
  // until then is in its log file when Stop returns.
  void Stop();

  int Channels() const { return static_cast<int>(channels_.size()); }
  TMediaChannel& Channel(int chan) { return *channels_[static_cast<size_t>(chan)]; }

  // Binds an RTP socket for a new call on bindIp (INADDR_ANY when 0) at
  // an even port of [portMin, portMax] and hands it to the channel.
  // Returns the port, 0 when no port is free.
  uint16_t OpenChannel(int chan, in_addr_t bindIp, int portMin, int portMax);
  // Ends the channel's media and releases its socket.
  void CloseChannel(int chan);

  // Intervals between the timer's wake-ups (microseconds), for the benchmark.
  std::vector<uint32_t> TakeTickIntervals();
  void RecordTickIntervals(bool on) { recordIntervals_.store(on); }

 private:
  void Run();

  TFileThread files_;  // outlives the channels, whose streams it serves
  std::vector<std::unique_ptr<TMediaChannel>> channels_;
  TEngineLog& log_;
  int epfd_ = -1, timerfd_ = -1, wakefd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex portLock_;
  int portCursor_ = -1;
  std::atomic<bool> recordIntervals_{false};
  std::mutex intervalLock_;
  std::vector<uint32_t> intervals_;
};

}  // namespace sm
