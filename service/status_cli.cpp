/*
 * Prints a plain-text summary of one server's published status. RunStatus checks that the tables
 * exist, opens them through WithTableEngine and reads this server's System row and channel-board
 * rows, which OwnRows picks. PrintSystem writes the first System row as labelled lines and
 * PrintBoard lays the board out in fixed-width columns. Every text passes through Shown first.
 */
#include "service/status_cli.h"

#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "jobdata/table_server.h"
#include "jobdata/tables.h"
#include "service/table_cli.h"
#include "util/text_fields.h"

namespace sm {

namespace {

// Trimming comes first, then quoting, so a caller or error text holding a line feed or an escape
// byte cannot break a line of this output.
std::string Shown(const TTableRecord& row, const char* column) {
  return ControlCharactersQuoted(TrimText(row.AsText(column)));
}

// This server's rows of a table: those carrying its name, or else the
// rows no server has claimed (an installation that ran before servers
// were told apart).
std::vector<TTableRecord> OwnRows(TKolAdsTable& table, const std::string& server,
                                  const char* order) {
  // The query for rows with an empty Server column runs only when no row carries this server's
  // name.
  std::vector<TTableRecord> rows = table.Select(TQuery(Eq("Server", server)).OrderBy({order}));
  if (rows.empty()) rows = table.Select(TQuery(TCondition::IsEmpty("Server")).OrderBy({order}));
  return rows;
}

void PrintCount(std::ostream& out, const char* label, const TTableRecord& row, const char* total,
                const char* today) {
  // Labels are padded to 13 characters so the figures line up; "Dictated:" has 9 and gets 4
  // spaces.
  out << std::left << std::setw(13) << label << row.AsInteger(total) << " jobs, "
      << row.AsInteger(today) << " today\n";
}

void PrintLast(std::ostream& out, const char* label, const TTableRecord& row, const char* count,
               const char* when, const char* text) {
  out << std::left << std::setw(13) << label << row.AsInteger(count);
  // With a count of 0 the line is just the label and 0, whatever the time and text columns hold.
  if (row.AsInteger(count) > 0)
    out << ", the last at " << Shown(row, when) << ": " << Shown(row, text);
  out << "\n";
}

void PrintSystem(std::ostream& out, const std::string& server, const TTableRecord& row) {
  out << "Solmerad Server " << ControlCharactersQuoted(server) << ": " << Shown(row, "Status")
      << "\n";
  out << std::left << std::setw(13) << "Started:" << row.AsDate("Start_Dt") << " "
      << Shown(row, "Start_Tm") << "\n";
  out << std::left << std::setw(13) << "Channels:" << row.AsInteger("Channels") << " ("
      << row.AsInteger("Active") << " in use)\n";
  PrintCount(out, "Dictated:", row, "DictJobs", "DToday");
  PrintCount(out, "Transcribed:", row, "TranJobs", "TToday");
  PrintCount(out, "Imported:", row, "ImportJobs", "IToday");
  PrintCount(out, "Exported:", row, "ExportJobs", "EToday");
  PrintLast(out, "Errors:", row, "Errors", "LastErrTm", "LastErr");
  PrintLast(out, "Warnings:", row, "Warnings", "LastWarnTm", "LastWarn");
  // Columns SIP0 to SIP9 are read in turn; an empty one prints nothing.
  for (int i = 0; i <= 9; ++i) {
    const std::string column = "SIP" + std::to_string(i);
    const std::string line = Shown(row, column.c_str());
    if (!line.empty()) out << std::left << std::setw(13) << "SIP:" << line << "\n";
  }
}

void PrintBoard(std::ostream& out, const std::vector<TTableRecord>& board) {
  struct TColumn {
    const char* Title;
    const char* Name;
    int Width;
  };
  // Width 0 on the last column means no padding and no cut, so the caller prints in full.
  static constexpr TColumn kColumns[] = {{"Chan", "Chan", 5},          {"Port", "Port", 5},
                                         {"Status", "Text", 24},       {"Author", "Author", 16},
                                         {"Subject", "SubjectID", 16}, {"Job", "JobID", 9},
                                         {"Since", "BeginTM", 9},      {"Caller", "Caller", 0}};
  out << "\n";
  for (const TColumn& column : kColumns)
    out << std::left << std::setw(column.Width) << column.Title;
  out << "\n";
  for (const TTableRecord& row : board) {
    for (const TColumn& column : kColumns) {
      std::string text = Shown(row, column.Name);
      // A long text keeps the columns after it in place.
      if (column.Width > 0 && text.size() >= static_cast<size_t>(column.Width))
        text = text.substr(0, static_cast<size_t>(column.Width - 2)) + "~";
      // A cut text is Width-1 bytes, which leaves one space: a 20-byte author in the 16-wide
      // column becomes its first 14 bytes plus ~.
      out << std::left << std::setw(column.Width) << text;
    }
    out << "\n";
  }
}

}  // namespace

int RunStatus(const std::filesystem::path& base, std::ostream& out, std::ostream& err) {
  if (!FindTables(base, "status table", err)) return 1;
  const std::string server = TableServerName(base);
  return WithTableEngine(base, err, [&](TTableEngine& engine, TLogTarget& log) {
    System_Table system(log);
    system.Setup(engine);
    Channels_Table channels(log);
    channels.Setup(engine);
    const std::vector<TTableRecord> rows = OwnRows(system, server, "Server");
    // No row, not even an unclaimed one, gives exit code 1 with the reason on err.
    if (rows.empty()) {
      err << "solmerad: no status of server " << ControlCharactersQuoted(server)
          << " on file yet (the server writes it at its start)\n";
      return 1;
    }
    PrintSystem(out, server, rows.front());
    PrintBoard(out, OwnRows(channels, server, "Chan"));
    return 0;
  });
}

}  // namespace sm
