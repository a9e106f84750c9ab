// The converter of exported audio: the file it writes byte by byte, the
// export's code table, lengths and pitch across rates, and what a failed
// run leaves behind; DVI recorder files into WAV; the playback decoder.
#include "audio/convert_wave.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <cmath>
#include <thread>

#include "audio/audio_signals.h"
#include "audio/dvi_vox.h"
#include "audio/job_wav.h"
#include "audio/wave_codes.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sm::test {
namespace {

uint32_t U32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}
uint16_t U16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

std::string MuLawWave(size_t count) {
  std::string data;
  for (const int16_t s : TestSignal(count)) data += static_cast<char>(linear_to_ulaw(s));
  return Wave(Record(7, 1, 8000, 8000, 1, 8), data);
}

std::vector<std::string> FolderEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each code's output file: the header fields at their offsets, the table's
// format record, and the audio byte count of 16,000 mu-law bytes (2 s).
TEST(ConvertWave, WritesTheCodesFormatRecordAndHeader) {
  TempDir dir;
  WriteAll(dir / "in.wav", MuLawWave(16000));
  struct Case {
    int code;
    uint16_t tag;
    uint32_t rate, byteRate;
    uint16_t align, bits;
    uint32_t formatSize;
    std::string extra;
    uint32_t dataSize;
  };
  const Case cases[] = {
      {7, 7, 8000, 8000, 1, 8, 18, "", 16000},
      {49, 49, 8000, 1625, 65, 0, 20, Le16(320), 50 * 65},
      {256, 256, 8000, 4000, 1, 4, 18, "", 8000},
      {4097, 1, 8000, 16000, 2, 16, 16, "", 32000},
      {4098, 1, 11025, 22050, 2, 16, 16, "", 44100},
      // Codes outside the table, even the IMA tag: 8-bit PCM.
      {3, 1, 8000, 8000, 1, 8, 16, "", 16000},
      {17, 1, 8000, 8000, 1, 8, 16, "", 16000},
      {0, 1, 8000, 8000, 1, 8, 16, "", 16000},
  };
  for (const Case& c : cases) {
    TConvertWave convert;
    JobRec job;
    const auto out = dir / ("out" + std::to_string(c.code) + ".wav");
    convert.Execute(dir / "in.wav", out, false, false, job, c.code);
    ASSERT_EQ(convert.Status(), "OK") << c.code;
    const std::string file = ReadAll(out);
    const uint32_t f = c.formatSize;
    ASSERT_EQ(file.size(), 28 + f + c.dataSize) << c.code;
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(U32(file, 4), file.size() - 8) << c.code;
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U32(file, 16), f) << c.code;
    EXPECT_EQ(U16(file, 20), c.tag) << c.code;
    EXPECT_EQ(U16(file, 22), 1) << c.code;
    EXPECT_EQ(U32(file, 24), c.rate) << c.code;
    EXPECT_EQ(U32(file, 28), c.byteRate) << c.code;
    EXPECT_EQ(U16(file, 32), c.align) << c.code;
    EXPECT_EQ(U16(file, 34), c.bits) << c.code;
    if (f > 16) {
      EXPECT_EQ(U16(file, 36), c.extra.size()) << c.code;
      EXPECT_EQ(file.substr(38, c.extra.size()), c.extra) << c.code;
    }
    EXPECT_EQ(file.substr(20 + f, 4), "data") << c.code;
    EXPECT_EQ(U32(file, 24 + f), c.dataSize) << c.code;
    // What the export compares before converting agrees with what was written.
    EXPECT_TRUE(IsWaveFormat(out, c.code)) << c.code;
  }
}

TEST(ConvertWave, MetadataFollowsTheAudioWithTheLengthOfTheOutput) {
  TempDir dir;
  WriteAll(dir / "in.wav", MuLawWave(16000));
  TConvertWave convert;
  JobRec job;
  job.JobID = 4711;
  job.Length = 99;
  convert.Execute(dir / "in.wav", dir / "out.wav", true, true, job, 256);
  ASSERT_EQ(convert.Status(), "OK");
  EXPECT_EQ(convert.TotalBytes(), 8000u);
  EXPECT_EQ(job.Length, 2);
  const std::string file = ReadAll(dir / "out.wav");
  const std::string xml = BuildJobXml(job);
  EXPECT_EQ(U32(file, 4), 18 + 8000 + 28 + xml.size());
  EXPECT_EQ(file.size(), U32(file, 4) + 8);
  EXPECT_EQ(file.substr(46 + 8000, 4), "SXML");
  EXPECT_EQ(file.substr(54 + 8000), xml);
  std::string text, message;
  ASSERT_TRUE(ReadWavXml(dir / "out.wav", text, message)) << message;
  JobRec back;
  ASSERT_TRUE(ParseJobXml(text, back, message));
  EXPECT_EQ(back.JobID, 4711);
  EXPECT_EQ(back.Length, 2);
}

// 8000 to 11025 samples per second: round(n * 11025 / 8000) samples for
// any n, so a dictation keeps its length.
TEST(ConvertWave, ResamplesTo11025KeepingTheLength) {
  TempDir dir;
  for (const size_t n : {size_t{1}, size_t{7}, size_t{8001}, size_t{12345}, size_t{80000}}) {
    WriteAll(dir / "in.wav", MuLawWave(n));
    TConvertWave convert;
    JobRec job;
    convert.Execute(dir / "in.wav", dir / "out.wav", false, false, job, 4098);
    ASSERT_EQ(convert.Status(), "OK");
    const size_t expected = static_cast<size_t>(std::llround(n * 11025.0 / 8000.0));
    EXPECT_EQ(DataOf(ReadAll(dir / "out.wav")).size(), 2 * expected) << n;
  }
}

// The frequency (by counting zero crossings) and the RMS level of a sine.
std::pair<double, double> PitchAndLevel(const std::vector<int16_t>& samples, double rate) {
  // The filter's start and end are left out.
  const size_t from = samples.size() / 10, to = samples.size() - samples.size() / 10;
  int crossings = 0;
  double power = 0;
  for (size_t i = from; i < to; ++i) {
    power += static_cast<double>(samples[i]) * samples[i];
    if (i > from && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  const double seconds = (to - from) / rate;
  return {crossings / 2.0 / seconds, std::sqrt(power / (to - from))};
}

TEST(ConvertWave, ASineKeepsItsPitchAndLevelAcrossRates) {
  TempDir dir;
  struct Case {
    double hz;
    uint32_t inRate;
    uint16_t channels;
    int code;
    double outRate;
  };
  const Case cases[] = {
      {1000, 8000, 1, 4098, 11025}, {440, 44100, 2, 4097, 8000}, {2500, 22050, 1, 4097, 8000},
      {300, 11025, 1, 4098, 11025}, {1000, 6000, 1, 4097, 8000},
  };
  for (const Case& c : cases) {
    const std::vector<int16_t> mono = Sine(c.inRate * 2, c.hz, c.inRate, 10000);
    std::vector<int16_t> interleaved;
    for (const int16_t s : mono)
      for (int ch = 0; ch < c.channels; ++ch) interleaved.push_back(s);
    WriteAll(dir / "in.wav", Pcm16Wave(interleaved, c.inRate, c.channels));
    TConvertWave convert;
    JobRec job;
    convert.Execute(dir / "in.wav", dir / "out.wav", false, false, job, c.code);
    ASSERT_EQ(convert.Status(), "OK");
    const auto [pitch, level] =
        PitchAndLevel(Samples16(DataOf(ReadAll(dir / "out.wav"))), c.outRate);
    EXPECT_NEAR(pitch, c.hz, c.hz * 0.005) << c.hz << " Hz from " << c.inRate;
    EXPECT_NEAR(20 * std::log10(level / (10000 / std::sqrt(2.0))), 0.0, 0.2)
        << c.hz << " Hz from " << c.inRate;
  }
}

// A failed run leaves the target as it was and no temporary file; the
// status says why.
TEST(ConvertWave, AFailedRunLeavesNothingHalfWritten) {
  TempDir dir;
  WriteAll(dir / "in.wav", MuLawWave(5000));
  std::string badIma = Wave(Record(17, 1, 8000, 4055, 256, 4, Le16(505)), std::string(512, '\0'));
  badIma[badIma.size() - 256 + 2] = static_cast<char>(89);  // the second block's step index
  WriteAll(dir / "badima.wav", badIma);
  WriteAll(dir / "tag85.wav", Wave(Record(85, 1, 8000, 2000, 1, 0), std::string(100, 'x')));
  WriteAll(dir / "notwave.wav", "plain text, no RIFF header here at all");
  // The data chunk claims more audio than the file holds.
  WriteAll(dir / "short.wav", Riff({Chunk("fmt ", Record(7, 1, 8000, 8000, 1, 8)),
                                    Chunk("data", std::string(100, 'x'), 100000)}));
  struct Case {
    const char* input;
    int code;
    std::string status;
  };
  const std::string in = (dir / "").string();
  const Case cases[] = {
      {"in.wav", 112, kNoDriverMessage},
      {"in.wav", 115, kNoDriverMessage},
      {"tag85.wav", 4097, kNoDriverMessage},
      {"badima.wav", 4097, kBadAudioMessage},
      {"notwave.wav", 7, "Input file :" + in + "notwave.wav - is not a WAV file - 3"},
      {"short.wav", 7, "Input file :" + in + "short.wav - \"data\" chunk is larger than the file"},
      {"missing.wav", 7, "Unable to open:" + in + "missing.wav Error:2"},
  };
  for (const Case& c : cases) {
    WriteAll(dir / "target.wav", "the old export");
    const auto before = FolderEntries(dir.Path());
    TConvertWave convert;
    JobRec job;
    convert.Execute(dir / c.input, dir / "target.wav", false, true, job, c.code);
    EXPECT_EQ(convert.Status(), c.status) << c.input;
    EXPECT_EQ(ReadAll(dir / "target.wav"), "the old export") << c.input;
    EXPECT_EQ(FolderEntries(dir.Path()), before) << c.input;
  }
}

// A file converted onto itself is read whole before it is replaced.
TEST(ConvertWave, ConvertsAFileOntoItself) {
  TempDir dir;
  const std::string original = MuLawWave(3000);
  WriteAll(dir / "job.wav", original);
  TConvertWave convert;
  JobRec job;
  convert.Execute(dir / "job.wav", dir / "job.wav", false, false, job, 4097);
  ASSERT_EQ(convert.Status(), "OK");
  EXPECT_EQ(DataOf(ReadAll(dir / "job.wav")).size(), 6000u);
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"job.wav"});
}

TEST(DVIVoxToWav, WritesTheJobFileLayoutWithoutMetadata) {
  TempDir dir;
  std::string header = "DVI7" + std::string(968, '\x11');
  const std::string audio = std::string("\x01\x02\x03\x04\x05", 5);
  WriteAll(dir / "adpcm.dvi", header + audio);
  WriteAll(dir / "empty.dvi", header);
  WriteAll(dir / "short.dvi", header.substr(0, 500));
  struct Case {
    const char* input;
    int kind;
    bool ok;
    std::string expected;
  };
  const std::string adpcm = "RIFF" + Le32(43) + "WAVEfmt " + Le32(18) + Le16(256) + Le16(1) +
                            Le32(8000) + Le32(4000) + Le16(1) + Le16(4) + Le16(0) + "data" +
                            Le32(5) + audio;
  const std::string mulaw = "RIFF" + Le32(43) + "WAVEfmt " + Le32(18) + Le16(7) + Le16(1) +
                            Le32(8000) + Le32(8000) + Le16(1) + Le16(8) + Le16(0) + "data" +
                            Le32(5) + audio;
  const std::string empty = "RIFF" + Le32(38) + "WAVEfmt " + Le32(18) + Le16(256) + Le16(1) +
                            Le32(8000) + Le32(4000) + Le16(1) + Le16(4) + Le16(0) + "data" +
                            Le32(0);
  const Case cases[] = {
      {"adpcm.dvi", 1, true, adpcm}, {"adpcm.dvi", 0, true, adpcm}, {"adpcm.dvi", 2, true, mulaw},
      {"empty.dvi", 1, true, empty}, {"short.dvi", 1, false, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir / "out.wav");
    std::string message;
    EXPECT_EQ(DVIVoxToWav(dir / c.input, dir / "out.wav", message, c.kind), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(message, "OK");
      EXPECT_EQ(ReadAll(dir / "out.wav"), c.expected) << c.input << " kind " << c.kind;
    } else {
      EXPECT_EQ(message, "File Size < DVI Header:" + (dir / c.input).string());
      EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
  }
}

// Playback's decoder of stored OKI audio at its own rate: mu-law at 8000
// samples per second; channel threads running it at once each get the
// result a single run gives.
TEST(ConvertRawToMuLaw, DecodesAtItsRateAndRunsOnManyThreadsAtOnce) {
  TempDir dir;
  std::string raw;
  {
    WriteAll(dir / "pcm.wav", Pcm16Wave(Sine(12000, 500, 6000, 8000), 6000));
    JobRec job;
    TConvertWave convert;
    convert.Execute(dir / "pcm.wav", dir / "oki.wav", false, false, job, 256);
    ASSERT_EQ(convert.Status(), "OK");
    raw = DataOf(ReadAll(dir / "oki.wav"));
  }
  WriteAll(dir / "job.raw", raw);
  TWaveFormat oki = WaveFormatForCode(256);
  oki.FormatTag = 16;
  oki.SamplesPerSec = 6000;
  ASSERT_EQ(ConvertRawToMuLaw(dir / "job.raw", dir / "single.mlw", oki), "OK");
  const std::string single = ReadAll(dir / "single.mlw");
  EXPECT_EQ(single.size(), static_cast<size_t>(std::llround(raw.size() * 2 * 8000.0 / 6000.0)));
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      results[i] = ConvertRawToMuLaw(dir / "job.raw", dir / ("t" + std::to_string(i)), oki);
    });
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], "OK");
    EXPECT_TRUE(ReadAll(dir / ("t" + std::to_string(i))) == single) << i;
  }
  TWaveFormat stereoGsm = WaveFormatForCode(49);
  stereoGsm.Channels = 2;
  EXPECT_EQ(ConvertRawToMuLaw(dir / "job.raw", dir / "bad.mlw", stereoGsm), kNoDriverMessage);
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.mlw"));
}

}  // namespace
}  // namespace sm::test
