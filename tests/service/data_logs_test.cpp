// Log line format, size rule, error accounting and fatal errors.
#include <gtest/gtest.h>

#include <regex>

#include "service/data_module.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

using test::ReadAll;
using test::TempDir;

class DataLogs : public ::testing::Test {
 protected:
  TempDir Dir;
  TDataModule1 Data{Dir.Path()};
  std::string LogText(const char* name) { return ReadAll(Dir / name); }
};

TEST_F(DataLogs, LineIsStampColonMessageCrLf) {
  Data.Log("hello");
  const std::string text = LogText("Logs/Solmerad.log");
  const std::regex line(R"(\d\d/\d\d/\d{4}( \d{1,2}:\d\d:\d\d [AP]M)?:hello\r\n$)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
}

// A message is one line however it came: its breaks and control bytes are
// shown, not written.
TEST_F(DataLogs, AMessageStaysOnItsLine) {
  Data.Log("one\r\ntwo\x1B[2J\tthree");
  const std::string text = LogText("Logs/Solmerad.log");
  EXPECT_NE(text.find(":one\\r\\ntwo\\x1B[2J\tthree\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\ntwo"), std::string::npos) << text;
}

TEST_F(DataLogs, FileOverItsLimitIsCutBeforeTheNextLine) {
  const std::string old(1600001, 'x');
  test::WriteAll(Dir / "Logs/jobs.log", old);
  Data.LogJobs("after");
  const std::string text = LogText("Logs/jobs.log");
  EXPECT_EQ(text.substr(0, 800000), std::string(800000, 'x'));
  EXPECT_NE(text.find(":after\r\n", 800000), std::string::npos);
  EXPECT_LT(text.size(), 800100u);
}

TEST_F(DataLogs, ErrorLimitStopsErrorsButNotWarnings) {
  for (int i = 1; i <= kErrorLimit; ++i) ASSERT_TRUE(Data.LogError("e" + std::to_string(i)));
  EXPECT_EQ(Data.ErrorSnapshot().LastErr, "e10000");
  // The 10001st is still written, but the last error names the limit.
  EXPECT_TRUE(Data.LogError("e10001"));
  EXPECT_EQ(Data.ErrorSnapshot().Errors, 10001);
  EXPECT_EQ(Data.ErrorSnapshot().LastErr, "ERROR LIMIT EXCEEDED! - ERROR LOGGING DISABLE");
  EXPECT_FALSE(Data.LogError("e10002"));
  EXPECT_TRUE(Data.LogWarning("w1"));
  const std::string errors = LogText("Logs/Solmerad.Err");
  EXPECT_NE(errors.find(":e10001\r\n"), std::string::npos);
  EXPECT_EQ(errors.find("e10002"), std::string::npos);
  EXPECT_NE(LogText("Logs/Warning.log").find(":w1\r\n"), std::string::npos);
  const auto snapshot = Data.ErrorSnapshot();
  EXPECT_EQ(snapshot.Warnings, 1);
  EXPECT_EQ(snapshot.LastWarn, "w1");
  // Counted messages also reach the general log.
  EXPECT_NE(LogText("Logs/Solmerad.log").find(":w1\r\n"), std::string::npos);
}

TEST_F(DataLogs, CombinedAndRequestWriters) {
  Data.ErrorImport("bad header");
  EXPECT_NE(LogText("Logs/Import.log").find(":bad header"), std::string::npos);
  EXPECT_NE(LogText("Logs/Solmerad.Err").find(":bad header"), std::string::npos);
  Data.LogRequests("only requests", "   ");
  EXPECT_NE(LogText("Logs/Requests.log").find(":only requests"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(Dir / "Authors"));
  Data.WarningRequests("for author", " 1234 ");
  EXPECT_NE(LogText("Authors/0_1234.log").find(":for author"), std::string::npos);
  // An author text from a request file cannot lead out of the folder.
  Data.LogRequests("escape", "../../etc/x");
  EXPECT_FALSE(std::filesystem::exists(Dir / "etc"));
  Data.LogInvalidOrder("order 7");
  EXPECT_NE(LogText("Logs/InvalidOrder.log").find(":order 7"), std::string::npos);
  EXPECT_EQ(Data.ErrorSnapshot().LastWarn, "order 7");
}

TEST_F(DataLogs, FifthFatalErrorAsksForOneStop) {
  int stops = 0;
  Data.SetServiceStopRequest([&] { ++stops; });
  for (int i = 1; i <= 4; ++i) Data.LogFatal("no audio");
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(Data.FatalLimitReached());
  Data.LogFatal("no audio");
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(Data.FatalLimitReached());
  Data.LogFatal("no audio");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Data.FatalErrorsToday(), 6);
  EXPECT_EQ(Data.ErrorSnapshot().LastErr, "Fatal Error: no audio");
  Data.ResetDailyCounters();
  EXPECT_EQ(Data.FatalErrorsToday(), 0);
}

TEST_F(DataLogs, UnwritableLogFolderLosesLinesQuietly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  std::filesystem::permissions(
      Dir / "Logs", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Data.Log("lost");
  EXPECT_FALSE(Data.LogError("lost too"));
  EXPECT_EQ(Data.ErrorSnapshot().Errors, 1);  // still counted
}

TEST_F(DataLogs, CountedWriterFailsWhenOnlyTheGeneralLogIsLost) {
  // Something that cannot be opened for appending, even by root.
  std::filesystem::remove(Dir / "Logs/Solmerad.log");
  std::filesystem::create_directories(Dir / "Logs/Solmerad.log");
  EXPECT_FALSE(Data.LogError("half written"));
  EXPECT_FALSE(Data.LogWarning("half written too"));
  EXPECT_NE(LogText("Logs/Solmerad.Err").find(":half written\r\n"), std::string::npos);
  EXPECT_NE(LogText("Logs/Warning.log").find(":half written too\r\n"), std::string::npos);
  EXPECT_EQ(Data.ErrorSnapshot().Errors, 1);
  EXPECT_EQ(Data.ErrorSnapshot().Warnings, 1);
}

TEST_F(DataLogs, MissingLogFolderLosesLinesQuietly) {
  std::filesystem::remove_all(Dir / "Logs");
  Data.LogExport("lost");
  EXPECT_FALSE(Data.LogWarning("lost"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "Logs"));
}

}  // namespace
}  // namespace sm
