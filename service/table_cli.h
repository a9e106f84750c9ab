#pragma once
// What the administrator's commands that read or write the tables beside
// a running server share: the installation's tables found (never created)
// and opened through their own connection, and the table layer's reports
// on the administrator's screen.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

namespace sm {

class TLogTarget;
class TTableEngine;

// False, with the reason on err, when the server has not created the
// installation's tables yet (a table server is looked at when opened).
// what names the table the command needs ("author table").
bool FindTables(const std::filesystem::path& base, const std::string& what, std::ostream& err);

// Runs work on the installation's table engine; its result, or 1 with the
// message on err when the table layer raises.
int WithTableEngine(const std::filesystem::path& base, std::ostream& err,
                    const std::function<int(TTableEngine& engine, TLogTarget& log)>& work);

}  // namespace sm
