// The recorders' import formats: a header file beside the audio, a text
// chunk after it, or the DVI recorder header in front of it; and audio that
// the job store cannot keep as it comes, converted to Rhetorex ADPCM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_signals.h"
#include "audio/convert_wave.h"
#include "audio/wave_bytes.h"
#include "audio/wave_codes.h"
#include "support/import_folders.h"

namespace sm::test {
namespace {

// Audio made by sox into a WAV file; empty when sox failed.
std::string SoxWav(const fs::path& dir, const std::string& options) {
  fs::create_directories(dir);
  const fs::path file = dir / "sox.wav";
  const std::string command = "sox -q -R -n -r 8000 " + options + " '" + file.string() +
                              "' synth 2 sine 300 vol 0.5 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return ReadAll(file);
}

// The WAV file with a chunk after its audio (sox puts the data chunk last),
// its RIFF size grown to match.
std::string WithTrailer(std::string wav, const std::string& trailer) {
  wav += trailer;
  const std::string size = Le32(static_cast<uint32_t>(wav.size() - 8));
  wav.replace(4, 4, size);
  return wav;
}

constexpr size_t kBrenwickFields = 28;

// A Brenwick header line: 28 "^"-separated fields.
std::string BrenwickLine(const std::string& job, const std::string& author,
                         const std::string& subject) {
  std::vector<std::string> f(kBrenwickFields, "");
  f[0] = "VOICE";
  f[1] = job;
  f[3] = "WAV";
  f[4] = author;
  f[5] = "01/02/2024";
  f[6] = "10:11:12";
  f[12] = subject;
  std::string line;
  for (size_t i = 0; i < f.size(); ++i) line += (i ? "^" : "") + f[i];
  return line + "\r\n";
}

// A DVI recorder file: the 972-byte header, then 4-bit ADPCM.
std::string DviRecorderFile(const char* signature, double author, double subject) {
  std::string header(972, '\0');
  std::memcpy(header.data(), signature, 4);
  const int32_t job = 4711, time = 1706727902;
  std::memcpy(header.data() + 12, &job, 4);
  std::memcpy(header.data() + 16, &time, 4);
  header[22] = '1';
  std::memcpy(header.data() + 286, &subject, 8);
  std::memcpy(header.data() + 310, &author, 8);
  std::memcpy(header.data() + 350, "Dr. Alba Rostin", 15);
  return header + SomeAudio(16000);
}

struct TFormatCase {
  const char* Name;
  int Format;
  // Writes the source files into the folder (dir: a scratch folder).
  std::function<void(const fs::path& folder, const fs::path& dir)> Drop;
  std::string Source;
  std::string Header;  // "" when the format has none
  std::string Extra;   // further tags of the import entry
  std::string Author, Subject;
  int Port;
  int RecFormat;
  std::string KeptSource, KeptHeader;  // names in Original
};

void PrintTo(const TFormatCase& c, std::ostream* os) {
  *os << c.Name;
}

const TFormatCase kFormats[] = {
    {"BrenwickHeaderBesideMuLaw", 2,
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "1234WAV.SMF", SoxWav(dir, "-c 1 -e u-law"));
       WriteAll(folder / "1234wav.hed", BrenwickLine("1234", "AB2", "PAT-2"));
     },
     "1234WAV.SMF", "1234wav.hed", "", "AB2", "PAT-2", 98, 2, "1234WAV.SMF", "1234wav.hed"},
    {"DviTextHeaderBesidePcm", 3,
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "d1.WAV", SoxWav(dir, "-c 1 -e signed -b 16"));
       WriteAll(folder / "d1.TXT", "JobNum=77\r\nAuthor ID=AB3\r\nSubject ID=PAT-3\r\n");
     },
     "d1.WAV", "d1.TXT", "", "AB3", "PAT-3", 97, 1, "DVI_d1.WAV", "DVI_d1.TXT"},
    {"DeedChunkAfterGsm", 4,
     [](const fs::path& folder, const fs::path& dir) {
       const std::string text =
           "JOBID=88\r\nPROXYDICTATORID=PROXY\r\nDICTATORID=AB4\r\n"
           "FIELD2=PAT-4\r\nPriority=100\r\n";
       WriteAll(folder / "deed.wav",
                WithTrailer(SoxWav(dir, "-c 1 -e gsm-full-rate"), Chunk("DEED", text)));
     },
     "deed.wav", "", "<SUBJECT_FIELD>2</SUBJECT_FIELD>\r\n", "AB4", "PAT-4", 96, 11,
     "DICT_deed.wav", ""},
    {"DviRecorderFile", 5,
     [](const fs::path& folder, const fs::path&) {
       WriteAll(folder / "rec.dvi", DviRecorderFile("DVI7", 1234, 5551212));
     },
     "rec.dvi", "", "", "1234", "5551212", 97, 11, "DVI_rec.dvi", ""},
    {"ListChunkAfterStereoPcm", 6,
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(
           folder / "ab-cd-12-x.wav",
           WithTrailer(SoxWav(dir, "-c 2 -e signed -b 16"),
                       Chunk("fact", Le32(16000)) + Chunk("LIST", "x|y|AB6|z|PAT-6|1706727902")));
     },
     "ab-cd-12-x.wav", "", "", "AB6", "PAT-6", 95, 11, "SM_ab-cd-12-x.wav", ""},
};

class ImportFormatTable : public ImportFolderTest,
                          public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(ImportFormatTable, BecomesAJobWithTheHeadersFieldsAndTheSourcesAreKept) {
  const TFormatCase& c = GetParam();
  TImportEntry entry;
  entry.FileFormat = c.Format;
  entry.Extra = c.Extra;
  StartWithImport(entry);
  c.Drop(Folder(), Dir / "scratch");
  ASSERT_GT(fs::file_size(Folder() / c.Source), 972u) << "sox made no audio";
  ScanUntilTaken();

  ASSERT_EQ(JobRows(), 1) << ErrorLog();
  const int m = OnlyJob();
  EXPECT_EQ(Job(m, "author, subject, Port, recformat, status"),
            c.Author + "|" + c.Subject + "|" + std::to_string(c.Port) + "|" +
                std::to_string(c.RecFormat) + "|W");
  EXPECT_GE(std::stoi(Job(m, "length")), 1);
  // The stored job is in the format its REC_FORMAT names.
  std::string message;
  TWaveFormat stored;
  ASSERT_TRUE(GetWaveFormat(Dir / "Jobs" / ("J" + std::to_string(m) + ".wav"), message, stored));
  EXPECT_EQ(stored.Channels, 1);
  if (c.RecFormat == 11) {
    EXPECT_EQ(stored.FormatTag, 256);
  }

  std::vector<std::string> kept{c.KeptSource};
  if (!c.KeptHeader.empty()) kept.push_back(c.KeptHeader);
  std::sort(kept.begin(), kept.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(Folder() / "Original"), kept);
  EXPECT_EQ(Names(Folder()), std::vector<std::string>{"Original"});
  // Nothing made on the way is left behind, and nothing was made beside
  // the source.
  for (const std::string& name : Names(Dir / "Current"))
    EXPECT_TRUE(name == "ImportsTaken.txt") << name;
  EXPECT_EQ(ErrorLog().find("Import"), std::string::npos) << ErrorLog();
}

INSTANTIATE_TEST_SUITE_P(Formats, ImportFormatTable, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ImportFolderTest, TheAuthorRowCompletesAnImportedJob) {
  TImportEntry entry;
  entry.FileFormat = 3;
  StartWithImport(entry);
  DbExec(Db(),
         "INSERT INTO SM6AUTHORS (ID, PartNo, Name, TranAuth, WorkType, Priority, Dept) VALUES "
         "('4321', 1, 'Author', 'T77', 14, 1, 'CARD')");
  WriteAll(Folder() / "d1.wav", SoxWav(Dir / "scratch", "-c 1 -e u-law"));
  WriteAll(Folder() / "d1.txt", "Author ID=4321\r\nSubject ID=P\r\nWork Type=3\r\nPriority=3\r\n");
  ScanUntilTaken();
  ASSERT_EQ(JobRows(), 1) << ErrorLog();
  EXPECT_EQ(Job(OnlyJob(), "wt, priority, dept, tranauth, Port"), "14|1|CARD|T77|97");
  EXPECT_NE(ImportLog().find("Job WorkType set from Author Table:14"), std::string::npos);
}

// ---- sources that cannot be taken in

struct TRefusedCase {
  const char* Name;
  int Format;
  std::string Bad;        // the damaged source (and its header)
  std::string BadHeader;  // "" when none
  std::function<void(const fs::path& folder, const fs::path& dir)> Drop;
  std::string Error;  // an error logged for it
  std::string Good;   // a sound source listed after it, by its kept name
  std::function<void(const fs::path& folder, const fs::path& dir)> DropGood;
};

void PrintTo(const TRefusedCase& c, std::ostream* os) {
  *os << c.Name;
}

class ImportRefusedFormatTable : public ImportFolderTest,
                                 public ::testing::WithParamInterface<TRefusedCase> {};

TEST_P(ImportRefusedFormatTable, GoesToBadAndTheNextFileIsImported) {
  const TRefusedCase& c = GetParam();
  TImportEntry entry;
  entry.FileFormat = c.Format;
  StartWithImport(entry);
  c.Drop(Folder(), Dir / "scratch");
  c.DropGood(Folder(), Dir / "scratch");
  for (int i = 0; i < 4 && JobRows() == 0; ++i) Scan();

  ASSERT_EQ(JobRows(), 1) << ErrorLog();
  EXPECT_TRUE(fs::exists(Folder() / "Bad" / c.Bad));
  EXPECT_FALSE(fs::exists(Folder() / c.Bad));
  if (!c.BadHeader.empty()) {
    EXPECT_TRUE(fs::exists(Folder() / "Bad" / c.BadHeader));
    EXPECT_FALSE(fs::exists(Folder() / c.BadHeader));
  }
  EXPECT_TRUE(fs::exists(Folder() / "Original" / c.Good)) << c.Good;
  EXPECT_NE(ErrorLog().find(c.Error), std::string::npos) << ErrorLog();
  EXPECT_NE(ErrorLog().find("Importing: Moved File to Bad Directory:" +
                            (Folder() / "Bad" / c.Bad).string()),
            std::string::npos);
  EXPECT_TRUE(Flags().empty());
  for (const std::string& name : Names(Dir / "Current"))
    EXPECT_TRUE(name == "ImportsTaken.txt") << name;
}

const TRefusedCase kRefused[] = {
    {"BrenwickHeaderWithoutVoiceField", 2, "1111WAV.SMF", "1111WAV.HED",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "1111WAV.SMF", SoxWav(dir, "-c 1 -e u-law"));
       WriteAll(folder / "1111WAV.HED", "NOISE^1^^WAV^AB2\r\n");
     },
     "ImportJobs:ImportBrenwickHeader: Missing VOICE field", "2222WAV.SMF",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "2222WAV.SMF", SoxWav(dir, "-c 1 -e u-law"));
       WriteAll(folder / "2222WAV.HED", BrenwickLine("2222", "AB2", "P"));
     }},
    {"DviTextHeaderInBinary", 3, "a.wav", "a.txt",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "a.wav", SoxWav(dir, "-c 1 -e u-law"));
       WriteAll(folder / "a.txt", std::string("Author ID=1\0\x01\x02", 14));
     },
     "ImportJobs:ImportDVIHeader: Not a text file:", "DVI_b.wav",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "b.wav", SoxWav(dir, "-c 1 -e u-law"));
       WriteAll(folder / "b.txt", "Author ID=1\r\n");
     }},
    {"BrenwickHeaderOfOneHugeLine", 2, "3333WAV.SMF", "3333WAV.HED",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "3333WAV.SMF", SoxWav(dir, "-c 1 -e u-law"));
       WriteAll(folder / "3333WAV.HED", "VOICE^1^^WAV^" + std::string(10 << 20, '7'));
     },
     "ImportJobs:ImportBrenwickHeader: File too large:", "4444WAV.SMF",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "4444WAV.SMF", SoxWav(dir, "-c 1 -e u-law"));
       WriteAll(folder / "4444WAV.HED", BrenwickLine("4444", "2", "P"));
     }},
    {"DviRecorderWithWrongSignature", 5, "a.dvi", "",
     [](const fs::path& folder, const fs::path&) {
       WriteAll(folder / "a.dvi", DviRecorderFile("DVI6", 1, 2));
     },
     "GetBriefDVIVoxHeader: returned FALSE", "DVI_b.dvi",
     [](const fs::path& folder, const fs::path&) {
       WriteAll(folder / "b.dvi", DviRecorderFile("DVI7", 1, 2));
     }},
    {"DeedChunkMissing", 4, "a.wav", "",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "a.wav", SoxWav(dir, "-c 1 -e u-law"));
     },
     "Import ReadWavDEED Error:", "DICT_b.wav",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "b.wav",
                WithTrailer(SoxWav(dir, "-c 1 -e u-law"), Chunk("DEED", "DICTATORID=1\r\n")));
     }},
    {"ListChunkWithoutFactChunk", 6, "a.wav", "",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "a.wav",
                WithTrailer(SoxWav(dir, "-c 1 -e u-law"), Chunk("LIST", "x|y|1|z|P|1706727902")));
     },
     "Import ReadWavLIST Error:", "SM_b.wav",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "b.wav", WithTrailer(SoxWav(dir, "-c 1 -e u-law"),
                                              Chunk("fact", Le32(16000)) + Chunk("LIST", "x|y|1")));
     }},
    {"AudioThatCannotBeConverted", 4, "a.wav", "",
     [](const fs::path& folder, const fs::path&) {
       // IMA ADPCM whose format record claims no channels.
       WriteAll(folder / "a.wav",
                Riff({Chunk("fmt ", Le16(17) + Le16(0) + Le32(8000) + Le32(4000) + Le16(256) +
                                        Le16(4) + Le16(2) + Le16(505)),
                      Chunk("data", SomeAudio(4096)), Chunk("DEED", "DICTATORID=1\r\n")}));
     },
     "ConvertToPCM: ERROR:", "DICT_b.wav",
     [](const fs::path& folder, const fs::path& dir) {
       WriteAll(folder / "b.wav",
                WithTrailer(SoxWav(dir, "-c 1 -e u-law"), Chunk("DEED", "DICTATORID=1\r\n")));
     }},
};

INSTANTIATE_TEST_SUITE_P(Sources, ImportRefusedFormatTable, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ImportFolderTest, AudioWithoutItsHeaderWaitsAndIsTakenOnceTheHeaderCame) {
  TImportEntry entry;
  entry.FileFormat = 2;
  StartWithImport(entry);
  WriteAll(Folder() / "5555WAV.SMF", SoxWav(Dir / "scratch", "-c 1 -e u-law"));
  for (int i = 0; i < 3; ++i) Scan();
  EXPECT_EQ(JobRows(), 0);
  EXPECT_TRUE(fs::exists(Folder() / "5555WAV.SMF"));
  EXPECT_FALSE(fs::exists(Folder() / "Bad"));
  EXPECT_GE(Occurrences(WaitingLog(), "Waiting: " + (Folder() / "5555WAV.HED").string()), 2);
  WriteAll(Folder() / "5555WAV.HED", BrenwickLine("5555", "AB2", "P"));
  ScanUntilTaken();
  EXPECT_EQ(JobRows(), 1) << ErrorLog();
  EXPECT_TRUE(fs::exists(Folder() / "Original" / "5555WAV.HED"));
}

// ---- a header left behind by a filed source

// Thrown by a fault seam: the server dies at that step.
struct TKilled {};

struct TLeftHeaderCase {
  const char* Name;
  bool Crash;         // the server dies as the header is moved (else the move fails)
  bool StillRefused;  // the keep folder still refuses the header afterwards
  bool HeaderFirst;   // the recorder writes its next header before its audio
};

void PrintTo(const TLeftHeaderCase& c, std::ostream* os) {
  *os << c.Name;
}

class ImportLeftHeaderTable : public ImportFolderTest,
                              public ::testing::WithParamInterface<TLeftHeaderCase> {};

TEST_P(ImportLeftHeaderTable, IsNeverAttachedToTheNextRecordingOfItsName) {
  const TLeftHeaderCase& c = GetParam();
  TImportEntry entry;
  entry.FileFormat = 2;
  StartWithImport(entry);
  const fs::path header = Folder() / "1234WAV.HED";
  const fs::path keptHeader = Folder() / "Original/1234WAV.HED";
  // The first move of the header into the keep folder fails (or kills the
  // server); later ones only while the folder still refuses it.
  int moves = 0;
  TDurableFaultScope refuse([&](TDurableStep step, const fs::path& file) {
    if (step != TDurableStep::Rename || file != keptHeader) return 0;
    if (++moves == 1 && c.Crash) throw TKilled{};
    return moves == 1 || c.StillRefused ? EACCES : 0;
  });
  WriteAll(Folder() / "1234WAV.SMF", SoxWav(Dir / "scratch", "-c 1 -e u-law"));
  WriteAll(header, BrenwickLine("1234", "AB2", "PAT-2"));
  for (int i = 0; i < 4 && JobRows() == 0; ++i) {
    try {
      Scan();
    } catch (const TKilled&) {
      Restart();
    }
  }
  ASSERT_EQ(JobRows(), 1);
  const int first = OnlyJob();
  EXPECT_EQ(Job(first, "author"), "AB2");
  EXPECT_TRUE(fs::exists(Folder() / "Original/1234WAV.SMF"));

  // The recorder uses the name again for the next dictation.
  const auto writeHeader = [&] { WriteAll(header, BrenwickLine("5678", "CD3", "PAT-9")); };
  if (c.HeaderFirst) writeHeader();
  WriteAll(Folder() / "1234WAV.SMF", SoxWav(Dir / "scratch", "-c 1 -e u-law"));
  if (!c.HeaderFirst) {
    for (int i = 0; i < 4; ++i) Scan();
    EXPECT_EQ(JobRows(), 1) << "the header of Job " << first << " was taken";
    EXPECT_EQ(fs::exists(keptHeader), !c.StillRefused);
    EXPECT_EQ(Occurrences(ErrorLog(), "Importing: header filed with Job:" + std::to_string(first) +
                                          " left behind"),
              1);
    writeHeader();
  }
  for (int i = 0; i < 4 && JobRows() == 1; ++i) Scan();
  ASSERT_EQ(JobRows(), 2);
  EXPECT_EQ(Job(OnlyJob(), "author, subject"), "CD3|PAT-9");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportLeftHeaderTable,
    ::testing::Values(TLeftHeaderCase{"DeathBetweenTheTwoMoves", true, false, false},
                      TLeftHeaderCase{"HeaderMoveFailedOnce", false, false, false},
                      TLeftHeaderCase{"HeaderCannotBeMovedAtAll", false, true, false},
                      TLeftHeaderCase{"RecorderWritesItsHeaderFirst", false, true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// The audio could not follow its header into the keep folder: once it can,
// it goes there too; it does not wait for a header that was filed with it.
TEST_F(ImportFolderTest, AFiledSourceWhoseHeaderWasKeptIsKeptWithoutWaitingForIt) {
  TImportEntry entry;
  entry.FileFormat = 2;
  StartWithImport(entry);
  WriteAll(Folder() / "4321WAV.SMF", SoxWav(Dir / "scratch", "-c 1 -e u-law"));
  WriteAll(Folder() / "4321WAV.HED", BrenwickLine("4321", "AB2", "PAT-2"));
  {
    TDurableFaultScope refuse([&](TDurableStep step, const fs::path& file) {
      return step == TDurableStep::Rename && file == Folder() / "Original/4321WAV.SMF" ? EACCES : 0;
    });
    ScanUntilTaken();
  }
  ASSERT_EQ(JobRows(), 1);
  EXPECT_TRUE(fs::exists(Folder() / "4321WAV.SMF"));
  EXPECT_TRUE(fs::exists(Folder() / "Original/4321WAV.HED"));
  Scan();
  EXPECT_TRUE(fs::exists(Folder() / "Original/4321WAV.SMF"));
  EXPECT_EQ(Names(Folder()), std::vector<std::string>{"Original"});
  EXPECT_EQ(JobRows(), 1);
  EXPECT_EQ(ReadAll(Ledger()), "");
}

// ---- the server's own job files in audio the store does not keep

struct TConvertCase {
  const char* Name;
  TWaveFormat Format;
  int RecFormat;
  uint16_t StoredTag;
};

TWaveFormat Oki(uint32_t rate) {
  TWaveFormat format = AudioFormat(16);
  format.SamplesPerSec = rate;
  return format;
}

TWaveFormat Bits(uint16_t tag, uint16_t bits) {
  TWaveFormat format = AudioFormat(tag);
  format.BitsPerSample = bits;
  return format;
}

void PrintTo(const TConvertCase& c, std::ostream* os) {
  *os << c.Name;
}

class ImportConvertTable : public ImportFolderTest,
                           public ::testing::WithParamInterface<TConvertCase> {};

TEST_P(ImportConvertTable, IsStoredInAFormatThatPlaysAtItsLength) {
  const TConvertCase& c = GetParam();
  StartWithImport();
  // Two seconds at the format's rate.
  const size_t bytes = 2 * c.Format.SamplesPerSec * c.Format.BitsPerSample / 8;
  DropJobWav("job.wav", ForeignJob(1234), c.Format, bytes);
  ScanUntilTaken();

  ASSERT_EQ(JobRows(), 1) << ErrorLog();
  const int m = OnlyJob();
  EXPECT_EQ(Job(m, "recformat, length"), std::to_string(c.RecFormat) + "|2");
  std::string message;
  TWaveFormat stored;
  ASSERT_TRUE(GetWaveFormat(Dir / "Jobs" / ("J" + std::to_string(m) + ".wav"), message, stored));
  EXPECT_EQ(stored.FormatTag, c.StoredTag);
  EXPECT_EQ(stored.SamplesPerSec, 8000u);
  EXPECT_TRUE(fs::exists(Folder() / "Original" / "job.wav"));
  if (c.RecFormat == 11 && c.Format.FormatTag != 1) {
    // The intermediate PCM file lived in Current, never beside the source.
    const fs::path temp = Dir / "Current" / "job.wav.TEMP1";
    EXPECT_NE(ImportLog().find("Deleted:" + temp.string()), std::string::npos) << ImportLog();
    EXPECT_EQ(ImportLog().find(Folder().string() + "/job.wav.TEMP1"), std::string::npos);
  }
  for (const std::string& name : Names(Dir / "Current"))
    EXPECT_TRUE(name == "ImportsTaken.txt") << name;
}

INSTANTIATE_TEST_SUITE_P(
    Audio, ImportConvertTable,
    ::testing::Values(TConvertCase{"OkiAt8000IsKept", Oki(8000), 6, 16},
                      TConvertCase{"OkiAt11025IsConverted", Oki(11025), 11, 256},
                      TConvertCase{"OkiAt6000IsConverted", Oki(6000), 11, 256},
                      TConvertCase{"ALawIsConverted", AudioFormat(6), 11, 256},
                      // Read back as 16 bits a sample, it would sound as noise.
                      TConvertCase{"Pcm24BitIsConverted", Bits(1, 24), 11, 256},
                      TConvertCase{"Pcm32BitIsConverted", Bits(1, 32), 11, 256},
                      TConvertCase{"Float32IsConverted", Bits(3, 32), 11, 256},
                      TConvertCase{"Float64IsConverted", Bits(3, 64), 11, 256}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- audio from phones and pocket recorders, against an outside decoder

// The samples of a 16-bit PCM WAV file.
std::vector<int16_t> PcmSamples(const fs::path& file) {
  return Samples16(DataOf(ReadAll(file)));
}

// The agreement of two signals in dB at the best offset within `lag`
// samples (decoders of lossy formats differ in their delay), over the
// stretch both hold.
double BestSnr(const std::vector<int16_t>& ours, const std::vector<int16_t>& theirs, int lag) {
  double best = -100;
  for (int shift = -lag; shift <= lag; ++shift) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const int64_t j = static_cast<int64_t>(i) + shift;
      if (j < 0 || j >= static_cast<int64_t>(theirs.size())) continue;
      const double a = ours[i], b = theirs[static_cast<size_t>(j)];
      signal += b * b;
      noise += (a - b) * (a - b);
    }
    if (signal > 0) best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
  }
  return best;
}

// A WAV file of 16-bit stereo in the extensible record (sox writes it for
// more than 16 bits or two channels only), around sox's samples.
std::string ExtensibleStereo(const fs::path& dir) {
  const fs::path raw = dir / "stereo.raw";
  if (!Sox("-R -n -r 16000 -c 2 -b 16 -e signed -t raw " + Quoted(raw) +
           " synth 3 sine 300-900 sine 500 vol 0.5"))
    return {};
  const std::string extra =
      Le16(16) + Le32(3) + Le16(1) +
      std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  return Wave(Record(0xFFFE, 2, 16000, 64000, 4, 16, extra), ReadAll(raw));
}

struct TSourceCase {
  const char* Name;
  std::string File;  // dropped as this name
  std::string Make;  // sox (or opusenc) arguments: @ is the file made
  bool Bare;         // a bare-audio folder; else format 3 with a .TXT header
  int Tolerance;     // samples at 8000 Hz the count may differ by
  bool FromOpus;     // the outside decoder is opusdec
};

void PrintTo(const TSourceCase& c, std::ostream* os) {
  *os << c.Name;
}

// Runs the command with @ replaced by the path; true when it succeeded.
bool Make(std::string command, const fs::path& at) {
  for (size_t p; (p = command.find('@')) != std::string::npos;) command.replace(p, 1, Quoted(at));
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class ImportSourceTable : public ImportFolderTest,
                          public ::testing::WithParamInterface<TSourceCase> {};

TEST_P(ImportSourceTable, IsStoredAsTheOutsideDecoderHearsIt) {
  const TSourceCase& c = GetParam();
  TImportEntry entry;
  entry.FileFormat = 3;
  if (c.Bare)
    entry.Extra =
        "<BARE_AUDIO>TRUE</BARE_AUDIO>\r\n<AUTHOR_FIELD>1</AUTHOR_FIELD>\r\n"
        "<SUBJECT_FIELD>2</SUBJECT_FIELD>\r\n<WORKTYPE>5</WORKTYPE>\r\n";
  StartWithImport(entry);
  const fs::path scratch = Dir / "scratch";
  fs::create_directories(scratch);
  const fs::path source = scratch / c.File;
  if (c.Make == "extensible")
    WriteAll(source, ExtensibleStereo(scratch));
  else
    ASSERT_TRUE(Make(c.Make, source)) << c.Make;
  ASSERT_GT(fs::file_size(source), 1000u);
  // The outside decoder's 8 kHz mono of the same file.
  const fs::path reference = scratch / "reference.wav";
  if (c.FromOpus) {
    ASSERT_TRUE(
        Make("opusdec --quiet --float --rate 48000 " + Quoted(source) + " @", scratch / "o.wav"));
    ASSERT_TRUE(Sox(Quoted(scratch / "o.wav") + " -r 8000 -c 1 -b 16 " + Quoted(reference)));
  } else {
    ASSERT_TRUE(Sox(Quoted(source) + " -r 8000 -c 1 -b 16 -e signed " + Quoted(reference)));
  }
  fs::copy_file(source, Folder() / c.File);
  const std::string stem = fs::path(c.File).stem().string();
  if (!c.Bare) WriteAll(Folder() / (stem + ".TXT"), "Author ID=4321\r\nSubject ID=PAT9\r\n");
  ScanUntilTaken();

  ASSERT_EQ(JobRows(), 1) << ErrorLog();
  const int m = OnlyJob();
  EXPECT_EQ(Job(m, "author, subject, recformat, Port"),
            c.Bare ? "4321|PAT9|11|94" : "4321|PAT9|11|97");
  if (c.Bare) {
    EXPECT_EQ(Job(m, "wt"), "5");
  }
  // The stored Rhetorex ADPCM back to PCM; sox's conversion goes through the
  // same codec, so that what is compared is the decoding and resampling.
  TConvertWave convert;
  JobRec unused;
  const fs::path job = Dir / "Jobs" / ("J" + std::to_string(m) + ".wav");
  convert.Execute(job, scratch / "ours.wav", false, false, unused, kWaveCodePcm16);
  ASSERT_EQ(convert.Status(), "OK");
  convert.Execute(reference, scratch / "ref.vox.wav", false, false, unused, kWaveFormatRhetorex);
  ASSERT_EQ(convert.Status(), "OK");
  convert.Execute(scratch / "ref.vox.wav", scratch / "theirs.wav", false, false, unused,
                  kWaveCodePcm16);
  ASSERT_EQ(convert.Status(), "OK");
  const std::vector<int16_t> ours = PcmSamples(scratch / "ours.wav");
  const std::vector<int16_t> theirs = PcmSamples(scratch / "theirs.wav");
  const auto soxCount = static_cast<int64_t>(PcmSamples(reference).size());
  EXPECT_NEAR(static_cast<int64_t>(ours.size()), soxCount, c.Tolerance + 1);
  EXPECT_GE(BestSnr(ours, theirs, c.Tolerance + 2), 30.0);
  std::vector<std::string> kept =
      c.Bare ? std::vector<std::string>{c.File}
             : std::vector<std::string>{"DVI_" + c.File, "DVI_" + stem + ".TXT"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(Folder() / "Original"), kept);
  for (const std::string& name : Names(Dir / "Current"))
    EXPECT_TRUE(name == "ImportsTaken.txt") << name;
  EXPECT_EQ(ErrorLog().find("Import"), std::string::npos) << ErrorLog();
}

// Speech band: a sweep and a tone, three seconds.
#define SIGNAL " synth 3 sine 300-900 sine 500 vol 0.5"

INSTANTIATE_TEST_SUITE_P(
    Sources, ImportSourceTable,
    ::testing::Values(
        TSourceCase{"Pcm24BitMono", "4321-PAT9-a.wav",
                    "sox -R -n -r 16000 -c 1 -b 24 -t wavpcm @" SIGNAL, true, 0, false},
        TSourceCase{"Pcm24BitMonoExtensible", "4321-PAT9-b.wav",
                    "sox -R -n -r 44100 -c 1 -b 24 @" SIGNAL, true, 0, false},
        TSourceCase{"Pcm16ExtensibleStereo", "4321-PAT9-c.wav", "extensible", true, 0, false},
        TSourceCase{"Float32", "4321-PAT9-d.wav",
                    "sox -R -n -r 22050 -c 2 -e floating-point -b 32 @" SIGNAL, true, 0, false},
        TSourceCase{"Flac", "4321-PAT9-e.flac", "sox -R -n -r 44100 -c 1 -b 16 @" SIGNAL, true, 0,
                    false},
        // MP3 decoders differ by up to one frame: 1152 samples in MPEG-1
        // (two granules of 576), 209 at 8 kHz from 44.1 kHz. sox leaves out
        // one frame that libsndfile decodes.
        TSourceCase{"Mp3", "4321-PAT9-f.mp3", "sox -R -n -r 44100 -c 2 -C 64 @" SIGNAL, true, 209,
                    false},
        TSourceCase{"Mp3WithHeader", "d7.mp3", "sox -R -n -r 44100 -c 1 @" SIGNAL, false, 209,
                    false},
        TSourceCase{"OggVorbisWithHeader", "d8.ogg", "sox -R -n -r 44100 -c 1 @" SIGNAL, false, 0,
                    false},
        TSourceCase{"FlacWithHeader", "d9.FLAC", "sox -R -n -r 48000 -c 2 -b 16 @" SIGNAL, false, 0,
                    false},
        // Opus: opusdec and libsndfile both drop the pre-skip and trim the
        // end to the granule position, so the counts agree; one 20 ms frame
        // (160 samples) is allowed.
        TSourceCase{"OggOpus", "4321-PAT9-g.opus",
                    "sox -R -n -r 48000 -c 1 -b 16 @.in.wav" SIGNAL
                    " && opusenc --quiet @.in.wav @",
                    true, 160, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ImportFolderTest, Format3AudioOtherThanWavWaitsForItsHeaderNamedAfterIt) {
  TImportEntry entry;
  entry.FileFormat = 3;
  StartWithImport(entry);
  fs::create_directories(Dir / "scratch");
  ASSERT_TRUE(Make("sox -R -n -r 16000 -c 1 @" SIGNAL, Dir / "scratch/n.flac"));
  fs::copy_file(Dir / "scratch/n.flac", Folder() / "n.flac");
  for (int i = 0; i < 3; ++i) Scan();
  EXPECT_EQ(JobRows(), 0);
  EXPECT_FALSE(fs::exists(Folder() / "Bad"));
  EXPECT_NE(WaitingLog().find("Waiting: " + (Folder() / "n.TXT").string()), std::string::npos);
  WriteAll(Folder() / "n.txt", "Author ID=77\r\nSubject ID=P\r\n");
  ScanUntilTaken();
  ASSERT_EQ(JobRows(), 1) << ErrorLog();
  EXPECT_EQ(Job(OnlyJob(), "author"), "77");
  EXPECT_EQ(Names(Folder() / "Original"), (std::vector<std::string>{"DVI_n.flac", "DVI_n.txt"}));
}

TEST_F(ImportFolderTest, ABareAudioFolderTakesAudioByItsNameAndLeavesOtherFilesAlone) {
  TImportEntry entry;
  entry.PartNo = 2;
  entry.Extra = "<BARE_AUDIO>TRUE</BARE_AUDIO>\r\n";
  StartWithImport(entry);
  fs::create_directories(Dir / "scratch");
  ASSERT_TRUE(Make("sox -R -n -r 8000 -c 1 @" SIGNAL, Dir / "scratch/a.ogg"));
  fs::copy_file(Dir / "scratch/a.ogg", Folder() / "Dictation.OGG");
  WriteAll(Folder() / "notes.txt", "not audio");
  WriteAll(Folder() / "b.mp3.tempfile", "a copy still being written");
  for (int i = 0; i < 4; ++i) Scan();
  ASSERT_EQ(JobRows(), 1) << ErrorLog();
  // No field numbers: the job has no author or subject, worktype 1.
  EXPECT_EQ(Job(OnlyJob(), "partno, author, subject, wt, Port, length"), "2|||1|94|3");
  EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"Original", "b.mp3.tempfile", "notes.txt"}));
}

// ---- damaged audio

struct TDamagedCase {
  const char* Name;
  std::string File;
  std::string Make;  // as in TSourceCase
  std::function<void(std::string& bytes)> Damage;
  std::string Error;  // what the line says was wrong
};

void PrintTo(const TDamagedCase& c, std::ostream* os) {
  *os << c.Name;
}

class ImportDamagedTable : public ImportFolderTest,
                           public ::testing::WithParamInterface<TDamagedCase> {};

TEST_P(ImportDamagedTable, GoesToBadWithOneLineSayingWhatWasWrong) {
  const TDamagedCase& c = GetParam();
  TImportEntry entry;
  entry.Extra = "<BARE_AUDIO>TRUE</BARE_AUDIO>\r\n";
  StartWithImport(entry);
  fs::create_directories(Dir / "scratch");
  const fs::path made = Dir / "scratch" / c.File;
  if (c.Make == "extensible")
    WriteAll(made, ExtensibleStereo(Dir / "scratch"));
  else
    ASSERT_TRUE(Make(c.Make, made)) << c.Make;
  std::string bytes = ReadAll(made);
  c.Damage(bytes);
  WriteAll(Folder() / c.File, bytes);
  for (int i = 0; i < 3; ++i) Scan();

  EXPECT_EQ(JobRows(), 0);
  EXPECT_TRUE(fs::exists(Folder() / "Bad" / c.File));
  const std::string log = ErrorLog();
  const size_t at = log.find(c.Error);
  ASSERT_NE(at, std::string::npos) << log;
  const size_t start = log.rfind('\n', at) + 1;
  const std::string line = log.substr(start, log.find('\n', at) - start);
  EXPECT_NE(line.find((Folder() / c.File).string()), std::string::npos) << line;
  for (const std::string& name : Names(Dir / "Current"))
    EXPECT_TRUE(name == "ImportsTaken.txt") << name;
}

// Overwrites four bytes in the middle.
void Scribble(std::string& bytes) {
  bytes.replace(bytes.size() / 2, 4, "\xFF\xFF\xFF\xFF");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ImportDamagedTable,
    ::testing::Values(
        TDamagedCase{"Mp3CutInsideAFrame", "cut.mp3", "sox -R -n -r 44100 -c 1 @" SIGNAL,
                     [](std::string& b) { b.resize(b.size() / 2 + 17); },
                     "MP3 stream ends inside a frame"},
        TDamagedCase{"OggVorbisWithABrokenPage", "broken.ogg", "sox -R -n -r 44100 -c 1 @" SIGNAL,
                     Scribble, "Ogg page broken at byte"},
        TDamagedCase{"OggOpusWithABrokenPage", "broken.opus",
                     "sox -R -n -r 48000 -c 1 -b 16 @.in.wav" SIGNAL
                     " && opusenc --quiet @.in.wav @",
                     Scribble, "Ogg page broken at byte"},
        TDamagedCase{"OggCutInsideAPage", "cut.ogg", "sox -R -n -r 44100 -c 1 @" SIGNAL,
                     [](std::string& b) { b.resize(b.size() - 100); },
                     "Ogg stream ends inside a page"},
        TDamagedCase{"FlacLongerInItsHeaderThanItIs", "long.flac",
                     "sox -R -n -r 8000 -c 1 -b 16 @" SIGNAL,
                     [](std::string& b) {
                       // STREAMINFO's sample count (36 bits from byte 21)
                       // doubled: 24000 samples said, 48000.
                       b[23] = '\0';
                       b[24] = static_cast<char>(0xBB);
                       b[25] = static_cast<char>(0x80);
                     },
                     "ends after 24000 of the 48000 frames its header gives"},
        TDamagedCase{"FlacCutShort", "cut.flac", "sox -R -n -r 8000 -c 1 -b 16 @" SIGNAL,
                     [](std::string& b) { b.resize(b.size() / 2); }, "FLAC"},
        TDamagedCase{"ExtensibleOfAnUnknownSubFormat", "ext.wav", "extensible",
                     [](std::string& b) { b[44] = 0x55; },
                     "WAVE_FORMAT_EXTENSIBLE sub-format not known: "
                     "{00000055-0000-0010-8000-00AA00389B71}"},
        TDamagedCase{"NoAudioAtAll", "letter.mp3", "sh -c \"echo Dear Doctor > @\"",
                     [](std::string&) {}, "Bad audio:not audio libsndfile reads"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace sm::test
