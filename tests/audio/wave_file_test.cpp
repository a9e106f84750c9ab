// The two WAV readers on well-formed, foreign and damaged files.
#include "audio/wave_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio/audio_file.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "wave_bytes.h"

namespace sm {
namespace {

using test::Chunk;
using test::FormatRecord;
using test::Riff;

const std::string kAudio(100, '\x55');
const std::string kFmt = Chunk("fmt ", FormatRecord(kWaveFormatMulaw, 8000, 8));

struct ReaderCase {
  const char* Name;
  std::string Bytes;
  const char* Tolerant;  // nullptr: opens; else the text after "Input file :" + path
  const char* Strict;
  TWaveKind Kind = TWaveKind::Plain;
  int64_t AudioAt = 0;  // where an opened file stands
  const char* Extra = "";
};

std::vector<ReaderCase> ReaderCases() {
  const std::string pcm = Chunk("fmt ", FormatRecord(kWaveFormatPcm, 8000, 16));
  const std::string data = Chunk("data", kAudio);
  std::string csc("AB\0CD", 5);
  return {
      {"PlainPcm", Riff({pcm, data}), nullptr, nullptr, TWaveKind::Plain, 44},
      {"FactBeforeData", Riff({kFmt, Chunk("fact", "abcd"), data}), nullptr, nullptr,
       TWaveKind::Plain, 56},
      {"DviwBeforeData", Riff({kFmt, Chunk("dviw", std::string(30, 'd')), data}), nullptr, nullptr,
       TWaveKind::Dviw, 82},
      {"FactThenDviw", Riff({kFmt, Chunk("fact", "abcd"), Chunk("dviw", "xy"), data}), nullptr,
       nullptr, TWaveKind::Dviw, 66},
      {"Deed", Riff({kFmt, Chunk("DEED", "AUTHOR=7"), data}), nullptr, " - is not a WAV file - 8",
       TWaveKind::Deed, 60, "AUTHOR=7"},
      {"Info", Riff({kFmt, Chunk("info", "zz"), data}), nullptr, " - is not a WAV file - 8",
       TWaveKind::Plain, 54},
      {"ListIsUnknown", Riff({kFmt, Chunk("LIST", "INFOxxxx"), data}), " - Missing \"data\" chunk",
       " - is not a WAV file - 8"},
      {"ZeroLength", "", " - Missing RIFF or WAVEfmt (b)", " - is not a WAV file - 2"},
      {"TenBytes", "RIFF" + test::Le32(16) + "WA", " - Missing RIFF or WAVEfmt (b)",
       " - is not a WAV file - 2"},
      {"NotRiff", "RIFX" + Riff({kFmt, data}).substr(4), " - Missing \"RIFF\" Chunk",
       " - is not a WAV file - 3"},
      {"NotWave", "RIFF" + test::Le32(48) + "AVI " + kFmt + data, " - Missing \"WAVEfmt\" Chunk",
       " - is not a WAV file - 3"},
      {"UnknownFirstChunk", Riff({Chunk("junk", "1234"), kFmt, data}),
       " Missing \"WAVEfmt\" or \"WAVECSC\" Chunk", " - is not a WAV file - 3"},
      {"FormatChunkTooLarge", Riff({Chunk("fmt ", std::string(130, '\0')), data}),
       " - WAVEfmt missing wfmt (a)", " - is not a WAV file - 3a"},
      {"FormatChunkCut", Riff({}) + "fmt " + test::Le32(16) + "abc", " - WAVEfmt missing wfmt (c)",
       " - is not a WAV file - 5"},
      {"EndsAfterFormat", Riff({kFmt}), " - is not a WAV file - 7", " - is not a WAV file - 7"},
      {"FactLargerThanFile", Riff({kFmt, Chunk("fact", "abcd", 0x7FFFFFF0), data}),
       " - bad \"fact\" chunk (a)", " - is not a WAV file - 7a"},
      {"DviwLargerThanFile", Riff({kFmt, Chunk("dviw", "abcd", 5000), data}),
       " - bad \"dviw\" chunk (a)", " - is not a WAV file - 7a"},
      {"InfoLargerThanFile", Riff({kFmt, Chunk("info", "abcd", 0xFFFFFFF0), data}),
       " - bad \"info\" chunk (a)", " - is not a WAV file - 8"},
      {"DeedLargerThanFile", Riff({kFmt, Chunk("DEED", "abcd", 0xFFFFFFF0), data}),
       " -  bad \"DEED\" chunk (b)", " - is not a WAV file - 8"},
      {"DeedEndsFile", Riff({kFmt, Chunk("DEED", "abcd")}), " - bad \"DEED\" chunk (d)",
       " - is not a WAV file - 8"},
      {"FactEndsFile", Riff({kFmt, Chunk("fact", "abcd")}), " - bad \"fact\" chunk (c)",
       " - is not a WAV file - 7c"},
      {"DataLargerThanFile", Riff({kFmt, Chunk("data", kAudio, 0xFFFFFF00)}),
       " - \"data\" chunk is larger than the file", " - \"data\" chunk is larger than the file"},
      {"DataOneByteShort", Riff({kFmt, Chunk("data", kAudio, 101)}),
       " - \"data\" chunk is larger than the file", " - \"data\" chunk is larger than the file"},
      {"CscTooLarge", Riff({Chunk("CSC ", std::string(552, 'c')), kFmt, data}),
       " WAVECSC missing wfmt (a)", " - is not a WAV file - 3"},
      {"CscCut", Riff({}) + "CSC " + test::Le32(40) + "abc", " WAVECSC missing wfmt (c)",
       " - is not a WAV file - 3"},
      {"CscWithoutFormat", Riff({}) + "CSC " + test::Le32(5) + csc + "!" + data,
       " - WAVECSC missing wfmt (e)", " - is not a WAV file - 3"},
  };
}

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, BothReadersGiveTheirResult) {
  const ReaderCase& c = GetParam();
  test::TempDir dir;
  const auto path = dir / "in.wav";
  test::WriteAll(path, c.Bytes);
  const std::string prefix = "Input file :" + path.string();

  std::string message;
  TWaveInfo info;
  TAudioFile tolerant = OpenWaveFile(path, message, info);
  if (c.Tolerant == nullptr) {
    ASSERT_TRUE(tolerant.IsOpen()) << message;
    EXPECT_EQ(message, "OK");
    EXPECT_EQ(info.Kind, c.Kind);
    EXPECT_EQ(tolerant.Position(), c.AudioAt);
    EXPECT_EQ(info.Header.ChunkId, "data");
    EXPECT_EQ(info.Header.DataSize, kAudio.size());
    EXPECT_EQ(info.ExtraText, c.Extra);
  } else {
    EXPECT_FALSE(tolerant.IsOpen());
    EXPECT_EQ(message, prefix + c.Tolerant);
  }

  TWaveHeader header;
  TAudioFile strict = OpenWaveFileStrict(path, message, header);
  if (c.Strict == nullptr) {
    ASSERT_TRUE(strict.IsOpen()) << message;
    EXPECT_EQ(strict.Position(), c.AudioAt);
    EXPECT_EQ(header.DataSize, kAudio.size());
  } else {
    EXPECT_FALSE(strict.IsOpen());
    EXPECT_EQ(message, prefix + c.Strict);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderTable, ::testing::ValuesIn(ReaderCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(WaveReader, CscChunkIsHandedOnWithBlanksForZeros) {
  test::TempDir dir;
  const auto path = dir / "csc.wav";
  // The CSC chunk is followed by one byte more than its size says.
  const std::string csc("AB\0CD", 5);
  test::WriteAll(path,
                 Riff({}) + "CSC " + test::Le32(5) + csc + "!" + kFmt + Chunk("data", kAudio));
  std::string message;
  TWaveInfo info;
  TAudioFile file = OpenWaveFile(path, message, info);
  ASSERT_TRUE(file.IsOpen()) << message;
  EXPECT_EQ(info.Kind, TWaveKind::Csc);
  EXPECT_EQ(info.ExtraText, "AB CD");
  EXPECT_EQ(info.Header.Format.FormatTag, kWaveFormatMulaw);

  TWaveHeader header;
  EXPECT_FALSE(OpenWaveFileStrict(path, message, header).IsOpen());
  EXPECT_EQ(message, "Input file :" + path.string() + " - is not a WAV file - 3");
}

TEST(WaveReader, MissingFileNamesItAndItsError) {
  test::TempDir dir;
  const auto path = dir / "none.wav";
  std::string message;
  TWaveInfo info;
  EXPECT_FALSE(OpenWaveFile(path, message, info).IsOpen());
  EXPECT_EQ(message, "Unable to open:" + path.string() + " Error:2");
  TWaveHeader header;
  EXPECT_FALSE(OpenWaveFileStrict(path, message, header).IsOpen());
  EXPECT_EQ(message, "Unable to open:" + path.string() + " Error:2");
  EXPECT_EQ(GetWaveFormatTag(path, message), 0);
}

TEST(WaveReader, NameIsFoundWithoutRegardToCase) {
  test::TempDir dir;
  test::WriteAll(dir / "J1000.WAV", Riff({kFmt, Chunk("data", kAudio)}));
  std::string message;
  EXPECT_EQ(GetWaveFormatTag(dir / "j1000.wav", message), kWaveFormatMulaw) << message;
}

// Files made by another program, read with the right tag, rate and bits.
TEST(WaveReader, SoxFilesGiveTheirFormat) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  struct Made {
    const char* Encoding;
    int Bits;
    int Rate;
    uint16_t Tag;
  };
  for (const Made m :
       {Made{"signed-integer", 16, 11025, kWaveFormatPcm},
        Made{"unsigned-integer", 8, 8000, kWaveFormatPcm},
        Made{"mu-law", 8, 8000, kWaveFormatMulaw}, Made{"a-law", 8, 8000, kWaveFormatAlaw}}) {
    SCOPED_TRACE(m.Encoding);
    test::TempDir dir;
    const auto path = dir / "made.wav";
    const std::string command = "sox -n -r " + std::to_string(m.Rate) + " -c 1 -e " + m.Encoding +
                                " -b " + std::to_string(m.Bits) + " " + path.string() +
                                " synth 0.25 sine 440";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string message;
    TWaveFormat format;
    ASSERT_TRUE(GetWaveFormat(path, message, format)) << message;
    EXPECT_EQ(format.FormatTag, m.Tag);
    EXPECT_EQ(format.SamplesPerSec, static_cast<uint32_t>(m.Rate));
    EXPECT_EQ(format.BitsPerSample, m.Bits);
    EXPECT_EQ(format.Channels, 1);
    EXPECT_EQ(GetWaveFormatTag(path, message), m.Tag) << message;

    TWaveInfo info;
    TAudioFile file = OpenWaveFile(path, message, info);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_GT(info.Header.DataSize, 0u);
    EXPECT_EQ(file.Remaining(), info.Header.DataSize);
  }
}

// A file that ends before the bytes asked for ends a copy with a failure:
// a read of nothing at the end of a file is not taken for progress.
TEST(CopyBytes, EndOfFileEndsTheCopy) {
  test::TempDir dir;
  test::WriteAll(dir / "in", "0123456789");
  TAudioFile in = TAudioFile::OpenRead(dir / "in");
  TAudioFile out = TAudioFile::CreateNew(dir / "out");
  ASSERT_TRUE(in.SeekTo(4));
  EXPECT_EQ(CopyBytes(in, out, 100, 4), TCopyResult::EndOfFile);
  EXPECT_EQ(test::ReadAll(dir / "out"), "456789");
  ASSERT_TRUE(in.SeekTo(10));
  EXPECT_EQ(CopyBytes(in, out, 1, 4096), TCopyResult::EndOfFile);
  ASSERT_TRUE(in.SeekTo(0));
  EXPECT_EQ(CopyBytes(in, out, 10, 3), TCopyResult::Done);
}

}  // namespace
}  // namespace sm
