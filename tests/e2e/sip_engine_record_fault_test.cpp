// The libre SIP engine recording a call whose file stops taking writes (a
// full disk): sipp places the call, the test's media peer talks.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "telephony/engine/audio_file.h"
#include "tests/support/media_peer.h"
#include "tests/support/process.h"
#include "tests/support/sip_engine_support.h"
#include "tests/telephony/record_ending.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

// The recording stops at the failed write while the caller goes on
// talking: the engine reports the error, then the record's idle status
// with the bytes the file holds, which are the caller's first words and
// nothing after them. The call itself goes on until the caller hangs up.
TEST(SipEngineRecordFault, FailedWriteStopsTheRecordingAndKeepsWhatCameBefore) {
  const fs::path dir = TempDir("SipEngineRecordFault");
  const fs::path recording = dir / "rec.raw";
  std::atomic<int> writes{0};
  TRecordWriteFaultScope fault([&](const std::string& file) {
    return file == recording.string() && ++writes == 4 ? ENOSPC : 0;
  });
  TLibreSipEngine engine;
  ConfigureLoopback(engine);
  engine.CFGSetValue("gtsrv.log.filename", (dir / "GTSIP.log").string());
  TRecorder rec;
  rec.SetOnEvent([&](const TEv& e) {
    if (e.kind == "offered") engine.AnswerCall(e.chan);
    if (e.kind == "connected") {
      engine.ArmConnectedChannel(e.chan);
      engine.RecordAudio(e.chan, recording.string(), 0);
    }
  });
  engine.SetEventHandler(&rec);
  ASSERT_EQ(engine.StartServer(), 0);
  TPump pump(engine);

  TMediaPeer peer;
  const fs::path scenario = Scenario(dir, "sip_engine_caller",
                                     {{"CODEC", "0"},
                                      {"TELPT", "101"},
                                      {"MPORT", std::to_string(peer.Port())},
                                      {"MEDIA", "  <pause milliseconds=\"5000\"/>\n"}});
  int rc = -1;
  std::thread caller([&] {
    rc = RunSipp("-sf " + scenario.string() + " 127.0.0.1:" + std::to_string(engine.SipPort()) +
                     " -i 127.0.0.1 -p " + std::to_string(FreeUdpPort()) + " -m 1",
                 dir);
  });
  std::mt19937 gen(11);
  std::string sent(3 * 8000, '\0');  // three seconds, never mu-law silence
  for (char& c : sent) c = static_cast<char>(gen() % 0x7F);
  const bool heard = WaitUntil([&] { return peer.HaveSource(); }, std::chrono::seconds(10));
  if (heard) peer.Send(sent);
  caller.join();
  ASSERT_TRUE(heard) << "the engine sent no media";
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(rec.WaitKind("idle"));
  engine.StopServer();
  pump.Stop();
  engine.ReleaseServer();

  const TRecordEnding ending = RecordEnding(rec.Events());
  EXPECT_EQ(ending.Order,
            (std::vector<std::string>{"error " + std::to_string(GT_ERR_RECORD_AUDIO_FAILED),
                                      "record idle", "call idle"}));
  const int64_t reported = ending.Bytes;
  const std::string got = ReadBytes(recording);
  EXPECT_EQ(static_cast<int64_t>(got.size()), reported);
  ASSERT_FALSE(got.empty());
  const size_t at = sent.find(got);
  ASSERT_NE(at, std::string::npos) << "one span of what the caller said";
  EXPECT_LT(at + got.size(), sent.size() / 2) << "the recording ended at the failure";
  EXPECT_EQ(writes.load(), 4) << "no write after the failed one";
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace sm::test
