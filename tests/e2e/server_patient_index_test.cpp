// The master patient index on the whole server: a hospital system's order
// file moved into the partition's PIF folder becomes an index row, and a
// dictation of that order, filed from Current, marks the row, gets the
// order's patient and leaves its .dc file for the outside system.
#include <regex>

#include "tests/e2e/server_fixture.h"
#include "tests/support/job_audio.h"
#include "tests/support/job_wav_files.h"

namespace sm::test {
namespace {

class ServerPatientIndex : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    std::string xml = ReadAll(Base / "DB/SM6.XML");
    for (const auto& [tag, value] : std::vector<std::pair<std::string, std::string>>{
             {"USE_MPI", "TRUE"},
             {"USE_ORDER", "TRUE"},
             {"CREATE_DCF", "TRUE"},
             {"PIF_PATH", (Base / "Public/PIF").string()},
             {"PIF_EXT", "pif"},
             {"DCF_PATH", (Base / "DCF").string()}}) {
      xml = std::regex_replace(xml, std::regex("<" + tag + ">[^<]*</" + tag + ">"),
                               "<" + tag + ">" + value + "</" + tag + ">",
                               std::regex_constants::format_first_only);
    }
    WriteAll(Base / "DB/SM6.XML", xml);
    fs::create_directories(Base / "Public/PIF");
  }

  std::string IndexRow(const std::string& columns) {
    return Query("select " + columns + " from SM6MP where OrderNo = '100200'");
  }
};

TEST_F(ServerPatientIndex, OrderFileThenItsDictationMarksTheRowAndWritesTheDcFile) {
  StartServer();
  WriteAll(Base / "Public/100200.tmp", "100200^P9^DOE JOHN^CT1^CT HEAD^01/31/2024^DR7\r\n");
  fs::rename(Base / "Public/100200.tmp", Base / "Public/PIF/100200.pif");
  ASSERT_TRUE(WaitUntil(
      [&] { return !IndexRow("PatientID").empty() && !fs::exists(Base / "Public/PIF/100200.pif"); },
      30s))
      << Log("Logs/Patients.log") << Log("Logs/Solmerad.Err");
  EXPECT_EQ(IndexRow("PatientID || '|' || PtName || '|' || ExamDate || '|' || ifnull(JobID, '')"),
            "P9|DOE JOHN|2024-01-31|");

  JobRec job = DictatedJobRecord(1500, 3);
  job.SubjID = "100200";
  job.SubjField = "O";
  job.PatientID.clear();
  ASSERT_TRUE(DropRecording(Base, job, MulawAudio(3 * 8000, 1)));
  const fs::path dc = Base / "DCF/1500_100200.dc";
  ASSERT_TRUE(
      WaitUntil([&] { return fs::exists(dc) && !Query("select job from SM6JOBS").empty(); }, 30s))
      << Log("Logs/Patients.log") << Log("Logs/jobs.log") << Log("Logs/Solmerad.Err");
  EXPECT_EQ(ReadAll(dc), "100200^P9^1234^12/13/2026^09:01:00^N^\r\n");
  EXPECT_EQ(IndexRow("JobID || '|' || AuthorID || '|' || Dict_Date || '|' || Dict_Time"),
            "1500|1234|2026-12-13|09:01:00");
  EXPECT_EQ(Query("select patientid from SM6JOBS where job = 1500"), "P9");
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
