// DVI recorder headers at the start of a DVI file or in a WAV "dviw" chunk.
#include "audio/dvi_header.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/files.h"
#include "support/temp_dir.h"
#include "wave_bytes.h"

namespace sm {
namespace {

using test::Chunk;
using test::Riff;

// A header whose every byte tells its offset, so that a header read from the
// wrong place shows.
std::string NumberedHeader() {
  std::string header(kDviHeaderSize, '\0');
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<char>(i * 7 + 3);
  std::memcpy(header.data(), "DVI7", 4);
  return header;
}

const std::string kFmt = Chunk("fmt ", test::FormatRecord(0x11, 8000, 4));
const std::string kData = Chunk("data", std::string(64, 'a'));

struct DviCase {
  const char* Name;
  std::string Bytes;
  int64_t HeaderAt;  // -1: no header
  uint64_t DviwOffset;
  const char* Why = "";
};

std::vector<DviCase> DviCases() {
  const std::string header = NumberedHeader();
  return {
      {"DviFile", header + std::string(28, 'x'), 0, 0},
      {"DviFileExactlyHeader", header, 0, 0},
      {"DviFileOneByteShort", header.substr(0, 971), -1, 0, " holds no whole DVI header"},
      {"WavWithDviw", Riff({kFmt, Chunk("dviw", header), kData}), 44, 44},
      {"WavWithFactThenDviw", Riff({kFmt, Chunk("fact", "abcd"), Chunk("dviw", header), kData}), 56,
       56},
      {"WavWithoutDviw", Riff({kFmt, kData}) + std::string(2000, 'z'), -1, 0,
       " has no \"dviw\" chunk"},
      {"WavWithDviwAfterData", Riff({kFmt, kData, Chunk("dviw", header)}), -1, 0,
       " has no \"dviw\" chunk"},
      {"WavFmtLargerThanFile", Riff({Chunk("fmt ", "", 0xFFFFFFF0)}) + std::string(1000, 'q'), -1,
       0, " has no \"dviw\" chunk"},
      {"WavDviwCut", Riff({kFmt, Chunk("dviw", header.substr(0, 500))}), -1, 44,
       " holds no whole DVI header"},
      {"OtherFile", "MThd" + header, -1, 0, " is neither a DVI nor a WAV file"},
      {"ZeroLength", "", -1, 0, " is too short"},
  };
}

class DviTable : public ::testing::TestWithParam<DviCase> {};

TEST_P(DviTable, HeaderFoundOnlyWhereItIs) {
  const DviCase& c = GetParam();
  test::TempDir dir;
  const auto path = dir / "in.dvi";
  test::WriteAll(path, c.Bytes);
  EXPECT_EQ(FindDviwOffset(path), c.DviwOffset);
  TDviHeader header{};
  std::string message;
  const bool read = ReadDVIHeader(path, header, message);
  if (c.HeaderAt < 0) {
    EXPECT_FALSE(read);
    EXPECT_EQ(message, "ReadDVIHeader: " + path.string() + c.Why);
  } else {
    ASSERT_TRUE(read) << message;
    EXPECT_EQ(std::string(header.begin(), header.end()),
              c.Bytes.substr(static_cast<size_t>(c.HeaderAt), kDviHeaderSize));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DviTable, ::testing::ValuesIn(DviCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DviHeader, BriefFieldsComeFromTheirOffsets) {
  std::string header(kDviHeaderSize, '\0');
  auto put = [&](size_t at, const void* value, size_t size) {
    std::memcpy(header.data() + at, value, size);
  };
  put(0, "DVI7v2.1", 8);
  const int32_t v12 = -5, v16 = 123456;
  put(12, &v12, 4);
  put(16, &v16, 4);
  header[22] = 7;
  header[46] = static_cast<char>(200);
  const double floats[] = {1.5, -2, 0, 1e20, 0.25, 3};
  for (size_t i = 0; i < 6; ++i) put(270 + 8 * i, &floats[i], 8);
  put(350, "Dr. Alba Rostin", 15);
  const double tail[] = {8000, 0.1, -7.75, 42};
  for (size_t i = 0; i < 4; ++i) put(734 + 8 * i, &tail[i], 8);

  test::TempDir dir;
  const auto path = dir / "brief.dvi";
  test::WriteAll(path, header);
  TBriefDviHeader brief;
  std::string message;
  ASSERT_TRUE(GetBriefDVIVoxHeader(path, brief, message)) << message;
  EXPECT_EQ(brief.Id, "DVI7v2.1");
  EXPECT_EQ(brief.Value12, -5);
  EXPECT_EQ(brief.Value16, 123456);
  EXPECT_EQ(brief.Byte22, 7);
  EXPECT_EQ(brief.Byte46, 200);
  const std::array<std::string, 6> floatTexts = {"1.5",  "-2", "0", "100000000000000000000",
                                                 "0.25", "3"};
  EXPECT_EQ(brief.Floats270, floatTexts);
  EXPECT_EQ(brief.Text350, "Dr. Alba Rostin");
  const std::array<std::string, 4> tailTexts = {"8000", "0.1", "-7.75", "42"};
  EXPECT_EQ(brief.Floats734, tailTexts);

  EXPECT_FALSE(GetBriefDVIVoxHeader(dir / "missing.dvi", brief, message));
  EXPECT_NE(message.find((dir / "missing.dvi").string()), std::string::npos);
}

}  // namespace
}  // namespace sm
