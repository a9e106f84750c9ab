// Transcriptionists racing for the same waiting jobs: two channel threads of
// the server and another server process on the same database. Every job
// goes to exactly one of them, and its row names that one.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service/job_table_support.h"
#include "support/process.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

class SelectionRace : public test::OnBothEngines<test::JobTableTest> {};

TEST_P(SelectionRace, EveryWaitingJobIsTakenByExactlyOneTranscriptionist) {
  auto& data = Start();
  constexpr int kJobs = 100;
  for (int number = 1; number <= kJobs; ++number) {
    JobRec job = test::DictatedJob(number);
    data.AddJob(job, false, false, "", false);
  }
  const std::filesystem::path go = Dir / "go";
  const std::filesystem::path otherTaken = Dir / "taken.txt";
  test::ChildProcess other(
      {SELECTION_TAKER, Dir.Path().string(), "93", go.string(), otherTaken.string()},
      (Dir / "taker.log").string());
  ASSERT_TRUE(other.Started());
  ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(otherTaken); }, 30s))
      << test::ReadAll(Dir / "taker.log");

  std::map<std::string, std::vector<int>> taken;
  std::vector<std::thread> channels;
  for (const std::string id : {"91", "92"}) {
    taken[id];
    channels.emplace_back([&, id, &mine = taken[id]] {
      while (!std::filesystem::exists(go)) std::this_thread::sleep_for(1ms);
      for (;;) {
        int partition = 0, worktype = 0;
        JobRec job;
        const int number = data.GetAJob(id, partition, false, {}, std::nullopt, job, 0, worktype);
        if (number <= 0) {
          if (number < 0) mine.push_back(number);  // a failure shows in the check below
          break;
        }
        mine.push_back(number);
      }
    });
  }
  test::WriteAll(go, "go");
  for (auto& channel : channels) channel.join();
  ASSERT_EQ(other.Wait(120s), 0) << test::ReadAll(Dir / "taker.log");
  {
    std::ifstream in(otherTaken);
    for (int number = 0; in >> number;) taken["93"].push_back(number);
  }

  std::map<int, std::string> takers;
  for (const auto& [id, numbers] : taken) {
    for (const int number : numbers) {
      ASSERT_GT(number, 0) << id;
      EXPECT_TRUE(takers.emplace(number, id).second)
          << "job " << number << " taken by " << takers[number] << " and " << id;
    }
  }
  EXPECT_EQ(takers.size(), static_cast<size_t>(kJobs));
  for (const auto& [number, id] : takers)
    EXPECT_EQ(Job(number, "status || tranID"), "I" + id) << number;
  // Who wins which job is up to the scheduler (the other process does not
  // log and often wins them all); the counts are shown for the record.
  for (const auto& [id, numbers] : taken)
    RecordProperty("taken_by_" + id, static_cast<int>(numbers.size()));
}

// On the embedded file, and on a table server shared with the other server.
SOLMERAD_ON_BOTH_ENGINES(SelectionRace);

}  // namespace
}  // namespace sm
