#pragma once
// "solmerad --status": what this voice server last published in its
// System row and on its channel board, read from the tables through a
// connection of its own, so that it answers while the server runs and
// after it stopped (then it shows the last state the server wrote).
#include <filesystem>
#include <iosfwd>

namespace sm {

// Prints the summary of the installation at base on out; 0, or 1 with the
// reason on err when its tables cannot be read or hold no row of this
// server yet. Texts from outside (callers, error lines) are printed with
// their control characters quoted.
int RunStatus(const std::filesystem::path& base, std::ostream& out, std::ostream& err);

}  // namespace sm
