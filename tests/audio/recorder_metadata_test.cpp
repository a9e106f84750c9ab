// Job descriptions of other recorders: DEED and LIST chunks after the audio
// of a WAV file, and the binary DVI recorder header.
#include "audio/recorder_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/dvi_header.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"
#include "util/date_time.h"
#include "util/header_dates.h"
#include "wave_bytes.h"

namespace sm {
namespace {

using test::Chunk;
using test::Le32;

const std::string kFmt = Chunk("fmt ", test::FormatRecord(7, 8000, 8));

// A WAV file with odd-sized audio and whatever follows the data chunk.
std::string WavThen(const std::string& after) {
  // The DEED cases put the next chunk both directly after these 101 bytes and after one extra zero
  // byte, so the reader is expected to find it in either place.
  return test::Riff({kFmt, Chunk("data", std::string(101, '\x7f'))}) + after;
}

// Local time as date text and 24-hour time text joined by a space, the same shape as a job's EndDT
// and EndTM joined in the tests. Callers take it before and after a parse and accept either value,
// so a second turning over during the call cannot fail a test.
std::string Now() {
  const std::tm now = LocalNow();
  return ShortDateText(now) + " " + Time24Text(now);
}

// ---- Text chunks after the audio ----------------------------------------------

struct ChunkCase {
  const char* Name;
  std::string Bytes;
  // Whether the reader is expected to return true.
  bool Ok;
  std::string Text;  // on success; on failure the start of the message
};

// Each case is written to in.wav in a temporary directory and handed to one of the trailing-chunk
// readers.
class TrailingChunk : public ::testing::Test {
 protected:
  void Check(bool (*read)(const fs::path&, std::string&, std::string&), const ChunkCase& c) {
    const fs::path path = dir_ / "in.wav";
    test::WriteAll(path, c.Bytes);
    // Text starts non-empty so a successful read has to replace it, not append to it; the expected
    // text must match exactly.
    std::string text = "stale", message;
    EXPECT_EQ(read(path, text, message), c.Ok) << c.Name << ": " << message;
    if (c.Ok) {
      EXPECT_EQ(text, c.Text) << c.Name;
      EXPECT_EQ(message, "OK") << c.Name;
    } else {
      // rfind at position 0 is a prefix test. The message must start with the case's text and must
      // also name the file.
      EXPECT_EQ(message.rfind(c.Text, 0), 0u) << c.Name << ": " << message;
      EXPECT_NE(message.find("in.wav"), std::string::npos) << c.Name << ": " << message;
    }
  }
  test::TempDir dir_;
};

// A 12000-byte chunk after a pad byte yields only its first 10000 bytes. A declared size past the
// end of the file is read up to the end. Zero bytes end the text. A chunk of kMaxRecorderText + 1
// bytes is refused outright.
TEST_F(TrailingChunk, DeedChunk) {
  const std::string deed = "JOBID=5\r\nDICTATORID=77\r\n";
  const std::string big(12000, 'k');
  const ChunkCase cases[] = {
      {"right after the audio", WavThen(Chunk("DEED", deed)), true, deed},
      {"after a pad byte", WavThen("\0" + Chunk("DEED", deed)), true, deed},
      {"after a pad byte, read up to 10000 bytes",
       WavThen(std::string(1, '\0') + Chunk("DEED", big)), true, big.substr(0, 10000)},
      {"size beyond the file: read to its end", WavThen(Chunk("DEED", deed, 0xFFFFFFF0)), true,
       deed},
      {"zero padding ends the text", WavThen(Chunk("DEED", deed + std::string(40, '\0') + "X=1")),
       true, deed},
      {"a megabyte and more", WavThen(Chunk("DEED", std::string(kMaxRecorderText + 1, 'k'))), false,
       "ReadWavDEED: Chunk too large:"},
      {"nothing after the audio", WavThen(""), false, "ReadWavDEED: No chunk after the audio:"},
      {"a short tail", WavThen("DEE"), false, "ReadWavDEED: No chunk after the audio:"},
      {"another chunk", WavThen(Chunk("SXML", deed)), false, "ReadWavDEED: No DEED chunk:"},
      {"not a WAV file", "DEED" + deed, false, "ReadWavDEED: "},
  };
  for (const auto& c : cases) Check(ReadWavDEED, c);
}

// LIST is looked for only in the chunk right after a fact chunk. A LIST whose declared size runs
// past the file is still read, but a fact with such a size is refused.
TEST_F(TrailingChunk, ListChunkAfterFact) {
  const std::string list = "a|b|1234|c|MRN|1706727902";
  const ChunkCase cases[] = {
      {"fact then LIST", WavThen(Chunk("fact", Le32(101)) + Chunk("LIST", list)), true, list},
      {"LIST size beyond the file", WavThen(Chunk("fact", Le32(1)) + Chunk("LIST", list, 1 << 30)),
       true, list},
      {"LIST without fact", WavThen(Chunk("LIST", list)), false, "ReadWavLIST: No fact chunk:"},
      {"fact size beyond the file", WavThen(Chunk("fact", "", 0xFFFFFF00) + Chunk("LIST", list)),
       false, "ReadWavLIST: Chunk larger than the file:"},
      {"fact then another chunk", WavThen(Chunk("fact", Le32(1)) + Chunk("DEED", list)), false,
       "ReadWavLIST: No LIST chunk:"},
      {"fact at the end", WavThen(Chunk("fact", Le32(1))), false,
       "ReadWavLIST: No chunk after the audio:"},
  };
  for (const auto& c : cases) Check(ReadWavLIST, c);
}

// ---- DEED text ------------------------------------------------------------

TEST(ParseDEED, FieldsOfTheText) {
  // Field3 to Field5 are the numbered entry fields that TImportFields can point to.
  const std::string base =
      "JOBID=31\r\nDateDictCreated=01/31/2024 14:05:02\r\nField3=MRN5\r\nField4=12\r\n"
      "Field5=WEST\r\n";
  // As the cases show, TImportFields slot 0 picks the worktype field, slot 1 the subject and slot
  // 2 the author. Slot 4 picks the location, and 0 means "not taken from a field". The subject
  // follows Field3 in every case. Author comes from DictatorID, even when ProxyDictatorID is given
  // first. Priority 100 reads "2", and a missing priority line reads "1".
  struct Case {
    const char* Name;
    std::string Text;
    TImportFields Fields;
    const char* Author;
    const char* Subject;
    int Worktype;
    const char* Priority;
    const char* Location;
  } cases[] = {
      {"dictator and entry fields",
       base + "DictatorID=77\r\nPriority=1",
       {4, 3, 0, 0, 5, 0},
       "77",
       "MRN5",
       12,
       "1",
       "WEST"},
      {"priority 100 is normal",
       base + "Priority=100",
       {4, 3, 0, 0, 0, 0},
       "",
       "MRN5",
       12,
       "2",
       ""},
      {"no priority line", base, {4, 3, 0, 0, 0, 0}, "", "MRN5", 12, "1", ""},
      {"proxy before the dictator",
       base + "ProxyDictatorID=55\r\nDictatorID=77",
       {4, 3, 0, 0, 0, 0},
       "77",
       "MRN5",
       12,
       "1",
       ""},
      {"author from an entry field",
       base + "DictatorID=77",
       {0, 3, 5, 0, 0, 0},
       "WEST",
       "MRN5",
       0,
       "1",
       ""},
  };
  for (const auto& c : cases) {
    // Dept, AuthorName and Length get values first so the test shows ParseDEED clears them rather
    // than leaving them alone.
    JobRec job;
    job.Dept = "old";
    job.AuthorName = "old";
    job.Length = 9;
    std::string message;
    ASSERT_TRUE(ParseDEED(c.Text, job, 0, c.Fields, message)) << c.Name << message;
    EXPECT_EQ(job.AuthorID, c.Author) << c.Name;
    EXPECT_EQ(job.SubjID, c.Subject) << c.Name;
    EXPECT_EQ(job.Worktype, c.Worktype) << c.Name;
    EXPECT_EQ(job.Priority, c.Priority) << c.Name;
    EXPECT_EQ(job.Location, c.Location) << c.Name;
    // JOBID=31 fills both JobID and PrevJobID. Port 96, status W and partition 1 are set whatever
    // the text says.
    EXPECT_EQ(job.JobID, 31) << c.Name;
    EXPECT_EQ(job.PrevJobID, 31) << c.Name;
    EXPECT_EQ(job.Port, 96) << c.Name;
    EXPECT_EQ(job.Status, "W") << c.Name;
    EXPECT_EQ(job.Partition, 1) << c.Name;
    EXPECT_EQ(job.Length, 0) << c.Name;
    EXPECT_EQ(job.Dept, "") << c.Name;
    EXPECT_EQ(job.AuthorName, "") << c.Name;
    // DateDictCreated supplies both the start and the end of the job.
    EXPECT_EQ(job.StartDT + " " + job.StartTM, "01/31/2024 14:05:02") << c.Name;
    EXPECT_EQ(job.EndDT + " " + job.EndTM, "01/31/2024 14:05:02") << c.Name;
  }
}

TEST(ParseDEED, UnreadableTimeIsNowAndBadInputIsRefused) {
  JobRec job;
  std::string message;
  const std::string before = Now();
  // Month 31 cannot be read, so the end time falls back to the current local time and the call
  // still succeeds.
  ASSERT_TRUE(ParseDEED("DateDictCreated=31/01/2024", job, 3, {}, message));
  const std::string end = job.EndDT + " " + job.EndTM;
  EXPECT_TRUE(end == before || end == Now()) << end;

  // The slot has to lie in 0 to 20. Empty text is refused before anything else. A refused call
  // leaves the job as it was.
  const struct {
    std::string Text;
    int Slot;
    const char* Message;
  } refused[] = {
      {"", 0, "ParseDEED: Empty File"},
      {"JOBID=1", -1, "ParseDEED: Invalid index:-1"},
      {"JOBID=1", 21, "ParseDEED: Invalid index:21"},
  };
  for (const auto& r : refused) {
    JobRec untouched;
    untouched.AuthorID = "keep";
    EXPECT_FALSE(ParseDEED(r.Text, untouched, r.Slot, {}, message));
    EXPECT_EQ(message, r.Message);
    EXPECT_EQ(untouched.AuthorID, "keep");
  }
}

// ---- LIST line ------------------------------------------------------------------

TEST(ParseLIST, FieldsOfTheLine) {
  // LIST times are seconds since the epoch shown as local time, so the zone is fixed for the
  // expected texts to hold.
  test::TimeZoneScope zone("America/New_York");
  // Counting from 0, field 2 is the default author, field 4 the default subject and field 5 the
  // default time. A quoted field keeps its bar.
  const std::string line = "x|y|1234|2200|MRN5|1706727902|WEST|\"a|b\"";
  struct Case {
    const char* Name;
    const char* FileName;
    std::string Line;
    TImportFields Fields;
    const char* Author;
    const char* Subject;
    int Worktype;
    const char* Location;
    const char* Time;
  } cases[] = {
      {"default places",
       "ab-cd-12-x.wav",
       line,
       {},
       "1234",
       "MRN5",
       1,
       "12",
       "01/31/2024 14:05:02"},
      {"author from a numeric field",
       "a.wav",
       line,
       {0, 0, 3, 0, 0, 0},
       "2200",
       "MRN5",
       1,
       "",
       "01/31/2024 14:05:02"},
      {"author field holding text keeps field 2",
       "a.wav",
       line,
       {0, 0, 4, 0, 0, 0},
       "1234",
       "MRN5",
       1,
       "",
       "01/31/2024 14:05:02"},
      {"worktype and subject from fields",
       "a.wav",
       line,
       {3, 2, 0, 0, 0, 9},
       "1234",
       "1234",
       2200,
       "",
       "01/31/2024 14:05:02"},
      {"worktype of the entry, text field ignored",
       "a.wav",
       line,
       {6, 6, 0, 0, 0, 9},
       "1234",
       "MRN5",
       9,
       "",
       "01/31/2024 14:05:02"},
      {"location field, quoted bar",
       "ab-cd- 12 -x.wav",
       line,
       {0, 0, 0, 0, 7, 0},
       "1234",
       "MRN5",
       1,
       "a|b",
       "01/31/2024 14:05:02"},
      {"time from another field",
       "a.wav",
       "x|y|1234|1721059200|MRN5",
       {0, 0, 0, 3, 0, 0},
       "1234",
       "MRN5",
       1,
       "",
       "07/15/2024 12:00:00"},
  };
  for (const auto& c : cases) {
    JobRec job;
    // JobID is preset so the test shows ParseLIST resets it to 0. Priority "2" and port 95 are set
    // on every line.
    job.JobID = 8;
    std::string message;
    ASSERT_TRUE(ParseLIST(c.Line, job, c.FileName, 0, c.Fields, message)) << c.Name << message;
    EXPECT_EQ(job.AuthorID, c.Author) << c.Name;
    EXPECT_EQ(job.SubjID, c.Subject) << c.Name;
    EXPECT_EQ(job.Worktype, c.Worktype) << c.Name;
    EXPECT_EQ(job.Location, c.Location) << c.Name;
    EXPECT_EQ(job.StartDT + " " + job.StartTM, c.Time) << c.Name;
    EXPECT_EQ(job.EndDT + " " + job.EndTM, c.Time) << c.Name;
    EXPECT_EQ(job.JobID, 0) << c.Name;
    EXPECT_EQ(job.Priority, "2") << c.Name;
    EXPECT_EQ(job.Port, 95) << c.Name;
  }
}

TEST(ParseLIST, UnreadableTimeIsNowAndBadInputIsRefused) {
  JobRec job;
  std::string message;
  const std::string before = Now();
  // "soon" is not a time, so the end falls back to now. Slot 20 is the last accepted entry, and 21
  // is refused.
  ASSERT_TRUE(ParseLIST("a|b|c|d|e|soon", job, "f.wav", 20, {}, message));
  const std::string end = job.EndDT + " " + job.EndTM;
  EXPECT_TRUE(end == before || end == Now()) << end;
  EXPECT_FALSE(ParseLIST("", job, "f.wav", 0, {}, message));
  EXPECT_EQ(message, "ParseLIST: Empty File");
  EXPECT_FALSE(ParseLIST("a|b", job, "f.wav", 21, {}, message));
  EXPECT_EQ(message, "ParseLIST: Invalid index:21");
}

// ---- DVI recorder header ---------------------------------------------------------

class DviRecorder : public ::testing::Test {
 public:
  // The header is kDviHeaderSize zero bytes with fields at fixed offsets: the signature at 0, a
  // 32-bit job ID at 12, 32-bit epoch seconds at 16 and a priority byte at 22. Doubles follow for
  // location, department, subject, worktype and author, then a 40-byte name at 350.
  DviRecorder() : header_(kDviHeaderSize, '\0') {
    Put(0, "DVI7", 4);
    PutInt(12, 4711);
    PutInt(16, 1706727902);
    header_[22] = '1';
    PutFloat(270, 12);       // location
    PutFloat(278, 300);      // department
    PutFloat(286, 5551212);  // subject
    PutFloat(294, 14);       // worktype
    PutFloat(310, 1234);     // author
    Put(350, "Dr. Alba Rostin", 15);
    // Doubles eight bytes apart from 734 hold user entry values. A field number of 2, 3 or 4 in
    // TImportFields picks 742, 750 or 758, as EntryFieldsTakeUserValues shows.
    PutFloat(734, 1);
    PutFloat(742, 99887766);
    PutFloat(750, 1721059200);
    PutFloat(758, 22);
  }
  // Put copies raw bytes with memcpy, so PutInt and PutFloat store the host's own representation
  // of int32_t and double.
  void Put(size_t at, const void* bytes, size_t size) {
    std::memcpy(header_.data() + at, bytes, size);
  }
  void PutInt(size_t at, int32_t value) { Put(at, &value, 4); }
  void PutFloat(size_t at, double value) { Put(at, &value, 8); }

  // The header is followed by 200 bytes of 0xFF as audio, and the whole file is rewritten on every
  // call, so changes made to header_ between reads take effect.
  bool Read(JobRec& job, std::string& message, int slot = 0, TImportFields fields = {}) {
    const fs::path path = dir_ / "in.dvi";
    test::WriteAll(path, header_ + std::string(200, '\xff'));
    return ReadDVI_VOX(path, job, slot, fields, message);
  }

  // The time-zone scope is a member, so it stays in force for every read in a test; the timestamps
  // at 16 and 750 are read as New York local time.
  test::TimeZoneScope zone_{"America/New_York"};
  test::TempDir dir_;
  std::string header_;
};

// PrevJobID and Length are preset to show that they are reset to 0. Numeric doubles come back as
// integer text. Both start and end time come from the epoch value at 16.
TEST_F(DviRecorder, FieldsFromTheirOwnPlaces) {
  JobRec job;
  job.PrevJobID = 3;
  job.Length = 9;
  std::string message;
  ASSERT_TRUE(Read(job, message)) << message;
  EXPECT_EQ(message, "OK");
  EXPECT_EQ(job.JobID, 4711);
  EXPECT_EQ(job.PrevJobID, 0);
  EXPECT_EQ(job.Length, 0);
  EXPECT_EQ(job.SubjID, "5551212");
  EXPECT_EQ(job.AuthorID, "1234");
  EXPECT_EQ(job.Worktype, 14);
  EXPECT_EQ(job.Dept, "300");
  EXPECT_EQ(job.Location, "12");
  EXPECT_EQ(job.AuthorName, "Dr. Alba Rostin");
  EXPECT_EQ(job.Priority, "1");
  EXPECT_EQ(job.StartDT + " " + job.StartTM, "01/31/2024 14:05:02");
  EXPECT_EQ(job.EndDT + " " + job.EndTM, "01/31/2024 14:05:02");
  EXPECT_EQ(job.Status, "W");
  EXPECT_EQ(job.Partition, 1);
}

// Slot 4 with fields {4, 2, 2, 3, 0, 0} takes the worktype from entry 4 (22), subject and author
// from entry 2 (99887766), and the time from entry 3. The same job is reused for the slot 21 read,
// and that read has to overwrite these values.
TEST_F(DviRecorder, EntryFieldsTakeUserValues) {
  JobRec job;
  std::string message;
  ASSERT_TRUE(Read(job, message, 4, {4, 2, 2, 3, 0, 0})) << message;
  EXPECT_EQ(job.SubjID, "99887766");
  EXPECT_EQ(job.AuthorID, "99887766");
  EXPECT_EQ(job.Worktype, 22);
  EXPECT_EQ(job.EndDT + " " + job.EndTM, "07/15/2024 12:00:00");
  // Outside the entries 0 to 20 the fields are the header's own.
  ASSERT_TRUE(Read(job, message, 21, {4, 2, 2, 3, 0, 0})) << message;
  EXPECT_EQ(job.SubjID, "5551212");
  EXPECT_EQ(job.Worktype, 14);
}

// Priority '2' or byte 2 reads "0", '1' or byte 1 reads "1", and anything else reads "2". A NaN
// subject reads "0", and a zero or fractional location gives none. Of 45 bytes written at 350,
// only the first 40 form the name.
TEST_F(DviRecorder, ValuesAsRecordersWriteThem) {
  struct Case {
    const char* Name;
    void (*Change)(DviRecorder&);
    const char* Priority;
    const char* Subject;
    const char* Location;
    const char* AuthorName;
  } cases[] = {
      {"priority character 2", [](DviRecorder& d) { d.header_[22] = '2'; }, "0", "5551212", "12",
       "Dr. Alba Rostin"},
      {"priority byte 2", [](DviRecorder& d) { d.header_[22] = 2; }, "0", "5551212", "12",
       "Dr. Alba Rostin"},
      {"priority byte 1", [](DviRecorder& d) { d.header_[22] = 1; }, "1", "5551212", "12",
       "Dr. Alba Rostin"},
      {"other priority", [](DviRecorder& d) { d.header_[22] = '9'; }, "2", "5551212", "12",
       "Dr. Alba Rostin"},
      {"sixteen-digit subject in full", [](DviRecorder& d) { d.PutFloat(286, 1234567890123456.0); },
       "1", "1234567890123456", "12", "Dr. Alba Rostin"},
      {"not a number reads 0",
       [](DviRecorder& d) { d.PutFloat(286, std::numeric_limits<double>::quiet_NaN()); }, "1", "0",
       "12", "Dr. Alba Rostin"},
      {"location 0 is none", [](DviRecorder& d) { d.PutFloat(270, 0); }, "1", "5551212", "",
       "Dr. Alba Rostin"},
      {"fractional location is none", [](DviRecorder& d) { d.PutFloat(270, 2.5); }, "1", "5551212",
       "", "Dr. Alba Rostin"},
      {"name filling all 40 bytes",
       [](DviRecorder& d) { d.Put(350, std::string(45, 'N').data(), 45); }, "1", "5551212", "12",
       "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
  };
  for (const auto& c : cases) {
    // The lambdas take a DviRecorder&, so the fixture is passed through this reference.
    DviRecorder& self = *this;
    // Each case edits header_ in place, so it is saved here and restored after the checks to keep
    // one case's change out of the next.
    const std::string saved = header_;
    c.Change(self);
    JobRec job;
    std::string message;
    ASSERT_TRUE(Read(job, message)) << c.Name << message;
    EXPECT_EQ(job.Priority, c.Priority) << c.Name;
    EXPECT_EQ(job.SubjID, c.Subject) << c.Name;
    EXPECT_EQ(job.Location, c.Location) << c.Name;
    EXPECT_EQ(job.AuthorName, c.AuthorName) << c.Name;
    header_ = saved;
  }
}

TEST_F(DviRecorder, RefusedHeaders) {
  JobRec job;
  job.AuthorID = "keep";
  std::string message;
  const fs::path path = dir_ / "in.dvi";

  // A 500-byte file is too short for the header, and the message then starts with the header
  // reader's own prefix.
  test::WriteAll(path, header_.substr(0, 500));
  EXPECT_FALSE(ReadDVI_VOX(path, job, 0, {}, message));
  EXPECT_EQ(message.rfind("GetBriefDVIVoxHeader: returned FALSE ", 0), 0u) << message;

  // A WAV file whose "dviw" chunk holds no DVI header.
  std::string other = header_;
  // Changing the first byte of the signature makes the header inside the dviw chunk unrecognised;
  // the refused read must leave AuthorID untouched.
  std::memcpy(other.data(), "XVI7", 4);
  test::WriteAll(path, test::Riff({kFmt, Chunk("dviw", other), Chunk("data", "abc")}));
  EXPECT_FALSE(ReadDVI_VOX(path, job, 0, {}, message));
  EXPECT_EQ(message, "ReadDVI_VOX: Wrong DVI Signature");
  EXPECT_EQ(job.AuthorID, "keep");
}

}  // namespace
}  // namespace sm
