#pragma once
// Administrator commands of the server executable that work on the
// configuration alone.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace sm {

class TSystem;

// "solmerad --check-config": loads base/DB/SM6.XML with its INI companion
// and validates base/DB/FuncXref.xml as the server does at start. Prints
// the warnings (those of moreWarnings, checks of layers above the
// configuration, after its own), then "OK"; or what failed. 0 when the
// server would start with these files, 1 otherwise.
int RunCheckConfig(const std::filesystem::path& base, std::ostream& out,
                   const std::function<std::vector<std::string>()>& moreWarnings = {});

// "solmerad --scramble-password": reads one password line and prints the
// form a PBX entry's PASSWORD holds in SM6.XML. 1 when no line was given or
// the password cannot be stored in the file.
int RunScramblePassword(std::istream& in, std::ostream& out);

// Settings that load but leave part of the server idle.
std::vector<std::string> ConfigWarnings(const TSystem& system);

}  // namespace sm
