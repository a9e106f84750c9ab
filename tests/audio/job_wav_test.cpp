// The job WAV file: its bytes, its metadata block read back field by field,
// and the conversions to and from raw audio.
#include "audio/job_wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"
#include "util/durable_file.h"
#include "wave_bytes.h"

namespace sm {
namespace {

// One tag of the metadata block: how to set and read its field, the value
// the round trip carries, and what an empty field reads back as.
struct FieldCase {
  const char* Tag;
  std::function<void(JobRec&, const std::string&)> Set;
  std::function<std::string(const JobRec&)> Get;
  std::string Value;
  std::string WhenEmpty;
};

#define TEXT_FIELD(tag, member, value, empty)                   \
  FieldCase {                                                   \
    tag, [](JobRec& j, const std::string& v) { j.member = v; }, \
        [](const JobRec& j) { return j.member; }, value, empty  \
  }
#define NUMBER_FIELD(tag, member, value)                                     \
  FieldCase {                                                                \
    tag, [](JobRec& j, const std::string& v) { j.member = std::stoi(v); },   \
        [](const JobRec& j) { return std::to_string(j.member); }, value, "0" \
  }
#define USER_FIELD(n, value)                                               \
  FieldCase {                                                              \
    "USER" #n, [](JobRec& j, const std::string& v) { j.User[n - 1] = v; }, \
        [](const JobRec& j) { return j.User[n - 1]; }, value, ""           \
  }

// In the order of the block.
const std::vector<FieldCase>& Fields() {
  static const std::vector<FieldCase> fields = {
      TEXT_FIELD("AUTHORID", AuthorID, "4711", "0"),
      TEXT_FIELD("STATUS", Status, "W", "U"),
      TEXT_FIELD("SUBJID", SubjID, "A<B>&\"C'", ""),
      NUMBER_FIELD("JOBID", JobID, "2147483647"),
      TEXT_FIELD("STARTTM", StartTM, "08:15:02", "00:00:00"),
      TEXT_FIELD("STARTDT", StartDT, "03/07/2026", "01/01/1900"),
      // An empty end reads as the start just read.
      TEXT_FIELD("ENDTM", EndTM, "08:19:45", "00:00:00"),
      TEXT_FIELD("ENDDT", EndDT, "03/08/2026", "01/01/1900"),
      NUMBER_FIELD("PORT", Port, "12"),
      NUMBER_FIELD("PARTITION", Partition, "3"),
      NUMBER_FIELD("WORKTYPE", Worktype, "-1"),
      TEXT_FIELD("SITEID", SiteID, "SITE9", ""),
      NUMBER_FIELD("LENGTH", Length, "3600"),
      TEXT_FIELD("SUBJFIELD", SubjField, "P", ""),
      TEXT_FIELD("PORT_DESC", PortDesc, "Radiology line", ""),
      NUMBER_FIELD("PREVJOBID", PrevJobID, "1000"),
      TEXT_FIELD("TRANSFORM", TransForm, "LETTER", ""),
      TEXT_FIELD("TRANSAUTHOR", TransAuthor, "88", ""),
      TEXT_FIELD("PRIORITY", Priority, "1", "2"),
      TEXT_FIELD("ORDERNO", OrderNo, "ORD-1", ""),
      TEXT_FIELD("PATIENTID", PatientID, "00012345", ""),
      TEXT_FIELD("ASSOC", Assoc, "O1^O2^" + std::string(400, 'o'), ""),
      TEXT_FIELD("DEPT", Dept, "CARD", ""),
      TEXT_FIELD("LOCATION", Location, "Ward 3", ""),
      NUMBER_FIELD("CHAN", Chan, "100"),
      TEXT_FIELD("CALLEE", Callee, "sip:dict@host", ""),
      TEXT_FIELD("CALLER", Caller, "\"Dr A\" <sip:1@h>", ""),
      TEXT_FIELD("DESTADDR", DestAddr, "10.0.0.2:5060", ""),
      TEXT_FIELD("VIAADDR", ViaAddr, "10.0.0.1:5060", ""),
      TEXT_FIELD("FROMIP", FromIP, "10.0.0.1", ""),
      NUMBER_FIELD("REC_FORMAT", RecFormat, "7"),
      USER_FIELD(1, "u1"),
      USER_FIELD(2, "u2"),
      USER_FIELD(3, "u3"),
      USER_FIELD(4, "u4"),
      USER_FIELD(5, "u5"),
      USER_FIELD(6, "u6"),
      USER_FIELD(7, "u7"),
      USER_FIELD(8, "u8"),
      USER_FIELD(9, "u9"),
      USER_FIELD(10, "u10"),
      TEXT_FIELD("PTNAME", PtName, "Doe^Jane", ""),
      TEXT_FIELD("PATIENT_DOB", PatientDOB, "12/31/1950", ""),
      TEXT_FIELD("ORDERDRNM", OrderDrNm, "Dr. Vell", ""),
      TEXT_FIELD("MCKESSONCODE", McKessonCode, "MK1", ""),
      TEXT_FIELD("FACILITY", Facility, "North", ""),
      TEXT_FIELD("EXAMCODE", ExamCode, "CT01", ""),
      TEXT_FIELD("EXAMDESC", ExamDesc, "CT head", ""),
  };
  return fields;
}

JobRec FullJob() {
  JobRec job;
  for (const FieldCase& f : Fields()) f.Set(job, f.Value);
  return job;
}

// A mu-law job file of the given audio.
struct JobFile {
  std::filesystem::path Path;
  std::string Audio;
  std::string Xml;
};

std::string AudioBytes(size_t count) {
  std::string audio(count, '\0');
  for (size_t i = 0; i < count; ++i) audio[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return audio;
}

TWaveFormat Mulaw() {
  TWaveFormat format;
  format.FormatTag = kWaveFormatMulaw;
  format.SamplesPerSec = 8000;
  format.BitsPerSample = 8;
  return format;
}

JobFile WriteJob(const test::TempDir& dir, const JobRec& job, size_t audioBytes,
                 const std::string& name = "J1000.WAV") {
  JobFile file{dir / name, AudioBytes(audioBytes), BuildJobXml(job)};
  test::WriteAll(dir / "raw.vox", file.Audio);
  std::string message;
  TWaveFormat format = Mulaw();
  EXPECT_TRUE(Vox2SolmeradWav(dir / "raw.vox", file.Path, job, message, format)) << message;
  EXPECT_EQ(message, "OK");
  return file;
}

JobRec ReadJob(const std::filesystem::path& path, JobRec job = {}) {
  std::string text, message;
  EXPECT_TRUE(ReadWavXml(path, text, message)) << message;
  EXPECT_EQ(message, "OK");
  EXPECT_TRUE(ParseJobXml(text, job, message)) << message;
  return job;
}

TEST(JobXml, EveryTagIsWrittenInOrder) {
  const std::string xml = BuildJobXml(FullJob());
  ASSERT_EQ(xml.rfind("<SMXML><AUTHORID>4711</AUTHORID>\r\n<STATUS>W</STATUS>\r\n", 0), 0u);
  EXPECT_TRUE(xml.ends_with("</EXAMDESC>\r\n</SMXML>"));
  size_t at = 0;
  for (const FieldCase& f : Fields()) {
    const size_t found = xml.find("<" + std::string(f.Tag) + ">", at);
    ASSERT_NE(found, std::string::npos) << f.Tag << " missing or out of order";
    at = found + 1;
  }
  EXPECT_NE(xml.find("<SUBJID>A&lt;B&gt;&amp;&quot;C&apos;</SUBJID>"), std::string::npos)
      << "texts are escaped";
  EXPECT_NE(BuildJobXml(JobRec{}).find("<SITEID></SITEID>\r\n"), std::string::npos)
      << "empty texts are written as empty elements";
}

// Every field the block carries comes back equal through a file; the
// fields it does not carry are kept, except the three the reader clears.
TEST(JobXml, EveryFieldReadsBackThroughTheFile) {
  test::TempDir dir;
  const JobFile file = WriteJob(dir, FullJob(), 1234);
  JobRec before;
  before.TTGoalHours = 4;
  before.RoutedID = "R7";
  before.AuthorName = "Someone";
  before.Org = "ORG1";
  before.RecdTM = "10:00:00";
  const JobRec read = ReadJob(file.Path, before);
  for (const FieldCase& f : Fields()) EXPECT_EQ(f.Get(read), f.Value) << f.Tag;
  EXPECT_EQ(read.TTGoalHours, 0);
  EXPECT_EQ(read.RoutedID, "");
  EXPECT_EQ(read.AuthorName, "");
  EXPECT_EQ(read.Org, "ORG1");
  EXPECT_EQ(read.RecdTM, "10:00:00");
}

TEST(JobXml, EmptyFieldsReadBackAsTheirDefaults) {
  test::TempDir dir;
  const JobFile file = WriteJob(dir, JobRec{}, 10);
  const JobRec read = ReadJob(file.Path, FullJob());
  for (const FieldCase& f : Fields()) EXPECT_EQ(f.Get(read), f.WhenEmpty) << f.Tag;
}

TEST(JobXml, MissingTagsTakeTheirDefaults) {
  JobRec job = FullJob();
  std::string message;
  ASSERT_TRUE(
      ParseJobXml("<SMXML><STARTTM>07:00:00</STARTTM><STARTDT>02/03/2026</STARTDT>"
                  "<JOBID>abc</JOBID><PORT>-3</PORT></SMXML>",
                  job, message));
  EXPECT_EQ(job.EndTM, "07:00:00");
  EXPECT_EQ(job.EndDT, "02/03/2026");
  EXPECT_EQ(job.JobID, 0) << "a number that is not one reads as 0";
  EXPECT_EQ(job.Port, -3);
  EXPECT_EQ(job.AuthorID, "0");

  ASSERT_TRUE(ParseJobXml("<SMXML><ENDTM>09:00:00</ENDTM></SMXML>", job, message));
  EXPECT_EQ(job.StartDT, "01/01/1900");
  EXPECT_EQ(job.EndDT, "01/01/1900");
  EXPECT_EQ(job.StartTM, "00:00:00");
  EXPECT_EQ(job.EndTM, "09:00:00");
}

TEST(JobXml, LongTextsAreCutButTheOrdersAreNot) {
  JobRec job;
  job.PtName = std::string(300, 'n');
  job.Assoc = std::string(5000, 'a');
  job.User[9] = std::string(256, 'u');
  JobRec read;
  std::string message;
  ASSERT_TRUE(ParseJobXml(BuildJobXml(job), read, message));
  EXPECT_EQ(read.PtName, std::string(255, 'n'));
  EXPECT_EQ(read.User[9], std::string(255, 'u'));
  EXPECT_EQ(read.Assoc, job.Assoc);
}

TEST(JobXml, WithoutSmxmlTheRecordIsUnchanged) {
  const JobRec original = FullJob();
  for (const std::string text : {"<AUTHORID>5</AUTHORID><STATUS>T</STATUS>",
                                 "<SMXML></SMXML><AUTHORID>5</AUTHORID>", "", "</SMXML><SMXML>"}) {
    JobRec job = original;
    std::string message;
    EXPECT_FALSE(ParseJobXml(text, job, message)) << text;
    EXPECT_EQ(message, "XML Error: Missing SMXML");
    EXPECT_EQ(BuildJobXml(job), BuildJobXml(original));
  }
}

TEST(JobFileLayout, BytesAreExactForEvenAndOddAudio) {
  for (const size_t d : {size_t{0}, size_t{1}, size_t{7999}, size_t{16000}, size_t{16001}}) {
    SCOPED_TRACE(d);
    test::TempDir dir;
    const JobFile file = WriteJob(dir, FullJob(), d);
    const std::string bytes = test::ReadAll(file.Path);
    const size_t x = file.Xml.size();
    ASSERT_EQ(bytes.size(), kJobWavOverhead + d + x);
    const std::string head = "RIFF" + test::Le32(static_cast<uint32_t>(46 + d + x)) + "WAVEfmt " +
                             test::Le32(18) + test::Le16(7) + test::Le16(1) + test::Le32(8000) +
                             test::Le32(8000) + test::Le16(1) + test::Le16(8) + test::Le16(0) +
                             "data" + test::Le32(static_cast<uint32_t>(d));
    EXPECT_EQ(bytes.substr(0, 46), head);
    EXPECT_EQ(bytes.substr(46, d), file.Audio);
    EXPECT_EQ(bytes.substr(46 + d, 8), "SXML" + test::Le32(static_cast<uint32_t>(x)));
    EXPECT_EQ(bytes.substr(54 + d), file.Xml);

    std::string message;
    TWaveInfo info;
    TAudioFile opened = OpenWaveFile(file.Path, message, info);
    ASSERT_TRUE(opened.IsOpen()) << message;
    EXPECT_EQ(opened.Position(), 46);
    EXPECT_EQ(info.Header.DataSize, d);
  }
}

TEST(JobFileLayout, SixteenThousandBytesWithFifteenHundredOfText) {
  JobRec job;
  job.Assoc = std::string(1500 - BuildJobXml(job).size(), 'a');
  ASSERT_EQ(BuildJobXml(job).size(), 1500u);
  test::TempDir dir;
  const JobFile file = WriteJob(dir, job, 16000);
  const std::string bytes = test::ReadAll(file.Path);
  EXPECT_EQ(bytes.size(), 17554u);
  EXPECT_EQ(bytes.substr(4, 4), test::Le32(17546));
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Another program reads the job file as plain 8 kHz mu-law audio of D bytes.
TEST(JobFileLayout, SoxReadsTheAudio) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  for (const size_t d : {size_t{1}, size_t{16000}, size_t{16001}}) {
    SCOPED_TRACE(d);
    test::TempDir dir;
    const JobFile file = WriteJob(dir, FullJob(), d);
    const std::string name = file.Path.string();
    EXPECT_EQ(Output("sox --i -r " + name + " 2>/dev/null"), "8000");
    EXPECT_EQ(Output("sox --i -e " + name + " 2>/dev/null"), "u-law");
    EXPECT_EQ(Output("sox --i -c " + name + " 2>/dev/null"), "1");
    EXPECT_EQ(Output("sox --i -s " + name + " 2>/dev/null"), std::to_string(d));
    // Both decoded to linear samples: sox writes either mu-law code of
    // silence as the one it prefers, so the codes themselves may differ.
    const std::string linear = " -t raw -e signed-integer -b 16 ";
    ASSERT_EQ(std::system(("sox " + name + linear + (dir / "a.raw").string()).c_str()), 0);
    test::WriteAll(dir / "in.ulaw", file.Audio);
    ASSERT_EQ(std::system(("sox -t raw -r 8000 -c 1 -e mu-law -b 8 " + (dir / "in.ulaw").string() +
                           linear + (dir / "b.raw").string())
                              .c_str()),
              0);
    const std::string decoded = test::ReadAll(dir / "a.raw");
    EXPECT_EQ(decoded.size(), 2 * d);
    EXPECT_TRUE(decoded == test::ReadAll(dir / "b.raw"));
  }
}

struct DamagedCase {
  const char* Name;
  std::function<std::string(const std::string& good)> Damage;
  std::string Expected;  // after the path's place, "{}" stands for the path
  bool Prefix = false;   // only the beginning is fixed
};

std::string Expand(const std::string& pattern, const std::string& path) {
  std::string out = pattern;
  if (const size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, path);
  return out;
}

std::vector<DamagedCase> DamagedCases() {
  // The good file: D = 100 audio bytes, then the metadata chunk at 146.
  return {
      {"EndsAfterAudio", [](const std::string& g) { return g.substr(0, 146); },
       "WAV FILE has no XML(c): {}"},
      {"HalfAChunkHeader", [](const std::string& g) { return g.substr(0, 150); },
       "WAV FILE has no XML(c): {}"},
      {"OtherChunkAfterAudio",
       [](const std::string& g) { return g.substr(0, 146) + "LIST" + g.substr(150); },
       "WAV FILE missing SXML: {}"},
      {"TextCut", [](const std::string& g) { return g.substr(0, g.size() - 1); },
       "WAV FILE has not enough XML(b): {}"},
      {"LengthHuge",
       [](const std::string& g) {
         return g.substr(0, 150) + test::Le32(0xFFFFFFFF) + g.substr(154);
       },
       "WAV FILE has not enough XML(b): {}"},
      {"CutInsideAudio", [](const std::string& g) { return g.substr(0, 90); },
       "Input file :{} - \"data\" chunk is larger than the file"},
      {"DataSizeHuge",
       [](const std::string& g) { return g.substr(0, 42) + test::Le32(0xFFFFFF00) + g.substr(46); },
       "Input file :{} - \"data\" chunk is larger than the file"},
      {"ZeroLength", [](const std::string&) { return std::string(); },
       "Input file :{} - Missing RIFF or WAVEfmt (b)"},
      {"Random",
       [](const std::string&) {
         std::mt19937 random(12);
         std::string bytes(4096, '\0');
         for (char& c : bytes) c = static_cast<char>(random());
         return bytes;
       },
       "Input file :{} - ", true},
      {"RandomAfterRiffHeader",
       [](const std::string& g) {
         std::mt19937 random(13);
         std::string bytes = g.substr(0, 12);
         for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(random());
         return bytes;
       },
       "Input file :{} ", true},
  };
}

class DamagedJobFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedJobFile, ReadersFailNamingTheFile) {
  const DamagedCase& c = GetParam();
  test::TempDir dir;
  const JobFile good = WriteJob(dir, FullJob(), 100, "good.wav");
  const auto path = dir / "bad.wav";
  test::WriteAll(path, c.Damage(test::ReadAll(good.Path)));
  const std::string expected = Expand(c.Expected, path.string());

  std::string text = "left over", message;
  EXPECT_FALSE(ReadWavXml(path, text, message));
  EXPECT_EQ(text, "");
  if (c.Prefix)
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
  else
    EXPECT_EQ(message, expected);

  int64_t seconds = -1;
  if (!JobAudioToVox(path, dir / "out.vox", seconds, message)) {
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.vox"));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedJobFile, ::testing::ValuesIn(DamagedCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(JobAudioToVox, CopiesTheAudioOnlyAndCountsSeconds) {
  test::TempDir dir;
  const JobFile file = WriteJob(dir, FullJob(), 16000);
  int64_t seconds = 0;
  std::string message;
  ASSERT_TRUE(JobAudioToVox(file.Path, dir / "out.vox", seconds, message)) << message;
  EXPECT_EQ(message, "OK");
  EXPECT_EQ(seconds, 2);
  EXPECT_EQ(test::ReadAll(dir / "out.vox"), file.Audio);

  // A format record without a byte rate gives no length, and no fault.
  test::WriteAll(dir / "norate.wav", test::Riff({test::Chunk("fmt ", std::string(16, '\0')),
                                                 test::Chunk("data", "abc")}));
  ASSERT_TRUE(JobAudioToVox(dir / "norate.wav", dir / "norate.vox", seconds, message)) << message;
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(test::ReadAll(dir / "norate.vox"), "abc");
}

TEST(Vox2SolmeradWav, FormatRecordIsAdjusted) {
  test::TempDir dir;
  test::WriteAll(dir / "raw", AudioBytes(320));
  TWaveFormat format;
  format.FormatTag = kWaveFormatPcm;
  format.SamplesPerSec = 8000;
  format.BitsPerSample = 16;
  format.Channels = 2;
  format.ExtraSize = 5;
  std::string message;
  ASSERT_TRUE(Vox2SolmeradWav(dir / "raw", dir / "J2.WAV", JobRec{}, message, format)) << message;
  EXPECT_EQ(format.Channels, 1);
  EXPECT_EQ(format.BlockAlign, 2);
  EXPECT_EQ(format.AvgBytesPerSec, 16000u);
  EXPECT_EQ(format.ExtraSize, 0);
  TWaveFormat read;
  ASSERT_TRUE(GetWaveFormat(dir / "J2.WAV", message, read)) << message;
  EXPECT_EQ(read.FormatTag, kWaveFormatPcm);
  EXPECT_EQ(read.Channels, 1);
  EXPECT_EQ(read.BlockAlign, 2);
  EXPECT_EQ(read.AvgBytesPerSec, 16000u);
  EXPECT_EQ(read.BitsPerSample, 16);
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A failed write leaves the job file that was there, whole, and no
// temporary file beside it.
TEST(Vox2SolmeradWav, FailureLeavesTheOldFile) {
  test::TempDir dir;
  const JobFile old = WriteJob(dir, FullJob(), 50);
  const std::string oldBytes = test::ReadAll(old.Path);
  TWaveFormat format = Mulaw();
  std::string message;

  EXPECT_FALSE(Vox2SolmeradWav(dir / "missing.vox", old.Path, JobRec{}, message, format));
  EXPECT_EQ(message,
            "Vox2SolmeradWav: Could not open file:" + (dir / "missing.vox").string() + "Error = 2");

  {
    TDurableFaultScope fault([](TDurableStep step, const std::filesystem::path&) {
      return step == TDurableStep::Rename ? EIO : 0;
    });
    EXPECT_FALSE(Vox2SolmeradWav(dir / "raw.vox", old.Path, JobRec{}, message, format));
    EXPECT_NE(message.find(old.Path.string()), std::string::npos) << message;
  }
  EXPECT_EQ(test::ReadAll(old.Path), oldBytes);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"J1000.WAV", "raw.vox"}));

  // The same name in other case is the same job file.
  ASSERT_TRUE(Vox2SolmeradWav(dir / "raw.vox", dir / "j1000.wav", JobRec{}, message, format));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"J1000.WAV", "raw.vox"}));
  EXPECT_NE(test::ReadAll(old.Path), oldBytes);
}

// A raw file that holds fewer bytes than its size says (files of /sys give
// a size of 4096 and a few bytes) ends the copy with a failure.
TEST(Vox2SolmeradWav, RawFileShorterThanItsSizeFails) {
  const std::filesystem::path raw = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::error_code ec;
  if (std::filesystem::file_size(raw, ec) <= test::ReadAll(raw).size() || ec)
    GTEST_SKIP() << "no file whose size is larger than its content";
  test::TempDir dir;
  TWaveFormat format = Mulaw();
  std::string message;
  EXPECT_FALSE(Vox2SolmeradWav(raw, dir / "J3.WAV", JobRec{}, message, format));
  EXPECT_EQ(message.rfind("Vox2SolmeradWav:Unable To Read/Write:", 0), 0u) << message;
  EXPECT_NE(message.find(raw.string()), std::string::npos) << message;
  EXPECT_TRUE(Names(dir.Path()).empty());
}

}  // namespace
}  // namespace sm
