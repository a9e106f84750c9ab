#pragma once
// "solmerad --set-author-password ID": gives an author a password without
// a database tool, for instance an author just taken in from an import
// file (imported authors have none). It works beside a running server: it
// opens only the author table, through its own connection, and takes no
// installation lock.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

namespace sm {

class Authors_Table;

// A password keyed on a telephone: 1 to 8 digits.
bool ValidAuthorPassword(const std::string& password);

// Stores the scrambled form of password as the Password of every partition
// row of the author; the number of rows changed. Raises what the table
// layer raises.
int SetAuthorPassword(Authors_Table& table, int64_t id, const std::string& password);

// The command: reads one password line from in (with echo off and a prompt
// on err when in is the terminal), stores it for author id of the
// installation at base and prints how many rows changed. 0 on success, 1
// when the ID, the password or the installation is refused or the ID is
// not on file. Neither the password nor its stored form is ever printed.
int RunSetAuthorPassword(const std::filesystem::path& base, const std::string& id, std::istream& in,
                         std::ostream& out, std::ostream& err);

}  // namespace sm
