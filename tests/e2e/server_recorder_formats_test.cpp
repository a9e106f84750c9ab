// The whole server between recorders of other makes and transcription
// systems: a job is exported in every audio format and header convention the
// transcription systems take, and the files each make of recorder drops into
// its import folder become jobs with the header's author and subject.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tests/e2e/server_fixture.h"
#include "tests/support/job_wav_files.h"

namespace sm::test {
namespace {

constexpr int kSecond = 8000;  // bytes of mu-law

uint32_t Le(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// The payload of the first chunk of a WAV file with the id, if any.
std::optional<std::string> ChunkOf(const std::string& wav, const std::string& id) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
    return std::nullopt;
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t size = Le(wav, at + 4, 4);
    if (wav.compare(at, 4, id) == 0) {
      if (size > wav.size() - at - 8) return std::nullopt;
      return wav.substr(at + 8, size);
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// The format record of a WAV file, spelled as a row of its table:
// tag/channels/rate/bytes a second/block align/bits[/extra bytes: values].
std::string FormatRecord(const std::string& wav) {
  const auto fmt = ChunkOf(wav, "fmt ");
  if (!fmt || fmt->size() < 16) return "no format record";
  std::string row = std::to_string(Le(*fmt, 0, 2)) + "/" + std::to_string(Le(*fmt, 2, 2)) + "/" +
                    std::to_string(Le(*fmt, 4, 4)) + "/" + std::to_string(Le(*fmt, 8, 4)) + "/" +
                    std::to_string(Le(*fmt, 12, 2)) + "/" + std::to_string(Le(*fmt, 14, 2));
  if (fmt->size() >= 18) {
    const uint32_t extra = Le(*fmt, 16, 2);
    row += "/" + std::to_string(extra);
    for (size_t at = 18; at + 2 <= fmt->size() && at < 18 + extra; at += 2)
      row += ":" + std::to_string(Le(*fmt, at, 2));
  }
  return row + " (" + std::to_string(fmt->size()) + " bytes)";
}

// A shell command run to its end; false when it failed.
bool RunCommand(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// The audio of a WAV file as sox decodes it to 16-bit samples.
std::optional<std::string> SoxDecoded(const fs::path& wav, const fs::path& scratch) {
  const fs::path raw = scratch / (wav.filename().string() + ".s16");
  if (!RunCommand("sox -q '" + wav.string() + "' -t raw -e signed -b 16 '" + raw.string() + "'"))
    return std::nullopt;
  return ReadAll(raw);
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The installation's IMPORTS and EXPORTS sections replaced by the entries.
void ConfigureFolders(const fs::path& base, const std::string& imports,
                      const std::string& exports) {
  std::string xml = ReadAll(base / "DB/SM6.XML");
  xml = std::regex_replace(xml, std::regex("<IMPORTS>[\\s\\S]*?</IMPORTS>"),
                           "<IMPORTS>\n" + imports + "</IMPORTS>");
  xml = std::regex_replace(xml, std::regex("<EXPORTS>[\\s\\S]*?</EXPORTS>"),
                           "<EXPORTS>\n" + exports + "</EXPORTS>");
  WriteAll(base / "DB/SM6.XML", xml);
}

// Folders are named relative to the installation: the configuration keeps
// 80 characters of a PATH, fewer than a test's temporary folder may take.
std::string ExportEntry(const std::string& folder, int fileFormat, int wavFormat) {
  return "<EXPORT>\n<PARTNO>1</PARTNO>\n<DESC>Transcription</DESC>\n<PATH>" + folder +
         "</PATH>\n<FILE_FORMAT>" + std::to_string(fileFormat) + "</FILE_FORMAT>\n<WAV_FORMAT>" +
         std::to_string(wavFormat) + "</WAV_FORMAT>\n<ARCHIVE>FALSE</ARCHIVE>\n" +
         "<ENABLED>TRUE</ENABLED>\n</EXPORT>\n";
}

std::string ImportEntry(const std::string& folder, int fileFormat, const std::string& extra) {
  return "<IMPORT>\n<PARTNO>1</PARTNO>\n<DESC>Recorder</DESC>\n<PATH>" + folder +
         "</PATH>\n<FILE_FORMAT>" + std::to_string(fileFormat) +
         "</FILE_FORMAT>\n<DO_EXPORT>FALSE</DO_EXPORT>\n<ENABLED>TRUE</ENABLED>\n" + extra +
         "</IMPORT>\n";
}

class ServerRecorderFormats : public ServerFixture {
 protected:
  int Rows() { return std::stoi("0" + Query("select count(*) from SM6JOBS")); }
  fs::path Scratch() {
    const fs::path dir = Base.parent_path() / "scratch";
    fs::create_directories(dir);
    return dir;
  }
  std::string Logs() {
    return Log("Logs/Export.log") + Log("Logs/Import.log") + Log("Logs/Solmerad.Err");
  }
};

// ---- exports

struct TConvertedExport {
  int WavFormat;
  // The table's record of the code, and the audio bytes 7 s of mu-law
  // (56000 samples) become.
  std::string Record;
  uint32_t DataBytes;
};

const TConvertedExport kConverted[] = {
    {256, "256/1/8000/4000/1/4/0 (18 bytes)", 28000},
    {49, "49/1/8000/1625/65/0/2:320 (20 bytes)", 175 * 65},
    {4097, "1/1/8000/16000/2/16 (16 bytes)", 112000},
    // 56000 x 11025 / 8000 samples.
    {4098, "1/1/11025/22050/2/16 (16 bytes)", 2 * 77175},
};

TEST_F(ServerRecorderFormats, RecordingIsExportedInEveryAudioFormatAndHeaderConvention) {
  const std::string audio = MulawAudio(7 * kSecond, 11);
  std::string exports;
  for (const TConvertedExport& c : kConverted)
    exports += ExportEntry("Wav" + std::to_string(c.WavFormat), 1, c.WavFormat);
  exports += ExportEntry("Brenwick", 2, 0) + ExportEntry("Dvi", 3, 0);
  ConfigureFolders(Base, "", exports);
  for (const char* folder : {"Wav256", "Wav49", "Wav4097", "Wav4098", "Brenwick", "Dvi"})
    fs::create_directories(Base / folder);

  JobRec job = DictatedJobRecord(1500, 7);
  job.SubjID = "PAT-15";
  ASSERT_TRUE(DropRecording(Base, job, audio));
  StartServer();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Rows() == 1 && Names(Base / "Brenwick").size() == 2 &&
               Names(Base / "Dvi").size() == 2 && Names(Base / "Wav4098").size() == 1;
      },
      60s))
      << Logs();
  EXPECT_EQ(StopServer(), 0);
  const fs::path stored = Base / "Jobs/J1500.wav";
  ASSERT_TRUE(fs::exists(stored)) << Logs();

  for (const TConvertedExport& c : kConverted) {
    SCOPED_TRACE(c.WavFormat);
    const fs::path folder = Base / ("Wav" + std::to_string(c.WavFormat));
    ASSERT_EQ(Names(folder), std::vector<std::string>{"X1500.WAV"}) << Logs();
    const std::string wav = ReadAll(folder / "X1500.WAV");
    EXPECT_EQ(FormatRecord(wav), c.Record);
    const auto data = ChunkOf(wav, "data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), c.DataBytes);
    EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8) << "RIFF size";
  }
  // The 16-bit PCM export is the job's mu-law decoded, sample for sample as
  // sox decodes it.
  const auto decodedJob = SoxDecoded(stored, Scratch());
  ASSERT_TRUE(decodedJob);
  EXPECT_EQ(decodedJob->size(), 112000u);
  EXPECT_TRUE(ChunkOf(ReadAll(Base / "Wav4097/X1500.WAV"), "data") == *decodedJob);
  // sox takes the GSM export for GSM and hears all of it.
  const auto decodedGsm = SoxDecoded(Base / "Wav49/X1500.WAV", Scratch());
  ASSERT_TRUE(decodedGsm) << "sox cannot read the GSM export";
  EXPECT_EQ(decodedGsm->size(), 112000u);
  EXPECT_NE(decodedGsm->find_first_not_of('\0'), std::string::npos);

  // The Brenwick convention: the job file under the header's name and one
  // header line beside it.
  std::string smf, hed;
  for (const std::string& name : Names(Base / "Brenwick")) {
    if (name.ends_with("-WAV.SMF")) smf = name;
    if (name.ends_with("-WAV.HED")) hed = name;
  }
  ASSERT_FALSE(smf.empty() || hed.empty()) << ::testing::PrintToString(Names(Base / "Brenwick"));
  EXPECT_EQ(smf.substr(0, smf.size() - 4), hed.substr(0, hed.size() - 4));
  EXPECT_TRUE(smf.starts_with("1500-")) << smf;
  EXPECT_EQ(ReadAll(Base / "Brenwick" / smf), ReadAll(stored));
  const std::string line = ReadAll(Base / "Brenwick" / hed);
  ASSERT_TRUE(line.ends_with("\r\n")) << line;
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    const size_t to = line.find('^', from);
    fields.push_back(
        line.substr(from, to == std::string::npos ? line.size() - 2 - from : to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  ASSERT_EQ(fields.size(), 28u) << line;
  EXPECT_EQ(fields[0] + "|" + fields[1] + "|" + fields[3] + "|" + fields[4] + "|" + fields[12],
            "VOICE|1500|WAV|1234|PAT-15")
      << line;

  // The DVI convention: <job>.WAV and its key=value text.
  EXPECT_EQ(Names(Base / "Dvi"), (std::vector<std::string>{"1500.TXT", "1500.WAV"}));
  EXPECT_EQ(ReadAll(Base / "Dvi/1500.WAV"), ReadAll(stored));
  const std::string text = ReadAll(Base / "Dvi/1500.TXT");
  for (const std::string& expected :
       {std::string("Author ID=1234\r\n"), std::string("Subject ID=PAT-15\r\n"),
        std::string("JobNum=1500\r\n"), "VoiceName=" + (Base / "Dvi/1500.WAV").string() + "\r\n",
        "VoiceSize=" + std::to_string(fs::file_size(stored)) + "\r\n",
        std::string("InAuthTime=00:00:07\r\n")})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  EXPECT_TRUE(text.starts_with("Author ID=")) << text;
}

// ---- imports

struct TRecorderImport {
  int Format;
  std::string Extra;  // further tags of the import entry
  int Port;
  int RecFormat;
  std::string Stored;             // the stored job's audio: tag/channels/rate
  std::vector<std::string> Kept;  // the sources in Original, sorted
};

const TRecorderImport kImports[] = {
    {2, "", 98, 2, "7/1/8000/", {"4711WAV.HED", "4711WAV.SMF"}},
    {3, "", 97, 1, "1/1/8000/", {"DVI_dictation.TXT", "DVI_dictation.WAV"}},
    {4, "<SUBJECT_FIELD>2</SUBJECT_FIELD>\n", 96, 11, "256/1/8000/", {"DICT_dictation.wav"}},
    {5, "", 97, 11, "256/1/8000/", {"DVI_dictation.dvi"}},
    {6, "", 95, 11, "256/1/8000/", {"SM_rec-one-12-a.wav"}},
};

std::string AuthorOf(int format) {
  return "42" + std::to_string(format);
}
std::string SubjectOf(int format) {
  return "555010" + std::to_string(format);
}

TEST_F(ServerRecorderFormats, RecorderFilesOfEveryFormatBecomeJobs) {
  const fs::path recorders = Base / "Recorders";
  std::string imports;
  for (const TRecorderImport& c : kImports)
    imports += ImportEntry("Recorders/" + std::to_string(c.Format), c.Format, c.Extra);
  ConfigureFolders(Base, imports, "");
  // Author rows complete the jobs of formats 3, 4 and 6: a first start
  // makes the tables, and the recorder files arrive only after it.
  StartServer();
  const char* authors[] = {
      "(423, 1, 'TA423', 0, 'Dr Three', 2, '')",
      "(424, 1, 'TA424', 7, 'Dr Four', 0, 'CARDIO')",
      "(426, 1, 'TA426', 3, 'Dr Six', 1, 'RADIO')",
  };
  for (const char* row : authors)
    Execute(std::string("insert into SM6AUTHORS (ID, PartNo, TranAuth, WorkType, Name, Priority, "
                        "Dept) values ") +
            row);
  EXPECT_EQ(StopServer(), 0);
  const fs::path script = fs::path(SOLMERAD_SOURCE_DIR) / "tests/e2e/make_recorder_files";
  for (const TRecorderImport& c : kImports)
    ASSERT_TRUE(RunCommand("'" + script.string() + "' " + std::to_string(c.Format) + " '" +
                           (recorders / std::to_string(c.Format)).string() + "' " +
                           AuthorOf(c.Format) + " " + SubjectOf(c.Format)));
  // A recorder file whose header is not a DVI recorder's, beside a sound one.
  const fs::path dvi = recorders / "5";
  std::string damaged = ReadAll(dvi / "dictation.dvi");
  damaged.replace(0, 4, "DVI6");
  WriteAll(dvi / "damaged.dvi", damaged);

  StartServer();
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (Rows() < 5 || !fs::exists(dvi / "Bad/damaged.dvi")) return false;
        for (const TRecorderImport& c : kImports)
          if (Names(recorders / std::to_string(c.Format) / "Original") != c.Kept) return false;
        return true;
      },
      120s))
      << Logs();
  EXPECT_EQ(StopServer(), 0);

  EXPECT_EQ(Rows(), 5) << Logs();
  for (const TRecorderImport& c : kImports) {
    SCOPED_TRACE(c.Format);
    const fs::path folder = recorders / std::to_string(c.Format);
    EXPECT_EQ(Query("select subject || '|' || Port || '|' || recformat || '|' || status || '|' || "
                    "partno || '|' || (length >= 1) from SM6JOBS where author = '" +
                    AuthorOf(c.Format) + "'"),
              SubjectOf(c.Format) + "|" + std::to_string(c.Port) + "|" +
                  std::to_string(c.RecFormat) + "|W|1|1");
    const std::string job =
        Query("select job from SM6JOBS where author = '" + AuthorOf(c.Format) + "'");
    EXPECT_TRUE(FormatRecord(ReadAll(Base / "Jobs" / ("J" + job + ".wav"))).starts_with(c.Stored))
        << FormatRecord(ReadAll(Base / "Jobs" / ("J" + job + ".wav")));
    if (c.Format == 4 || c.Format == 6) {
      EXPECT_EQ(Query("select wt || '|' || dept || '|' || priority || '|' || tranauth from SM6JOBS "
                      "where author = '" +
                      AuthorOf(c.Format) + "'"),
                c.Format == 4 ? "7|CARDIO|0|TA424" : "3|RADIO|1|TA426");
    }
    if (c.Format == 3) {
      EXPECT_EQ(Query("select tranauth from SM6JOBS where author = '423'"), "TA423");
    }
    std::vector<std::string> left{"Original"};
    if (c.Format == 5) left.insert(left.begin(), "Bad");
    EXPECT_EQ(Names(folder), left);
  }
  EXPECT_NE(
      Log("Logs/Solmerad.Err")
          .find("Importing: Moved File to Bad Directory:" + (dvi / "Bad/damaged.dvi").string()),
      std::string::npos)
      << Log("Logs/Solmerad.Err");
}

}  // namespace
}  // namespace sm::test
