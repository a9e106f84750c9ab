// Remote stations' returns acting on their jobs, checked in DB/SM6.db as a
// monitoring tool reads it, in the job folders and in the requests log.
// Every return line goes through the real line reader first.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "service/job_table_support.h"
#include "util/durable_file.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

class Returns : public test::JobTableTest {
 protected:
  void SetUp() override {
    Data = std::make_unique<TDataModule1>(Dir.Path());
    // A database held by another program fails an edit at once.
    Data->TableRetrySeconds = 0;
    ASSERT_TRUE(Data->DataStart());
    // 77 and 78 are transcriptionists; 79 may only listen; 80 may not
    // request jobs by number; 55 is an author of partition 1, not a
    // transcriptionist.
    Sql("INSERT INTO SM6AUTHORS (ID, PartNo, Name, RLO, RJW) VALUES "
        "(77, 0, 'Scribe', 'N', NULL), (78, 0, 'Other', NULL, NULL), "
        "(79, 0, 'Listener', 'Y', NULL), (80, 0, 'Pool only', 'N', 'N'), "
        "(55, 1, 'Author', 'N', NULL)");
  }

  void Sql(const std::string& statement) { test::DbExec(Db(), statement); }

  // A filed job with its audio in the job store, then set as a tool would.
  void Seed(int number, const std::string& status, const std::string& tranId) {
    JobRec job = test::DictatedJob(number);
    Data->AddJob(job, false, false, "", false);
    Sql("UPDATE SM6JOBS SET status = '" + status + "', tranID = '" + tranId +
        "' WHERE job = " + std::to_string(number));
    test::WriteAll(Stored(number), "audio " + std::to_string(number));
  }
  fs::path Stored(int number) { return Dir / "Jobs" / ("J" + std::to_string(number) + ".wav"); }
  fs::path Archived(int number) {
    return Dir / "Archive" / ("J" + std::to_string(number) + ".wav");
  }

  // What the returns handling does with one line: its problem, or none
  // once it was applied.
  std::optional<std::string> Return(const std::string& line) {
    const TReturnLine ret = ParseReturnLine(line);
    auto problem = Data->ReturnProblem(ret, "station 4.return");
    if (!problem) Data->ApplyReturn(ret);
    return problem;
  }

  void SetConfig(const char* pattern, const std::string& replacement, const char* file) {
    const fs::path path = Dir / "DB" / file;
    test::WriteAll(path, std::regex_replace(test::ReadAll(path), std::regex(pattern), replacement));
    ASSERT_TRUE(Data->UpdateSystemInfo());
  }
  void ReturnWaiting(bool on) {
    SetConfig("<RETURN_WAITING>\\w+</RETURN_WAITING>",
              std::string("<RETURN_WAITING>") + (on ? "TRUE" : "FALSE") + "</RETURN_WAITING>",
              "SM6.XML");
  }
  void NetworkBackup() { SetConfig("NETWORK_BACKUP=0", "NETWORK_BACKUP=1", "SM6.INI"); }

  std::string RequestsLog() { return test::ReadAll(Dir / "Logs/Requests.log"); }
  std::string AllRows() {
    return test::DbRow(Db(),
                       "SELECT group_concat(job || status || ifnull(tranID, '') || "
                       "m1 || ifnull(m2, ''), ';') FROM SM6JOBS");
  }
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(Returns, EachReturnActsByItsTypeAndTheJobsStatus) {
  const std::string today = DateToStored(LocalTime(SystemClock::now()));
  struct Case {
    const char* type;
    const char* id;
    const char* status;
    const char* holder;
    bool returnWaiting;
    const char* after;  // status|tranID
    bool archived;      // the audio moved into the archive
    const char* note;   // "" for none beyond the filing's
    const char* warning;
    const char* logLine;  // after "Job Number: <n>"
  } cases[] = {
      // Typed returns transcribe jobs in progress of their transcriptionist
      // (or of nobody yet) and exported jobs.
      {"1", "77", "I", "77", true, "T|77", true, "REMOTE TranID: 77 Set Status to: T", "",
       " Transcribed by 77"},
      {"1", "77", "U", "", false, "T|77", true, "REMOTE TranID: 77 Set Status to: T", "",
       " Transcribed by 77"},
      {"1", "77", "X", "", false, "T|77", true, "REMOTE TranID: 77 Set Status to: T", "",
       " Transcribed by 77"},
      // Other jobs only when stations may return those (see the refusals).
      {"1", "77", "W", "", true, "T|77", true, "REMOTE TranID: 77 Set Status to: T",
       " returned typed by 77 but the job was not in progress", " Transcribed by 77"},
      {"1", "77", "T", "78", true, "T|78", false, "REMOTE:  returned by:77 (Job not in Progress)",
       " returned typed by 77 but the job was not in progress", ""},
      {"1", "77", "S", "", true, "S|", false, "REMOTE:  returned by:77 (Job not in Progress)",
       " returned typed by 77 but the job was not in progress", ""},
      // Untyped returns give jobs in progress back, unless someone else
      // holds them.
      {"2", "77", "I", "77", true, "W|77", false,
       "REMOTE TranID: 77 Skipping Job: Set Status to: W", "", " returned untyped by 77"},
      {"0", "77", "U", "", true, "W|77", false, "REMOTE TranID: 77 Skipping Job: Set Status to: W",
       "", " returned untyped by 77"},
      {"2", "77", "I", "78", true, "I|78", false,
       "REMOTE: Returned untyped by:77 BUT job was IN PROGRESS by:78",
       " returned untyped by 77 but the job is assigned to:78", ""},
      {"2", "77", "X", "", true, "X|", false, "REMOTE:  returned untyped by:77", "",
       " returned untyped by 77"},
      {"2", "77", "W", "", false, "W|", false, "REMOTE:  returned untyped by:77", "",
       " returned untyped by 77"},
      {"2", "77", "T", "78", true, "T|78", false, "REMOTE:  returned untyped by:77", "",
       " returned untyped by 77"},
      // The voice server (an ID of fewer than two characters) hands back
      // any job in progress.
      {"2", "", "I", "78", true, "W|0", false, "REMOTE TranID: 0 Skipping Job: Set Status to: W",
       "", " returned untyped by voice server"},
      {"2", "5", "U", "", true, "W|0", false, "REMOTE TranID: 0 Skipping Job: Set Status to: W", "",
       " returned untyped by voice server"},
      // A listen-only transcriptionist never changes a job.
      {"1", "79", "I", "79", true, "I|79", false, "REMOTE:  returned listened by:79", "",
       " returned listened by 79"},
      {"2", "79", "I", "79", true, "I|79", false, "REMOTE:  returned listened by:79", "",
       " returned listened by 79"},
  };
  int number = 100;
  for (const auto& c : cases) {
    const std::string job = std::to_string(++number);
    SCOPED_TRACE(job + " type " + c.type + " by " + c.id + " of " + c.status);
    ReturnWaiting(c.returnWaiting);
    Seed(number, c.status, c.holder);
    const std::string notesBefore = Notes(number);

    EXPECT_EQ(Return(job + "^" + c.type + "^" + c.id + "^03/07/2026^10:15:00"), std::nullopt);

    EXPECT_EQ(Job(number, "status||'|'||tranID"), c.after);
    EXPECT_EQ(fs::exists(Archived(number)), c.archived);
    EXPECT_EQ(fs::exists(Stored(number)), !c.archived);
    if (c.archived) {
      EXPECT_EQ(test::ReadAll(Archived(number)), "audio " + job);
      EXPECT_EQ(Job(number, "t_start_tm||' '||t_start_dt||' '||archived"),
                "10:15:00 2026-03-07 " + today);
      EXPECT_TRUE(Has(RequestsLog(), "Archived File:J" + job + ".wav"));
    }
    if (*c.note) {
      EXPECT_TRUE(Has(Notes(number), c.note)) << Notes(number);
    } else {
      EXPECT_EQ(Notes(number), notesBefore);
    }
    if (*c.warning) {
      EXPECT_TRUE(Has(WarningLog(), "Job Number: " + job + c.warning)) << WarningLog();
    } else {
      EXPECT_FALSE(Has(WarningLog(), "Job Number: " + job + " ")) << WarningLog();
    }
    if (*c.logLine) {
      EXPECT_TRUE(Has(RequestsLog(), "Job Number: " + job + c.logLine));
    }
  }
  // The lines also go to the transcriptionist's own requests log.
  EXPECT_TRUE(Has(test::ReadAll(Dir / "Authors/0_77.log"), "Job Number: 101 Transcribed by 77"));
}

TEST_F(Returns, ATranscriptionStartThatCannotBeReadIsNow) {
  Seed(200, "I", "77");
  EXPECT_EQ(Return("200^1^77^31/02/2026^10:15:00"), std::nullopt);
  const std::tm now = LocalTime(SystemClock::now());
  EXPECT_EQ(Job(200, "status||' '||t_start_dt"), "T " + DateToStored(now));
  EXPECT_TRUE(Has(WarningLog(), "Invalid Date/time (31/02/2026)(10:15:00)")) << WarningLog();
}

TEST_F(Returns, AReturnThatCannotBeActedOnChangesNothing) {
  ReturnWaiting(false);
  Seed(2, "I", "77");
  Seed(300, "I", "77");
  Seed(301, "U", "78");
  Seed(302, "W", "");
  Seed(303, "T", "78");
  struct Case {
    const char* line;
    std::optional<std::string> problem;
    // Applied regardless, the return still touches no job (a return whose
    // transcriptionist is unknown is refused only here).
    bool refusedWhenApplied = true;
  } cases[] = {
      {"1^1^77", "Invalid JobID:station 4.return"},
      {"30x^1^77", "Invalid JobID:station 4.return"},
      // Beyond what a job number holds: never cut down to job 2.
      {"4294967298^1^77", "Invalid JobID:station 4.return"},
      {"4294967298^3^77^^^T", "Invalid JobID:station 4.return"},
      {"300^1^1234567", "Invalid Scribe:1234567"},
      {"300^1^", "Invalid Scribe:"},
      {"300^1^66", "Transcriptionist (66) Not on File", false},
      {"300^2^55", "Transcriptionist (55) Not on File", false},
      {"300^3^66^^^T", "Transcriptionist (66) Not on File", false},
      {"999^1^77", "Job Number: 999 is not on file"},
      {"999^2^", "Job Number: 999 is not on file"},
      {"999^3^^^^T", "Job Number: 999 is not on file"},
      {"300^3^77^^25:99:00^T", "Remote Edit: Job300:Invalid Trans Time (25:99:00)"},
      {"300^3^77^02/30/2026^^T", "Remote Edit: Job300:Invalid Trans Date (02/30/2026)"},
      // Nobody's typed return finishes another's job, or one not handed
      // out to be typed; an edit that names someone needs one who may.
      {"301^1^77",
       "Job 301 is held by 78: a typed return is taken only from the transcriptionist who holds "
       "it",
       false},
      {"302^1^77",
       "Job 302 is not in progress (status W): a typed return is taken only for a job its "
       "transcriptionist holds (RETURN_WAITING takes others)",
       false},
      {"303^1^77",
       "Job 303 is not in progress (status T): a typed return is taken only for a job its "
       "transcriptionist holds (RETURN_WAITING takes others)",
       false},
      {"300^3^80^^^D",
       "Transcriptionist (80) may not edit jobs: only one who may request any job by number "
       "(RJW) and does not only listen (RLO) may",
       false},
      {"300^3^79^^^D",
       "Transcriptionist (79) may not edit jobs: only one who may request any job by number "
       "(RJW) and does not only listen (RLO) may",
       false},
  };
  const std::string before = AllRows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const TReturnLine ret = ParseReturnLine(c.line);
    EXPECT_EQ(Data->ReturnProblem(ret, "station 4.return"), c.problem);
    if (c.refusedWhenApplied) Data->ApplyReturn(ret);
    EXPECT_EQ(AllRows(), before);
  }
  EXPECT_TRUE(fs::exists(Stored(2)));
  EXPECT_TRUE(fs::exists(Stored(300)));

  // The same return is fine once its job and transcriptionist are there.
  EXPECT_EQ(Return("300^3^^^^T"), std::nullopt);
  EXPECT_EQ(Return("300^2^5"), std::nullopt);
}

TEST_F(Returns, TablesThatCannotBeReadKeepTheReturnForTheNextPass) {
  Seed(400, "I", "77");
  Sql("ALTER TABLE SM6JOBS RENAME TO SM6JOBS_AWAY");
  EXPECT_EQ(Data->ReturnProblem(ParseReturnLine("400^1^77"), "a.return"),
            "Job Number: 400 could not be read");
  Sql("ALTER TABLE SM6JOBS_AWAY RENAME TO SM6JOBS");
  EXPECT_EQ(Data->ReturnProblem(ParseReturnLine("400^1^77"), "a.return"), std::nullopt);

  // The same as the process thread's passes meet it: the return waits in
  // its folder, said once, and is applied once the tables are back.
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::function<void()> mend;
  };
  sqlite3* holder = nullptr;
  const Case cases[] = {
      {"jobs table gone", [&] { Sql("ALTER TABLE SM6JOBS RENAME TO SM6JOBS_AWAY"); },
       [&] { Sql("ALTER TABLE SM6JOBS_AWAY RENAME TO SM6JOBS"); }},
      {"authors table gone", [&] { Sql("ALTER TABLE SM6AUTHORS RENAME TO SM6AUTHORS_AWAY"); },
       [&] { Sql("ALTER TABLE SM6AUTHORS_AWAY RENAME TO SM6AUTHORS"); }},
      {"database held by another program",
       [&] {
         ASSERT_EQ(sqlite3_open(Db().c_str(), &holder), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
       },
       [&] {
         sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
         sqlite3_close(holder);
       }},
  };
  Data->StationFiles().MinStable = std::chrono::milliseconds(0);
  const fs::path returns = Dir / "Public/Returns";
  int number = 410;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int typed = ++number;
    const int untyped = ++number;
    Seed(typed, "I", "77");
    Seed(untyped, "I", "78");
    const std::string a = std::to_string(typed) + ".return";
    const std::string b = std::to_string(untyped) + ".return";
    test::WriteAll(returns / a, std::to_string(typed) + "^1^77^03/07/2026^10:15:00\r\n");
    test::WriteAll(returns / b, std::to_string(untyped) + "^2^78\r\n");
    const std::string errorsBefore = ErrorLog();
    c.fail();
    for (int pass = 0; pass < 6; ++pass) Data->ReturnedJobs();
    c.mend();
    EXPECT_TRUE(fs::exists(returns / a));
    EXPECT_TRUE(fs::exists(returns / b));
    EXPECT_FALSE(fs::exists(returns / "Bad" / a));
    EXPECT_FALSE(fs::exists(returns / "Bad" / b));
    const std::string errors = ErrorLog().substr(errorsBefore.size());
    for (const std::string& name : {a, b}) {
      const size_t held = errors.find("Left for a later pass:" + (returns / name).string());
      EXPECT_NE(held, std::string::npos) << errors;
      EXPECT_EQ(errors.find("Left for a later pass:" + (returns / name).string(), held + 1),
                std::string::npos)
          << errors;
    }

    for (int pass = 0; pass < 3; ++pass) Data->ReturnedJobs();
    EXPECT_EQ(Job(typed, "status || tranID"), "T77");
    EXPECT_EQ(Job(untyped, "status || tranID"), "W78");
    EXPECT_TRUE(fs::exists(Archived(typed)));
    EXPECT_FALSE(fs::exists(returns / a));
    EXPECT_FALSE(fs::exists(returns / b));
  }
}

TEST_F(Returns, AReturnComingAgainChangesNothing) {
  Seed(900, "I", "78");  // another's job in progress: noted only
  struct Case {
    int job;
    const char* status;
    const char* holder;
    const char* line;
  } cases[] = {
      {901, "I", "77", "901^1^77^03/07/2026^10:15:00"},        // transcribed
      {903, "I", "77", "903^2^77"},                            // put back
      {904, "I", "78", "904^2^"},                              // put back by the voice server
      {905, "I", "78", "905^2^77"},                            // another holds it: a note
      {908, "C", "", "908^2^77"},                              // untyped, not in progress: a note
      {909, "I", "79", "909^1^79"},                            // listened to: a note
      {910, "I", "77", "910^3^77^03/08/2026^11:00:00^T^2^^"},  // remote edit
      {911, "W", "", "911^3^^^^^0"},                           // remote edit of the priority
  };
  const std::string columns =
      "status || '|' || ifnull(tranID, '') || '|' || priority || '|' || ifnull(t_start_dt, '') "
      "|| '|' || m1 || ifnull(m2, '') || ifnull(m3, '')";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Seed(c.job, c.status, c.holder);
    ASSERT_EQ(Return(c.line), std::nullopt);
    const std::string once = Job(c.job, columns);
    // A crash came before the return's file was removed: it comes again.
    EXPECT_EQ(Return(c.line), std::nullopt);
    EXPECT_EQ(Job(c.job, columns), once);
  }
  for (const int transcribed : {901, 910}) {
    EXPECT_TRUE(fs::exists(Archived(transcribed))) << transcribed;
    EXPECT_FALSE(fs::exists(Stored(transcribed))) << transcribed;
  }
}

TEST_F(Returns, AReturnThatCannotBeRemovedIsAppliedOnceAcrossARestart) {
  ReturnWaiting(true);
  Seed(950, "T", "78");  // a typed return of a job another finished is only noted
  Seed(951, "I", "78");
  const fs::path returns = Dir / "Public/Returns";
  const fs::path stuck = returns / "a.return";
  TDurableFaultScope fault([&](TDurableStep step, const fs::path& file) {
    return step == TDurableStep::Remove && file == stuck ? EACCES : 0;
  });
  test::WriteAll(stuck, "950^1^77^03/07/2026^10:15:00\r\n");
  test::WriteAll(returns / "b.return", "951^1^78^03/07/2026^10:15:00\r\n");
  const auto passes = [&] {
    Data->StationFiles().MinStable = std::chrono::milliseconds(0);
    for (int pass = 0; pass < 8; ++pass) Data->ReturnedJobs();
  };
  passes();
  EXPECT_EQ(Job(951, "status"), "T");
  EXPECT_FALSE(fs::exists(returns / "b.return"));
  EXPECT_TRUE(fs::exists(stuck));
  // The job moves on meanwhile: a note from elsewhere.
  ASSERT_TRUE(Data->JobComment(950, "called the author"));

  Data.reset();
  Data = std::make_unique<TDataModule1>(Dir.Path());
  Data->TableRetrySeconds = 0;
  ASSERT_TRUE(Data->DataStart());
  passes();
  const std::string notes = Notes(950);
  const std::string note = "returned by:77 (Job not in Progress)";
  const size_t first = notes.find(note);
  EXPECT_NE(first, std::string::npos) << notes;
  EXPECT_EQ(notes.find(note, first + 1), std::string::npos) << notes;
  EXPECT_TRUE(fs::exists(stuck));
}

TEST_F(Returns, ARemoteEditWritesWhatItCarriesWithItsNotes) {
  NetworkBackup();
  const std::string today = DateToStored(LocalTime(SystemClock::now()));
  struct Case {
    const char* fields;  // after "<job>^3^": ID ^ date ^ time ^ status ^ priority ^ author ^ wt
    const char* row;     // status|tranID|priority|wt|author
    bool received;       // recd_tm and recd_dt restarted
    bool archived;       // archived today and the audio in the archive
    const char* turn;    // turntime|goalmet
    std::vector<std::string> notes;
  } cases[] = {
      {"^^^^5^^", "I|78|2|1|1234", false, false, "0.00|?", {}},
      {"^^^^0^^", "I|78|0|1|1234", true, false, "0.00|?", {"Remote Edit: Priority:0"}},
      {"^^^^2^^", "I|78|2|1|1234", false, false, "0.00|?", {"Remote Edit: Priority Unchanged"}},
      {"^^^^^^7", "I|78|2|7|1234", true, false, "0.00|?", {"Remote Edit: Worktype:7"}},
      {"^^^^^^1", "I|78|2|1|1234", false, false, "0.00|?", {"Remote Edit: Worktype Unchanged"}},
      {"^^^^^^1000", "I|78|2|1|1234", false, false, "0.00|?", {}},
      {"^^^^^5678^", "I|78|2|1|5678", true, false, "0.00|?", {"Remote Edit: Author ID:5678"}},
      {"^^^^^1234^", "I|78|2|1|1234", false, false, "0.00|?", {"Remote Edit: Author ID Unchanged"}},
      {"^^^^^1000000^", "I|78|2|1|1234", false, false, "0.00|?", {}},
      {"77^^^^^^", "I|77|2|1|1234", false, false, "0.00|?", {"Remote Edit: TranID:77"}},
      {"^^^S^^^", "S|78|2|1|1234", false, false, "0.00|?", {"Remote Edit: Status:S"}},
      {"^^^Q^^^", "I|78|2|1|1234", false, false, "0.00|?", {}},
      {"^^^X^^^", "X|78|2|1|1234", false, true, "0.00|?", {"Remote Edit: Status:X"}},
      {"^^^C^^^", "C|78|2|1|1234", false, true, "0.00|?", {"Remote Edit: Status:C"}},
      // Turnaround from the end of dictation (08:00) to the transcription,
      // against a goal of 2 hours.
      {"^03/07/2026^9:30^^^^",
       "I|78|2|1|1234",
       false,
       false,
       "1.50|Y",
       {"Remote Edit: Trans Time:09:30:00", "Remote Edit: Trans Date:03/07/2026"}},
      {"77^03/07/2026^11:00:00^T^1^^",
       "T|77|1|1|1234",
       true,
       true,
       "3.00|N",
       {"Remote Edit: Status:T", "Remote Edit: TranID:77", "Remote Edit: Trans Time:11:00:00",
        "Remote Edit: Trans Date:03/07/2026", "Remote Edit: Priority:1"}},
      // A transcription without a start of its own has no turnaround to
      // speak of.
      {"^^^T^^^", "T|78|2|1|1234", false, true, "0.00|Y", {"Remote Edit: Status:T"}},
  };
  int number = 500;
  for (const auto& c : cases) {
    const std::string job = std::to_string(++number);
    SCOPED_TRACE(job + " " + c.fields);
    Seed(number, "I", "78");
    Sql("UPDATE SM6JOBS SET recd_tm = '01:02:03', recd_dt = '2020-01-01', ttgoal = 2, "
        "d_end_dt = '2026-03-07', d_end_tm = '08:00:00' WHERE job = " +
        job);
    fs::remove(Dir / "Changes" / (job + ".chg"));
    const std::string notesBefore = Notes(number);

    EXPECT_EQ(Return(job + "^3^" + c.fields), std::nullopt);

    EXPECT_EQ(Job(number, "status||'|'||tranID||'|'||priority||'|'||wt||'|'||author"), c.row);
    EXPECT_EQ(Job(number, "recd_dt") == today, c.received);
    EXPECT_EQ(Job(number, "recd_tm") != "01:02:03", c.received);
    EXPECT_EQ(Job(number, "archived") == today, c.archived);
    EXPECT_EQ(fs::exists(Archived(number)), c.archived);
    EXPECT_EQ(Job(number, "printf('%.2f', turntime)||'|'||goalmet"), c.turn);
    if (c.notes.empty()) {
      EXPECT_EQ(Notes(number), notesBefore);
    }
    for (const auto& note : c.notes) EXPECT_TRUE(Has(Notes(number), note)) << Notes(number);
    // Every noted edit is due to the network backup.
    EXPECT_EQ(fs::exists(Dir / "Changes" / (job + ".chg")), !c.notes.empty());
    EXPECT_TRUE(Has(RequestsLog(), "REMOTE EDIT " + job));
  }
  EXPECT_TRUE(Has(ErrorLog(), "Remote Edit: Job512:Invalid Job Status [Q]")) << ErrorLog();

  Data->RemoteEdit(ParseReturnLine("999^3^77^^^T"));
  EXPECT_TRUE(Has(ErrorLog(), "Remote Edit: Unable to Find Job #999"));
}

TEST_F(Returns, AJobThatCannotBeWrittenKeepsItsAudio) {
  NetworkBackup();
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"601^3^77^^^X^0", "Remote Edit: Job601:"},
      {"602^1^78^03/07/2026^10:15:00",
       "Job Number: 602 returned typed by 78 could not be set to T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const int number = std::stoi(c.line);
    Seed(number, "I", "78");
    fs::remove(Dir / "Changes" / (std::to_string(number) + ".chg"));
    const std::string before = AllRows();
    // Another program holds the database's write lock meanwhile.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(Return(c.line), std::nullopt);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    EXPECT_TRUE(Has(ErrorLog(), c.error)) << ErrorLog();
    EXPECT_EQ(AllRows(), before);
    EXPECT_TRUE(fs::exists(Stored(number)));
    EXPECT_FALSE(fs::exists(Archived(number)));
  }
  EXPECT_FALSE(Has(RequestsLog(), "Transcribed by"));
  // An edit that was not stored changed nothing the backup must copy.
  EXPECT_FALSE(fs::exists(Dir / "Changes/601.chg"));
}

TEST_F(Returns, ArchivingMovesTheStoredAudioOnce) {
  struct Case {
    const char* stored;    // name in Jobs, "" for none
    const char* archived;  // name already in Archive, "" for none
    int fault;             // errno of the first rename, 0 for none
    const char* line;      // in the requests log ("<n>" stands for the job)
    bool inArchive;        // the stored audio is in the archive afterwards
  } cases[] = {
      {"J<n>.wav", "", 0, "Archived File:J<n>.wav", true},
      {"J<n>.wav", "J<n>.wav", 0, "Archived File:J<n>.wav", true},
      // Other programs write upper case: the old copy is replaced, not
      // kept beside the new one.
      {"J<n>.WAV", "j<n>.WAV", 0, "Archived File:J<n>.wav", true},
      // The archive on another disk.
      {"J<n>.wav", "", EXDEV, "Archived File:J<n>.wav", true},
      {"J<n>.wav", "", EACCES, "Unable to Archive File - Error: 13 ", false},
      {"", "J<n>.wav", 0, "File aleady in Archive:J<n>.wav", false},
      {"", "", 0, "File to Archive does not exist:", false},
  };
  int number = 700;
  for (const auto& c : cases) {
    const std::string job = std::to_string(++number);
    auto named = [&](const char* name) { return std::regex_replace(name, std::regex("<n>"), job); };
    SCOPED_TRACE(job + " " + named(c.line));
    if (*c.stored) test::WriteAll(Dir / "Jobs" / named(c.stored), "new " + job);
    if (*c.archived) test::WriteAll(Dir / "Archive" / named(c.archived), "old " + job);
    {
      bool failed = false;
      TDurableFaultScope fault([&](TDurableStep step, const fs::path&) {
        if (step != TDurableStep::Rename || failed || c.fault == 0) return 0;
        failed = true;
        return c.fault;
      });
      Data->ArchiveJob(number);
    }
    EXPECT_TRUE(Has(RequestsLog(), named(c.line))) << RequestsLog();
    std::vector<std::string> archive;
    for (const auto& entry : fs::directory_iterator(Dir / "Archive"))
      if (Has(entry.path().filename().string(), job)) archive.push_back(entry.path().string());
    if (c.inArchive) {
      ASSERT_EQ(archive.size(), 1u);
      EXPECT_EQ(test::ReadAll(archive.front()), "new " + job);
      EXPECT_FALSE(fs::exists(Dir / "Jobs" / named(c.stored)));
    } else if (*c.stored) {
      EXPECT_EQ(test::ReadAll(Dir / "Jobs" / named(c.stored)), "new " + job);
    }
    if (*c.archived) {
      EXPECT_EQ(archive.size(), 1u);
    }
  }
  EXPECT_TRUE(Has(ErrorLog(), "File to Archive does not exist:" + Archived(707).string()));
  EXPECT_TRUE(Has(ErrorLog(), "Unable to Archive File - Error: 13 " + Stored(705).string()));
  // Lines of no transcriptionist go to no transcriptionist's log.
  EXPECT_TRUE(fs::is_empty(Dir / "Authors"));
}

}  // namespace
}  // namespace sm
