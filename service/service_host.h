#pragma once
// Runs the service in the foreground as systemd's ExecStart expects: the
// main thread runs the end notices of the worker threads one at a time, a
// service thread runs the service's handlers, and SIGTERM/SIGINT (stop) and
// SIGPWR (shutdown) become control requests.
#include <filesystem>
#include <functional>

#include "service/service_threads.h"

namespace sm {

class TDataModule1;

// Builds the worker threads of a full server around a started data module.
using TPartsFactory = std::function<TServiceParts(TDataModule1&)>;

// Returns the process exit code.
int RunService(const std::filesystem::path& base, const TPartsFactory& parts);

// The systemd unit, written by --install and removed by --uninstall, in
// unitDir (normally /etc/systemd/system). Messages go to out/err.
int InstallService(const std::filesystem::path& unitDir, const std::filesystem::path& executable,
                   const std::filesystem::path& base);
int UninstallService(const std::filesystem::path& unitDir);

}  // namespace sm
