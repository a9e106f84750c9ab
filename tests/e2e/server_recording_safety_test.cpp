// A dictation survives what can happen to the server while the author
// talks: the process killed outright, and a disk that fills up. The whole
// server runs on a demo installation; sipp places the call and the test's
// media peer hears the prompts, presses the keys and talks without pause.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <random>
#include <thread>

#include "tests/e2e/server_fixture.h"
#include "tests/support/job_audio.h"
#include "tests/support/media_peer.h"

namespace sm::test {
namespace {

constexpr size_t kBytesPerSecond = 8000;

// A caller who talks from the moment the server's media is heard until
// stopped: 20 ms frames of audio that never repeats (and is never mu-law
// silence), one unbroken RTP stream, so that any part of a recording can
// be found in what was said.
class TTalker {
 public:
  explicit TTalker(TMediaPeer& peer) : Peer_(peer) {
    Thread_ = std::thread([this] { Talk(); });
  }
  ~TTalker() { Stop(); }
  void Stop() {
    Stop_.store(true);
    if (Thread_.joinable()) Thread_.join();
  }
  std::string Said() {
    std::lock_guard g(Lock_);
    return Said_;
  }
  // Runs act while nothing is said; gives the bytes said before it.
  template <typename Act>
  size_t Silenced(Act act) {
    std::lock_guard g(Lock_);
    act();
    return Said_.size();
  }

 private:
  void Talk() {
    while (!Stop_.load() && !Peer_.HaveSource())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::mt19937 gen(2024);
    uint16_t seq = 7000;
    uint32_t ts = 0;
    auto next = std::chrono::steady_clock::now();
    while (!Stop_.load()) {
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
      std::vector<uint8_t> pkt(kRtpHeaderBytes + 160);
      WriteRtpHeader(pkt.data(), 0, seq == 7000, seq, ts, 0x5EED);
      for (size_t i = kRtpHeaderBytes; i < pkt.size(); ++i)
        pkt[i] = static_cast<uint8_t>(gen() % 0x7F);
      ++seq;
      ts += 160;
      std::lock_guard g(Lock_);
      Peer_.SendPacket(pkt);
      Said_.append(pkt.begin() + kRtpHeaderBytes, pkt.end());
    }
  }

  TMediaPeer& Peer_;
  std::mutex Lock_;
  std::string Said_;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

class ServerRecording : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    WriteAll(Base / "PORT.FLAG", "");
  }

  // sipp places the call to the demo's number with the peer's media port
  // and waits up to holdMs for the server to hang up.
  std::unique_ptr<ChildProcess> PlaceCall(TMediaPeer& peer, int holdMs) {
    const fs::path scenario = Scenario(Base.parent_path(), "server_keys_caller",
                                       {{"FROM", "4711"},
                                        {"TO", "500"},
                                        {"MEDIA_PORT", std::to_string(peer.Port())},
                                        {"HOLD_MS", std::to_string(holdMs)}});
    static int serial = 0;
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/sipp", "-sf", scenario.string(),
                                 "127.0.0.1:" + std::to_string(SipPort), "-i", "127.0.0.1", "-p",
                                 std::to_string(FreeUdpPort()), "-m", "1", "-nostdin", "-timeout",
                                 "180s"},
        (Base.parent_path() / ("sipp_" + std::to_string(serial++) + ".out")).string());
  }

  static bool Heard(TMediaPeer& peer, const std::string& prompt) {
    return peer.Audio(0).find(SyntheticPrompt(prompt)) != std::string::npos;
  }
  static bool HeardPrompt(TMediaPeer& peer, const std::string& prompt) {
    return WaitUntil([&] { return Heard(peer, prompt); }, 30s);
  }
  // The server has said something since the caller's last entry and then
  // been silent for a second: it waits for a key.
  static bool ServerWaits(const std::string& heard, size_t sinceEntry) {
    if (heard.size() < sinceEntry + kBytesPerSecond) return false;
    return heard.find_first_not_of('\xFF', heard.size() - kBytesPerSecond) == std::string::npos &&
           heard.find_first_not_of('\xFF', sinceEntry) != std::string::npos;
  }

  // The demo author logs in, keys a worktype and a subject where he is
  // asked for them, and presses the record key (D_RECORD_OR_PAUSE) when
  // the server waits for one; returns the recording the server started.
  fs::path StartDictation(TMediaPeer& peer) {
    if (!HeardPrompt(peer, "AUTHOR")) return {};
    peer.SendKeys("1234#");
    if (!HeardPrompt(peer, "ENTER_PASSWORD")) return {};
    peer.SendKeys("2580#");
    size_t lastEntry = peer.Audio(0).size();
    bool worktype = false, subject = false;
    int recordKeys = 0;
    fs::path recording;
    WaitUntil(
        [&] {
          recording = Recording();
          if (!recording.empty() || recordKeys > 3) return true;
          const std::string heard = peer.Audio(0);
          auto key = [&](const char* keys) {
            peer.SendKeys(keys);
            lastEntry = peer.Audio(0).size();
          };
          if (!worktype && Heard(peer, "WORKTYPE")) {
            worktype = true;
            key("1#");
          } else if (!subject && Heard(peer, "SUBJECT")) {
            subject = true;
            key("123456#");
          } else if (ServerWaits(heard, lastEntry)) {
            ++recordKeys;
            key("2");
          }
          return false;
        },
        60s);
    return recording;
  }

  // The raw recording in Current ("R" + job + "P"... + ".mlw"), or none.
  fs::path Recording() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Base / "Current", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 5 && name[0] == 'R' && name.ends_with(".mlw")) return entry.path();
    }
    return {};
  }

  static int64_t JobOf(const fs::path& recording) {
    const std::string name = recording.filename().string();
    return std::stoll(name.substr(1, name.find('P') - 1));
  }
};

// kill -9 while the demo author dictates: the raw recording and the flag
// file that reserves its job number are in Current, and the recording
// holds what the author said up to less than half a second before the kill,
// as one unbroken span. The next start files it as the waiting job it was,
// with the call's author, worktype, subject, partition and channel.
TEST_F(ServerRecording, KilledWhileRecordingIsFiledAtTheNextStart) {
  // The demo's partition asks for a subject first.
  std::string xml = ReadAll(Base / "DB/SM6.XML");
  xml.replace(xml.find("<P_PROMPT_1>0</P_PROMPT_1>"), 26, "<P_PROMPT_1>1</P_PROMPT_1>");
  WriteAll(Base / "DB/SM6.XML", xml);
  StartServer();
  ImportDemoAuthors();
  TMediaPeer peer;
  auto caller = PlaceCall(peer, 170000);
  TTalker talker(peer);
  const fs::path recording = StartDictation(peer);
  ASSERT_FALSE(recording.empty()) << Log("Logs/Chan0.log") << Log("Logs/Solmerad.log");
  // The recording reaches its file while it runs.
  ASSERT_TRUE(WaitUntil([&] { return fs::file_size(recording) >= 10 * kBytesPerSecond; }, 30s));
  const size_t saidAtKill = talker.Silenced([&] { Server->Signal(SIGKILL); });
  ASSERT_EQ(Server->Wait(10s), 128 + SIGKILL);
  talker.Stop();
  caller->Signal(SIGTERM);

  const int64_t job = JobOf(recording);
  const std::string number = std::to_string(job);
  const fs::path flag = Base / "Current" / ("F" + number + ".FLG");
  EXPECT_TRUE(fs::exists(flag));
  const std::string said = talker.Said();
  auto spoken = [&](const std::string& audio) {
    // Silence from the key that started the recording comes first.
    const size_t first = std::min(audio.find_first_not_of('\xFF'), audio.size());
    const std::string words = audio.substr(first);
    EXPECT_GE(words.size(), 9 * kBytesPerSecond);
    const size_t at = said.find(words);
    EXPECT_NE(at, std::string::npos) << "not one span of what was said";
    if (at != std::string::npos) {
      EXPECT_GT(at + words.size() + kBytesPerSecond / 2, saidAtKill)
          << "lost " << saidAtKill - at - words.size() << " bytes before the kill";
    }
  };
  const std::string kept = ReadAll(recording);
  spoken(kept);

  RestartServer();
  const std::string log = Log("Logs/Solmerad.log");
  EXPECT_NE(log.find("Recovering: " + recording.filename().string()), std::string::npos) << log;
  EXPECT_NE(log.find("RecoverVoxFiles: Recovered: 1 Errors: 0"), std::string::npos);
  EXPECT_FALSE(fs::exists(recording));
  EXPECT_FALSE(fs::exists(flag));
  ASSERT_TRUE(WaitUntil(
      [&] { return !Query("select job from SM6JOBS where job = " + number).empty(); }, 30s))
      << Log("Logs/jobs.log");
  EXPECT_EQ(Query("select status || '|' || author || '|' || wt || '|' || subject || '|' || partno "
                  "|| '|' || Chan || '|' || length from SM6JOBS where job = " +
                  number),
            "W|1234|1|123456|1|0|" + std::to_string(kept.size() / kBytesPerSecond));
  const TJobFile stored = ReadJobFile(Base / "Jobs" / ("J" + number + ".wav"));
  EXPECT_TRUE(stored.Read) << stored.Message;
  EXPECT_TRUE(stored.Data == kept) << "the job holds the recording";
  EXPECT_EQ(StopServer(), 0);
}

// The Current folder on a file system of its own, shrunk to a few seconds
// of audio during the call.
class TSmallDisk {
 public:
  explicit TSmallDisk(const fs::path& folder) : Folder_(folder) {
    fs::create_directories(folder);
    // Large enough for the server's free-space test at the start of a call.
    Mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1100m") == 0;
  }
  ~TSmallDisk() {
    if (Mounted_) ::umount2(Folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return Mounted_; }
  // Leaves room for bytes more than what is used now.
  bool Shrink(uint64_t bytes) {
    struct statvfs st {};
    if (::statvfs(Folder_.c_str(), &st) != 0) return false;
    const uint64_t used = static_cast<uint64_t>(st.f_blocks - st.f_bfree) * st.f_frsize;
    return Resize(used + bytes);
  }
  bool Resize(uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", Folder_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }

 private:
  fs::path Folder_;
  bool Mounted_ = false;
};

// The disk fills up while the author dictates: the recording stops there,
// the error names it, what was recorded is kept (filed as a job, or left
// for recovery when not even that can be written), the server ends the call
// and the channel takes the next one.
TEST_F(ServerRecording, FullDiskStopsTheRecordingAndKeepsWhatWasSaid) {
  TSmallDisk disk(Base / "Current");
  if (!disk.Mounted())
    GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                 << "): the test needs root and mount permission";
  StartServer();
  ImportDemoAuthors();
  TMediaPeer peer;
  auto caller = PlaceCall(peer, 60000);
  TTalker talker(peer);
  ASSERT_TRUE(HeardPrompt(peer, "AUTHOR"));
  ASSERT_TRUE(disk.Shrink(5 * kBytesPerSecond));  // after the call's free-space test
  const fs::path recording = StartDictation(peer);
  ASSERT_FALSE(recording.empty()) << Log("Logs/Chan0.log");
  const size_t saidAtStart = talker.Said().size();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Log("Logs/Solmerad.Err").find("RecordFileX: Recording could not be written:") !=
               std::string::npos;
      },
      30s))
      << Log("Logs/Chan0.log");
  EXPECT_EQ(caller->Wait(30s), 0) << "the server ends the call";
  talker.Stop();
  const std::string said = talker.Said();

  // Half a second after the recording began the author was surely
  // recorded; the disk was full well before he stopped talking.
  const std::string probe = said.substr(saidAtStart + kBytesPerSecond / 2, 2000);
  std::vector<std::string> keptIn;
  for (const auto& entry : fs::recursive_directory_iterator(Base)) {
    if (!entry.is_regular_file() || entry.path().parent_path().filename() == "Prompts") continue;
    const std::string bytes = ReadAll(entry.path());
    if (bytes.find(probe) != std::string::npos)
      keptIn.push_back(fs::relative(entry.path(), Base).string());
  }
  EXPECT_FALSE(keptIn.empty()) << "the recorded audio is nowhere";
  if (fs::exists(recording)) {
    const std::string raw = ReadAll(recording);
    EXPECT_NE(said.find(raw), std::string::npos) << "the recording is one span of what was said";
    EXPECT_LT(raw.size(), said.size() - saidAtStart) << "the recording stopped at the full disk";
  }
  EXPECT_TRUE(WaitUntil(
      [&] { return Query("select count(*) from SM6CHAN where status<>824") == "0"; }, 20s))
      << "every channel Idle";

  // With room again, the next call is answered and asked for its author.
  ASSERT_TRUE(disk.Resize(1100ull << 20));
  TMediaPeer next;
  auto nextCaller = PlaceCall(next, 8000);
  EXPECT_TRUE(HeardPrompt(next, "AUTHOR"));
  nextCaller->Wait(30s);
  EXPECT_EQ(StopServer(), 0);
}

}  // namespace
}  // namespace sm::test
