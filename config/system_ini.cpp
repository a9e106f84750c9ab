// The INI companion of the configuration file and the debug trace.
#include <algorithm>

#include "config/ini_file.h"
#include "config/system.h"
#include "util/case_path.h"
#include "util/system_info.h"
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
  GtLogLevel = ini.ReadInteger(kMain, "GT_LOG_LEVEL", 4);
  LocalNatAddress = ini.ReadBool(kMain, "LOCAL_NAT_ADDRESS", true);
  MaxJitterBuffers = ini.ReadBool(kMain, "MAX_JITTER_BUFFERS", false);
  MinDtmfMs = ini.ReadInteger(kMain, "MIN_DTMF_MS", 80);
  NetworkBackup = ini.ReadBool(kMain, "NETWORK_BACKUP", false);
  NetworkBackupPath = ini.ReadString(kMain, "NETWORK_BACKUP_PATH", "");
  NetworkBackupLocal = ini.ReadBool(kMain, "NETWORK_BACKUP_LOCAL", false);
  RtpEnd = ini.ReadInteger(kMain, "RTP_END", 0);
  RtpStart = ini.ReadInteger(kMain, "RTP_START", 0);
  RtpInactivity = ini.ReadInteger(kMain, "RTP_INACTIVITY", 60 * Site.GeneralSilence);
  SipAddress = ini.ReadString(kMain, "SIP_ADDRESS", "");
  SipAudioCodec1 = ini.ReadInteger(kMain, "SIP_AUDIO_CODEC1", 0);
  SipAudioCodec2 = ini.ReadInteger(kMain, "SIP_AUDIO_CODEC2", 8);
  SipAudioCodec3 = ini.ReadInteger(kMain, "SIP_AUDIO_CODEC3", 3);
  DtmfMethod = ini.ReadInteger(kMain, "DTMF_METHOD", kDtmfInRtp);
  SipInternalPort = ini.ReadInteger(kMain, "SIP_INTERNAL_PORT", 8714);
  SipPort = ini.ReadInteger(kMain, "SIP_PORT", 5060);
  SipSrtp = ini.ReadString(kMain, "SIP_SRTP", "off");
  SipTlsPort = ini.ReadInteger(kMain, "SIP_TLS_PORT", 0);
  SipTlsCert = IniFilePath(ini, "SIP_TLS_CERT", configFile.parent_path());
  SipTlsKey = IniFilePath(ini, "SIP_TLS_KEY", configFile.parent_path());
  SipTlsCa = IniFilePath(ini, "SIP_TLS_CA", configFile.parent_path());
  StunAddress = ini.ReadString(kMain, "STUN_ADDRESS", kDefaultStunAddress);
  WanAddress = ini.ReadString(kMain, "WAN_ADDRESS", "");
  UseStun = ini.ReadBool(kMain, "USE_STUN", false);
  SlaveSolmerad = ini.ReadBool(kMain, "SLAVE_SOLMERAD", false);
  MasterSolmerad = ini.ReadBool(kMain, "MASTER_SOLMERAD", false);
  MasterPath = ini.ReadString(kMain, "MASTER_PATH", "");
  // The channel table has 101 places; a count outside it is held to it.
  Channels = std::clamp(ini.ReadInteger(kMain, "CHANNELS", 4), 0, kMaxVoiceChannels);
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
