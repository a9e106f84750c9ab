#pragma once
// TSystem: the whole configuration of a server, loaded from DB/SM6.XML and
// its companion DB/SM6.INI, rebuilt as text and saved with timestamped
// backups. Several independent copies exist at once (the data module's,
// one per channel thread, short-lived ones); none has a lock of its own.
//
// The object holds fixed tables of about a megabyte: create it on the heap
// (std::make_unique<TSystem>()), never as a local of a thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_records.h"
#include "util/date_time.h"

namespace sm {

namespace fs = std::filesystem;

constexpr int kPartitionSlots = 300;  // 1..299 used
constexpr int kPortSlots = 101;       // 0..100
constexpr int kPbxSlots = 10;         // 0..9
constexpr int kWorkTypeSlots = 1000;  // 1..999 used
constexpr int kWorkPoolSlots = 100;   // 1..99 used
constexpr int kItemSlots = 201;       // 1..200 used
constexpr int kImportSlots = 21;      // 0..20
constexpr int kExportSlots = 101;     // 0..100
constexpr int kMaxVoiceChannels = 101;

constexpr int kDtmfInAudio = 0;
constexpr int kDtmfInSipInfo = 1;
constexpr int kDtmfInRtp = 2;

// SYSTEM section of SM6.XML. Initialisers are the values after Init; the
// values taken for missing elements are in config/system_fields.cpp.
struct SystemSettings {
  std::string Timestamp;  // TIMESTAMP: time of the last save
  bool VoxActivate = false;
  bool RequirePound = true;
  int PartNoLen = 1;
  int WtLen = 1;
  int SubjLen = 6;
  int TransLen = 3;
  int AuthorLen = 6;
  int Silence = 5;
  int FastFwd = 10;
  int Rewind = 10;
  int Retreat = 3;
  int ToneTable = 0;
  std::string TranSite;
  bool DeleteJobRecords = false;
  int PurgeDays = 31;
  std::string DictateCmdName;
  std::string TranscribeCmdName;
  std::string TransBegin;
  std::string TransBeginPath;
  std::string ListenCmdName;
  bool GlobalAuthors = false;
  bool UsePatientId = false;
  int ImportPurgeDays = 90;
  bool PurgeExported = false;
  bool CreateCsv = false;
  bool ReturnWaiting = false;
  bool UseDEndDt = true;
  bool InProgress = false;
  bool Welcome = false;
  int JobDeleteDays = 732;
  int NetworkBackupDays = 15;
  int JobData = 90;
  std::string PurgingDays = "None";
  int DaysToKeepMpiData = 10;
  int DaysToKeepMpiRecords = 90;
  int InputGain = 1;
  bool AnyWorktype = false;
  int ChannelNoAudioError = 5;
  int ChannelNoAudioWarning = 30;
  int MaxFatalErrors = 5;
};

// Section "Main" of SM6.INI: SIP and network keys. Initialisers are the
// values before the INI is first read.
struct IniSettings {
  int GtLogLevel = 4;
  bool LocalNatAddress = true;
  bool MaxJitterBuffers = false;
  int MinDtmfMs = 80;
  bool NetworkBackup = false;
  std::string NetworkBackupPath;
  // The backup folder is meant to lie on the installation's own file
  // system; otherwise such a folder is taken for a share that is not
  // mounted and nothing is copied there.
  bool NetworkBackupLocal = false;
  int RtpEnd = 17800;
  int RtpStart = 17400;
  int RtpInactivity = 600;  // seconds
  std::string SipAddress;
  int SipAudioCodec1 = 0;
  int SipAudioCodec2 = 8;
  int SipAudioCodec3 = 3;
  int DtmfMethod = kDtmfInSipInfo;
  int SipInternalPort = 8714;
  int SipPort = 5060;
  // Media encryption of calls: "off", "optional" (SRTP when the caller
  // offers keys over TLS) or "mandatory" (every call SRTP over TLS).
  std::string SipSrtp = "off";
  // SIP over TLS beside UDP: port 0 is off. The files as paths resolved
  // from the DB folder; the INI keeps them as written (never saved back).
  int SipTlsPort = 0;
  std::string SipTlsCert, SipTlsKey, SipTlsCa;
  // Calls one caller's address may hold while it has not acknowledged them
  // (-1: the engine's own, half the channels; 0: no limit), and new calls
  // a second from one address (0: no limit). Never saved back.
  int SipMaxUnackedPerAddress = -1;
  int SipInviteRatePerAddress = 0;
  std::string StunAddress;
  std::string WanAddress;
  bool UseStun = true;
  bool SlaveSolmerad = false;
  bool MasterSolmerad = false;
  std::string MasterPath;
  std::string MachineName;  // written on save (the host's name when empty), never read
  int Channels = 4;         // voice channels, 0..101
};

// STUN server used when SM6.INI names none.
constexpr std::string_view kDefaultStunAddress = "stun.sipgate.net";

// Where a configuration object finds the rest of the installation. Set by
// the owner; survives Init and every load.
struct TSystemSite {
  // The DB folder: the partition silence written on save is taken from the
  // SM6.XML found here.
  fs::path ConfigFolder;
  // <base>/Debug.log: the trace is written only while this file exists.
  fs::path DebugFile;
  // Minutes; the data module's silence query at the time of loading. It is
  // the default of CHANNEL_NO_AUDIO_ERROR and (times 60) of RTP_INACTIVITY.
  int GeneralSilence = 5;
};

class TSystem : public SystemSettings, public IniSettings {
 public:
  TSystem() { Init(); }

  // Every value back to its state before any load (Site is kept).
  void Init();

  // Reads, validates and parses the file, then its INI companion. The text
  // read (lines joined without breaks) is handed back.
  bool LoadConfigFile(const fs::path& path, std::string& text);
  bool LoadConfigFile(const fs::path& path);
  // Outer element SOLMERAD whose first element is SYSTEM.
  bool ValidateConfigText(std::string_view text);
  // Starts from Init; sections in file order, PBXS optional.
  bool ParseConfigText(std::string_view text);
  // The whole file text; sets SaveTime and TIMESTAMP.
  bool BuildConfigText(std::string& text);
  bool BuildConfigText(std::string& text, SystemClock::time_point saveTime);
  // Writes backupFolder/C<yyyymmdd_hhmmss>.XML and configFolder/fileName,
  // each with an INI companion. "OK" or what failed.
  std::string SaveConfig(const fs::path& backupFolder, const fs::path& configFolder,
                         const std::string& fileName,
                         SystemClock::time_point now = SystemClock::now());
  // INI companion of configFile (SM6.XML gives SM6.INI beside it). A
  // missing file gives the defaults; false, with StatusMessage, for one
  // that cannot be read as settings (UTF-16, NUL bytes) or has no [Main]
  // section.
  bool ReadIni(const fs::path& configFile);
  // Throws std::runtime_error when the file cannot be written.
  void WriteIni(const fs::path& configFile);

  static std::string DtmfMethodName(int value);

  // Derives the Filters of every defined work pool from its items, the age
  // conditions as of `now` (the moment of the load), and adds a line to
  // LoadWarnings for every defined item that can select no job. Called
  // after every successful load. The texts are for log lines and the
  // configuration check only: the selection builds its conditions afresh
  // at each call.
  void BuildWorkPoolFilters();
  void BuildWorkPoolFilters(SystemClock::time_point now);

  // Partitions (numbers below 1 are taken as 1 where the name says so in
  // the comment; undefined partitions give the value on the right).
  bool PartitionDefined(int partition) const;
  std::string GetPartitionTransSite(int partition) const;  // <1 as 1; TRANSITE
  int GetPartitionAuthorLen(int partition) const;          // <1 as 1; 8
  int GetPartitionSubjLen(int partition) const;            // <1 as 1; 20
  int GetPartitionWtLen(int partition) const;              // <1 as 1; 3
  int GetPartitionPatLen(int partition) const;             // <1 as 1; 0
  int GetPartitionMinSubj(int partition) const;            // <1 as 1; 0
  int GetPartitionProgressMax(int partition) const;        // <1 as 1; 0
  bool GetPartitionPromptWelcome(int partition) const;     // false
  bool GetPartitionAllowSkip(int partition) const;         // false
  std::string GetPartitionOrg(int partition) const;        // empty
  bool AnyPartitionUsesMpi() const;
  bool AnyPartitionCreatesDcf() const;
  // Lowest partition whose trimmed value equals the trimmed argument; 0 when
  // none or the argument is blank. Case-sensitive.
  int FindPartitionByOrg(std::string_view org) const;
  int FindPartitionBySite(std::string_view site) const;
  int FindPartitionByOrgAndSite(std::string_view org, std::string_view site) const;
  // The silence written for a partition ("Partition") or the system
  // ("System"): the value in SM6.XML of Site.ConfigFolder when it has one,
  // else the current value; minutes, values above 60 taken as seconds.
  int GetConfiguredSilence(int current, std::string_view kind, int partition) const;

  // Worktypes.
  bool WorkTypeExists(int partition, int code) const;
  bool GetWorkType(int partition, int code, WorkRecord& entry) const;
  // "[Prompt User]" -1, "[Use Default]" 0, "[All]" -3, "[Invalid WorkType]"
  // -2; else the code whose DESC matches ignoring case, -2 when none.
  int WorkTypeFromDescription(int partition, std::string_view text) const;
  int WorkTypeFromTransform(int partition, std::string_view text) const;
  std::string GetWorkTypeSubjField(int partition, int code) const;
  std::string GetWorkTypeTransform(int partition, int code) const;
  std::string GetWorkTypeDept(int partition, int code) const;
  std::string GetWorkTypeSiteId(int partition, int code) const;
  int GetWorkTypeSubjLen(int partition, int code) const;
  double GetWorkTypeTtGoal(int partition, int code) const;
  int ResolveWorkType(int partition, int code) const;
  int FirstWorkTypeCode(int partition, int fallback) const;
  int GetPromptNumber(int partition, int code, bool fromWorkType, int n) const;
  // 0, or -1 when all 999 slots are taken.
  int AddWorkType(const WorkRecord& entry);
  bool UpdateWorkType(const WorkRecord& entry);
  int GetImportMinFileSize(int slot) const;

  // State of the last load.
  bool Loaded = false;
  std::string StatusMessage = "NOT LOADED";
  // Entries the last load disabled, one line each for the log.
  std::vector<std::string> LoadWarnings;
  fs::path FileName;
  int32_t FileAge = 0;  // packed DOS date-time of the file
  SystemClock::time_point SaveTime{};

  TSystemSite Site;

  std::array<PartRecord, kPartitionSlots> Partitions;
  std::array<PortRec, kPortSlots> Ports;
  std::array<PBXRecord, kPbxSlots> Pbxs;
  std::array<WorkRecord, kWorkTypeSlots> WorkTypes;
  std::array<WorkPoolRec, kWorkPoolSlots> WorkPools;
  std::array<ItemRec, kItemSlots> Items;
  std::array<ImportRecord, kImportSlots> Imports;
  std::array<ExportRecord, kExportSlots> Exports;

 private:
  const WorkRecord* FindWorkType(int partition, int code) const;
  const PartRecord* FindPartition(int partition) const;
};

// The comparisons a work-pool item may ask for its PRIORITY_COMP: "=" or
// "==", "<>", "!=" or "#", "<", "<=", ">", ">=".
enum class TItemCompare { Eq, Ne, Lt, Le, Gt, Ge };
std::optional<TItemCompare> ItemComparison(std::string_view text);
// Why a work-pool item can select no job (a PRIORITY_COMP that is no
// comparison, a list switched on without a number above 0, no condition at
// all); empty when it can select jobs.
std::string WorkPoolItemProblem(const ItemRec& item);

// The index-th (from 0) number of a "^"-terminated list ("3^12^"); -1 when
// there are not that many terminated items or the item is not a number.
int GetListItem(std::string_view list, int index);

// INI companion of a configuration file: the file name upper-cased, its
// first ".XML" removed and ".INI" appended; the folders stay as they are.
fs::path IniPathFor(const fs::path& configFile);

// Last-write time of a file as packed DOS date-time (local), 01/01/1980 for
// an earlier one; -1 if missing.
int32_t DosFileAge(const fs::path& path);

// Appends one line to debugFile, only when that file already exists.
// Lines without "-----" get the date and time and " | " in front.
void DebugLog(const fs::path& debugFile, const std::string& message);

}  // namespace sm
