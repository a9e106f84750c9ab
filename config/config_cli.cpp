#include "config/config_cli.h"

#include <algorithm>
#include <istream>
#include <memory>
#include <ostream>

#include "config/ini_file.h"
#include "config/system.h"
#include "config/xml.h"
#include "telephony/engine/sip_tls.h"
#include "telephony/engine/srtp_policy.h"
#include "util/case_path.h"
#include "util/system_info.h"
#include "util/text_file.h"

namespace sm {

std::vector<std::string> ConfigWarnings(const TSystem& system) {
  std::vector<std::string> warnings;
  for (const auto& disabled : system.LoadWarnings) warnings.push_back("Warning: " + disabled);
  const int channels = system.Channels;
  // A count not taken as written is named by the load with what is used.
  const bool channelsNamed =
      std::any_of(system.LoadWarnings.begin(), system.LoadWarnings.end(),
                  [](const std::string& w) { return w.starts_with("CHANNELS="); });
  if (channels == 0 && !channelsNamed) {
    warnings.push_back("Warning: CHANNELS=0 in SM6.INI: no call will be answered");
  } else if (channels % 4 != 0) {
    // The SIP engine opens channels in spans of four.
    warnings.push_back("Warning: " +
                       (channelsNamed ? "the " + std::to_string(channels) + " channels used are"
                                      : "CHANNELS=" + std::to_string(channels) + " in SM6.INI is") +
                       " not a multiple of 4: channels of an incomplete span of four never "
                       "receive calls");
  }
  if (system.RtpStart > system.RtpEnd)
    warnings.push_back("Warning: RTP_START=" + std::to_string(system.RtpStart) +
                       " lies above RTP_END=" + std::to_string(system.RtpEnd) + " in SM6.INI");
  if (system.SipPort < 1 || system.SipPort > 65535)
    warnings.push_back("Warning: SIP_PORT=" + std::to_string(system.SipPort) +
                       " in SM6.INI is not a port number");
  if (system.SipTlsPort < 0 || system.SipTlsPort > 65535)
    warnings.push_back("Warning: SIP_TLS_PORT=" + std::to_string(system.SipTlsPort) +
                       " in SM6.INI is not a port number");
  if (system.SipTlsPort > 0) {
    // The engine's own check: the same words as its refusal in GTSIP.log.
    const std::string problem =
        CheckTlsFiles({system.SipTlsCert, system.SipTlsKey, system.SipTlsCa});
    if (!problem.empty())
      warnings.push_back("Warning: SIP over TLS (SIP_TLS_PORT=" +
                         std::to_string(system.SipTlsPort) + ") would be off: " + problem);
  }
  TSrtpMode srtp = TSrtpMode::Off;
  if (!ParseSrtpMode(system.SipSrtp, srtp)) {
    warnings.push_back("Warning: SIP_SRTP=" + system.SipSrtp +
                       " in SM6.INI is not off, optional or mandatory: taken as optional");
  } else if (srtp != TSrtpMode::Off && system.SipTlsPort <= 0) {
    warnings.push_back(
        "Warning: SIP_SRTP=" + system.SipSrtp +
        " in SM6.INI without SIP over TLS (SIP_TLS_PORT): keys are taken only "
        "over TLS, so " +
        (srtp == TSrtpMode::Mandatory ? "every call is refused" : "no call is encrypted"));
  }
  // Everything after "=" is the value: a comment written behind it, as
  // other INI files allow, changes the setting.
  if (!system.FileName.empty())
    for (const std::string& line : TIniFile(IniPathFor(system.FileName)).CommentedValues())
      warnings.push_back("Warning: \"" + line +
                         "\" in SM6.INI: everything after = is the value, the comment too; "
                         "put comments on lines of their own");
  bool anyPort = false;
  for (int n = 0; n < channels && n < kPortSlots; ++n)
    anyPort = anyPort || (system.Ports[static_cast<size_t>(n)].Defined &&
                          system.Ports[static_cast<size_t>(n)].Enabled);
  if (channels > 0 && !anyPort)
    warnings.push_back("Warning: no enabled PORT entry for channels 0 to " +
                       std::to_string(channels - 1) + " in SM6.XML");
  return warnings;
}

int RunCheckConfig(const std::filesystem::path& base, std::ostream& out,
                   const std::function<std::vector<std::string>()>& moreWarnings) {
  const fs::path db = base / "DB";
  const fs::path configFile = ResolvePath(db / "SM6.XML");
  auto system = std::make_unique<TSystem>();
  system->Site.ConfigFolder = db;
  // A missing file is said once, not also as the parse of nothing.
  if (!FileExists(configFile)) {
    out << configFile.string() << ": file not found\n";
    return 1;
  }
  if (!system->LoadConfigFile(configFile)) {
    out << configFile.string() << ": " << system->StatusMessage << "\n";
    return 1;
  }

  const fs::path commandFile = ResolvePath(db / "FuncXref.xml");
  if (!FileExists(commandFile)) {
    out << commandFile.string() << ": file not found\n";
    return 1;
  }
  std::string message;
  if (!ValidateCommandTable(ReadTextFile(commandFile), message)) {
    out << commandFile.string() << ": " << message << "\n";
    return 1;
  }

  for (const auto& warning : ConfigWarnings(*system)) out << warning << "\n";
  if (moreWarnings)
    for (const auto& warning : moreWarnings()) out << warning << "\n";
  out << "OK\n";
  return 0;
}

int RunScramblePassword(std::istream& in, std::ostream& out) {
  std::string password;
  if (!std::getline(in, password)) {
    out << "No password given on standard input\n";
    return 1;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  const std::string stored = ScrambleText(password);
  // The configuration file is read line by line: a line break inside the
  // stored form would be lost and the password with it.
  if (stored.find_first_of("\r\n", 0) != std::string::npos ||
      stored.find('\0') != std::string::npos) {
    out << "This password cannot be stored in SM6.XML; choose one of plain ASCII characters\n";
    return 1;
  }
  // The stored bytes lie above 127: put them into the file unchanged, in a
  // single-byte encoding, not through an editor that converts to UTF-8.
  out << XmlEscape(stored) << "\n";
  return 0;
}

}  // namespace sm
