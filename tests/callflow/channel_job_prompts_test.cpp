// The worktype and job attribute prompts against a caller: which entries
// each prompt accepts and which make it ask again, the value each leaves
// in the call, the give-up code after five invalid entries, hang-ups and
// the switch to listening; the worktype settings a valid worktype brings;
// and the order in which a partition or worktype asks its prompts.
#include <string>
#include <vector>

#include "tests/callflow/job_prompt_fixture.h"

namespace sm::test {
namespace {

// Partition 1 asks with two-digit worktypes and knows locations 1 to 3;
// partition 2 lets the caller skip the worktype. Worktype 7 is only for
// locations 7 and 8.
void Configure(TSystem& config) {
  // Partition 1 is the partition the tests select with Partition_ = 1. Its settings are written
  // into the shared TSystem, so every channel built on this config sees them.
  PartRecord& one = config.Partitions[1];
  one.Defined = true;
  one.WtLen = 2;
  // ValidWorktypeBringsItsSettings expects Site_ to become "SITE1" when the worktype has no SiteId
  // of its own.
  one.TransSite = "SITE1";
  // A '#'-separated list. A location must match a whole item, so with a two-key location length
  // "12" is not found here, while "1", "2" and "3" are.
  one.Locations = "1#2#3";
  PartRecord& two = config.Partitions[2];
  two.Defined = true;
  two.WtLen = 2;
  // With AllowSkip, an empty worktype entry (or code 0) resolves to worktype 4 of this partition
  // rather than asking again. That is 4 and not 12, although 12 sits in the lower slot, as the
  // "Replacement Worktype: 4" log line shows.
  two.AllowSkip = true;
  const auto worktype = [&](size_t slot, int partition, int code) -> WorkRecord& {
    WorkRecord& w = config.WorkTypes[slot];
    // The slot is reset to a default WorkRecord before it is filled. Settings a test wrote into a
    // slot earlier, such as WPrompt or DefPriority, therefore do not survive a later Configure
    // call on the same config.
    w = WorkRecord{};
    w.Defined = true;
    w.PartNo = partition;
    w.Code = code;
    return w;
  };
  // Worktype 5's subject length of 9 is what the partition-level subject prompt takes when the
  // author's worktype is 5: nine keys end the entry, where the partition's six would.
  worktype(1, 1, 5).SubjLen = 9;
  // Worktype 7 takes only locations 7 and 8. A caller at location "3" keying 7 is asked again, and
  // one at "8" is accepted.
  worktype(2, 1, 7).ValidLocations = "7#8";
  // Codes 12 and 4 belong to partition 2. Code 5 keyed in partition 2 is therefore invalid even
  // though partition 1 defines it.
  worktype(3, 2, 12);
  worktype(4, 2, 4);
}

// The result every prompt returns when the caller hangs up, kept as an int constant so the case
// tables can list it beside the numeric give-up codes.
const int kLineOff = LINE_OFF;

// Each case runs WrapWorkTypePrompt once on a configured channel. In each step, the first string
// is the prompt the caller expects to hear and the second is the keys pressed at it. "H" alone is
// a hang-up while the prompt plays. The case then compares the returned result, the moreWhat left
// behind and Worktype_ against the last three fields.
TEST_F(JobPromptTest, WorktypeEntriesAcceptOrAskAgain) {
  struct Case {
    const char* rule;
    int partition;
    std::string location;
    std::string switchKeys;
    TCallerSteps steps;
    int result;
    // Give-up codes differ by prompt: 903 here for the worktype, 914, 915 and 905 in the attribute
    // cases.
    int moreWhat;
    // -2 is what Worktype_ holds when nothing was taken, as after a hang-up during the prompt or a
    // switch. After five invalid entries, or a hang-up while keying, it is 0 instead.
    int worktype;
  };
  const std::vector<Case> cases = {
      {"defined worktype", 1, "", "", {{"WORKTYPE", "5#"}}, 0, 0, 5},
      {"unknown worktype, then a defined one",
       1,
       "",
       "",
       {{"WORKTYPE", "9#"}, {"INV_WORK", "E"}, {"WORKTYPE", "07#"}},
       0,
       0,
       7},
      {"nothing keyed without ALLOW_SKIP",
       1,
       "",
       "",
       {{"WORKTYPE", "#"}, {"INV_WORK", "E"}, {"WORKTYPE", "5#"}},
       0,
       0,
       5},
      {"worktype 0 is no worktype",
       1,
       "",
       "",
       {{"WORKTYPE", "0#"}, {"INV_WORK", "E"}, {"WORKTYPE", "5#"}},
       0,
       0,
       5},
      {"nothing keyed with ALLOW_SKIP takes the first worktype",
       2,
       "",
       "",
       {{"WORKTYPE", "#"}},
       0,
       0,
       4},
      {"worktype of another partition",
       2,
       "",
       "",
       {{"WORKTYPE", "5#"}, {"INV_WORK", "E"}, {"WORKTYPE", "12#"}},
       0,
       0,
       12},
      {"location the worktype does not take",
       1,
       "3",
       "",
       {{"WORKTYPE", "7#"}, {"INV_WORK", "E"}, {"WORKTYPE", "5#"}},
       0,
       0,
       5},
      {"location the worktype takes", 1, "8", "", {{"WORKTYPE", "7#"}}, 0, 0, 7},
      {"five invalid entries", 1, "", "", FailedTimes("WORKTYPE", "9#", "INV_WORK", 5), 903, 0, 0},
      {"hang-up during the prompt", 1, "", "", {{"WORKTYPE", "H"}}, kLineOff, 0, -2},
      {"hang-up while keying", 1, "", "", {{"WORKTYPE", "EH"}}, kLineOff, 0, 0},
      {"switch key", 1, "", "*", {{"WORKTYPE", "*"}}, 0, MORE_LISTEN, -2},
      {"two-key switch", 1, "", "*7", {{"WORKTYPE", "*7"}}, 0, MORE_LISTEN, -2},
      {"first switch key and another key discard the entry",
       1,
       "",
       "*7",
       {{"WORKTYPE", "*5"}, {"INV_WORK", "E"}, {"WORKTYPE", "5#"}},
       0,
       0,
       5},
  };
  StartPrompts([&](TPromptChannel& ch, size_t i) {
    const Case& c = cases[i];
    // The system is configured again for each case, so one case's edits to partitions or worktypes
    // cannot reach the next.
    Configure(*ch.Config_);
    ch.Partition_ = c.partition;
    ch.WtLen_ = 2;
    // With the pound key required, "5#" and "07#" both end the entry, and the leading zero of "07"
    // still resolves to code 7. An entry of "#" alone is an empty worktype.
    ch.RequirePound_ = true;
    ch.Location_ = c.location;
    // Only cases that set switch keys can reach MORE_LISTEN. With "*7" as the switch, "*5" is
    // neither the switch nor a worktype, and the prompt asks again.
    ch.SwitchKeys_ = c.switchKeys;
    // The call may overwrite this. An accepted worktype leaves 0 and a switch leaves MORE_LISTEN,
    // which is what the moreWhat column checks.
    int moreWhat = NEW_PATIENT_NEW_WORKTYPE;
    const int result = ch.WrapWorkTypePrompt(moreWhat);
    // The worktype is turned into a string because TPromptOutcome carries its value as text.
    return TPromptOutcome{result, moreWhat, std::to_string(ch.Worktype_)};
  });
  ExpectOutcomes(cases, [](const Case& c) {
    return TPromptOutcome{c.result, c.moreWhat, std::to_string(c.worktype)};
  });
  // The log is checked once for the whole run. Each line must appear somewhere in it, for example
  // "WorktypeLocation:3 NOT FOUND IN [7#8]" from the location-3 case, and not in the log of one
  // particular case.
  const std::string log = ChannelLogText();
  for (const char* line : {"SetStatus:WorkType Prompt", "VALIDATING WORKTYPE: PartNo:1 WorkType:9",
                           "INVALID WORKTYPE: PartNo:1 WorkType:9", "Replacement Worktype: 4",
                           "VALID WORKTYPE: PartNo:2 WorkType:4", "WorkType Length < 1",
                           "WorkType:5", "WorktypeLocation:3 NOT FOUND IN [7#8]"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Prompts that collect one value into the call.
enum class Entry { Dept, Location, User1, User1Date, Priority };

// Each case runs one attribute prompt and compares the field it fills. On a give-up the last entry
// can stay behind: location "9" and user date "1201". On an empty entry nothing stays. Priority is
// special: it starts at "1" and ends at "2" after five entries of 3.
TEST_F(JobPromptTest, AttributeEntriesAcceptOrAskAgain) {
  struct Case {
    const char* rule;
    Entry entry;
    std::string authorLocations;
    TCallerSteps steps;
    int result;
    std::string value;
    // Defaults to the value the lambda starts with, so only the switch cases need to name
    // MORE_LISTEN.
    int moreWhat = NEW_PATIENT_NEW_WORKTYPE;
  };
  const std::vector<Case> cases = {
      {"department", Entry::Dept, "", {{"DEPT", "42#"}}, 0, "42"},
      {"empty department",
       Entry::Dept,
       "",
       {{"DEPT", "#"}, {"INV_DEPT", "E"}, {"DEPT", "7#"}},
       0,
       "7"},
      {"department given up", Entry::Dept, "", FailedTimes("DEPT", "#", "INV_DEPT", 5), 914, ""},
      {"department hang-up", Entry::Dept, "", {{"DEPT", "H"}}, kLineOff, ""},
      {"location in the list", Entry::Location, "", {{"LOCATION", "2#"}}, 0, "2"},
      {"location not in the list",
       Entry::Location,
       "",
       {{"LOCATION", "4#"}, {"INV_LOCATION", "E"}, {"LOCATION", "3#"}},
       0,
       "3"},
      {"part of a list item is not in it",
       Entry::Location,
       "",
       {{"LOCATION", "12"}, {"INV_LOCATION", "E"}, {"LOCATION", "1#"}},
       0,
       "1"},
      {"location the author may not use",
       Entry::Location,
       "1#3",
       {{"LOCATION", "2#"}, {"NOT_ENABLED", "E"}, {"LOCATION", "3#"}},
       0,
       "3"},
      {"empty location",
       Entry::Location,
       "",
       {{"LOCATION", "#"}, {"INV_LOCATION", "E"}, {"LOCATION", "1#"}},
       0,
       "1"},
      {"location given up", Entry::Location, "", FailedTimes("LOCATION", "9#", "INV_LOCATION", 5),
       915, "9"},
      {"location hang-up while keying", Entry::Location, "", {{"LOCATION", "EH"}}, kLineOff, ""},
      {"user field", Entry::User1, "", {{"VISITDATE", "1234#"}}, 0, "1234"},
      {"empty user field",
       Entry::User1,
       "",
       {{"VISITDATE", "#"}, {"INVALID_KEY", "E"}, {"VISITDATE", "5#"}},
       0,
       "5"},
      {"user field given up", Entry::User1, "", FailedTimes("VISITDATE", "#", "INVALID_KEY", 5),
       914, ""},
      {"user field hang-up", Entry::User1, "", {{"VISITDATE", "H"}}, kLineOff, ""},
      {"user date", Entry::User1Date, "", {{"VISITDATE", "022999"}}, 0, "022999"},
      {"month 13",
       Entry::User1Date,
       "",
       {{"VISITDATE", "131299"}, {"INVALID_KEY", "E"}, {"VISITDATE", "121299"}},
       0,
       "121299"},
      {"user date given up", Entry::User1Date, "",
       FailedTimes("VISITDATE", "1201#", "INVALID_KEY", 5), 914, "1201"},
      {"user date hang-up", Entry::User1Date, "", {{"VISITDATE", "H"}}, kLineOff, ""},
      {"priority", Entry::Priority, "", {{"PRIORITY", "0"}}, 0, "0"},
      {"priority 3, then 1",
       Entry::Priority,
       "",
       {{"PRIORITY", "3"}, {"PRIORITY_ERROR", "E"}, {"PRIORITY", "1"}},
       0,
       "1"},
      {"priority 3 given up leaves 2", Entry::Priority, "",
       FailedTimes("PRIORITY", "3", "PRIORITY_ERROR", 5), 905, "2"},
      {"priority hang-up", Entry::Priority, "", {{"PRIORITY", "H"}}, kLineOff, "1"},
      {"switch at the department", Entry::Dept, "", {{"DEPT", "*"}}, 0, "", MORE_LISTEN},
      {"switch at the priority keeps it",
       Entry::Priority,
       "",
       {{"PRIORITY", "*"}},
       0,
       "1",
       MORE_LISTEN},
  };
  StartPrompts([&](TPromptChannel& ch, size_t i) {
    const Case& c = cases[i];
    Configure(*ch.Config_);
    ch.Partition_ = 1;
    // Without the pound key an entry also ends at the field's length. So "022999" completes the
    // six-key user date, a single key completes the priority, and "12" completes the two-key
    // location.
    ch.RequirePound_ = false;
    ch.DeptLen_ = 4;
    ch.LocationLen_ = 2;
    // "1234#" and "55#" end early with '#'. The "User1 Length < 6" log line comes from the empty
    // entry.
    ch.User1Len_ = 6;
    // Priority starts at "1", so a hang-up or a switch at the priority prompt leaves "1" where the
    // case expects it.
    ch.Priority_ = "1";
    ch.SwitchKeys_ = "*";
    // A non-empty author list narrows the partition list. With "1#3", location 2 is in "1#2#3" but
    // gets NOT_ENABLED, and 3 is then accepted.
    ch.Author_.Location = c.authorLocations;
    int moreWhat = NEW_PATIENT_NEW_WORKTYPE;
    TPromptOutcome got;
    switch (c.entry) {
      case Entry::Dept:
        got.Result = ch.AskDeptPrompt(moreWhat);
        got.Value = ch.Dept_;
        break;
      case Entry::Location:
        // The location prompt is given the list to check against, here the same list as partition
        // 1's Locations.
        got.Result = ch.AskLocationPrompt("1#2#3", moreWhat);
        got.Value = ch.Location_;
        break;
      case Entry::User1:
        got.Result = ch.User1Prompt(moreWhat);
        got.Value = ch.User1_;
        break;
      case Entry::User1Date:
        got.Result = ch.User1DatePrompt(moreWhat);
        got.Value = ch.User1Date_;
        break;
      case Entry::Priority:
        got.Result = ch.PriorityPrompt(true, moreWhat);
        got.Value = ch.Priority_;
        break;
    }
    got.MoreWhat = moreWhat;
    return got;
  });
  ExpectOutcomes(cases, [](const Case& c) {
    return TPromptOutcome{c.result, c.moreWhat, c.value};
  });
  // As in the worktype test, each log line only has to appear once across all the cases' calls.
  const std::string log = ChannelLogText();
  for (const char* line :
       {"SetStatus:AskDept Prompt", "Dept Length < 1", "AskDept:42", "SetStatus:AskLocation Prompt",
        "Location:4 NOT FOUND IN [1#2#3]", "Location:2 FOUND IN [1#2#3]",
        "Author Location:2 NOT FOUND IN [1#3]", "Location Length < 1", "AskLocation:2",
        "SetStatus:User1 Prompt", "User1 Length < 6", "User1: 1234", "SetStatus:User1Date Prompt",
        "User1Date (MMDDYY) month is invalid : 131299", "User1Date: 022999",
        "SetStatus:Priority Prompt", "Priority Set To:2", "Priority Set To:0"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The checks that need no caller, on a channel that takes no call.
class JobCheckTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so Dir exists before Data takes its path and Data
  // exists before Channel takes it. Configure runs once here, and each test then edits this one
  // configuration.
  JobCheckTest() : Data(Dir.Path()), Channel(Data, 0, [] { return int64_t{0}; }, {}) {
    Configure(*Channel.Config_);
  }
  TempDir Dir;
  TDataModule1 Data;
  TPromptChannel Channel;
};

TEST_F(JobCheckTest, UserDateIsSixDigitsOfMonthDayAndYear) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"022999", true},   {"123100", true},  {"010100", true},  {"131299", false},
      {"001299", false},  {"013299", false}, {"010099", false}, {"12129", false},
      {"1212999", false}, {"", false},       {"AB0199", false}, {"01AB99", false},
  };
  // A date is exactly six digits, MMDDYY, with month 1 to 12 and day from 1. "022999" passes, so
  // day 29 of February is accepted in any year, and "013299" fails on day 32. Five or seven
  // digits, an empty text and letters all fail.
  for (const Case& c : cases) EXPECT_EQ(Channel.ValidateUser1Date(c.text), c.valid) << c.text;
}

TEST_F(JobCheckTest, LocationListsTakeWholeItemsOnly) {
  struct Case {
    const char* rule;
    std::string authorLocations, worktypeLocations, location;
    bool author, worktype;
  };
  // Both lists match whole '#' items only: "5" is not found in "15#6". A location of "5#6" keyed
  // as one still matches.
  const std::vector<Case> cases = {
      {"no lists take all", "", "", "5", true, true},
      {"first item", "5#6", "5#6", "5", true, true},
      {"last item", "5#6", "5#6", "6", true, true},
      {"part of an item", "15#6", "15#6", "5", false, false},
      {"two items as one", "5#6", "5#6", "5#6", true, true},
      {"not listed", "5#6", "5#6", "7", false, false},
      {"no location is not checked against the worktype", "5", "5", "", false, true},
  };
  for (const Case& c : cases) {
    Channel.Author_.Location = c.authorLocations;
    // ValidateWorktypeLocation takes no argument. It reads Location_ and WorktypeLocations_ from
    // the channel, so both are set before it runs.
    Channel.WorktypeLocations_ = c.worktypeLocations;
    Channel.Location_ = c.location;
    EXPECT_EQ(Channel.ValidateAuthorLocation(c.location), c.author) << c.rule;
    EXPECT_EQ(Channel.ValidateWorktypeLocation(), c.worktype) << c.rule;
  }
}

TEST_F(JobCheckTest, ValidWorktypeBringsItsSettings) {
  TSystem& config = *Channel.Config_;
  // Slot 1 was filled by Configure with code 5 of partition 1. Editing it here changes what
  // ValidateWorkType copies into the channel.
  WorkRecord& w = config.WorkTypes[1];  // code 5 of partition 1
  w.Transform = "TR";
  w.SubjField = "O";
  w.SubjLen = 9;
  w.MultiSubj = true;
  w.VerifySubj = true;
  w.Barcode = true;
  w.Trim = 3;
  w.TrimLen = 8;
  w.ChgSubj = true;
  w.PlayJob = false;
  w.Dept = "D5";
  // The spaces are trimmed when copied: WorktypeLocations_ is expected to be "7#8".
  w.ValidLocations = " 7#8 ";
  w.SiteId = "WSITE";

  Channel.Partition_ = 1;
  Channel.Worktype_ = 5;
  Channel.Priority_ = "2";
  // ASSERT, so a failed validation stops the test before reading settings that were never copied.
  ASSERT_TRUE(Channel.ValidateWorkType());
  EXPECT_EQ(Channel.Worktype_, 5);
  EXPECT_EQ(Channel.Transform_, "TR");
  EXPECT_EQ(Channel.SubjField_, "O");
  EXPECT_EQ(Channel.SubjLen_, 9);
  EXPECT_TRUE(Channel.MultiSubj_ && Channel.VerifySubj_ && Channel.Barcode_);
  EXPECT_EQ(Channel.Trim_, 3);
  EXPECT_EQ(Channel.TrimLen_, 8);
  EXPECT_TRUE(Channel.ChgSubj_);
  EXPECT_FALSE(Channel.PlayJob_);
  EXPECT_EQ(Channel.Dept_, "D5");
  EXPECT_EQ(Channel.WorktypeLocations_, "7#8");
  EXPECT_EQ(Channel.Site_, "WSITE");

  // Without a site of its own the worktype takes the partition's; a
  // department already keyed stays; a subject length below 0 leaves the
  // length as it is.
  w.SiteId = "";
  w.SubjLen = -1;
  // Dept_ is set by hand here, as if keyed. The worktype's "D5" must not replace it on the second
  // validation.
  Channel.Dept_ = "KEYED";
  Channel.SubjLen_ = 4;
  ASSERT_TRUE(Channel.ValidateWorkType());
  EXPECT_EQ(Channel.Site_, "SITE1");
  EXPECT_EQ(Channel.Dept_, "KEYED");
  EXPECT_EQ(Channel.SubjLen_, 4);
}

// Worked numbers from the cases. Default 0 always gives "0". Default 1 gives "1" unless the caller
// had "0". Default 2 leaves "1" or "0" as they were. A default of 7 or -1 turns "1" into "2".
TEST_F(JobCheckTest, WorktypeDefaultPriorityYieldsToACallerPriorityZero) {
  struct Case {
    std::string before;
    int defPriority;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"2", 0, "0"},
      {"1", 0, "0"},
      {"2", 1, "1"},
      {"0", 1, "0"},
      {"1", 2, "1"},
      {"0", 2, "0"},
      // A default no job can carry counts as none.
      {"1", 7, "2"},
      {"1", -1, "2"},
  };
  for (const Case& c : cases) {
    // The same channel and config are reused for every case. Partition_ and Worktype_ are set
    // again each time, since validation can rewrite Worktype_.
    Channel.Config_->WorkTypes[1].DefPriority = c.defPriority;
    Channel.Partition_ = 1;
    Channel.Worktype_ = 5;
    Channel.Priority_ = c.before;
    ASSERT_TRUE(Channel.ValidateWorkType());
    EXPECT_EQ(Channel.Priority_, c.after) << c.before << " with DEF_PRIORITY " << c.defPriority;
  }
}

// A worktype that does not resolve leaves Worktype_ at -2. Code 0 with AllowSkip, or an unknown
// code with AnyWorktype, resolves to a worktype of the partition: 4 in partition 2 and 5 in
// partition 1.
TEST_F(JobCheckTest, WorktypeThatDoesNotResolveIsInvalid) {
  struct Case {
    const char* rule;
    int partition, worktype;
    bool anyWorktype;
    bool valid;
    int after;
  };
  const std::vector<Case> cases = {
      {"defined", 1, 7, false, true, 7},
      {"not in the partition", 1, 12, false, false, -2},
      {"undefined partition", 3, 5, false, false, -2},
      {"no partition", -2, 5, false, false, -2},
      {"0 without skip", 1, 0, false, false, -2},
      {"0 with skip takes the first", 2, 0, false, true, 4},
      {"1000 is never a worktype", 1, 1000, false, false, -2},
      {"ANY_WORKTYPE takes the first for an unknown code", 1, 99, true, true, 5},
  };
  for (const Case& c : cases) {
    // AnyWorktype lives in the shared config. Every case sets it, so the last case's true does not
    // leak back into earlier ones on a rerun.
    Channel.Config_->AnyWorktype = c.anyWorktype;
    Channel.Partition_ = c.partition;
    Channel.Worktype_ = c.worktype;
    EXPECT_EQ(Channel.ValidateWorkType(), c.valid) << c.rule;
    EXPECT_EQ(Channel.Worktype_, c.after) << c.rule;
  }
}

// The prompts a partition (slots P_PROMPT_1..3) or worktype (W_PROMPT_1..3)
// asks, by kind.
TEST_F(JobPromptTest, PromptKindsAskTheirPromptInTheirTurn) {
  // Kinds seen here: 1 subject, 2 department, 3 priority, 4 location, 6 and 7 the department and
  // location kept for the call, 8 and 9 the user field and user date, and 0 nothing. Partition
  // level checks a location against PartitionLocations_, so 8 is refused. Worktype level checks it
  // against WorktypeLocations_, where 8 is taken.
  struct Case {
    const char* rule;
    std::vector<int> kinds;  // slots 1 to 3
    bool worktypeLevel;
    bool firstJob;
    int moreWhat;
    TCallerSteps steps;
    int result;
    int moreWhatAfter;
    std::string value;  // subject|dept|location|priority|user1|date|call dept|call location
  };
  // On a later job, kinds 6 and 7 copy CallDept_ and CallLocation_ without asking. At worktype
  // level kind 6 asks again and stores 9 as the call's department, while kind 7 asks a location
  // (7) without changing CallLocation_.
  const std::vector<Case> cases = {
      {"subject, department, priority",
       {1, 2, 3},
       false,
       true,
       NEW_PATIENT_NEW_WORKTYPE,
       {{"SUBJECT", "123#"}, {"DEPT", "4#"}, {"PRIORITY", "1"}},
       0,
       0,
       "123|4||1|||remembered|remembered"},
      {"same patient asks no subject, no department",
       {1, 2, 3},
       false,
       false,
       SAME_PATIENT_SAME_WORKTYPE,
       {{"PRIORITY", "0"}},
       0,
       2,
       "old|||0|||remembered|remembered"},
      {"location and user fields at worktype level",
       {4, 8, 9},
       true,
       false,
       NEW_PATIENT_SAME_WORKTYPE,
       {{"LOCATION", "8#"}, {"VISITDATE", "55#"}, {"VISITDATE", "010125"}},
       0,
       1,
       "old||8|2|55|010125|remembered|remembered"},
      {"partition location list at partition level",
       {4, 0, 5},
       false,
       true,
       NEW_PATIENT_NEW_WORKTYPE,
       {{"LOCATION", "8#"}, {"INV_LOCATION", "E"}, {"LOCATION", "3#"}},
       0,
       0,
       "old||3|2|||remembered|remembered"},
      {"department and location of the first job are kept for the call",
       {6, 7, 0},
       false,
       true,
       NEW_PATIENT_NEW_WORKTYPE,
       {{"DEPT", "66#"}, {"LOCATION", "2#"}},
       0,
       0,
       "old|66|2|2|||66|2"},
      {"later jobs take the kept department and location",
       {6, 7, 0},
       false,
       false,
       NEW_PATIENT_NEW_WORKTYPE,
       {},
       0,
       0,
       "old|remembered|remembered|2|||remembered|remembered"},
      {"a same-worktype job takes the kept department without asking",
       {6, 0, 0},
       false,
       false,
       NEW_PATIENT_SAME_WORKTYPE,
       {},
       0,
       1,
       "old|remembered||2|||remembered|remembered"},
      {"worktype level asks the kept department again",
       {6, 7, 0},
       true,
       false,
       NEW_PATIENT_NEW_WORKTYPE,
       {{"DEPT", "9#"}, {"LOCATION", "7#"}},
       0,
       0,
       "old|9|7|2|||9|remembered"},
      {"switch at the first prompt skips the rest",
       {2, 3, 8},
       false,
       true,
       NEW_PATIENT_NEW_WORKTYPE,
       {{"DEPT", "*"}, {"SWITCH_LISTEN", "E"}},
       0,
       MORE_LISTEN,
       "old|||2|||remembered|remembered"},
      {"a give-up skips the rest",
       {3, 2, 0},
       false,
       true,
       NEW_PATIENT_NEW_WORKTYPE,
       FailedTimes("PRIORITY", "9", "PRIORITY_ERROR", 5),
       905,
       0,
       "old|||2|||remembered|remembered"},
      {"hang-up skips the rest",
       {2, 3, 0},
       false,
       true,
       NEW_PATIENT_NEW_WORKTYPE,
       {{"DEPT", "H"}},
       kLineOff,
       0,
       "old|||2|||remembered|remembered"},
  };
  StartPrompts([&](TPromptChannel& ch, size_t i) {
    const Case& c = cases[i];
    ch.UseCommands();
    TSystem& config = *ch.Config_;
    Configure(config);
    PartRecord& p = config.Partitions[1];
    WorkRecord& w = config.WorkTypes[2];  // code 7
    // A case's kinds go either into the partition's three slots or into worktype 7's, never both,
    // so only the chosen level can ask anything.
    p.PPrompt1 = c.worktypeLevel ? 0 : c.kinds[0];
    p.PPrompt2 = c.worktypeLevel ? 0 : c.kinds[1];
    p.PPrompt3 = c.worktypeLevel ? 0 : c.kinds[2];
    w.WPrompt1 = c.worktypeLevel ? c.kinds[0] : 0;
    w.WPrompt2 = c.worktypeLevel ? c.kinds[1] : 0;
    w.WPrompt3 = c.worktypeLevel ? c.kinds[2] : 0;
    ch.Partition_ = 1;
    ch.Worktype_ = 7;
    ch.WorktypeLocations_ = "7#8";
    ch.PartitionLocations_ = "1#2#3";
    ch.PartitionSubjLen_ = 6;
    ch.RequirePound_ = false;
    ch.DeptLen_ = 4;
    ch.LocationLen_ = 2;
    ch.User1Len_ = 6;
    ch.SwitchKeys_ = "*";
    ch.Subject_ = "old";
    ch.CallDept_ = "remembered";
    ch.CallLocation_ = "remembered";
    int result = 0;
    int moreWhat = c.moreWhat;
    // All three slots are always called with one shared result and moreWhat. After a switch,
    // give-up or hang-up, the expected values show that the later slots ask nothing:
    // AskJobAttribute itself must skip them once either is set.
    for (int slot = 1; slot <= 3; ++slot)
      ch.AskJobAttribute(result, moreWhat, c.firstJob, c.worktypeLevel, slot);
    // One string joins the eight fields in the order given by the value comment, so a single
    // comparison covers every field the prompts could touch.
    const std::string value = ch.Subject_ + "|" + ch.Dept_ + "|" + ch.Location_ + "|" +
                              ch.Priority_ + "|" + ch.User1_ + "|" + ch.User1Date_ + "|" +
                              ch.CallDept_ + "|" + ch.CallLocation_;
    return TPromptOutcome{result, moreWhat, value};
  });
  ExpectOutcomes(cases, [](const Case& c) {
    return TPromptOutcome{c.result, c.moreWhatAfter, c.value};
  });
}

TEST_F(JobPromptTest, SubjectAtPartitionLevelTakesTheAuthorsWorktypeLength) {
  struct Case {
    const char* rule;
    int authorWorktype;
    TCallerSteps steps;
    std::string subject;
  };
  // Keys without "#": the entry ends at the subject length.
  const std::vector<Case> cases = {
      {"partition length", -1, {{"SUBJECT", "123456"}}, "123456"},
      {"length of the author's worktype 5", 5, {{"SUBJECT", "123456789"}}, "123456789"},
  };
  StartPrompts([&](TPromptChannel& ch, size_t i) {
    Configure(*ch.Config_);
    ch.Config_->Partitions[1].PPrompt1 = 1;
    ch.Partition_ = 1;
    ch.Worktype_ = 7;
    ch.Author_.WorkType = cases[i].authorWorktype;
    ch.PartitionSubjLen_ = 6;
    ch.SubjLen_ = 2;
    ch.Trim_ = 1;
    ch.TrimLen_ = 3;  // no trimming before the worktype is known
    ch.RequirePound_ = false;
    ch.UseCommands();
    int result = 0;
    int moreWhat = NEW_PATIENT_NEW_WORKTYPE;
    ch.AskJobAttribute(result, moreWhat, true, false, 1);
    return TPromptOutcome{result, moreWhat, ch.Subject_};
  });
  // Only the result and the subject are compared, so each case is run through CallWith rather than
  // ExpectOutcomes. If the scripted call could not run, the test stops there.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].rule);
    TPromptOutcome got;
    if (!CallWith(i, cases[i].steps, got)) return;
    EXPECT_EQ(got.Result, 0);
    EXPECT_EQ(got.Value, cases[i].subject);
  }
  // The author log records where the length came from; "9" is worktype 5's SubjLen.
  EXPECT_NE(AuthorLogText().find("Setting Subject Len from Worktype to: 9"), std::string::npos);
}

}  // namespace
}  // namespace sm::test
