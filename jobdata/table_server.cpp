#include "jobdata/table_server.h"

#include <stdexcept>

#include "config/ini_file.h"
#include "jobdata/sqlite_engine.h"
#include "util/case_path.h"
#include "util/system_info.h"
#include "util/text_fields.h"

namespace sm {

namespace {
constexpr std::string_view kSection = "TableServer";
}

std::optional<TPostgresSettings> ConfiguredTableServer(const fs::path& applicationPath) {
  const TIniFile ini(applicationPath / "DB" / "SM6.INI");
  TPostgresSettings settings;
  settings.Host = TrimText(ini.ReadString(kSection, "HOST", ""));
  if (settings.Host.empty()) return std::nullopt;
  settings.Port = ini.ReadInteger(kSection, "PORT", 5432);
  settings.Database = TrimText(ini.ReadString(kSection, "DATABASE", "solmerad"));
  settings.User = TrimText(ini.ReadString(kSection, "USER", "solmerad"));
  // Stored scrambled, as the PBX accounts' passwords are.
  settings.Password = ScrambleText(ini.ReadString(kSection, "PASSWORD", ""));
  settings.SslMode = TrimText(ini.ReadString(kSection, "SSLMODE", ""));
  return settings;
}

std::string TableServerName(const fs::path& applicationPath) {
  const TIniFile ini(applicationPath / "DB" / "SM6.INI");
  const std::string name = TrimText(ini.ReadString(kSection, "SERVER_NAME", ""));
  return (name.empty() ? ComputerNameText() : name).substr(0, 30);
}

bool UsesTableServer(const fs::path& applicationPath) {
  return !FileExists(applicationPath / "UseLocalDB") &&
         ConfiguredTableServer(applicationPath).has_value();
}

std::unique_ptr<TTableEngine> OpenTableEngine(const fs::path& applicationPath, TLogTarget& log,
                                              std::string& description) {
  // An INI that cannot be read names no table server: the embedded file
  // would then be opened in its place.
  if (const TIniFile ini(applicationPath / "DB" / "SM6.INI"); !ini.Problem().empty())
    throw std::runtime_error("SM6.INI " + ini.Problem());
  const std::optional<TPostgresSettings> server = ConfiguredTableServer(applicationPath);
  if (server && !FileExists(applicationPath / "UseLocalDB")) {
    auto engine = std::make_unique<TPostgresEngine>(*server, log);
    description = "PostgreSQL " + engine->ServerVersion() + " at " + server->Describe();
    return engine;
  }
  const fs::path file = DefaultDatabaseFile(applicationPath);
  description = "embedded database " + file.string();
  if (server) description += " (UseLocalDB: the table server in SM6.INI is not used)";
  return std::make_unique<TSqliteEngine>(file, log);
}

}  // namespace sm
