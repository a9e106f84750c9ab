#pragma once
// The author record: one SM6AUTHORS row as the call flow uses it (login,
// permissions, playback steps, prompts), with the defaults an author gets
// when a column cannot be read.
#include <cstdint>
#include <string>

namespace sm {

// Partition values a lookup may be given instead of a real partition.
constexpr int kAnyPartition = -3;
constexpr int kAnyPositivePartition = -4;

struct AuthorRec {
  std::string ID;
  int PartNo = 0;  // a partition, or kAnyPartition / kAnyPositivePartition
  int WorkType = -1;
  std::string TranAuth;
  std::string Name;
  int FastFwd = 10;
  int Rewind = 10;
  int Retreat = 0;
  int Silence = 5;
  int Priority = 2;
  std::string CmdTable;
  int WorkPool = 0;
  bool PW = true, NW = true, SW = true, JW = true, WW = true;
  bool RJW = true, RWW = true, RFW = true;
  bool RLO = false;
  bool RW = true, Skip = true, SJ = true;
  bool OptionFlag = false;  // computed by the call flow
  int OptionCode = 0;
  bool LIEnabled = true;
  bool LIModeL = false;
  bool LIModeT = false;
  std::string Password;
  std::string DTMFSen = "N";
  std::string ListPart = "H";
  std::string PartList;
  int InputGain = 1;
  std::string DictPart;
  std::string Dept;
  std::string AltWork;
  uint16_t DigitMask = 65535;
  bool HasDigitMask = false;
  std::string Listen;
  int RecFormt = 0;
  bool Logging = false;
  std::string Compress = "D";
  std::string SiteID;
  std::string Location;
};

}  // namespace sm
