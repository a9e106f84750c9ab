#pragma once
// Whole-server tests that need dictated jobs: the author of the dictation
// tests dictates them by telephone with the demo key map, and the test
// reads them back from the job store and the jobs table as an
// administrator would.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/keyed_call_fixture.h"
#include "tests/support/job_audio.h"

namespace sm::test {

inline constexpr int kSecond = 8000;  // bytes of mu-law
inline constexpr const char* kAuthor = "1234";

class DictatedJobsFixture : public KeyedCallFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    WriteAll(Base / "PORT.FLAG", "");
    Audio = SoxDictation(Base.parent_path(), 30);
    ASSERT_GE(Audio.size(), 30u * kSecond) << "sox made no audio";
  }

  // The author of the dictation tests: partition 1, no password.
  void AddAuthor() {
    Execute(
        "insert into SM6AUTHORS (ID, PartNo, TranAuth, WorkType, Name, FastFwd, Rewind, "
        "Silence, Priority, LI, Password, InputGain, ListPart) values (" +
        std::string(kAuthor) + ", 1, '" + kAuthor +
        "', 0, 'Dr Author', 3, 3, 5, 2, 'N', '', 1, 'H')");
  }

  // SM6.XML before the server starts: `from` replaced by `to` once.
  void EditConfig(const std::string& from, const std::string& to) {
    std::string xml = ReadAll(Base / "DB/SM6.XML");
    const size_t at = xml.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    xml.replace(at, from.size(), to);
    WriteAll(Base / "DB/SM6.XML", xml);
  }

  // One call to `to`; returns what the caller heard.
  std::string Call(const std::string& to, int holdMs, const std::function<void(TCall&)>& script,
                   const std::string& said = "") {
    return KeyedCall(to, holdMs, said, script).Heard;
  }

  // The author dictates one job per entry of `seconds` in one call; the
  // jobs once filed (status W), in the order dictated.
  std::vector<TJobFile> Dictate(const std::vector<double>& seconds) {
    const size_t filed = JobFiles(Base / "Jobs").size();
    Call(
        "500", 60000,
        [&](TCall& call) {
          ASSERT_TRUE(HeardPrompt(call.Peer, "AUTHOR"));
          call.Stream.Keys(std::string(kAuthor) + "#");
          for (size_t i = 0; i < seconds.size(); ++i) {
            ASSERT_TRUE(HeardPrompt(call.Peer, "RECORD_PROMPT", i + 1)) << ChannelLogs();
            Speak(seconds[i]);
            // Next patient, same worktype; the last job ends the call.
            call.Stream.Keys(i + 1 < seconds.size() ? "*1" : "9");
          }
        },
        Audio);
    std::vector<TJobFile> jobs;
    EXPECT_TRUE(
        WaitUntil([&] { return JobFiles(Base / "Jobs").size() == filed + seconds.size(); }, 30s))
        << Log("Logs/jobs.log") << Log("Logs/Solmerad.Err");
    const auto files = JobFiles(Base / "Jobs");
    for (size_t i = filed; i < files.size(); ++i) {
      jobs.push_back(ReadJobFile(files[i]));
      EXPECT_TRUE(jobs.back().Read) << jobs.back().Message;
      const std::string job = std::to_string(jobs.back().Job.JobID);
      EXPECT_TRUE(WaitUntil([&] { return Status(job) == "W"; }, 20s)) << "job " << job;
    }
    return jobs;
  }

  std::string Status(const std::string& job) {
    return Query("select status from SM6JOBS where job = " + job);
  }
  // Waits until the job's row reads `status`.
  bool RowBecomes(const std::string& job, const std::string& status) {
    return WaitUntil([&] { return Status(job) == status; }, 20s);
  }

  static bool Heard(TMediaPeer& peer, const std::string& bytes) {
    return WaitUntil([&] { return peer.Audio(0).find(bytes) != std::string::npos; }, 30s);
  }

  // Every log of the installation that a channel's lines, warnings and
  // errors reach.
  std::string AllLogs() {
    return ChannelLogs() + Log("Logs/Solmerad.log") + Log("Logs/Solmerad.Err") +
           Log("Logs/jobs.log");
  }

  // The file names of a folder, lower-cased.
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      std::string name = e.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      names.insert(name);
    }
    return names;
  }

  std::string Audio;
};

}  // namespace sm::test
