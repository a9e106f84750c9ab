#pragma once
// Which engine holds an installation's tables. The embedded database file
// (DB/SM6.db) serves one voice server; several voice servers share one job
// store on a PostgreSQL server named in the [TableServer] section of
// DB/SM6.INI:
//
//   [TableServer]
//   HOST=db.example.org
//   PORT=5432
//   DATABASE=solmerad
//   USER=solmerad
//   PASSWORD=<as printed by solmerad --scramble-password>
//   SSLMODE=require
//   SERVER_NAME=voice1
//
// The "UseLocalDB" marker in the installation folder keeps the embedded
// file whatever the INI says.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "jobdata/postgres_engine.h"
#include "jobdata/table_engine.h"
#include "util/log_target.h"

namespace sm {

namespace fs = std::filesystem;

// The server named in the installation's DB/SM6.INI, none without a HOST.
std::optional<TPostgresSettings> ConfiguredTableServer(const fs::path& applicationPath);

// The name under which this voice server's rows (the System row, the
// channel board) are kept apart from other servers' on a shared table
// server: SERVER_NAME of the [TableServer] section, or the computer name.
std::string TableServerName(const fs::path& applicationPath);

// True when the installation's tables live on a table server: one is
// configured and the "UseLocalDB" marker is absent.
bool UsesTableServer(const fs::path& applicationPath);

// The engine of the installation, connected once to prove it is reachable;
// description says which engine and where (with the server's version).
// Raises EDbEngineError, with the server's message, when the table server
// cannot be reached: there is no falling back to the embedded file, which
// would split the job store.
std::unique_ptr<TTableEngine> OpenTableEngine(const fs::path& applicationPath, TLogTarget& log,
                                              std::string& description);

}  // namespace sm
