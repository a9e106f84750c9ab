// The codecs against outside references: sox for G.711, IMA and GSM, the
// published OKI ADPCM algorithm, spandsp's G.711 encoder; and the stream's
// promise that pieces of any size give what the whole file gives.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <array>
#include <random>

#include "audio/audio_signals.h"
#include "audio/audio_stream.h"
#include "audio/codec_ima_adpcm.h"
#include "audio/convert_wave.h"
#include "audio/wave_codes.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sm::test {
namespace {

std::string RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

TWaveFormat FormatOf(const std::filesystem::path& path) {
  std::string message;
  TWaveHeader header;
  const TAudioFile file = OpenWaveFileStrict(path, message, header, true);
  EXPECT_TRUE(file.IsOpen()) << message;
  return header.Format;
}

// All of a file's audio through a decoder, interleaved as decoded.
std::vector<int16_t> DecodeAll(const TWaveFormat& format, const std::string& data) {
  auto decoder = MakeDecoder(format);
  std::vector<int16_t> out;
  decoder->Decode({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, out);
  decoder->Finish(out);
  return out;
}

std::string Convert(const std::filesystem::path& in, const std::filesystem::path& out, int code) {
  TConvertWave convert;
  JobRec job;
  convert.Execute(in, out, false, false, job, code);
  EXPECT_EQ(convert.Status(), "OK") << in;
  return DataOf(ReadAll(out));
}

// Files encoded by sox decode to exactly the samples sox decodes, through
// the whole converter to 16-bit PCM at the same rate.
TEST(CodecAgainstSox, DecodesWhatSoxEncodedToTheSameSamples) {
  SKIP_WITHOUT_SOX();
  TempDir dir;
  // 2.6 s: more than one 2048-byte read, and a last piece that is not a
  // whole codec block.
  WriteAll(dir / "source.wav", Pcm16Wave(TestSignal(20830)));
  const std::pair<const char*, const char*> cases[] = {
      {"mulaw", "-e mu-law -b 8"},
      {"alaw", "-e a-law -b 8"},
      {"gsm", "-e gsm-full-rate"},
      {"ima", "-e ima-adpcm"},
      {"pcm8", "-e unsigned -b 8"},
      // sox writes these in the extensible record; "-t wavpcm" keeps tag 1.
      {"pcm24", "-e signed -b 24"},
      {"pcm24tag1", "-e signed -b 24 -t wavpcm"},
      {"pcm32", "-e signed -b 32"},
      {"float32", "-e floating-point -b 32"},
      {"float64", "-e floating-point -b 64"},
  };
  for (const auto& [name, encoding] : cases) {
    const auto encoded = dir / (std::string(name) + ".wav");
    const auto decoded = dir / (std::string(name) + ".raw");
    ASSERT_TRUE(Sox(Quoted(dir / "source.wav") + " " + encoding + " " + Quoted(encoded)));
    ASSERT_TRUE(Sox(Quoted(encoded) + " -t raw -e signed -b 16 -L " + Quoted(decoded)));
    const std::string ours = Convert(encoded, dir / (std::string(name) + ".out.wav"), 4097);
    const std::string theirs = ReadAll(decoded);
    EXPECT_EQ(ours.size(), theirs.size()) << name;
    EXPECT_TRUE(ours == theirs) << name << ": the decoded samples differ from sox's";
  }
}

// GSM encoding equals sox's bit for bit, the last block completed with
// silence as sox completes it.
TEST(CodecAgainstSox, EncodesGsmAsSoxDoes) {
  SKIP_WITHOUT_SOX();
  TempDir dir;
  for (const size_t count : {size_t{3200}, size_t{8000 + 100}, size_t{1}}) {
    const std::string tag = std::to_string(count);
    const auto source = dir / (tag + ".wav");
    WriteAll(source, Pcm16Wave(TestSignal(count, 11)));
    ASSERT_TRUE(Sox(Quoted(source) + " -e gsm-full-rate " + Quoted(dir / (tag + ".sox.wav"))));
    const size_t blocks = (count + 319) / 320;
    // sox counts its pad byte after an odd block count in the data size.
    const std::string theirs = DataOf(ReadAll(dir / (tag + ".sox.wav"))).substr(0, blocks * 65);
    const std::string ours = Convert(source, dir / (tag + ".ours.wav"), 49);
    EXPECT_EQ(ours.size(), blocks * 65) << count;
    EXPECT_TRUE(ours == theirs) << count << " samples: the GSM bytes differ from sox's";
  }
}

// IMA blocks of every usual size, mono and stereo, with step indices and
// predictors anywhere in their range and a cut last block, decode as sox
// decodes them.
TEST(CodecAgainstSox, DecodesImaBlocksOfEverySizeAsSoxDoes) {
  SKIP_WITHOUT_SOX();
  TempDir dir;
  struct Case {
    uint16_t align;
    uint16_t channels;
  };
  const Case cases[] = {{256, 1}, {512, 1}, {1024, 1}, {256, 2}, {512, 2}, {1024, 2}};
  std::mt19937 random(5);
  for (const Case& c : cases) {
    const size_t perBlock = ImaSamplesPerBlock(c.align, c.channels);
    std::string data;
    for (int block = 0; block < 5; ++block) {
      std::string bytes = RandomBytes(c.align, random());
      for (uint16_t ch = 0; ch < c.channels; ++ch) {
        bytes[4 * ch + 2] = static_cast<char>(random() % 89);
        bytes[4 * ch + 3] = 0;
      }
      data += bytes;
    }
    const std::string record = Record(17, c.channels, 8000, 8000 * c.align / perBlock, c.align, 4,
                                      Le16(static_cast<uint16_t>(perBlock)));
    const std::string name = std::to_string(c.align) + "x" + std::to_string(c.channels);
    const auto file = dir / (name + ".wav");
    WriteAll(file, Wave(record, data));
    ASSERT_TRUE(Sox(Quoted(file) + " -t raw -e signed -b 16 -L " + Quoted(dir / (name + ".raw"))));
    const std::vector<int16_t> theirs = Samples16(ReadAll(dir / (name + ".raw")));
    const std::vector<int16_t> ours = DecodeAll(FormatOf(file), data);
    EXPECT_EQ(ours.size(), 5 * perBlock * c.channels) << name;
    EXPECT_TRUE(ours == theirs) << name << ": the decoded samples differ from sox's";
  }
}

// The OKI ADPCM decoder of the published algorithm (12-bit samples).
struct TOkiReference {
  static constexpr std::array<int, 49> kSteps = {
      16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
      80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
      408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
  int Last = 0;
  int Index = 0;
  int Decode(int nibble) {
    const int step = kSteps[static_cast<size_t>(Index)];
    int diff = step / 8;
    if (nibble & 1) diff += step / 4;
    if (nibble & 2) diff += step / 2;
    if (nibble & 4) diff += step;
    Last = std::clamp(nibble & 8 ? Last - diff : Last + diff, -2048, 2047);
    static constexpr int kAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    Index = std::clamp(Index + kAdjust[nibble & 7], 0, 48);
    return Last;
  }
};

TEST(OkiAdpcm, DecodesEveryTagAsThePublishedAlgorithmHighNibbleFirst) {
  TempDir dir;
  const std::string data = RandomBytes(5000, 3);
  TOkiReference reference;
  std::vector<int16_t> expected;
  for (const char byte : data) {
    const auto value = static_cast<uint8_t>(byte);
    expected.push_back(static_cast<int16_t>(reference.Decode(value >> 4) * 16));
    expected.push_back(static_cast<int16_t>(reference.Decode(value & 0x0F) * 16));
  }
  for (const uint16_t tag : {16, 23, 256}) {
    const auto file = dir / (std::to_string(tag) + ".wav");
    WriteAll(file, Wave(Record(tag, 1, 8000, 4000, 1, 4), data));
    const std::string ours = Convert(file, dir / "out.wav", 4097);
    EXPECT_TRUE(Samples16(ours) == expected) << "tag " << tag;
  }
}

// The encoder's output, decoded by the published algorithm, follows the
// input closely: the nibble order and the step logic agree with decoders
// elsewhere.
TEST(OkiAdpcm, EncodedAudioDecodesCloseToTheInput) {
  TempDir dir;
  const std::vector<int16_t> input = TestSignal(8001, 9);
  WriteAll(dir / "in.wav", Pcm16Wave(input));
  const std::string encoded = Convert(dir / "in.wav", dir / "out.wav", 256);
  ASSERT_EQ(encoded.size(), 4001u);  // the odd last sample completed with silence
  TOkiReference reference;
  double signal = 0, error = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<uint8_t>(encoded[i / 2]);
    const int decoded = reference.Decode(i % 2 == 0 ? byte >> 4 : byte & 0x0F) * 16;
    signal += static_cast<double>(input[i]) * input[i];
    error += double(input[i] - decoded) * (input[i] - decoded);
  }
  EXPECT_GT(10 * std::log10(signal / error), 15.0) << "signal to noise of the OKI round trip";
}

// Every 16-bit value encodes to mu-law as spandsp's G.711 encoder does.
TEST(G711, EncodesEverySampleAsSpandsp) {
  TempDir dir;
  std::vector<int16_t> all;
  for (int value = -32768; value <= 32767; ++value) all.push_back(static_cast<int16_t>(value));
  WriteAll(dir / "in.wav", Pcm16Wave(all));
  const std::string ours = Convert(dir / "in.wav", dir / "out.wav", 7);
  ASSERT_EQ(ours.size(), all.size());
  size_t differ = 0;
  for (size_t i = 0; i < all.size(); ++i)
    differ += static_cast<uint8_t>(ours[i]) != linear_to_ulaw(all[i]);
  EXPECT_EQ(differ, 0u);
}

// Pieces of any size give exactly what the whole stream gives: codec state
// and partial blocks are carried from piece to piece.
TEST(AudioStream, PiecesOfAnySizeGiveTheWholeStreamsResult) {
  const std::string pcm16 = Pcm16Bytes(TestSignal(9000, 4));
  std::string ima;
  for (int block = 0; block < 20; ++block) {
    std::string bytes = RandomBytes(512, static_cast<uint32_t>(block));
    bytes[2] = static_cast<char>(block * 4);
    bytes[3] = 0;
    bytes[6] = static_cast<char>(88 - block);
    bytes[7] = 0;
    ima += bytes;
  }
  TWaveFormat gsmIn = WaveFormatForCode(49);
  std::string gsm;
  {
    TAudioStream encoder(WaveFormatForCode(4097), gsmIn);
    encoder.Convert({reinterpret_cast<const uint8_t*>(pcm16.data()), pcm16.size()}, gsm);
    encoder.Finish(gsm);
  }
  TWaveFormat stereo8 = WaveFormatForCode(3);
  stereo8.Channels = 2;
  stereo8.SamplesPerSec = 22050;
  TWaveFormat ima512 = WaveFormatForCode(3);
  ima512.FormatTag = 17;
  ima512.Channels = 2;
  ima512.BlockAlign = 512;
  ima512.BitsPerSample = 4;
  TWaveFormat oki6000 = WaveFormatForCode(256);
  oki6000.FormatTag = 16;
  oki6000.SamplesPerSec = 6000;
  struct Case {
    const char* name;
    TWaveFormat in;
    const std::string& data;
    int code;
  };
  const Case cases[] = {
      {"pcm16 to gsm", WaveFormatForCode(4097), pcm16, 49},
      {"pcm16 to oki", WaveFormatForCode(4097), pcm16, 256},
      {"pcm16 to 11025", WaveFormatForCode(4097), pcm16, 4098},
      {"stereo 8-bit 22050 to mu-law", stereo8, pcm16, 7},
      {"ima stereo to gsm", ima512, ima, 49},
      {"gsm to oki", gsmIn, gsm, 256},
      {"oki 6000 to mu-law", oki6000, pcm16, 7},
  };
  for (const Case& c : cases) {
    const TWaveFormat out = WaveFormatForCode(c.code);
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.data.data());
    std::string whole;
    {
      TAudioStream stream(c.in, out);
      stream.Convert({bytes, c.data.size()}, whole);
      stream.Finish(whole);
    }
    ASSERT_FALSE(whole.empty()) << c.name;
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{64}, size_t{2048}, size_t{4097}}) {
      TAudioStream stream(c.in, out);
      std::string pieces;
      for (size_t at = 0; at < c.data.size(); at += piece)
        stream.Convert({bytes + at, std::min(piece, c.data.size() - at)}, pieces);
      stream.Finish(pieces);
      EXPECT_TRUE(pieces == whole) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(AudioStream, MixesChannelsToTheirMean) {
  const std::vector<int16_t> frames = {100, 300, -32768, -32768, 32767, 32767, -5, 2, 1, 0};
  std::vector<int16_t> mono;
  MixToMono(frames, 2, mono);
  EXPECT_EQ(mono, (std::vector<int16_t>{200, -32768, 32767, -1, 0}));
  MixToMono(frames, 5, mono);
  EXPECT_EQ(mono, (std::vector<int16_t>{(100 + 300 - 32768 - 32768 + 32767) / 5,
                                        (32767 - 5 + 2 + 1 + 0) / 5}));
}

// Format records no codec can use, or no codec here knows, fail with the
// status the export logs; none of them crashes or allocates without bound.
TEST(AudioStream, RefusesFormatsItCannotConvert) {
  const auto with = [](uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align,
                       uint16_t bits) {
    TWaveFormat format;
    format.FormatTag = tag;
    format.Channels = channels;
    format.SamplesPerSec = rate;
    format.AvgBytesPerSec = rate;
    format.BlockAlign = align;
    format.BitsPerSample = bits;
    return format;
  };
  struct Case {
    const char* name;
    TWaveFormat in;
    const char* message;
  };
  const Case cases[] = {
      {"no channels", with(1, 0, 8000, 2, 16), kBadFormatMessage},
      {"too many channels", with(7, 200, 8000, 200, 8), kBadFormatMessage},
      {"rate 0", with(7, 1, 0, 1, 8), kBadFormatMessage},
      {"absurd rate", with(1, 1, 4000000000u, 2, 16), kBadFormatMessage},
      {"rate 1", with(1, 1, 1, 2, 16), kBadFormatMessage},
      {"ima block align 0", with(17, 1, 8000, 0, 4), kBadFormatMessage},
      {"ima block align only headers", with(17, 2, 8000, 8, 4), kBadFormatMessage},
      {"ima block align not whole groups", with(17, 2, 8000, 258, 4), kBadFormatMessage},
      {"gsm block align 0", with(49, 1, 8000, 0, 0), kBadFormatMessage},
      {"mu-law of 16 bits", with(7, 1, 8000, 2, 16), kBadFormatMessage},
      {"pcm of 12 bits", with(1, 1, 8000, 2, 12), kNoDriverMessage},
      {"float of 16 bits", with(3, 1, 8000, 2, 16), kNoDriverMessage},
      {"extensible without its sub-format", with(0xFFFE, 1, 8000, 2, 16),
       "WAVE_FORMAT_EXTENSIBLE record without a sub-format"},
      {"3-bit oki", with(16, 1, 8000, 1, 3), kNoDriverMessage},
      {"3-bit ima", with(17, 1, 8000, 256, 3), kNoDriverMessage},
      {"stereo gsm", with(49, 2, 8000, 65, 0), kNoDriverMessage},
      {"stereo oki", with(256, 2, 8000, 1, 4), kNoDriverMessage},
      {"microsoft adpcm", with(2, 1, 8000, 256, 4), kNoDriverMessage},
      {"format tag 0", with(0, 1, 8000, 1, 8), kNoDriverMessage},
      {"lernout hauspie", with(112, 1, 8000, 12, 16), kNoDriverMessage},
  };
  for (const Case& c : cases) {
    try {
      TAudioStream stream(c.in, WaveFormatForCode(4097));
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const EACMConvertor& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  for (const int code : {112, 113, 114, 115}) {
    try {
      TAudioStream stream(WaveFormatForCode(7), WaveFormatForCode(code));
      ADD_FAILURE() << code << " was accepted";
    } catch (const EACMConvertor& e) {
      EXPECT_STREQ(e.what(), kNoDriverMessage) << code;
    }
  }
}

}  // namespace
}  // namespace sm::test
