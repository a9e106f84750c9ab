// A remote station and telephone transcriptionists racing for the same
// waiting jobs: the process thread answers requests while two channel
// threads take jobs. Every job is taken once, and the row, the job's notes
// and the station's answers all name the one who has it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/remote_requests_fixture.h"

namespace sm {
namespace {

using test::kPasswordField;

class RemoteRace : public test::OnBothEngines<test::RemoteRequests> {};

TEST_P(RemoteRace, EachJobGoesEitherToTheStationOrToACaller) {
  auto& data = StartStations();
  constexpr int kJobs = 16;
  for (int number = 1; number <= kJobs; ++number) Waiting(number);

  std::atomic<bool> go{false};
  std::map<std::string, std::vector<int>> byPhone{{"91", {}}, {"92", {}}};
  std::vector<std::thread> channels;
  for (auto& [id, mine] : byPhone) {
    channels.emplace_back([&, id = id, &mine = mine] {
      while (!go.load()) std::this_thread::yield();
      for (;;) {
        int partition = 0, worktype = 0;
        JobRec job;
        const int number = data.GetAJob(id, partition, false, {}, std::nullopt, job, 0, worktype);
        if (number <= 0) break;
        mine.push_back(number);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // The station asks for one job at a time, as fast as it is answered.
  std::set<int> byStation;
  go = true;
  for (int request = 0; request < kJobs; ++request) {
    const std::string answer = Ask("12^1^1^^^^^" + kPasswordField);
    // Ten in progress are all he may hold.
    if (answer == "EMPTY^^0\r\n" || answer == "ERROR^Too many jobs^0\r\n") break;
    const std::smatch parts = [&] {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(answer, m, std::regex("OK\\^\\^1\\^(\\d+)\\r\\n"))) << answer;
      return m;
    }();
    if (parts.size() == 2) byStation.insert(std::stoi(parts[1]));
  }
  for (auto& channel : channels) channel.join();

  std::set<int> all = byStation;
  for (const auto& [id, mine] : byPhone) {
    for (const int number : mine) {
      EXPECT_TRUE(all.insert(number).second) << "job " << number << " taken twice";
      EXPECT_EQ(Row(number), "I|" + id);
    }
  }
  for (const int number : byStation) {
    EXPECT_EQ(Row(number), "I|12");
    EXPECT_NE(Notes(number).find("REMOTE Waiting Job - TranID:12"), std::string::npos);
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(Sql("SELECT count(*) FROM SM6JOBS WHERE status = 'I'"), std::to_string(kJobs));
}

SOLMERAD_ON_BOTH_ENGINES(RemoteRace);

}  // namespace
}  // namespace sm
