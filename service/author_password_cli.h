#pragma once
// "solmerad --set-author-password ID": gives an author a password without
// a database tool, for instance an author just taken in from an import
// file (imported authors have none). "solmerad --add-transcriptionist ID
// NAME": files a transcriptionist, whom the author import cannot file (a
// transcriptionist is the author row of partition 0). Both work beside a
// running server: they open only the author table, through their own
// connection, and take no installation lock.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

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

// Files transcriptionist id (the author row of partition 0, TranAuth the
// ID) with the permissions of an ordinary transcriptionist: jobs by
// priority, by urgency or from his work pool (WorkPool 0: any waiting job),
// saved jobs and skipping; no listening, author, job-number or routed
// work; requests by work pool only. The password is stored scrambled, an
// empty one as none. An existing row of that ID in partition 0 is brought
// to the same state (name, password and permissions; comments are kept).
// True when a row was added, false when one was updated. Raises what the
// table layer raises.
bool AddTranscriptionist(Authors_Table& table, int64_t id, const std::string& name,
                         const std::string& password);

// The command: reads one password line from in (as for
// RunSetAuthorPassword; an empty line or none gives no password), files
// the transcriptionist and says whether he was added or updated. Warns
// when the ID is longer than the TRANSLEN digits a transcriptionist keys.
// 0 on success, 1 when the ID, the name, the password or the installation
// is refused.
int RunAddTranscriptionist(const std::filesystem::path& base, const std::string& id,
                           const std::string& name, std::istream& in, std::ostream& out,
                           std::ostream& err);

// One line for each pair of transcriptionists whose IDs the jobs
// table cannot tell apart (it keeps the first six characters): they would
// share each other's saved and unsigned jobs. Only pairs that include id
// when one is given. Raises what the table layer raises.
std::vector<std::string> TranscriptionistIdClashes(Authors_Table& table, int64_t id = 0);

// The same for the installation at base, for --check-config: nothing when
// it has no tables yet; a line saying why when they cannot be read.
std::vector<std::string> TranscriptionistIdWarnings(const std::filesystem::path& base);

}  // namespace sm
