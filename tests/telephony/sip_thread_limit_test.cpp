// The SIP thread's error limit counts a rolling day, and a thread that ends
// on its own says so in the error log and the System row. Clearing a
// channel's entry waits for the SIP thread to be done with it.
#include <sqlite3.h>

#include <future>
#include <thread>

#include "support/installation.h"
#include "tests/telephony/sip_thread_fixture.h"

namespace sm::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kHour = 3'600'000;

void QueueErrors(TScriptedSipEngine& engine, int count) {
  for (int k = 0; k < count; ++k) engine.QueueRecvError(0, GT_ERR_PLAY_AUDIO_FAILED);
}

TEST_F(SipThreadTest, ErrorLimitCountsTheLast24Hours) {
  ASSERT_TRUE(Start());
  QueueErrors(*Engine, kSipErrorLimit - 1);
  Step();
  EXPECT_TRUE(Sip->LoopGoesOn());
  // Weeks of normal operation: a few errors a day never add up to a stop.
  Clock += 25 * kHour;
  QueueErrors(*Engine, kSipErrorLimit - 1);
  Step();
  EXPECT_EQ(Sip->ErrorCount(), 2 * (kSipErrorLimit - 1));
  EXPECT_EQ(Sip->RecentErrorCount(), kSipErrorLimit - 1);
  EXPECT_TRUE(Sip->LoopGoesOn()) << "yesterday's errors no longer count";
  // A burst within the day still ends the loop.
  Clock += kHour;
  QueueErrors(*Engine, 1);
  Step();
  EXPECT_FALSE(Sip->LoopGoesOn());
}

// The first column of the first row of a query.
std::string Query(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  std::string value;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(handle);
  return value;
}

TEST(SipThreadLimit, ThreadEndedByItsErrorLimitSaysSoInTheErrorLogAndTheSystemRow) {
  TempDir dir;
  CopyDemoConfiguration(dir.Path());
  TDataModule1 data(dir.Path());
  ASSERT_TRUE(data.DataStart());
  auto engine = std::make_unique<TScriptedSipEngine>();
  QueueErrors(*engine, kSipErrorLimit);
  TSIP sip(data, [&engine] { return std::move(engine); });
  TSipSettings settings;
  settings.RtpStart = 17400;
  settings.RtpEnd = 17800;
  sip.SetSettings(settings);
  sip.SetChannelCount(4);
  sip.SetLoopWait(0ms);
  ASSERT_TRUE(data.UpdateSystemStatus());
  ASSERT_EQ(Query(dir.Path() / "DB/SM6.db", "select substr(Status,1,7) from SM6SYSTEM"), "Running");
  sip.Start();
  sip.WaitFor();
  const std::string errors = ReadAll(dir.Path() / "Logs/Solmerad.Err");
  EXPECT_NE(errors.find("SIP Thread Stopped: 1000 errors within 24 hours"), std::string::npos)
      << errors;
  // The process thread's next status update keeps the stop visible.
  ASSERT_TRUE(data.UpdateSystemStatus());
  EXPECT_EQ(Query(dir.Path() / "DB/SM6.db", "select substr(Status,1,14) from SM6SYSTEM"),
            std::string(kSipStoppedStatus) + " @ ");
}

TEST_F(SipThreadTest, ClearingAnEntryWaitsUntilTheSipThreadIsDoneWithIt) {
  ASSERT_TRUE(Start());
  Post(1, SIPConnect);
  Step();
  std::promise<void> entered;
  std::promise<void> leave;
  std::shared_future<void> mayLeave = leave.get_future().share();
  // An event handler of the SIP thread that is still busy with channel 1.
  Engine->Queue([&, mayLeave](TGTSIPEvents&) {
    entered.set_value();
    mayLeave.wait();
  });
  std::thread sipPass([&] { Sip->LoopPass(); });
  entered.get_future().wait();
  auto cleared = std::async(std::launch::async, [&] { Sip->SetChannelTask(1, nullptr); });
  EXPECT_EQ(cleared.wait_for(200ms), std::future_status::timeout)
      << "the channel may not be freed while the SIP thread uses it";
  leave.set_value();
  sipPass.join();
  EXPECT_EQ(cleared.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace sm::test
