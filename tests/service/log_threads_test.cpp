// Many threads appending to one log lose no line and never mix bytes.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "service/data_module.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

TEST(LogThreads, ConcurrentAppendsStayWhole) {
  test::TempDir dir;
  TDataModule1 data(dir.Path());
  // Only the lines of the threads below are looked at.
  std::filesystem::remove(dir / "Logs/Solmerad.log");
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  const std::string payload(120, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string message = "T" + std::to_string(t) + "L" + std::to_string(i) + payload;
        switch (i % 4) {
          case 0:
            data.Log(message);
            break;
          case 1:
            data.LogError(message);
            break;  // error lock, then log lock
          case 2:
            data.LogWarning(message);
            break;
          default:
            data.LogImport(message);
            break;  // a file lock of its own
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> seen;
  std::istringstream general(test::ReadAll(dir / "Logs/Solmerad.log") +
                             test::ReadAll(dir / "Logs/Import.log"));
  for (std::string line; std::getline(general, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    const auto colon = line.find(":T");
    ASSERT_NE(colon, std::string::npos) << line;
    const std::string message = line.substr(colon + 1, line.size() - colon - 2);
    ASSERT_EQ(message.substr(message.size() - payload.size()), payload) << line;
    seen.insert(message);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(data.ErrorSnapshot().Errors, kThreads * kLines / 4);
  EXPECT_EQ(data.ErrorSnapshot().Warnings, kThreads * kLines / 4);
}

}  // namespace
}  // namespace sm
