// Job numbers for imported and renumbered jobs: drawn from the channels'
// counter, never one whose files exist, reserved by a flag file.
#include <gtest/gtest.h>

#include "service/job_numbers.h"
#include "service/job_table_support.h"
#include "support/files.h"

namespace sm::test {
namespace {

class AssignJobTest : public JobTableTest {
 protected:
  void SetCounter(int last) {
    std::lock_guard guard(Data->Locks.ChannelLock);
    Data->Shared.JobNumber = last;
  }
};

TEST_F(AssignJobTest, SkipsEveryNumberWhoseFilesExistAndReservesTheNext) {
  Start();
  SetCounter(2000);
  // One file of each kind that marks a number as in use, in any case.
  WriteAll(Dir / "Jobs/J2001.WAV", "x");
  WriteAll(Dir / "Archive/j2002.wav", "x");
  WriteAll(Dir / "Current/J2003.wav", "x");
  WriteAll(Dir / "Current/T2004.TPX", "x");
  WriteAll(Dir / "Current/F2005.FLG", "x");

  EXPECT_EQ(Data->WrapAssignJob(), 2006);
  EXPECT_TRUE(std::filesystem::exists(Dir / "Current/F2006.FLG"));
  const std::string warnings = WarningLog();
  // The log names each file as it was looked for.
  for (const char* skipped : {"Jobs/J2001.wav", "Archive/J2002.wav", "Current/J2003.wav",
                              "Current/T2004.TPX", "Current/F2005.FLG"})
    EXPECT_NE(warnings.find("Import Assign Job: Skipping JobID:" + (Dir / skipped).string()),
              std::string::npos)
        << skipped;
  EXPECT_NE(JobsLog().find("Assign Job: JobID: 2006"), std::string::npos);

  // The reserved number is never handed out again, to the import or a channel.
  EXPECT_EQ(Data->WrapAssignJob(), 2007);
  EXPECT_EQ(JobNumberInUse(Dir.Path(), 2006), Dir / "Current/F2006.FLG");
}

TEST_F(AssignJobTest, AFlagFileThatCannotBeWrittenEndsWithZeroAfterEveryAttempt) {
  Start();
  SetCounter(3000);
  // Current replaced by a file: no flag file can be made there.
  std::filesystem::remove_all(Dir / "Current");
  WriteAll(Dir / "Current", "not a folder");
  EXPECT_EQ(Data->WrapAssignJob(), 0);
  EXPECT_NE(ErrorLog().find("Unable to make signal file: " + (Dir / "Current/F3001.FLG").string()),
            std::string::npos);
  EXPECT_NE(ErrorLog().find("Import: Unable to create JobID"), std::string::npos);
  EXPECT_NE(JobsLog().find("Assign Job: JobID: 0"), std::string::npos);
  std::lock_guard guard(Data->Locks.ChannelLock);
  EXPECT_EQ(Data->Shared.JobNumber, 3000 + kAssignAttempts);
}

}  // namespace
}  // namespace sm::test
