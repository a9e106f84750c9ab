// Recordings left in Current by a server that died during a dictation, as
// the next start finds them: each becomes a job file in Current holding all
// of its audio, numbered anew when its number is taken, never filed twice,
// and no recording is deleted unless its job file is safely written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/recording_insert.h"
#include "service/job_table_support.h"
#include "support/job_audio.h"
#include "support/job_wav_files.h"
#include "util/durable_file.h"
#include "util/system_info.h"

namespace sm {
namespace {

using test::DbExec;
using test::MulawAudio;
using test::Occurrences;
using test::ReadAll;
using test::WriteAll;

class RecoveryTest : public test::JobTableTest {
 protected:
  RecoveryTest() {
    // The partition's site differs from the system's, to tell them apart.
    test::EditFile(Dir / "DB/SM6.XML", "<TRANSSITE>MAIN</TRANSSITE>",
                   "<TRANSSITE>EAST</TRANSSITE>");
    Start();
    DbExec(Db(),
           "INSERT INTO SM6AUTHORS (ID, PartNo, Name, TranAuth) VALUES "
           "('5678', 1, 'Dr Five', 'T5678'), ('4321', 2, 'Dr Four', 'T4321')");
  }

  fs::path Current() const { return Dir / "Current"; }
  // A recording in Current, last written at when (seconds since the epoch).
  fs::path Recording(const std::string& name, const std::string& audio, time_t when = 0) {
    const fs::path path = Current() / name;
    WriteAll(path, audio);
    if (when != 0) {
      const utimbuf times{when, when};
      ::utime(path.c_str(), &times);
    }
    return path;
  }
  std::optional<test::TJobFile> Filed(int job) {
    const fs::path path = Current() / ("J" + std::to_string(job) + ".WAV");
    if (!fs::exists(path)) return std::nullopt;
    return test::ReadJobFile(path);
  }
  std::string GeneralLog() { return ReadAll(Dir / "Logs/Solmerad.log"); }
  // The next number the counter gives.
  int NextNumber() {
    std::lock_guard guard(Data->Locks.ChannelLock);
    return Data->Shared.JobNumber + 1;
  }
};

// The pieces of a recording name, read back.
struct TNameCase {
  const char* Name;
  int Job;  // 0: refused
  const char* Author;
  const char* Subject;
  int Partition, Worktype, Channel;
  const char* Line;  // the error or warning it gives, "" for none
};

TEST_F(RecoveryTest, RecordingNamesGiveTheJobOrTheirFault) {
  const std::vector<TNameCase> cases = {
      {"R1234P1A5678S99W3C4.mlw", 1234, "5678", "99", 1, 3, 4, ""},
      {"R1234P0A5678S99W0C0.mlw", 1234, "5678", "99", 0, 0, 0, ""},
      {"R1234P1A5678SW3C4.mlw", 1234, "5678", "", 1, 3, 4, "Recover - Empty SubjID - File Name:"},
      // Letters in a piece: the piece counts as empty, never as its digits.
      {"R1234P1A5678S9x9W3C4.mlw", 1234, "5678", "", 1, 3, 4,
       "Recover - Empty SubjID - File Name:"},
      {"R1234P1A56x8S99W3C4.mlw", 0, "", "", 0, 0, 0, "Recover - Invalid Author - File Name:"},
      {"R1234P1AS99W3C4.mlw", 0, "", "", 0, 0, 0, "Recover - Invalid Author - File Name:"},
      {"RP1A5678S99W3C4.mlw", 0, "", "", 0, 0, 0, "Recover - Invalid Job # File Name:"},
      {"R0P1A5678S99W3C4.mlw", 0, "", "", 0, 0, 0, "Recover - Invalid Job # File Name:"},
      {"R12x4P1A5678S99W3C4.mlw", 0, "", "", 0, 0, 0, "Recover - Invalid Job # File Name:"},
      {"R99999999999P1A5678S99W3C4.mlw", 0, "", "", 0, 0, 0, "Recover - Invalid Job # File Name:"},
      {"R1234PA5678S99W3C4.mlw", 0, "", "", 0, 0, 0, "Recover - Invalid Partition - File Name:"},
      {"R1234P1A5678S99WC4.mlw", 0, "", "", 0, 0, 0, "Recover - Invalid WorkType - File Name:"},
      {"R1234P1A5678S99W3C.mlw", 0, "", "", 0, 0, 0, "Recover - Invalid Channel - File Name:"},
      {"R1234P1A5678S99W3.mlw", 0, "", "", 0, 0, 0, "Recover - Invalid WorkType - File Name:"},
  };
  for (const TNameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string before = ReadAll(Dir / "Logs/Solmerad.Err") + WarningLog();
    JobRec job;
    EXPECT_EQ(Data->ParseRecoveryName(job, c.Name), c.Job);
    const std::string after = ReadAll(Dir / "Logs/Solmerad.Err") + WarningLog();
    if (*c.Line) {
      EXPECT_EQ(Occurrences(after, std::string(c.Line) + c.Name),
                Occurrences(before, std::string(c.Line) + c.Name) + 1);
    } else {
      EXPECT_EQ(after, before);
    }
    if (c.Job == 0) continue;
    EXPECT_EQ(job.JobID, c.Job);
    EXPECT_EQ(job.AuthorID, c.Author);
    EXPECT_EQ(job.SubjID, c.Subject);
    EXPECT_EQ(job.Partition, c.Partition);
    EXPECT_EQ(job.Worktype, c.Worktype);
    EXPECT_EQ(job.Chan, c.Channel);
  }
}

// What the job file of a recovered recording carries: the name's pieces,
// the recording's time, the partition's site and the worktype's fields,
// the author's transcription author, the flag file's associated orders,
// and the length of its audio.
TEST_F(RecoveryTest, ARecordingBecomesAWaitingJobFileWithAllItsAudio) {
  const std::string audio = MulawAudio(83500, 1);
  const time_t when = std::time(nullptr) - 3600;
  Recording("R1234P1A5678S99W3C4.mlw", audio, when);
  WriteAll(Current() / "F1234.FLG", "ASSOC:ORD1^ORD2\r\n");
  Recording("R1300P7A4321SW77C0.mlw", MulawAudio(100, 2), when);
  WriteAll(Current() / "F1300.FLG", "12/13/2026 09:00:00\r\n");

  Data->RecoverVoxFiles();
  EXPECT_NE(GeneralLog().find("RecoverVoxFiles: Recovered: 2 Errors: 0"), std::string::npos);
  EXPECT_NE(WarningLog().find("Recovering: R1234P1A5678S99W3C4.mlw"), std::string::npos);
  EXPECT_TRUE(test::FilesLike(Current(), "R", ".mlw").empty());
  EXPECT_TRUE(test::FilesLike(Current(), "F", ".FLG").empty());

  const auto first = Filed(1234);
  ASSERT_TRUE(first && first->Read) << ErrorLog();
  EXPECT_EQ(first->Data, audio);
  const JobRec& job = first->Job;
  EXPECT_EQ(job.JobID, 1234);
  EXPECT_EQ(job.PrevJobID, 0);
  EXPECT_EQ(job.AuthorID, "5678");
  EXPECT_EQ(job.SubjID, "99");
  EXPECT_EQ(job.Partition, 1);
  EXPECT_EQ(job.Worktype, 3);
  EXPECT_EQ(job.Chan, 4);
  EXPECT_EQ(job.Port, 1);
  EXPECT_EQ(job.RecFormat, 2);
  EXPECT_EQ(job.Status, "W");
  EXPECT_EQ(job.Priority, "2");
  EXPECT_EQ(job.Length, 10);
  const std::tm made = LocalTime(SystemClock::from_time_t(when));
  EXPECT_EQ(job.StartTM, Time24Text(made));
  EXPECT_EQ(job.EndTM, Time24Text(made));
  EXPECT_EQ(job.StartDT, ShortDateText(made));
  EXPECT_EQ(job.EndDT, ShortDateText(made));
  EXPECT_EQ(job.Assoc, "ORD1^ORD2");
  EXPECT_EQ(job.SiteID, "EAST");
  EXPECT_EQ(job.SubjField, "P");
  EXPECT_EQ(job.TransForm, "OP");
  EXPECT_EQ(job.TransAuthor, "T5678");
  EXPECT_TRUE(job.PatientID.empty() && job.OrderNo.empty() && job.PortDesc.empty());

  // Partition 7 is not defined, worktype 77 neither; author 4321 is on
  // file only in partition 2; the flag file holds a time stamp.
  const auto second = Filed(1300);
  ASSERT_TRUE(second && second->Read);
  EXPECT_EQ(second->Job.SiteID, "MAIN");
  EXPECT_EQ(second->Job.SubjField, "A");
  EXPECT_EQ(second->Job.TransForm, "");
  EXPECT_EQ(second->Job.TransAuthor, "");
  EXPECT_EQ(second->Job.Assoc, "");
  EXPECT_EQ(second->Job.Length, 0);
  EXPECT_NE(GeneralLog().find("GetFlagFileAssociated - No Assoc:"), std::string::npos);
}

// A number whose files are already there is given up for a new one; the
// job says which number it had, the old flag file goes, and a temporary
// file left by the interrupted filing goes once the job is saved.
TEST_F(RecoveryTest, ATakenNumberIsReplacedAndWhatForcedItIsCleared) {
  struct TCase {
    const char* Case;
    fs::path Taken;  // relative to the installation
    bool TakenStays;
  };
  const std::vector<TCase> cases = {
      {"another author's stored job", "Jobs/J1500.wav", true},
      {"a stored job of other length", "Archive/J1500.WAV", true},
      {"an interrupted filing", "Current/T1500.TPX", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    const std::string audio = MulawAudio(16000, 3);
    const std::string other = c.Taken.filename().string() == "J1500.wav" ? "9999" : "5678";
    ASSERT_TRUE(
        test::WriteJobWav(Dir / c.Taken, test::DictatedJobRecord(1500, 3, other), audio + "x"));
    Recording("R1500P1A5678S1W1C0.mlw", audio);
    WriteAll(Current() / "F1500.FLG", "");
    const int m = NextNumber();

    EXPECT_TRUE(Data->RecoverVoxFile("R1500P1A5678S1W1C0.mlw")) << ErrorLog();
    const auto filed = Filed(m);
    ASSERT_TRUE(filed && filed->Read) << ErrorLog();
    EXPECT_EQ(filed->Job.JobID, m);
    EXPECT_EQ(filed->Job.PrevJobID, 1500);
    EXPECT_EQ(filed->Data, audio);
    EXPECT_NE(ErrorLog().find("RecoverVoxFile: Job 1500 Reassigned to " + std::to_string(m)),
              std::string::npos);
    EXPECT_NE(ErrorLog().find("RecoverVoxFile: Duplicate File "), std::string::npos);
    EXPECT_NE(JobsLog().find("Job 1500 Old Flag File DELETED"), std::string::npos);
    EXPECT_FALSE(fs::exists(Current() / "F1500.FLG"));
    EXPECT_FALSE(fs::exists(Current() / ("F" + std::to_string(m) + ".FLG")));
    EXPECT_FALSE(fs::exists(Current() / "R1500P1A5678S1W1C0.mlw"));
    EXPECT_EQ(fs::exists(Dir / c.Taken), c.TakenStays);
    fs::remove(Dir / c.Taken);
    fs::remove(Current() / ("J" + std::to_string(m) + ".WAV"));
  }
}

// A recording filed under a new number whose deletion fails (as when the
// server dies at that moment) is saved, not reported unsaved; it carries
// the new number, so the next start finds its job file and files nothing
// again.
TEST_F(RecoveryTest, ARenumberedRecordingLeftBehindIsFiledOnce) {
  const std::string audio = MulawAudio(16000, 12);
  Recording("R1550P1A5678S1W1C0.mlw", audio);
  WriteAll(Current() / "F1550.FLG", "");
  WriteAll(Current() / "T1550.TPX", "half a job file");
  const int m = NextNumber();
  const std::string renamed = "R" + std::to_string(m) + "P1A5678S1W1C0.mlw";
  {
    TDurableFaultScope stuck([](TDurableStep step, const fs::path& file) {
      return step == TDurableStep::Remove && file.extension() == ".mlw" ? EIO : 0;
    });
    Data->RecoverVoxFiles();
  }
  EXPECT_EQ(ReadAll(Current() / renamed), audio);
  EXPECT_FALSE(fs::exists(Current() / "R1550P1A5678S1W1C0.mlw"));
  EXPECT_EQ(ErrorLog().find("NOT saved"), std::string::npos) << ErrorLog();
  EXPECT_NE(
      ErrorLog().find("RecoverVoxFile: Job " + std::to_string(m) + " saved, the recording stays"),
      std::string::npos)
      << ErrorLog();
  EXPECT_NE(GeneralLog().find("RecoverVoxFiles: Recovered: 1 Errors: 1"), std::string::npos);

  Data->RecoverVoxFiles();
  EXPECT_EQ(NextNumber(), m + 1) << "no number drawn";
  EXPECT_TRUE(test::FilesLike(Current(), "R", ".mlw").empty());
  EXPECT_EQ(test::FilesLike(Current(), "J", ".WAV").size(), 1u);
  const auto filed = Filed(m);
  ASSERT_TRUE(filed && filed->Read);
  EXPECT_EQ(filed->Data, audio);
  EXPECT_EQ(filed->Job.PrevJobID, 1550);
}

// A crash after the job file took its name but before the recording was
// deleted: the job whose file has the same author and exactly the
// recording's audio is that dictation. Nothing is filed twice; an
// unfinished job's recording goes where the author resumes it from.
TEST_F(RecoveryTest, AJobAlreadyFiledIsNotFiledAgain) {
  struct TCase {
    const char* Case;
    const char* Place;
    const char* Status;
  };
  for (const TCase& c : std::vector<TCase>{{"in Current", "Current", "W"},
                                           {"in the job store", "Jobs", "W"},
                                           {"archived", "Archive", "T"},
                                           {"unfinished", "Jobs", "N"}}) {
    SCOPED_TRACE(c.Case);
    const std::string audio = MulawAudio(24000, 4);
    JobRec job = test::DictatedJobRecord(1600, 3, "5678");
    job.Status = c.Status;
    const fs::path filed = Dir / c.Place / "J1600.wav";
    ASSERT_TRUE(test::WriteJobWav(filed, job, audio));
    Recording("R1600P1A5678S1W1C2.mlw", audio);
    WriteAll(Current() / "F1600.FLG", "");
    WriteAll(Current() / "T1600.TPX", "half a job file");
    const int next = NextNumber();

    EXPECT_TRUE(Data->RecoverVoxFile("R1600P1A5678S1W1C2.mlw")) << ErrorLog();
    EXPECT_FALSE(fs::exists(Current() / "R1600P1A5678S1W1C2.mlw"));
    EXPECT_FALSE(fs::exists(Current() / "F1600.FLG"));
    EXPECT_FALSE(fs::exists(Current() / "T1600.TPX"));
    EXPECT_EQ(test::ReadJobFile(filed).Data, audio);
    EXPECT_EQ(NextNumber(), next) << "no number drawn";
    const fs::path incomplete = Dir / "InComplete/P1A5678J1600.vox";
    EXPECT_EQ(fs::exists(incomplete), std::string(c.Status) == "N");
    if (fs::exists(incomplete)) {
      EXPECT_EQ(ReadAll(incomplete), audio);
    }
    fs::remove(filed);
    fs::remove(incomplete);
  }
}

// The faults a left recording can meet: each is logged, and the recording
// stays where it is unless a job file holds all of its audio.
TEST_F(RecoveryTest, ARecordingThatCannotBeSavedStaysAndIsReportedAtEveryStart) {
  Recording("R1700P1A56x8S1W1C0.mlw", MulawAudio(8000, 5));
  Recording("R1701P1A5678S1W1C0.mlw", MulawAudio(8000, 6));
  fs::create_directory(Current() / "R1702P1A5678S1W1C0.mlw");
  // The job file cannot take its name: the rename into place fails.
  TDurableFaultScope fault([](TDurableStep step, const fs::path& file) {
    return step == TDurableStep::Rename && file.filename() == "J1701.WAV" ? EIO : 0;
  });
  Data->RecoverVoxFiles();
  EXPECT_NE(GeneralLog().find("RecoverVoxFiles: Recovered: 2 Errors: 2"), std::string::npos);
  EXPECT_TRUE(fs::exists(Current() / "R1700P1A56x8S1W1C0.mlw"));
  EXPECT_TRUE(fs::exists(Current() / "R1701P1A5678S1W1C0.mlw"));
  EXPECT_TRUE(fs::is_directory(Current() / "R1702P1A5678S1W1C0.mlw"));
  EXPECT_NE(ErrorLog().find("Unable to Move File:"), std::string::npos);
  EXPECT_NE(GeneralLog().find("RecoverVoxFile: WAV File DOES NOT Exists:"), std::string::npos);
  for (const char* line : {"Job 1701 NOT saved !!!", "Job 1701 Partition:1", "Job 1701 Author:5678",
                           "Job 1701 WorkType:1", "Job 1701 Subject:1"})
    EXPECT_NE(ErrorLog().find(line), std::string::npos) << line;

  // At the next start the name that failed is unusable (its temporary file
  // is there): the recording is filed under a new number, and the
  // temporary file goes; the name that cannot be read is reported again.
  const int m = NextNumber();
  Data->RecoverVoxFiles();
  EXPECT_NE(GeneralLog().find("RecoverVoxFiles: Recovered: 2 Errors: 1"), std::string::npos);
  EXPECT_EQ(Occurrences(ErrorLog(), "Recover - Invalid Author - File Name:R1700P1A56x8S1W1C0.mlw"),
            2);
  EXPECT_TRUE(fs::exists(Current() / "R1700P1A56x8S1W1C0.mlw"));
  EXPECT_FALSE(fs::exists(Current() / "R1701P1A5678S1W1C0.mlw"));
  EXPECT_FALSE(fs::exists(Current() / "T1701.TPX"));
  const auto filed = Filed(m);
  ASSERT_TRUE(filed && filed->Read);
  EXPECT_EQ(filed->Job.PrevJobID, 1701);
  EXPECT_EQ(filed->Data, MulawAudio(8000, 6));
}

// A job file whose audio falls short of the recording keeps the recording,
// however large the file is with its header and description: the audio
// written decides, never the file's size.
TEST_F(RecoveryTest, AJobFileShortOfAudioKeepsTheRecording) {
  const std::string audio = MulawAudio(12000, 10);
  Recording("R1750P1A5678S1W1C0.mlw", audio);
  // Just before the rename into place the temporary file loses 100 bytes
  // of its audio; its description still makes it larger than the recording.
  TDurableFaultScope shorten([&](TDurableStep step, const fs::path& file) {
    if (step != TDurableStep::Rename || file.filename() != "J1750.WAV") return 0;
    const fs::path temporary = Current() / "T1750.TPX";
    const test::TJobFile whole = test::ReadJobFile(temporary);
    EXPECT_TRUE(test::WriteJobWav(temporary, whole.Job, audio.substr(0, audio.size() - 100)));
    EXPECT_GT(fs::file_size(temporary), audio.size());
    return 0;
  });
  EXPECT_FALSE(Data->RecoverVoxFile("R1750P1A5678S1W1C0.mlw"));
  EXPECT_EQ(ReadAll(Current() / "R1750P1A5678S1W1C0.mlw"), audio);
  EXPECT_NE(GeneralLog().find("RecoverVoxFile: WAV File 11900 smaller then VOX File :12000"),
            std::string::npos)
      << GeneralLog();
}

// The job file of a recovered recording that cannot be synced to the disk
// is not taken as written: the recording stays for the next start.
TEST_F(RecoveryTest, AJobFileThatCannotBeSyncedKeepsTheRecording) {
  const std::string audio = MulawAudio(8000, 11);
  Recording("R1760P1A5678S1W1C0.mlw", audio);
  {
    TDurableFaultScope unsynced([](TDurableStep step, const fs::path& file) {
      // The job file is written under a temporary name of its own first.
      return step == TDurableStep::Sync && file.filename().string().rfind("T1760.TPX", 0) == 0 ? EIO
                                                                                               : 0;
    });
    EXPECT_FALSE(Data->RecoverVoxFile("R1760P1A5678S1W1C0.mlw"));
  }
  EXPECT_EQ(ReadAll(Current() / "R1760P1A5678S1W1C0.mlw"), audio);
  EXPECT_FALSE(Filed(1760));
  EXPECT_NE(ErrorLog().find("Job 1760 NOT saved !!!"), std::string::npos) << ErrorLog();
  // The next start files it.
  const int m = NextNumber();
  EXPECT_TRUE(Data->RecoverVoxFile("R1760P1A5678S1W1C0.mlw")) << ErrorLog();
  const auto filed = Filed(1760) ? Filed(1760) : Filed(m);
  ASSERT_TRUE(filed && filed->Read);
  EXPECT_EQ(filed->Data, audio);
}

// With the network backup on, a recording that could not be filed is also
// written to the share's Jobs folder; it still stays in Current. A share
// that is not mounted gets nothing, not even its folder.
TEST_F(RecoveryTest, AnUnsavedRecordingIsCopiedToTheBackupShare) {
  const fs::path share = Dir / "share";
  test::EditFile(Dir / "DB/SM6.INI", "NETWORK_BACKUP=0", "NETWORK_BACKUP=1");
  test::EditFile(Dir / "DB/SM6.INI", "NETWORK_BACKUP_PATH=",
                 "NETWORK_BACKUP_LOCAL=1\nNETWORK_BACKUP_PATH=" + share.string() + "\\");
  Data.reset();
  Start();
  const std::string audio = MulawAudio(12000, 7);
  Recording("R1799P1A5678S1W1C0.mlw", audio);
  Recording("R1800P1A5678S1W1C0.mlw", audio);
  TDurableFaultScope fault([](TDurableStep step, const fs::path& file) {
    return step == TDurableStep::Rename && file.parent_path().filename() == "Current" &&
                   (file.filename() == "J1799.WAV" || file.filename() == "J1800.WAV")
               ? EIO
               : 0;
  });
  EXPECT_FALSE(Data->RecoverVoxFile("R1799P1A5678S1W1C0.mlw"));
  EXPECT_NE(ErrorLog().find("RecoverVoxFile: No copy of Job 1799 on the backup share: " +
                            share.string() + " is not there: is the share mounted?"),
            std::string::npos)
      << ErrorLog();
  EXPECT_FALSE(fs::exists(share));

  fs::create_directories(share);
  EXPECT_FALSE(Data->RecoverVoxFile("R1800P1A5678S1W1C0.mlw"));
  const fs::path copy = share / ("Backup_" + ComputerNameText()) / "Jobs" / "J1800.WAV";
  EXPECT_NE(ErrorLog().find("RecoverVoxFile: Hurray !!! Job 1800 saved as: " + copy.string()),
            std::string::npos)
      << ErrorLog();
  EXPECT_TRUE(test::ReadJobFile(copy).Data == audio);
  EXPECT_TRUE(fs::exists(Current() / "R1800P1A5678S1W1C0.mlw"));
}

// An insert cut the recording and kept the rest in the channel's copy when
// the server died: the job holds the head, the inserted audio and the old
// tail, however far the insert had got.
TEST_F(RecoveryTest, AnInterruptedInsertGetsItsTailBack) {
  const std::string head = MulawAudio(8000, 8), tail = MulawAudio(12000, 9),
                    inserted = MulawAudio(4000, 10);
  const std::string name = "R1900P1A5678S1W1C3.mlw";
  // As many new bytes as the tail: the length of a recording cut and
  // recorded on is that of the whole one.
  const std::string asLong = MulawAudio(tail.size(), 11);
  struct TCase {
    const char* Case;
    std::string Recording;
    bool Cut;
    std::optional<int64_t> TailAt;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"before the cut: the recording is whole", head + tail, false, std::nullopt, head + tail},
      {"cut, the marker not yet told", head, false, std::nullopt, head + tail},
      {"before any new audio", head, true, std::nullopt, head + tail},
      {"while the new audio was recorded", head + inserted, true, std::nullopt,
       head + inserted + tail},
      {"with as many new bytes as the tail", head + asLong, true, std::nullopt,
       head + asLong + tail},
      {"while the tail was appended", head + inserted + tail.substr(0, 5000), true,
       static_cast<int64_t>(head.size() + inserted.size()), head + inserted + tail},
      {"once the tail was appended", head + inserted + tail, true,
       static_cast<int64_t>(head.size() + inserted.size()), head + inserted + tail},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    Recording(name, c.Recording);
    WriteAll(Dir / "C3.TMP", head + tail);
    ASSERT_TRUE(WriteInsertMarker(Dir / "C3.INS",
                                  {name, static_cast<int64_t>(head.size()), c.TailAt, c.Cut}));
    EXPECT_TRUE(Data->RecoverVoxFile(name)) << ErrorLog();
    const auto filed = Filed(1900);
    ASSERT_TRUE(filed && filed->Read);
    EXPECT_TRUE(filed->Data == c.Expected) << filed->Data.size() << " bytes";
    EXPECT_EQ(filed->Job.Length, static_cast<int>(c.Expected.size() / 8000));
    EXPECT_FALSE(fs::exists(Dir / "C3.INS"));
    EXPECT_FALSE(fs::exists(Dir / "C3.TMP"));
    fs::remove(Current() / "J1900.WAV");
  }

  // A copy whose marker names another recording is some other insert's:
  // it is left alone, and so is a marker whose copy is gone.
  Recording(name, head + inserted);
  WriteAll(Dir / "C3.TMP", head + tail);
  ASSERT_TRUE(WriteInsertMarker(Dir / "C3.INS", {"R1P1A5678S1W1C3.mlw", 100, std::nullopt}));
  EXPECT_TRUE(Data->RecoverVoxFile(name));
  EXPECT_TRUE(Filed(1900)->Data == head + inserted);
  EXPECT_TRUE(fs::exists(Dir / "C3.TMP") && fs::exists(Dir / "C3.INS"));
  fs::remove(Current() / "J1900.WAV");

  Recording(name, head + inserted);
  fs::remove(Dir / "C3.TMP");
  ASSERT_TRUE(WriteInsertMarker(Dir / "C3.INS", {name, 8000, std::nullopt}));
  EXPECT_TRUE(Data->RecoverVoxFile(name));
  EXPECT_TRUE(Filed(1900)->Data == head + inserted);
  EXPECT_NE(ErrorLog().find("RecoverVoxFile: Insert copy missing or short"), std::string::npos);
}

// The old tail of an insert cannot be appended (a full disk): the
// recording is not filed without it, and the next start that can append it
// files the whole dictation.
TEST_F(RecoveryTest, AnInsertWhoseTailCannotGoBackIsNotFiledWithoutIt) {
  const std::string head = MulawAudio(8000, 8), tail = MulawAudio(12000, 9),
                    inserted = MulawAudio(4000, 10);
  const std::string name = "R1950P1A5678S1W1C3.mlw";
  Recording(name, head + inserted);
  WriteAll(Dir / "C3.TMP", head + tail);
  ASSERT_TRUE(WriteInsertMarker(Dir / "C3.INS",
                                {name, static_cast<int64_t>(head.size()), std::nullopt, true}));
  {
    TDurableFaultScope full([&](TDurableStep step, const fs::path& file) {
      return step == TDurableStep::Write && file.filename() == name ? ENOSPC : 0;
    });
    EXPECT_FALSE(Data->RecoverVoxFile(name));
  }
  EXPECT_FALSE(Filed(1950));
  EXPECT_TRUE(fs::exists(Current() / name));
  EXPECT_TRUE(fs::exists(Dir / "C3.INS") && fs::exists(Dir / "C3.TMP"));
  EXPECT_NE(ErrorLog().find(name + " is not filed before its insert is complete"),
            std::string::npos)
      << ErrorLog();

  EXPECT_TRUE(Data->RecoverVoxFile(name)) << ErrorLog();
  const auto filed = Filed(1950);
  ASSERT_TRUE(filed && filed->Read);
  EXPECT_TRUE(filed->Data == head + inserted + tail) << filed->Data.size() << " bytes";
  EXPECT_FALSE(fs::exists(Dir / "C3.INS") || fs::exists(Dir / "C3.TMP"));
}

// An unfinished recording caught between its claim and its copy into
// Current: the claim is the only copy and takes its name back; once the
// copy is in Current, the claim is a spare and goes.
TEST_F(RecoveryTest, AClaimedUnfinishedRecordingIsGivenBackOrRemoved) {
  const fs::path incomplete = Dir / "InComplete";
  fs::create_directories(incomplete);
  WriteAll(incomplete / "P1A5678J2000.vox.claim4", "only copy");
  WriteAll(incomplete / "P1A5678J2001.vox.claim5", "spare copy");
  Recording("R2001P1A5678S1W1C5.mlw", "spare copy");
  Data->RecoverVoxFiles();
  EXPECT_EQ(ReadAll(incomplete / "P1A5678J2000.vox"), "only copy");
  EXPECT_FALSE(fs::exists(incomplete / "P1A5678J2000.vox.claim4"));
  EXPECT_FALSE(fs::exists(incomplete / "P1A5678J2001.vox.claim5"));
  EXPECT_FALSE(fs::exists(incomplete / "P1A5678J2001.vox"));
  EXPECT_EQ(Filed(2001)->Data, "spare copy");
}

TEST_F(RecoveryTest, NothingToRecover) {
  WriteAll(Current() / "F2100.FLG", "");
  Data->RecoverVoxFiles();
  EXPECT_NE(GeneralLog().find("RecoverVoxFiles: No Jobs to Recover"), std::string::npos);
  EXPECT_TRUE(fs::exists(Current() / "F2100.FLG"));
}

}  // namespace
}  // namespace sm
