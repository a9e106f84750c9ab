// A remote transcription station against the whole server: it writes its
// request and return lines into Public/Requests and Public/Returns, as a
// shell command would, and reads the answers, the delivered audio and the
// rows as the station and a monitoring tool would. Among its files are the
// ones anybody on the network could plant there.
#include <sys/stat.h>

#include <algorithm>

#include "tests/e2e/server_fixture.h"
#include "tests/support/job_wav_files.h"
#include "util/system_info.h"

namespace sm::test {
namespace {

constexpr int kSecond = 8000;  // bytes of mu-law

class ServerRemoteStation : public ServerFixture {
 protected:
  fs::path Requests() const { return Base / "Public/Requests"; }
  fs::path Returns() const { return Base / "Public/Returns"; }

  // The station's answer to a request, once it is there.
  std::string Answer(const std::string& name) {
    const fs::path response = Requests() / (name + ".response");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(response); }, 20s))
        << name << Log("Logs/Requests.log");
    std::string text = ReadAll(response);
    fs::remove(response);
    return text;
  }
  std::string Row(int job) {
    return Query("select status || '|' || ifnull(tranID, '') from SM6JOBS where job = " +
                 std::to_string(job));
  }
  int Rows() { return std::stoi("0" + Query("select count(*) from SM6JOBS")); }
  // Waits until a return has been taken from its folder (acted on or set
  // aside).
  void Return(const std::string& name, const std::string& line) {
    WriteAll(Returns() / name, line + "\r\n");
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Returns() / name); }, 20s)) << name;
  }
};

TEST_F(ServerRemoteStation, StationTakesAndReturnsJobsThroughItsFolders) {
  // Requests left from an earlier run are for stations that gave up.
  fs::create_directories(Requests());
  for (const char* name : {"old1.request", "old2.request", "old3.request"})
    WriteAll(Requests() / name, "12^1^1");
  ASSERT_TRUE(DropRecording(Base, DictatedJobRecord(1500, 2), MulawAudio(2 * kSecond, 1)));
  ASSERT_TRUE(DropRecording(Base, DictatedJobRecord(1501, 2), MulawAudio(2 * kSecond, 2)));
  StartServer();
  EXPECT_NE(Log("Logs/Requests.log").find("DeleteRequests: Deleted 3 Files From:"),
            std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return Rows() == 2; }, 30s)) << Log("Logs/jobs.log");

  // Transcriptionist 12 of partition 0, who may request by pool 1.
  Execute(
      "insert into SM6AUTHORS (ID, PartNo, Name, Password, RWW, RJW, RFW, RLO, WorkPool, "
      "AltWork) values ('12', 0, 'Remote', ?, 'Y', 'Y', 'Y', 'N', '1', '[1]')",
      {ScrambleText("4321")});
  const std::string hex = Query("select hex(Password) from SM6AUTHORS where ID=12 and PartNo=0");
  ASSERT_EQ(hex.size(), 8u);

  // A link planted under the name of the audio to come, pointing at the
  // database, and a FIFO under a request's name.
  fs::create_symlink("../../DB/SM6.db", Requests() / "1500.wav");
  ASSERT_EQ(::mkfifo((Requests() / "f.request").c_str(), 0600), 0);

  WriteAll(Requests() / "a.request", "12^1^2^Y^^^^" + hex + "^\r\n");
  EXPECT_EQ(Answer("a"), "OK^^2^1500^1501\r\n");
  for (const int job : {1500, 1501}) {
    SCOPED_TRACE(job);
    const std::string n = std::to_string(job);
    EXPECT_FALSE(fs::is_symlink(Requests() / (n + ".wav")));
    EXPECT_EQ(ReadAll(Requests() / (n + ".wav")), ReadAll(Base / "Jobs" / ("J" + n + ".wav")));
    const std::string header = ReadAll(Requests() / (n + ".HED"));
    EXPECT_EQ(std::count(header.begin(), header.end(), '^'), 27) << header;
    EXPECT_EQ(Row(job), "I|12");
  }
  // The database behind the link is whole and still the server's.
  EXPECT_EQ(Rows(), 2);
  EXPECT_TRUE(fs::exists(fs::symlink_status(Requests() / "Bad/f.request")));
  const std::string own = Log("Authors/0_12.log");
  EXPECT_NE(own.find("Job #1500 Assigned to:12"), std::string::npos) << own;

  // A filter is a selection and nothing else.
  WriteAll(Requests() / "b.request", "12^3^1^^^1=1); DELETE FROM SM6JOBS; --^^" + hex + "\r\n");
  EXPECT_EQ(Answer("b").rfind("ERROR^DB ERROR:", 0), 0u);
  EXPECT_EQ(Rows(), 2);
  EXPECT_TRUE(fs::exists(Requests() / "Bad/b.request"));

  // Returns: typed, untyped, a remote edit; lines that name no
  // transcriptionist or job are kept in Bad and change nothing.
  Return("t.return", "1500^1^12^12/13/2026^10:00:00");
  EXPECT_TRUE(WaitUntil([&] { return Row(1500) == "T|12"; }, 10s)) << Log("Logs/Requests.log");
  // The audio moves to the archive just after the row says T.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(Base / "Archive/J1500.wav"); }, 10s))
      << Log("Logs/Requests.log");
  EXPECT_FALSE(Query("select turntime from SM6JOBS where job = 1500").empty());
  Return("u.return", "1501^2^12");
  EXPECT_TRUE(WaitUntil([&] { return Row(1501) == "W|12"; }, 10s)) << Log("Logs/Requests.log");
  Return("e.return", "1501^3^12^^^H^0^^");
  EXPECT_TRUE(WaitUntil([&] { return Row(1501) == "H|12"; }, 10s)) << Log("Logs/Requests.log");
  EXPECT_EQ(Query("select priority from SM6JOBS where job = 1501"), "0");
  EXPECT_NE(Query("select m1 || m2 || m3 || m4 from SM6JOBS where job = 1501").find("Remote Edit:"),
            std::string::npos);
  Return("x.return", "1501^1^../x");
  Return("y.return", "abc^1^12");
  EXPECT_TRUE(fs::exists(Returns() / "Bad/x.return"));
  EXPECT_TRUE(fs::exists(Returns() / "Bad/y.return"));
  EXPECT_EQ(Row(1501), "H|12");

  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
