#pragma once
// The published call state of each channel (the status board) and the
// process-wide counters, all guarded by the data module's ChannelLock.
#include <array>
#include <cstdint>
#include <string>

namespace sm {

constexpr int kBoardChannels = 101;

struct TChannelBoardRec {
  std::string StatusText = "Disabled";  // 255 at most
  std::string AuthorName;               // 255 at most
  std::string AuthorID;                 // 9 at most
  std::string SubjectID;                // 99 at most
  std::string SiteID;                   // 255 at most
  int32_t JobID = 0;
  int32_t StatusCode = 0;
  std::string BeginTM;
  int32_t PartNo = 0;
  int32_t UpdateSeq = 0;
  int32_t Answered = 0;
  int32_t Spare = 0;
  int32_t Port = 0;
  std::string Caller, Callee, DestAddr, ViaAddr, FromIP;  // 255 at most each
};

struct TJobCounters {
  int32_t DictJobs = 0, TranJobs = 0, ImportJobs = 0, ExportJobs = 0;
  int32_t DToday = 0, TToday = 0, IToday = 0, EToday = 0;
};

// Everything the ChannelLock guards, in one place.
struct TSharedState {
  int32_t JobNumber = 1000;  // last job number handed out
  TJobCounters Counters;
  std::array<uint8_t, kBoardChannels> InCall{};
  // When each channel's call connected (seconds since the epoch), for the
  // call durations of the status page.
  std::array<int64_t, kBoardChannels> CallConnected{};
  std::array<int32_t, kBoardChannels> LastPublishedSeq{};
  std::array<std::string, 10> SipRegistration;
  int32_t CachedActive = -1;
  int32_t CachedActivePC = 0;
  std::array<TChannelBoardRec, kBoardChannels> Board;
  std::string ConfigText;        // SM6.XML as last loaded
  std::string CommandTableText;  // FuncXref.xml as last loaded
  int32_t CurrentSilence = 5;    // minutes
  int64_t CallsAnswered = 0;     // calls connected since the start
};

}  // namespace sm
