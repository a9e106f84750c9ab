// The INI companion of the configuration file and the debug trace.
#include <algorithm>

#include "config/ini_file.h"
#include "config/system.h"
#include "util/case_path.h"
#include "util/system_info.h"
#include "util/text_fields.h"
#include "util/text_file.h"

namespace sm {

namespace {
constexpr std::string_view kMain = "Main";

// A file named in the INI: relative paths are taken from the DB folder, as
// the other files of the installation are.
std::string IniFilePath(const TIniFile& ini, std::string_view key, const fs::path& dbFolder) {
  const std::string text = ini.ReadString(kMain, key, "");
  if (text.find_first_not_of(" \t") == std::string::npos) return {};
  const fs::path p(text);
  return (p.is_absolute() ? p : dbFolder / p).lexically_normal().string();
}
// The numbers of [Main] as the server takes them. A value written that is
// not taken as written (letters, blanks inside, an empty value, out of
// range) is named in the warnings with what is used instead, so that the
// check and the start say the same.
class TMainNumbers {
 public:
  TMainNumbers(const TIniFile& ini, std::vector<std::string>& warnings)
      : Ini_(ini), Warnings_(warnings) {}

  int Integer(std::string_view key, int def) {
    if (!Ini_.HasKey(kMain, key)) return def;
    const std::string text = Ini_.ReadString(kMain, key, "");
    if (const std::optional<int> value = TIniFile::IntegerOf(text)) return *value;
    Warn(key, text, "is not a number: " + std::to_string(def) + " is used");
    return def;
  }
  bool Bool(std::string_view key, bool def) {
    if (!Ini_.HasKey(kMain, key)) return def;
    const std::string text = Ini_.ReadString(kMain, key, "");
    if (const std::optional<int> value = TIniFile::IntegerOf(text)) return *value != 0;
    Warn(key, text, std::string("is not 0 or 1: ") + (def ? "1 (on)" : "0 (off)") + " is used");
    return def;
  }
  int Within(std::string_view key, int def, int low, int high, const std::string& what) {
    const int value = Integer(key, def);
    const int used = std::clamp(value, low, high);
    if (used != value)
      Warn(key, std::to_string(value),
           "is outside " + std::to_string(low) + " to " + std::to_string(high) + " " + what + ": " +
               std::to_string(used) + " is used");
    return used;
  }

 private:
  void Warn(std::string_view key, const std::string& text, const std::string& what) {
    Warnings_.push_back(std::string(key) + "=" + ControlCharactersQuoted(text) + " in SM6.INI " +
                        what);
  }

  const TIniFile& Ini_;
  std::vector<std::string>& Warnings_;
};

}  // namespace

fs::path IniPathFor(const fs::path& configFile) {
  std::string name = UpperCase(configFile.filename().string());
  if (const auto at = name.find(".XML"); at != std::string::npos) name.erase(at, 4);
  name += ".INI";
  return configFile.parent_path() / name;
}

bool TSystem::ReadIni(const fs::path& configFile) {
  const fs::path path = IniPathFor(configFile);
  const TIniFile ini(path);
  // A file the server cannot read must not run the server on defaults: no
  // calls (RTP ports 0), and the embedded job store in place of the table
  // server the file names.
  if (!ini.Problem().empty()) {
    StatusMessage = path.filename().string() + " " + ini.Problem();
    return false;
  }
  if (ini.Exists() && !ini.HasSection(kMain)) {
    StatusMessage = path.filename().string() + " has no [Main] section";
    return false;
  }
  if (!ini.Complete())
    LoadWarnings.push_back(path.filename().string() + " is longer than " +
                           std::to_string(kMaxTextFileLines) +
                           " lines or 32 MB: only its beginning is read, and it is never written");
  TMainNumbers numbers(ini, LoadWarnings);
  GtLogLevel = numbers.Integer("GT_LOG_LEVEL", 4);
  LocalNatAddress = numbers.Bool("LOCAL_NAT_ADDRESS", true);
  MaxJitterBuffers = numbers.Bool("MAX_JITTER_BUFFERS", false);
  MinDtmfMs = numbers.Integer("MIN_DTMF_MS", 80);
  NetworkBackup = numbers.Bool("NETWORK_BACKUP", false);
  NetworkBackupPath = ini.ReadString(kMain, "NETWORK_BACKUP_PATH", "");
  NetworkBackupLocal = numbers.Bool("NETWORK_BACKUP_LOCAL", false);
  RtpEnd = numbers.Integer("RTP_END", 0);
  RtpStart = numbers.Integer("RTP_START", 0);
  RtpInactivity = numbers.Integer("RTP_INACTIVITY", 60 * Site.GeneralSilence);
  SipAddress = ini.ReadString(kMain, "SIP_ADDRESS", "");
  SipAudioCodec1 = numbers.Integer("SIP_AUDIO_CODEC1", 0);
  SipAudioCodec2 = numbers.Integer("SIP_AUDIO_CODEC2", 8);
  SipAudioCodec3 = numbers.Integer("SIP_AUDIO_CODEC3", 3);
  DtmfMethod = numbers.Integer("DTMF_METHOD", kDtmfInRtp);
  SipInternalPort = numbers.Integer("SIP_INTERNAL_PORT", 8714);
  SipPort = numbers.Integer("SIP_PORT", 5060);
  SipSrtp = ini.ReadString(kMain, "SIP_SRTP", "off");
  SipTlsPort = numbers.Integer("SIP_TLS_PORT", 0);
  SipTlsCert = IniFilePath(ini, "SIP_TLS_CERT", configFile.parent_path());
  SipTlsKey = IniFilePath(ini, "SIP_TLS_KEY", configFile.parent_path());
  SipTlsCa = IniFilePath(ini, "SIP_TLS_CA", configFile.parent_path());
  SipMaxUnackedPerAddress = numbers.Integer("SIP_MAX_UNACKED_PER_ADDRESS", -1);
  SipInviteRatePerAddress = numbers.Integer("SIP_INVITE_RATE_PER_ADDRESS", 0);
  StunAddress = ini.ReadString(kMain, "STUN_ADDRESS", kDefaultStunAddress);
  WanAddress = ini.ReadString(kMain, "WAN_ADDRESS", "");
  UseStun = numbers.Bool("USE_STUN", false);
  SlaveSolmerad = numbers.Bool("SLAVE_SOLMERAD", false);
  MasterSolmerad = numbers.Bool("MASTER_SOLMERAD", false);
  MasterPath = ini.ReadString(kMain, "MASTER_PATH", "");
  // The channel table has 101 places; a count outside it is held to it.
  Channels = numbers.Within("CHANNELS", 4, 0, kMaxVoiceChannels, "(the channels there are)");
  DebugLog(Site.DebugFile, "Reading from INI File: " + std::to_string(RtpInactivity));
  return true;
}

void TSystem::WriteIni(const fs::path& configFile) {
  TIniFile ini(IniPathFor(configFile));
  ini.WriteInteger(kMain, "GT_LOG_LEVEL", GtLogLevel);
  ini.WriteBool(kMain, "LOCAL_NAT_ADDRESS", LocalNatAddress);
  ini.WriteBool(kMain, "MAX_JITTER_BUFFERS", MaxJitterBuffers);
  ini.WriteInteger(kMain, "MIN_DTMF_MS", MinDtmfMs);
  ini.WriteBool(kMain, "NETWORK_BACKUP", NetworkBackup);
  ini.WriteString(kMain, "NETWORK_BACKUP_PATH", NetworkBackupPath);
  ini.WriteBool(kMain, "NETWORK_BACKUP_LOCAL", NetworkBackupLocal);
  ini.WriteInteger(kMain, "RTP_END", RtpEnd);
  ini.WriteInteger(kMain, "RTP_START", RtpStart);
  DebugLog(Site.DebugFile, "Writing to INI File: " + std::to_string(RtpInactivity));
  ini.WriteInteger(kMain, "RTP_INACTIVITY", RtpInactivity);
  ini.WriteInteger(kMain, "SIP_AUDIO_CODEC1", SipAudioCodec1);
  ini.WriteInteger(kMain, "SIP_AUDIO_CODEC2", SipAudioCodec2);
  ini.WriteInteger(kMain, "SIP_AUDIO_CODEC3", SipAudioCodec3);
  ini.WriteString(kMain, "SIP_ADDRESS", SipAddress);
  ini.WriteInteger(kMain, "DTMF_METHOD", DtmfMethod);
  ini.WriteInteger(kMain, "SIP_INTERNAL_PORT", SipInternalPort);
  ini.WriteInteger(kMain, "SIP_PORT", SipPort);
  ini.WriteString(kMain, "SIP_SRTP", SipSrtp);
  ini.WriteString(kMain, "STUN_ADDRESS", StunAddress);
  ini.WriteString(kMain, "WAN_ADDRESS", WanAddress);
  ini.WriteBool(kMain, "USE_STUN", UseStun);
  ini.WriteBool(kMain, "SLAVE_SOLMERAD", SlaveSolmerad);
  ini.WriteBool(kMain, "MASTER_SOLMERAD", MasterSolmerad);
  ini.WriteString(kMain, "MASTER_PATH", MasterPath);
  ini.WriteString(kMain, "MACHINE_NAME", MachineName.empty() ? ComputerNameText() : MachineName);
  ini.WriteInteger(kMain, "CHANNELS", Channels);
  ini.UpdateFile();
}

std::string TSystem::DtmfMethodName(int value) {
  switch (value) {
    case kDtmfInAudio:
      return "DTMF IN AUDIO";
    case kDtmfInSipInfo:
      return "DTMF IN SIP INFO";
    case kDtmfInRtp:
      return "DTMF IN RTP";
    default:
      return "Unknown DTMF Method[" + std::to_string(value) + "]";
  }
}

void DebugLog(const fs::path& debugFile, const std::string& message) {
  if (debugFile.empty()) return;
  const fs::path file = ResolvePath(debugFile);
  if (!FileExists(file)) return;
  std::string line = message;
  if (message.find("-----") == std::string::npos) {
    const std::tm now = LocalTime(SystemClock::now());
    line = ShortDateText(now) + " " + LongTimeText(now) + " | " + message;
  }
  AppendToFile(file, line + "\r\n");
}

}  // namespace sm
