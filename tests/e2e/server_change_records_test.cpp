// A dictated job on its way to the backup share through the whole server:
// its row as XML with the values the jobs table holds, its audio byte for
// byte, its CSV line; a later change refreshes row and line and leaves the
// audio on the share as it is.
#include <sqlite3.h>
#include <sys/stat.h>

#include <regex>

#include "tests/e2e/dictated_jobs_fixture.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

// Each test gets its installation from DictatedJobsFixture, so the author, the dictation audio and
// the demo key map are the same as in the other dictation tests; this class only adds backup and
// CSV settings and a reader for a job's row.
class ServerChangeRecords : public DictatedJobsFixture {
 protected:
  // Runs before any test starts the server, so the server reads these settings at start-up;
  // EditConfig asserts each FALSE tag is present, so a config without one fails here rather than
  // in the test.
  void SetUp() override {
    DictatedJobsFixture::SetUp();
    std::string ini = ReadAll(Base / "DB/SM6.INI");
    ini = std::regex_replace(ini, std::regex("NETWORK_BACKUP=\\d"), "NETWORK_BACKUP=1");
    // NETWORK_BACKUP_LOCAL=1 is written in the same replacement as the path, so it is added only
    // where an ini already has a NETWORK_BACKUP_PATH line.
    ini = std::regex_replace(ini, std::regex("NETWORK_BACKUP_PATH=[^\\r\\n]*"),
                             "NETWORK_BACKUP_LOCAL=1\nNETWORK_BACKUP_PATH=" + Share().string());
    WriteAll(Base / "DB/SM6.INI", ini);
    fs::create_directories(Share());
    EditConfig("<CREATE_CSV>FALSE</CREATE_CSV>", "<CREATE_CSV>TRUE</CREATE_CSV>");
    EditConfig("<CSV_FILE>FALSE</CSV_FILE>", "<CSV_FILE>TRUE</CSV_FILE>");
  }
  fs::path Share() const { return Base.parent_path() / "share"; }
  // Backed-up XML and audio are looked for under this folder of the share, named after this
  // machine's computer name.
  fs::path Server() const { return Share() / ("Backup_" + ComputerNameText()); }

  // Every column of the job's row as the XML on the share must show it:
  // dates as MM/DD/YYYY, numbers as numbers.
  std::vector<std::pair<std::string, std::string>> Row(const std::string& job) {
    // Reads through its own read-only connection while the server runs; with no such job it
    // returns an empty list, which the test's size check then catches.
    std::vector<std::pair<std::string, std::string>> columns;
    sqlite3* db = nullptr;
    sqlite3_open_v2((Base / "DB/SM6.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("select * from SM6JOBS where job = " + job).c_str(), -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        std::string name = sqlite3_column_name(st, i);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string value;
        // %.15g drops trailing zeros, so 2.5 reads "2.5" and 3.0 reads "3", not "2.500000" and
        // "3.000000".
        if (sqlite3_column_type(st, i) == SQLITE_FLOAT) {
          char text[64];
          std::snprintf(text, sizeof text, "%.15g", sqlite3_column_double(st, i));
          value = text;
        } else if (const auto* text = sqlite3_column_text(st, i)) {
          value = reinterpret_cast<const char*>(text);
        }
        // Every ISO date in the value is rewritten, e.g. "2024-01-31 10:00" becomes "01/31/2024
        // 10:00"; any time part is left as it was.
        static const std::regex date("(\\d{4})-(\\d{2})-(\\d{2})");
        value = std::regex_replace(value, date, "$2/$3/$1");
        columns.emplace_back(name, value);
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return columns;
  }
};

TEST_F(ServerChangeRecords, ADictatedJobReachesTheShareAndItsCsvFile) {
  StartServer();
  AddAuthor();
  const auto jobs = Dictate({3});
  ASSERT_EQ(jobs.size(), 1u);
  const std::string job = std::to_string(jobs[0].Job.JobID);
  const fs::path xmlPath = Server() / "JobData" / ("J" + job + ".XML");
  const fs::path wav = Server() / "JobWav" / ("J" + job + ".wav");
  const fs::path csv = Base / "Public/CSV" / (job + ".csv");
  // Along with the CSV line and the audio, the wait requires that no .chg file for the job is left
  // in Changes.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return fs::exists(csv) && fs::exists(wav) && !fs::exists(Base / "Changes" / (job + ".chg"));
      },
      30s))
      << Log("Logs/jobs.log") << Log("Logs/Solmerad.Err");

  const std::string xml = ReadAll(xmlPath);
  const auto row = Row(job);
  // Without this check, an empty row would let the loop below pass with no comparisons.
  ASSERT_GT(row.size(), 40u);
  for (const auto& [name, value] : row)
    EXPECT_NE(xml.find("<" + name + ">" + value + "</" + name + ">"), std::string::npos)
        << name << " = " << value << "\n"
        << xml;
  EXPECT_EQ(ReadAll(wav), ReadAll(Base / "Jobs" / ("J" + job + ".wav")));

  const std::string line = ReadAll(csv);
  // The job number and W must directly follow the first field: for "x,57,W,..." both finds return
  // 1.
  EXPECT_EQ(line.find("," + job + ",W,"), line.find(",")) << line;
  EXPECT_NE(line.find(",1234,\"Dr Author\","), std::string::npos) << line;

  // An administrator holds the job and marks it changed.
  struct stat before {};
  // The inode and modification time are recorded before the change, so that afterwards the test
  // can show the audio on the share was neither rewritten nor replaced.
  ASSERT_EQ(::stat(wav.c_str(), &before), 0);
  Execute("update SM6JOBS set status = 'H' where job = " + job);
  WriteAll(Base / "Changes" / (job + ".chg"), "");
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadAll(xmlPath).find("<STATUS>H</STATUS>") != std::string::npos; }, 30s))
      << Log("Logs/jobs.log");
  EXPECT_TRUE(
      WaitUntil([&] { return ReadAll(csv).find("," + job + ",H,") != std::string::npos; }, 10s));
  struct stat after {};
  ASSERT_EQ(::stat(wav.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino) << "copied again";
  EXPECT_EQ(StopServer(), 0);
}

TEST_F(ServerChangeRecords, AnOrderFileReachesTheShareAsItsIndexRow) {
  std::string xml = ReadAll(Base / "DB/SM6.XML");
  // format_first_only rewrites only the first element with each tag name in the XML.
  for (const auto& [tag, value] : std::vector<std::pair<std::string, std::string>>{
           {"USE_MPI", "TRUE"},
           {"USE_ORDER", "TRUE"},
           {"PIF_PATH", (Base / "Public/PIF").string()},
           {"PIF_EXT", "pif"}})
    xml = std::regex_replace(xml, std::regex("<" + tag + ">[^<]*</" + tag + ">"),
                             "<" + tag + ">" + value + "</" + tag + ">",
                             std::regex_constants::format_first_only);
  WriteAll(Base / "DB/SM6.XML", xml);
  fs::create_directories(Base / "Public/PIF");
  fs::create_directories(Base / "Changes");
  // Made by hand, with a partition of one digit: refused and removed.
  WriteAll(Base / "Changes/N1_9.cmp", "");
  StartServer();
  // The order is written beside the folder and then renamed in, so the server only ever finds the
  // whole line.
  WriteAll(Base / "Public/100200.tmp", "100200^P9^DOE JOHN^CT1^CT HEAD^01/31/2024^DR7\r\n");
  fs::rename(Base / "Public/100200.tmp", Base / "Public/PIF/100200.pif");
  const fs::path row = Server() / "MPI/1_X100200.mpi";
  // The server's own change file has a two-digit partition (N01_), and it must be gone before the
  // row on the share is checked.
  ASSERT_TRUE(WaitUntil(
      [&] { return fs::exists(row) && !fs::exists(Base / "Changes/N01_100200.cmp"); }, 30s))
      << Log("Logs/Patients.log") << Log("Logs/Solmerad.Err");
  // rfind with position 0 returns 0 only when the row starts with this prefix.
  EXPECT_EQ(ReadAll(row).rfind("<MPI>\r\n<PARTITION>1</PARTITION>\r\n<ORDERNO>100200</ORDERNO>\r\n"
                               "<PATIENTID>P9</PATIENTID>\r\n<PTNAME>DOE JOHN</PTNAME>",
                               0),
            0u)
      << ReadAll(row);
  EXPECT_NE(Log("Logs/Patients.log").find("ProcessMPChanges File:N01_100200.cmp"),
            std::string::npos);
  EXPECT_NE(Log("Logs/Solmerad.Err").find("ProcessMPChanges: Invalid File Name:N1_9.cmp"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(Base / "Changes/N1_9.cmp"));
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
