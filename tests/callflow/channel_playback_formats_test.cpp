// Jobs kept in the job store in the format they were imported in, played
// to a transcriptionist: each is filed by the data module from an import
// folder, taken, and heard on the telephone (8000 Hz mu-law) as long as the
// source lasts and at the source's pitch.
#include <spandsp.h>

#include <cmath>

#include "audio/audio_signals.h"
#include "audio/job_wav.h"
#include "audio/wave_file.h"
#include "tests/callflow/transcribe_fixture.h"

namespace sm::test {
namespace {

constexpr double kToneHz = 440;
// Not a whole number of seconds: the length heard cannot come from the
// job's LENGTH field, which holds whole seconds.
constexpr double kSourceSeconds = 2.5;

struct TStoredFormat {
  const char* Name;
  uint16_t Tag;
  uint32_t Rate;
};

void PrintTo(const TStoredFormat& c, std::ostream* os) {
  *os << c.Name;
}

// The import keeps each of these as it comes.
const TStoredFormat kStored[] = {
    {"MuLawAt8000", kWaveFormatMulaw, 8000},
    {"PcmAt8000", kWaveFormatPcm, 8000},
    {"PcmAt16000", kWaveFormatPcm, 16000},
    {"MuLawAt16000", kWaveFormatMulaw, 16000},
};

// The frequency of a tone by its zero crossings.
double Pitch(const std::vector<int16_t>& samples, double rate) {
  int crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  return crossings / 2.0 / (static_cast<double>(samples.size()) / rate);
}

class PlaybackFormatTable : public TranscribeTest,
                            public ::testing::WithParamInterface<TStoredFormat> {
 protected:
  // A recorder's job file (audio and metadata, as the server writes one)
  // dropped into an import folder and filed by the data module's scan.
  // Returns the job's number; 0 when nothing was filed.
  int ImportJob(const TStoredFormat& c) {
    const std::vector<int16_t> tone =
        Sine(static_cast<size_t>(kSourceSeconds * c.Rate), kToneHz, c.Rate, 12000);
    std::string raw;
    if (c.Tag == kWaveFormatPcm) {
      raw = Pcm16Bytes(tone);
    } else {
      for (const int16_t s : tone) raw += static_cast<char>(linear_to_ulaw(s));
    }
    const std::filesystem::path scratch = Dir.Path() / "scratch";
    const std::filesystem::path folder = Dir.Path() / "Import";
    std::filesystem::create_directories(scratch);
    std::filesystem::create_directories(folder);
    WriteAll(scratch / "audio.raw", raw);
    TWaveFormat format;
    format.FormatTag = c.Tag;
    format.SamplesPerSec = c.Rate;
    format.BitsPerSample = c.Tag == kWaveFormatPcm ? 16 : 8;
    std::string message;
    JobRec recorded = DictatedJobRecord(4321, static_cast<int>(kSourceSeconds));
    EXPECT_TRUE(
        Vox2SolmeradWav(scratch / "audio.raw", scratch / "job.wav", recorded, message, format))
        << message;
    std::filesystem::rename(scratch / "job.wav", folder / "REC1.WAV");

    // A file is taken once it stood still between two scans.
    auto clock = std::chrono::steady_clock::time_point{};
    Data->HeaderRetryPause = std::chrono::milliseconds(0);
    Data->ImportFiles().Now = [&clock] { return clock; };
    int dwell = 0;
    bool problem = false;
    for (int scan = 0; scan < 3; ++scan) {
      clock += std::chrono::seconds(15);
      problem = Data->ImportJobs(folder, 1, 0, dwell, problem, false, 1);
      if (dwell == 0) break;
    }
    Data->ImportFiles().Now = std::chrono::steady_clock::now;
    const std::string filed = DbRow(Dir.Path() / "DB/SM6.db", "SELECT max(job) FROM SM6JOBS");
    return filed.empty() ? 0 : std::stoi(filed);
  }
};

TEST_P(PlaybackFormatTable, PlaysAsLongAsTheSourceAtItsPitch) {
  const TStoredFormat& c = GetParam();
  const int job = ImportJob(c);
  ASSERT_GT(job, 0) << ReadAll(Dir.Path() / "Logs/Import.log");
  // Kept as it came: the job store holds the source's own format.
  TWaveFormat stored;
  std::string message;
  ASSERT_TRUE(
      GetWaveFormat(Dir.Path() / "Jobs" / ("J" + std::to_string(job) + ".wav"), message, stored))
      << message;
  EXPECT_EQ(stored.FormatTag, c.Tag);
  EXPECT_EQ(stored.SamplesPerSec, c.Rate);

  // What the engine is given to play when the transcriptionist keys play.
  std::string played;
  const auto takePlayed = [&] {
    const std::vector<std::string> plays = Engine->OperationsStartingWith("PlayAudio(0,");
    ASSERT_FALSE(plays.empty());
    const std::string& op = plays.back();
    const size_t from = op.find(',') + 1;
    const std::filesystem::path path = op.substr(from, op.rfind(',') - from);
    played = ReadAll(path.is_absolute() ? path : Dir.Path() / path);
  };
  Trans->Waiting = {job};
  Transcribe({{"PLAY_WORKTYPE", "1"}, {"PLAYBACK", "E", {}, takePlayed}, {"ENDREC", "H"}},
             SingleOption(T_PRIORITY));
  EXPECT_FALSE(HeardPrompt("JOB_NOT_ON_FILE")) << ErrorLog();
  ASSERT_FALSE(played.empty()) << EventText();

  // Raw mu-law at 8000 samples a second: exactly the source's length.
  EXPECT_EQ(played.size(), static_cast<size_t>(kSourceSeconds * 8000));
  std::vector<int16_t> heard;
  for (const char byte : played) heard.push_back(ulaw_to_linear(static_cast<uint8_t>(byte)));
  EXPECT_NEAR(Pitch(heard, 8000), kToneHz, kToneHz * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Stored, PlaybackFormatTable, ::testing::ValuesIn(kStored),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace sm::test
