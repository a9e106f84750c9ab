#pragma once
// Entries of the list sections of the configuration file. Every entry starts
// with its Defined flag; the member initialisers are the values of an entry
// the file does not define (which differ in places from the defaults taken
// for a missing element of a defined entry: see config/system_fields.cpp).
// Fixed-capacity texts are cut on load; the comment gives the capacity.
#include <array>
#include <cstdint>
#include <string>

namespace sm {

// Partition entry; the slot is the partition number (1 to 299).
struct PartRecord {
  bool Defined = false;
  std::string Desc;  // 25
  std::string TransSite;
  int AuthorLen = 0;
  int SubjLen = 0;
  int WtLen = 0;
  int DefWorkType = -1;
  std::string CommandName;
  bool UseMpi = false;
  bool UseOrder = false;
  bool CreateDcf = false;
  bool AllowInvalid = false;
  std::string PifPath;
  std::string DcfPath;
  std::string PifExt;
  int MpiPartNo = 0;
  bool LimitAuthor = true;
  bool UseBong = true;
  bool PromptUser = true;
  std::string JobInfo;  // 9
  int OnInvalid = 0;
  int TrimLength = 0;
  int PatLen = 0;
  int MinSubj = 0;
  int ProgressMax = 0;
  bool CsvFile = true;
  std::string CsvFolder;
  bool PromptWelcome = false;
  std::string ListenCommand;
  int RecordFmt = 0;
  bool ReqPound = true;
  int PPrompt1 = 0;
  int PPrompt2 = 0;
  int PPrompt3 = 0;
  bool CompressAudio = false;
  std::string Org;
  std::string Locations;
  bool Xref2 = false;
  std::string Xref2Use;
  std::string Xref2Determine;
  std::string Xref2Table;
  int LocationLen = 10;
  int DeptLen = 8;
  bool AllowSkip = false;
  int FastFwd = 3;
  int Rewind = 3;
  int Silence = 5;
  int User1Len = 10;
  bool TwoSecondPause = false;
};

// Port (channel) entry; the slot is the port number (0 to 100).
struct PortRec {
  bool Defined = false;
  int PartNo = 0;
  int WorkType = 0;
  bool Enabled = false;
  std::string Desc;  // 20
  int Mode = 0;      // 0 dictation, 1 transcription, 4 listen
  int Listen = 0;
  std::string DictCmdName;
  std::string ListenCmdName;
  std::string TransCmdName;
  bool Direct = false;
  std::string AuthorId;
  std::string Match;  // "Accept All Calls" when a defined port leaves it out
};

// SIP account at a telephone exchange; slots 0 to 9 in file order.
struct PBXRecord {
  bool Defined = false;
  std::string DisplayName;
  std::string UserName;
  bool Enabled = false;
  std::string Proxy;
  std::string Domain;
  std::string Authorization;
  std::string Password;  // scrambled form, as stored in the file
  int Expire = 0;
  bool Register = false;
};

// Worktype; slots 1 to 999 in file order. Identified by PartNo and Code.
struct WorkRecord {
  bool Defined = false;
  int Code = 0;
  std::string Desc;  // 25
  int PartNo = 0;
  std::string Transform;  // 8
  std::string SubjField;  // 1
  int SubjLen = 0;
  bool MultiSubj = false;
  std::string Dept;  // 8
  bool VerifySubj = false;
  bool Barcode = false;
  bool ChgSubj = false;
  int Trim = 0;
  int TrimLen = 0;
  bool PlayJob = true;
  std::string JobInfo;  // 9
  int DefPriority = 2;
  double TtGoal = 0;  // hours
  std::string SiteId;
  std::string ValidLocations;
  int WPrompt1 = 0;
  int WPrompt2 = 0;
  int WPrompt3 = 0;
};

constexpr int kWorkPoolLevels = 13;

// Work pool; the slot is its code (1 to 99).
struct WorkPoolRec {
  bool Defined = false;
  std::string Desc;  // 35
  bool AutoInclude = false;
  // Job filter of each item level 0 to 12, derived from the pool's items
  // after every load (TSystem::BuildWorkPoolFilters); never in the file.
  std::array<std::string, kWorkPoolLevels> Filters;
};

// Numeric lists: the numbers in file order, -1 in the places not filled.
template <size_t N>
using NumberList = std::array<int, N>;

template <size_t N>
constexpr NumberList<N> EmptyNumberList() {
  NumberList<N> list{};
  list.fill(-1);
  return list;
}

// Selection rule of a work pool; slots 1 to 200 in file order.
struct ItemRec {
  bool Defined = false;
  int WorkPool = -1;
  int Level = -1;
  int PartNo = -2;  // 0 or less: every partition
  bool UseDept = false;
  bool UseAuthor = false;
  bool UseWorktype = false;
  bool UsePriority = false;
  std::string PriorityComp;  // 2
  int Priority = 0;
  bool UseTime = false;
  std::string TimeComp;  // 2
  int Time = 0;
  bool UseLocation = false;
  bool UseOrg = false;
  std::string Org;
  NumberList<16> WpDepts = EmptyNumberList<16>();
  NumberList<16> WpAuthors = EmptyNumberList<16>();
  NumberList<16> WpWorktypes = EmptyNumberList<16>();
  NumberList<21> Location = EmptyNumberList<21>();
};

// The longest folder path an import or export entry holds. A longer one is
// never cut: the cut path would name another folder, which an export would
// create and fill. The entry is disabled instead (TSystem::LoadWarnings).
inline constexpr size_t kFolderPathCapacity = 80;

// Import folder; slots 0 to 20 in file order.
struct ImportRecord {
  bool Defined = false;
  int PartNo = 0;
  std::string Desc;  // 25
  std::string Path;  // kFolderPathCapacity
  int FileFormat = 1;
  bool DoExport = false;
  bool Enabled = false;
  int WorkField = 0;
  int SubjectField = 0;
  int AuthorField = 0;
  int AuthorTimeField = 0;
  bool Xref = false;
  std::string XrefUse;
  std::string XrefDetermine;
  std::string XrefTable;
  int LocationField = 0;
  int WorkType = 0;
  int MinFileSize = 0;
  // The folder takes bare audio files (WAV, MP3, FLAC, Ogg, Opus) without
  // a header, whatever FILE_FORMAT says.
  bool BareAudio = false;
  // Kept by the job import while the server runs; never in the file.
  bool FolderAvailable = true;
  uint8_t LastResult = 0;
  int Dwell = 0;
};

// Export folder; slots 0 to 100 in file order.
struct ExportRecord {
  bool Defined = false;
  int PartNo = -3;   // -3: every partition
  std::string Desc;  // 25
  std::string Path;  // kFolderPathCapacity
  int FileFormat = 1;
  int WavFormat = 256;
  bool Archive = false;
  bool Enabled = false;
  bool IncAuthor = false;
  bool ExcAuthor = false;
  bool IncWorktype = false;
  bool ExcWorktype = false;
  bool Prior0 = true;
  bool Prior1 = true;
  bool Prior2 = true;
  bool IncLocations = false;
  bool IncDepts = false;
  NumberList<21> XAuthors = EmptyNumberList<21>();
  NumberList<41> XWorktypes = EmptyNumberList<41>();
  NumberList<31> XLocations = EmptyNumberList<31>();
  NumberList<31> XDepts = EmptyNumberList<31>();
};

}  // namespace sm
