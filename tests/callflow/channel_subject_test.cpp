// Subject entry against a caller: the plain entry with its minimum length
// and trimming, the entry with a command table's subject keys (start,
// stop and exit keys, prepend text, several subjects per job, duplicates,
// the limit of subjects), and verification against the master patient
// index, whose rows here were put into SM6MP with plain SQL.
#include <string>
#include <vector>

#include "tests/callflow/job_prompt_fixture.h"
#include "tests/support/database.h"

namespace sm::test {
namespace {

// Partition 1 has no minimum subject length and no patient index; 3 asks
// for three digits at least. 4 checks patients in its index, 5 orders,
// 6 patients but lets an unknown one through.
void Configure(TSystem& config) {
  for (size_t n = 1; n <= 6; ++n) {
    config.Partitions[n] = PartRecord{};
    config.Partitions[n].Defined = true;
  }
  config.Partitions[3].MinSubj = 3;
  config.Partitions[4].UseMpi = true;
  config.Partitions[5].UseMpi = true;
  config.Partitions[5].UseOrder = true;
  config.Partitions[6].UseMpi = true;
  config.Partitions[6].AllowInvalid = true;
}

std::string SubjectKeys(const std::string& start, const std::string& stop, const std::string& exit,
                        const std::string& prepend) {
  return "<COMMANDS><MATRIX><TYPE>DICTATE</TYPE><NAME>SUBJ</NAME>"
         "<COMMAND><DIGIT>1</DIGIT><FUNCTION>D_PLAY</FUNCTION></COMMAND>"
         "<SUBJECT><SUBJ_START>" +
         start + "</SUBJ_START><SUBJ_STOP>" + stop + "</SUBJ_STOP><SUBJ_EXIT>" + exit +
         "</SUBJ_EXIT><SUBJ_PREPEND>" + prepend + "</SUBJ_PREPEND></SUBJECT></MATRIX></COMMANDS>";
}

// What a subject entry leaves: subject|associated orders|patient|order.
std::string SubjectState(TPromptChannel& ch) {
  return ch.Subject_ + "|" + ch.AssociatedOrders_ + "|" + ch.PatientID_ + "|" + ch.OrderID_;
}

const int kLineOff = LINE_OFF;

class SubjectTest : public JobPromptTest {
 protected:
  void SetUp() override {
    CopyDemoConfiguration(Dir.Path());
    JobPromptTest::SetUp();
    ASSERT_TRUE(Data->DataStart());
    // As an administrator's tool would add them; order 5002 has no
    // FileTime (a dictate-complete made the row, no order file).
    DbExec(Dir.Path() / "DB/SM6.db",
           "INSERT INTO SM6MP (Partition, OrderNo, PatientID, PtName, FileTime) VALUES "
           "('4', '9001', '1001', 'Doe John', '10:00:00'), "
           "('5', '5001', '5501', 'Roe Jane', '10:00:00'), "
           "('5', '5002', '5502', 'Poe Ann', ''), "
           "('6', '6001', '6601', 'Loe Bo', '10:00:00')");
  }
};

TEST_F(SubjectTest, PlainEntryTakesAnyEntryOfTheMinimumLengthAndTrimsIt) {
  struct Case {
    const char* rule;
    int partition;
    int subjLen;
    int trim, trimLen;
    TCallerSteps steps;
    int result;
    std::string state;
    int moreWhat = NEW_PATIENT_NEW_WORKTYPE;
  };
  const std::vector<Case> cases = {
      {"long enough", 3, 6, 0, 0, {{"SUBJECT", "12345#"}}, 0, "12345|||"},
      {"too short, then long enough",
       3,
       6,
       0,
       0,
       {{"SUBJECT", "12#"}, {"SUBJECT_ERROR", "E"}, {"SUBJECT", "123#"}},
       0,
       "123|||"},
      {"no minimum takes an empty entry", 1, 6, 0, 0, {{"SUBJECT", "#"}}, 0, "|||"},
      {"zero fill 3 of 8", 1, 6, 3, 8, {{"SUBJECT", "12345#"}}, 0, "00012345|||"},
      {"keep the left 4", 1, 6, 1, 4, {{"SUBJECT", "123456#"}}, 0, "1234|||"},
      {"keep the right 4", 1, 6, 2, 4, {{"SUBJECT", "123456#"}}, 0, "3456|||"},
      {"zero fill leaves a long subject", 1, 6, 3, 4, {{"SUBJECT", "123456#"}}, 0, "123456|||"},
      {"left trim leaves a short subject", 1, 6, 1, 4, {{"SUBJECT", "12#"}}, 0, "12|||"},
      {"no subject is not zero filled", 1, 6, 3, 8, {{"SUBJECT", "#"}}, 0, "|||"},
      {"subject length 0 asks nothing", 1, 0, 0, 0, {}, 0, "|||"},
      {"five short entries", 3, 6, 0, 0, FailedTimes("SUBJECT", "1#", "SUBJECT_ERROR", 5), 904,
       "1|||"},
      {"hang-up", 3, 6, 0, 0, {{"SUBJECT", "H"}}, kLineOff, "|||"},
      {"switch key", 3, 6, 0, 0, {{"SUBJECT", "*"}}, 0, "|||", MORE_LISTEN},
  };
  StartPrompts([&](TPromptChannel& ch, size_t i) {
    const Case& c = cases[i];
    Configure(*ch.Config_);
    ch.UseCommands();
    ch.SwitchKeys_ = "*";
    ch.Partition_ = c.partition;
    ch.SubjLen_ = c.subjLen;
    ch.Trim_ = c.trim;
    ch.TrimLen_ = c.trimLen;
    ch.RequirePound_ = true;
    // Every entry starts from nothing.
    ch.Subject_ = "OLD";
    ch.AssociatedOrders_ = "A1";
    ch.PatientID_ = "P1";
    ch.OrderID_ = "O1";
    int moreWhat = NEW_PATIENT_NEW_WORKTYPE;
    const int result = ch.SubjPrompt(moreWhat);
    return TPromptOutcome{result, moreWhat, SubjectState(ch)};
  });
  ExpectOutcomes(cases, [](const Case& c) {
    return TPromptOutcome{c.result, c.moreWhat, c.state};
  });
  const std::string log = AuthorLogText();
  for (const char* line :
       {"BarCode: FALSE", "MinSubjLen:3", "Subject:12345", "Zero Filled Subject to:00012345",
        "Left Trimmed Subject to:1234", "Right Trimmed Subject to:3456"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(SubjectTest, SubjectKeysTakeOneOrSeveralVerifiedSubjects) {
  struct Case {
    const char* rule;
    int partition;
    std::string start, stop, exit, prepend;
    bool several;  // a multi-subject worktype
    bool verify;
    TCallerSteps steps;
    int result;
    std::string state;
    int moreWhat = NEW_PATIENT_NEW_WORKTYPE;
    int trim = 0, trimLen = 0;
  };
  TCallerSteps limit = {{"SUBJECT", "100#"}};
  std::string orders;
  for (int k = 1; k <= 24; ++k) {
    limit.push_back({"SUBJECT_GOOD", std::to_string(100 + k) + "#"});
    if (k <= 23) orders += (orders.empty() ? "" : "^") + std::to_string(100 + k);
  }
  limit.push_back({"MAX_RETRIES", "E"});

  const std::vector<Case> cases = {
      {"several subjects, a repeated one skipped, the exit key alone ends",
       1,
       "*",
       "",
       "#",
       "",
       true,
       false,
       {{"SUBJECT", "111#"},
        {"SUBJECT_GOOD", "222#"},
        {"SUBJECT_GOOD", "111#"},
        {"SUBJECT_GOOD", "#"}},
       0,
       "111|222||"},
      {"a repeated associated order is skipped",
       1,
       "*",
       "",
       "#",
       "",
       true,
       false,
       {{"SUBJECT", "111#"},
        {"SUBJECT_GOOD", "222#"},
        {"SUBJECT_GOOD", "333#"},
        {"SUBJECT_GOOD", "222#"},
        {"SUBJECT_GOOD", "#"}},
       0,
       "111|222^333||"},
      {"the 25th subject gives up", 1, "*", "", "#", "", true, false, limit, 904,
       "100|" + orders + "||"},
      {"one subject ended by the exit key",
       1,
       "*",
       "",
       "#",
       "",
       false,
       false,
       {{"SUBJECT", "123#"}},
       0,
       "123|||"},
      {"one subject ended by another key is confirmed",
       1,
       "*",
       "",
       "C",
       "",
       false,
       false,
       {{"SUBJECT", "123#"}, {"SUBJECT_GOOD", "E"}},
       0,
       "123|||"},
      {"start key, then the subject",
       1,
       "*",
       "B",
       "#",
       "",
       false,
       false,
       {{"SUBJECT", "*123#"}},
       0,
       "123|||"},
      {"stop key, then the subject",
       1,
       "*",
       "B",
       "#",
       "",
       false,
       false,
       {{"SUBJECT", "B123#"}},
       0,
       "123|||"},
      {"exit key alone: no subject",
       1,
       "*",
       "",
       "#",
       "",
       false,
       false,
       {{"SUBJECT", "#"}},
       0,
       "|||"},
      {"empty entry ended by no subject key",
       1,
       "*",
       "",
       "C",
       "",
       false,
       false,
       {{"SUBJECT", "#"}, {"SUBJECT_ERROR", "12#"}, {"SUBJECT_GOOD", "E"}},
       0,
       "12|||"},
      {"five failures",
       1,
       "*",
       "",
       "C",
       "",
       false,
       false,
       {{"SUBJECT", "#"},
        {"SUBJECT_ERROR", "#"},
        {"SUBJECT_ERROR", "#"},
        {"SUBJECT_ERROR", "#"},
        {"SUBJECT_ERROR", "#"},
        {"SUBJECT_ERROR", "E"},
        {"MAX_RETRIES", "E"}},
       904,
       "|||"},
      {"prepend text", 1, "*", "", "#", "9", false, false, {{"SUBJECT", "123#"}}, 0, "9123|||"},
      {"patient on file gives the order",
       4,
       "*",
       "",
       "#",
       "",
       false,
       true,
       {{"SUBJECT", "1001#"}},
       0,
       "1001|||9001"},
      {"patient not on file",
       4,
       "*",
       "",
       "#",
       "",
       false,
       true,
       {{"SUBJECT", "1002#"}, {"SUBJECT_ERROR", "1001#"}},
       0,
       "1001|||9001"},
      {"order on file gives the patient",
       5,
       "*",
       "",
       "#",
       "",
       false,
       true,
       {{"SUBJECT", "5001#"}},
       0,
       "5001||5501|"},
      {"order without FileTime is not on file",
       5,
       "*",
       "",
       "#",
       "",
       false,
       true,
       {{"SUBJECT", "5002#"}, {"SUBJECT_ERROR", "5001#"}},
       0,
       "5001||5501|"},
      {"unknown patient let through sounds bad",
       6,
       "*",
       "",
       "C",
       "",
       false,
       true,
       {{"SUBJECT", "7777#"}, {"SUBJECT_BAD", "E"}},
       0,
       "7777|||"},
      {"known patient where unknown ones pass sounds good",
       6,
       "*",
       "",
       "C",
       "",
       false,
       true,
       {{"SUBJECT", "6601#"}, {"SUBJECT_GOOD", "E"}},
       0,
       "6601|||6001"},
      {"without the index only the length counts",
       1,
       "*",
       "",
       "#",
       "",
       false,
       true,
       {{"SUBJECT", "123#"}, {"SUBJECT_ERROR", "123456#"}},
       0,
       "123456|||"},
      {"hang-up at the prompt",
       1,
       "*",
       "",
       "#",
       "",
       true,
       false,
       {{"SUBJECT", "H"}},
       kLineOff,
       "|||"},
      {"hang-up between subjects",
       1,
       "*",
       "",
       "#",
       "",
       true,
       false,
       {{"SUBJECT", "111#"}, {"SUBJECT_GOOD", "EH"}},
       kLineOff,
       "111|||"},
      {"switch key", 1, "*", "", "#", "", true, false, {{"SUBJECT", "D"}}, 0, "|||", MORE_LISTEN},
      {"each entry keeps its left 4",
       1,
       "*",
       "",
       "#",
       "",
       false,
       false,
       {{"SUBJECT", "123456#"}},
       0,
       "1234|||",
       NEW_PATIENT_NEW_WORKTYPE,
       1,
       4},
      {"each entry keeps its right 4",
       1,
       "*",
       "",
       "#",
       "",
       true,
       false,
       {{"SUBJECT", "123456#"}, {"SUBJECT_GOOD", "654321#"}, {"SUBJECT_GOOD", "#"}},
       0,
       "3456|4321||",
       NEW_PATIENT_NEW_WORKTYPE,
       2,
       4},
  };
  StartPrompts([&](TPromptChannel& ch, size_t i) {
    const Case& c = cases[i];
    Configure(*ch.Config_);
    ch.UseCommands(SubjectKeys(c.start, c.stop, c.exit, c.prepend));
    ch.SwitchKeys_ = "D";
    ch.Partition_ = c.partition;
    ch.SubjLen_ = 6;
    ch.RequirePound_ = true;
    ch.MultiSubj_ = c.several;
    ch.VerifySubj_ = c.verify;
    ch.Trim_ = c.trim;
    ch.TrimLen_ = c.trimLen;
    int moreWhat = NEW_PATIENT_NEW_WORKTYPE;
    const int result = ch.SubjPrompt(moreWhat);
    return TPromptOutcome{result, moreWhat, SubjectState(ch)};
  });
  ExpectOutcomes(cases, [](const Case& c) {
    return TPromptOutcome{c.result, c.moreWhat, c.state};
  });
  const std::string log = AuthorLogText();
  for (const char* line : {"StartDigit:*:",
                           "No Subj StopDigit:",
                           "ExitDigit:#:",
                           "No Subj Prepend:",
                           "Prepend:9:",
                           "Skipping Duplicate Order:111",
                           "Skipping Duplicate Order:222",
                           "Got SubjStartDigit",
                           "Got SubjStopDigit",
                           "Got SubjExitDigit",
                           "Special Subject:111",
                           "NotDuplicate - Duplicate:111: with  Subject:111:",
                           "NotDuplicate - Duplicate:222: with  Associated:222:",
                           "VerifySubject(FALSE): VerifyPatientID",
                           "VerifySubject(TRUE): VerifyPatientID OrderID:9001",
                           "VerifySubject(TRUE): VerifyOrderNo PatientID:5501",
                           "VerifySubject(FALSE): VerifyOrderNo",
                           "VerifySubject(TRUE): Invalid: TRUE",
                           "VerifySubject(FALSE): Subject Length < 6",
                           "VerifySubject(TRUE): MPI not enabled",
                           "Left Trimmed Associated Order to:1234",
                           "Right Trimmed Associated Order to:4321"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(SubjectTest, VerificationTakesTheIndexOfTheMpiPartition) {
  struct Case {
    const char* rule;
    int partition, mpiPartition;
    bool verify;
    std::string entry;
    std::string patientBefore;
    bool accepted, acceptedInvalid;
    std::string patient, order;
  };
  const std::vector<Case> cases = {
      {"empty entry", 4, 0, true, "", "", false, false, "", ""},
      {"verification off takes anything", 4, 0, false, "42", "", true, false, "", ""},
      {"no partition takes anything", -2, 0, true, "42", "", true, false, "", ""},
      {"the index of MPI_PART_NO", 1, 4, true, "1001", "", true, false, "", "9001"},
      {"MPI_PART_NO out of range: the call's partition", 4, 300, true, "1001", "", true, false, "",
       "9001"},
      {"patient of another partition's index", 6, 0, true, "1001", "", true, true, "", ""},
      {"order keeps a patient the call has", 5, 0, true, "5001", "KEEP", true, false, "KEEP", ""},
      {"undefined partition checks the length", 7, 0, true, "12345", "", false, false, "", ""},
      {"undefined partition, long enough", 7, 0, true, "123456", "", true, false, "", ""},
  };
  StartPrompts([&](TPromptChannel& ch, size_t) {
    Configure(*ch.Config_);
    std::vector<std::string> got;
    for (const Case& c : cases) {
      ch.Partition_ = c.partition;
      ch.MpiPartition_ = c.mpiPartition;
      ch.VerifySubj_ = c.verify;
      ch.PatientID_ = c.patientBefore;
      ch.OrderID_.clear();
      bool invalid = true;
      const bool accepted = ch.VerifySubject(c.entry, 6, invalid);
      got.push_back(std::string(accepted ? "T" : "F") + (invalid ? "T" : "F") + "|" +
                    ch.PatientID_ + "|" + ch.OrderID_);
    }
    std::string all;
    for (const std::string& g : got) all += g + "\n";
    return TPromptOutcome{0, 0, all};
  });
  TPromptOutcome got;
  ASSERT_TRUE(CallWith(0, {}, got));
  std::string expected;
  for (const Case& c : cases)
    expected += std::string(c.accepted ? "T" : "F") + (c.acceptedInvalid ? "T" : "F") + "|" +
                c.patient + "|" + c.order + "\n";
  EXPECT_EQ(got.Value, expected);
}

TEST_F(SubjectTest, DuplicateIsTheSubjectOrOneOfTheFirstAssociatedOrders) {
  struct Case {
    const char* rule;
    std::string entry, subject, list;
    bool notDuplicate;
  };
  std::string many;
  for (int k = 1; k <= 30; ++k) many += (k == 1 ? "" : "^") + std::to_string(k);
  const std::vector<Case> cases = {
      {"the subject", "11", "11", "", false},
      {"first order", "22", "11", "22^33", false},
      {"last order", "33", "11", "22^33", false},
      {"part of an order", "3", "11", "22^33", true},
      {"new", "44", "11", "22^33", true},
      {"26th order is checked", "26", "0", many, false},
      {"27th order is not", "27", "0", many, true},
      {"an empty order ends the list", "33", "11", "22^^33", true},
  };
  StartPrompts([&](TPromptChannel& ch, size_t) {
    std::string got;
    for (const Case& c : cases) got += ch.NotDuplicate(c.entry, c.subject, c.list) ? "T" : "F";
    return TPromptOutcome{0, 0, got};
  });
  TPromptOutcome got;
  ASSERT_TRUE(CallWith(0, {}, got));
  std::string expected;
  for (const Case& c : cases) expected += c.notDuplicate ? "T" : "F";
  EXPECT_EQ(got.Value, expected);
}

}  // namespace
}  // namespace sm::test
