// Loading the configuration text: section rules, slots, defaults and the
// messages an administrator sees.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "config/system.h"
#include "config_test_util.h"

namespace sm {
namespace {

using test::ConfigDoc;

std::unique_ptr<TSystem> Parse(const std::string& text, bool expectOk = true) {
  auto sys = std::make_unique<TSystem>();
  EXPECT_EQ(sys->ParseConfigText(text), expectOk) << sys->StatusMessage << "\n" << text;
  return sys;
}

TEST(TSystemLoad, FailuresGiveTheirStatus) {
  ConfigDoc foreign;
  foreign.Ports = "<PORT><NO>3</NO></PORT><PORTX></PORTX><PORT><NO>4</NO></PORT>";
  const std::string good = ConfigDoc{}.Text();
  struct Case {
    std::string text;
    std::string status;
  } cases[] = {
      {"", "No Opening Tag"},
      {"<CONFIG><SYSTEM></SYSTEM></CONFIG>", "Missing SOLMERAD Tag"},
      {"<SOLMERAD><PARTITIONS></PARTITIONS></SOLMERAD>", "Missing SYSTEM Tag"},
      {"<SOLMERAD><SYSTEM></SYSTEM></SOLMERAD>", "Missing PARTITIONS Tag"},
      {good.substr(0, good.size() - 20), "XML End Of File "},
      {foreign.Text(), "TAG of PORTX  Found in PORTS"},
  };
  for (const auto& c : cases) {
    auto sys = std::make_unique<TSystem>();
    EXPECT_FALSE(sys->ParseConfigText(c.text)) << c.text;
    EXPECT_EQ(sys->StatusMessage, c.status) << c.text;
    EXPECT_FALSE(sys->Loaded);
  }
  // Entries read before the foreign element stay in place.
  auto sys = std::make_unique<TSystem>();
  sys->ParseConfigText(foreign.Text());
  EXPECT_TRUE(sys->Ports[3].Defined);
  EXPECT_FALSE(sys->Ports[4].Defined);

  // Sections out of order fail as well.
  const std::string swapped =
      "<SOLMERAD><SYSTEM></SYSTEM><WORKTYPES></WORKTYPES><PARTITIONS></PARTITIONS></SOLMERAD>";
  EXPECT_FALSE(sys->ParseConfigText(swapped));
  EXPECT_EQ(sys->StatusMessage, "Missing PARTITIONS Tag");
}

TEST(TSystemLoad, InitValuesAndEmptySystemDefaults) {
  auto sys = std::make_unique<TSystem>();
  EXPECT_FALSE(sys->Loaded);
  EXPECT_EQ(sys->StatusMessage, "NOT LOADED");
  EXPECT_EQ(sys->InputGain, 1);
  EXPECT_EQ(sys->ChannelNoAudioWarning, 30);
  EXPECT_EQ(sys->RtpStart, 17400);
  EXPECT_EQ(sys->RtpEnd, 17800);
  EXPECT_EQ(sys->RtpInactivity, 600);
  EXPECT_EQ(sys->DtmfMethod, 1);
  EXPECT_TRUE(sys->UseStun);
  EXPECT_EQ(sys->Channels, 4);
  EXPECT_EQ(sys->Partitions[1].LocationLen, 10);
  EXPECT_EQ(sys->Partitions[1].FastFwd, 3);

  sys->Site.GeneralSilence = 7;
  ASSERT_TRUE(sys->ParseConfigText(ConfigDoc{}.Text()));
  EXPECT_TRUE(sys->Loaded);
  EXPECT_EQ(sys->StatusMessage, "OK");
  EXPECT_TRUE(sys->RequirePound);
  EXPECT_EQ(sys->SubjLen, 6);
  EXPECT_EQ(sys->JobDeleteDays, 732);
  EXPECT_EQ(sys->PurgingDays, "None");
  EXPECT_EQ(sys->InputGain, 2);
  EXPECT_EQ(sys->ChannelNoAudioWarning, 10);
  EXPECT_EQ(sys->ChannelNoAudioError, 7);
  for (const auto& pbx : sys->Pbxs) EXPECT_FALSE(pbx.Defined);

  // A new load starts from nothing.
  ConfigDoc doc;
  doc.System = "<SUBJLEN>9</SUBJLEN><PURGING_DAYS>Monday</PURGING_DAYS>";
  doc.Partitions = "<PARTITION><NO>2</NO></PARTITION>";
  ASSERT_TRUE(sys->ParseConfigText(doc.Text()));
  EXPECT_EQ(sys->SubjLen, 9);
  ASSERT_TRUE(sys->ParseConfigText(ConfigDoc{}.Text()));
  EXPECT_EQ(sys->SubjLen, 6);
  EXPECT_FALSE(sys->Partitions[2].Defined);
}

TEST(TSystemLoad, PartitionSlotsAndLookups) {
  ConfigDoc doc;
  doc.Partitions =
      "<PARTITION><NO>1</NO><DESC>First</DESC></PARTITION>"
      "<PARTITION><DESC></DESC><AUTHORLEN>4</AUTHORLEN></PARTITION>"  // no NO: replaces 1
      "<PARTITION><NO>0</NO></PARTITION><PARTITION><NO>300</NO></PARTITION>"
      "<PARTITION><NO>299</NO><ORG> north </ORG><TRANSSITE>S9</TRANSSITE><PAT_LEN>7</PAT_LEN>"
      "<DESC>A description longer than twenty-five</DESC></PARTITION>"
      "<PARTITION><NO>5</NO><TRANSSITE>S9</TRANSSITE></PARTITION>";
  doc.System = "<TRANSITE>MAIN</TRANSITE>";
  auto sys = Parse(doc.Text());
  EXPECT_EQ(sys->Partitions[1].Desc, "UNKNOWN");
  EXPECT_EQ(sys->GetPartitionAuthorLen(1), 4);
  EXPECT_EQ(sys->GetPartitionAuthorLen(0), 4);  // below 1 taken as 1
  EXPECT_FALSE(sys->Partitions[0].Defined);
  EXPECT_EQ(sys->Partitions[299].Desc, "A description longer than");
  EXPECT_EQ(sys->GetPartitionAuthorLen(299), 0);
  EXPECT_EQ(sys->GetPartitionPatLen(299), 7);
  EXPECT_EQ(sys->GetPartitionAuthorLen(3), 8);
  EXPECT_EQ(sys->GetPartitionSubjLen(3), 20);
  EXPECT_EQ(sys->GetPartitionWtLen(3), 3);
  EXPECT_EQ(sys->GetPartitionWtLen(300), 3);
  EXPECT_EQ(sys->GetPartitionTransSite(3), "MAIN");
  EXPECT_EQ(sys->GetPartitionTransSite(5), "S9");
  EXPECT_EQ(sys->FindPartitionByOrg("north"), 299);
  EXPECT_EQ(sys->FindPartitionByOrg("North"), 0);
  EXPECT_EQ(sys->FindPartitionByOrg(" "), 0);
  EXPECT_EQ(sys->FindPartitionBySite("S9"), 5);
  EXPECT_EQ(sys->FindPartitionByOrgAndSite("north", "S9"), 299);
  EXPECT_EQ(sys->FindPartitionByOrgAndSite("north", ""), 0);
}

TEST(TSystemLoad, PortsAndPbxs) {
  ConfigDoc doc;
  doc.Ports =
      "<PORT><NO>0</NO><DESC>123456789012345678901234567890</DESC></PORT>"
      "<PORT><NO>101</NO></PORT><PORT><NO>100</NO><MATCH>Match Caller</MATCH></PORT>";
  for (int i = 0; i < 11; ++i)
    doc.Pbxs += "<PBX><USER_NAME>u" + std::to_string(i) + "</USER_NAME></PBX>";
  auto sys = Parse(doc.Text());
  EXPECT_TRUE(sys->Ports[0].Defined);
  EXPECT_EQ(sys->Ports[0].Desc, "12345678901234567890");
  EXPECT_EQ(sys->Ports[0].Match, "Accept All Calls");
  EXPECT_EQ(sys->Ports[100].Match, "Match Caller");
  EXPECT_EQ(sys->Ports[1].Match, "");
  EXPECT_EQ(sys->Pbxs[9].UserName, "u9");

  // A broken PBXS section does not stop the load.
  doc.Pbxs = "<PBX><USER_NAME>a</USER_NAME></PBX><OTHER></OTHER>";
  sys = Parse(doc.Text());
  EXPECT_TRUE(sys->Loaded);
  EXPECT_EQ(sys->Pbxs[0].UserName, "a");
}

TEST(TSystemLoad, WorkTypesAndLookups) {
  ConfigDoc doc;
  doc.Partitions =
      "<PARTITION><NO>1</NO><DEF_WORKTYPE>7</DEF_WORKTYPE><ALLOW_SKIP>TRUE</ALLOW_SKIP>"
      "<SUBJLEN>11</SUBJLEN><P_PROMPT_2>42</P_PROMPT_2></PARTITION>"
      "<PARTITION><NO>2</NO><TRANSSITE>SITE2</TRANSSITE></PARTITION>";
  doc.WorkTypes =
      "<WORKTYPE><CODE>3</CODE><PARTNO>1</PARTNO><TRANSFORM>LET</TRANSFORM>"
      "<DEPT>  </DEPT><W_PROMPT_1>17</W_PROMPT_1><TTGOAL>1.5</TTGOAL></WORKTYPE>"
      "<WORKTYPE><CODE>3</CODE><PARTNO>2</PARTNO><DESC>Letter</DESC><DEPT>D1</DEPT>"
      "<DESC>Second</DESC></WORKTYPE>"
      "<WORKTYPE><CODE>9</CODE><PARTNO>2</PARTNO><SUBJLEN>4</SUBJLEN></WORKTYPE>";
  auto sys = Parse(doc.Text());
  const auto& first = sys->WorkTypes[1];
  EXPECT_EQ(first.Desc, "UNKNOWN");
  EXPECT_EQ(first.SubjField, "?");
  EXPECT_EQ(sys->WorkTypes[2].Desc, "Letter");  // the first occurrence is read
  EXPECT_TRUE(sys->WorkTypeExists(1, 3));
  EXPECT_TRUE(sys->WorkTypeExists(2, 3));
  EXPECT_FALSE(sys->WorkTypeExists(1, 9));
  EXPECT_EQ(sys->WorkTypeFromDescription(2, "LETTER"), 3);
  EXPECT_EQ(sys->WorkTypeFromDescription(1, "Letter"), -2);
  EXPECT_EQ(sys->WorkTypeFromDescription(1, "[All]"), -3);
  EXPECT_EQ(sys->WorkTypeFromDescription(1, "[Prompt User]"), -1);
  EXPECT_EQ(sys->WorkTypeFromTransform(0, " let "), 3);
  EXPECT_EQ(sys->WorkTypeFromTransform(1, "XX"), 7);
  EXPECT_EQ(sys->WorkTypeFromTransform(2, "XX"), 1);
  EXPECT_EQ(sys->GetWorkTypeDept(1, 3), "");
  EXPECT_EQ(sys->GetWorkTypeDept(2, 3), "D1");
  EXPECT_EQ(sys->GetWorkTypeSiteId(2, 3), "");
  EXPECT_EQ(sys->GetWorkTypeSiteId(2, 8), "SITE2");
  EXPECT_EQ(sys->GetWorkTypeSubjLen(2, 9), 4);
  EXPECT_EQ(sys->GetWorkTypeSubjLen(1, 8), 11);
  EXPECT_DOUBLE_EQ(sys->GetWorkTypeTtGoal(1, 3), 1.5);
  EXPECT_EQ(sys->ResolveWorkType(1, 0), 3);  // ALLOW_SKIP
  EXPECT_EQ(sys->ResolveWorkType(2, 5), 5);
  sys->AnyWorktype = true;
  EXPECT_EQ(sys->ResolveWorkType(2, 5), 3);
  EXPECT_EQ(sys->FirstWorkTypeCode(3, 12), 12);
  EXPECT_EQ(sys->GetPromptNumber(1, 0, true, 1), 17);
  EXPECT_EQ(sys->GetPromptNumber(1, 0, true, 4), 0);
  EXPECT_EQ(sys->GetPromptNumber(1, 0, false, 2), 42);
  EXPECT_EQ(sys->GetPromptNumber(300, 0, false, 2), 0);

  WorkRecord update;
  update.Code = 9;
  update.PartNo = 2;
  update.Desc = "Renamed";
  EXPECT_TRUE(sys->UpdateWorkType(update));
  EXPECT_EQ(sys->WorkTypes[3].Desc, "Renamed");
  update.PartNo = 1;
  EXPECT_FALSE(sys->UpdateWorkType(update));

  // All 999 slots taken: nothing changes.
  EXPECT_EQ(sys->AddWorkType(update), 0);
  EXPECT_TRUE(sys->WorkTypeExists(1, 9));
  for (int i = 1; i < kWorkTypeSlots; ++i) sys->WorkTypes[i].Defined = true;
  update.Code = 500;
  EXPECT_EQ(sys->AddWorkType(update), -1);
  EXPECT_FALSE(sys->WorkTypeExists(1, 500));
}

TEST(TSystemLoad, SurplusEntriesAreDropped) {
  ConfigDoc doc;
  for (int i = 1; i <= 1000; ++i)
    doc.WorkTypes += "<WORKTYPE><CODE>" + std::to_string(i) + "</CODE></WORKTYPE>";
  for (int i = 0; i < 22; ++i)
    doc.Imports += "<IMPORT><MIN_FILE_SIZE>" + std::to_string(i) + "</MIN_FILE_SIZE></IMPORT>";
  for (int i = 0; i < 201; ++i) doc.Items += "<WORKPOOLITEM><LEVEL>1</LEVEL></WORKPOOLITEM>";
  doc.WorkPools =
      "<WORKPOOL><CODE>0</CODE></WORKPOOL><WORKPOOL><CODE>100</CODE></WORKPOOL>"
      "<WORKPOOL><CODE>5</CODE><DESC>one</DESC></WORKPOOL>"
      "<WORKPOOL><CODE>5</CODE><DESC>two</DESC></WORKPOOL>";
  auto sys = Parse(doc.Text());
  EXPECT_EQ(sys->WorkTypes[999].Code, 999);
  EXPECT_FALSE(sys->WorkTypeExists(0, 1000));
  EXPECT_EQ(sys->GetImportMinFileSize(20), 20);
  EXPECT_EQ(sys->GetImportMinFileSize(21), 0);
  EXPECT_TRUE(sys->Items[200].Defined);
  EXPECT_FALSE(sys->Items[0].Defined);
  EXPECT_FALSE(sys->WorkPools[0].Defined);
  EXPECT_EQ(sys->WorkPools[5].Desc, "two");
  EXPECT_TRUE(sys->WorkPools[5].AutoInclude);
}

// A folder path longer than an entry holds is never cut into another
// folder: the entry is disabled with a warning, the path kept as written.
TEST(TSystemLoad, OverlongFolderPathsDisableTheirEntry) {
  const std::string fits = "/srv/" + std::string(kFolderPathCapacity - 5, 'a');
  const std::string longer = fits + "/in";
  ConfigDoc doc;
  doc.Imports = "<IMPORT><PATH>" + fits + "</PATH></IMPORT><IMPORT><PATH>" + longer +
                "</PATH><ENABLED>TRUE</ENABLED></IMPORT>";
  doc.Exports = "<EXPORT><PATH>" + longer + "</PATH></EXPORT><EXPORT><PATH>/out</PATH></EXPORT>";
  auto sys = Parse(doc.Text());
  EXPECT_TRUE(sys->Imports[0].Enabled);
  EXPECT_EQ(sys->Imports[0].Path, fits);
  EXPECT_FALSE(sys->Imports[1].Enabled);
  EXPECT_EQ(sys->Imports[1].Path, longer);
  EXPECT_FALSE(sys->Exports[0].Enabled);
  EXPECT_TRUE(sys->Exports[1].Enabled);
  ASSERT_EQ(sys->LoadWarnings.size(), 2u);
  EXPECT_EQ(sys->LoadWarnings[0],
            "IMPORT 1 disabled: PATH is 83 characters, more than 80: " + longer);
  EXPECT_EQ(sys->LoadWarnings[1].substr(0, 19), "EXPORT 0 disabled: ");

  // Saving keeps the path as the administrator wrote it.
  std::string saved;
  ASSERT_TRUE(sys->BuildConfigText(saved));
  EXPECT_NE(saved.find("<PATH>" + longer + "</PATH>"), std::string::npos);

  // A later load of a sound file starts without the old warnings.
  ASSERT_TRUE(sys->ParseConfigText(ConfigDoc{}.Text()));
  EXPECT_TRUE(sys->LoadWarnings.empty());
}

TEST(TSystemLoad, NumberLists) {
  struct Case {
    const char* list;
    int index;
    int value;
  } cases[] = {{"3^12^", 0, 3}, {"3^12^", 1, 12}, {"3^12^", 2, -1}, {"3^12", 1, -1},
               {"x^5^", 0, -1}, {"x^5^", 1, 5},   {"", 0, -1},      {"3^", -1, -1}};
  for (const auto& c : cases) EXPECT_EQ(GetListItem(c.list, c.index), c.value) << c.list << c.index;

  ConfigDoc doc;
  doc.Items =
      "<WORKPOOLITEM><LOCATION> 12 </LOCATION></WORKPOOLITEM>"
      "<WORKPOOLITEM><USE_DEPT>TRUE</USE_DEPT><WP_DEPTS>1^2^3^4^5^6^7^8^9^10^11^12^13^14^15^16^17^"
      "</WP_DEPTS></WORKPOOLITEM>";
  auto sys = Parse(doc.Text());
  EXPECT_TRUE(sys->Items[1].UseLocation);
  EXPECT_EQ(sys->Items[1].Location[0], 12);
  EXPECT_EQ(sys->Items[1].Location[1], -1);
  EXPECT_EQ(sys->Items[2].WpDepts[15], 16);  // the 17th number has no place
}

TEST(TSystemLoad, LineBreaksInValuesAreLost) {
  // Files are read as lines joined without breaks.
  test::TempFolder dir;
  std::string text;
  ConfigDoc doc;
  doc.System = "<TRANS_BEGIN>first\r\nsecond</TRANS_BEGIN>";
  {
    std::ofstream out(dir.Path() / "SM6.XML", std::ios::binary);
    out << doc.Text();
  }
  auto sys = std::make_unique<TSystem>();
  ASSERT_TRUE(sys->LoadConfigFile(dir.Path() / "sm6.xml", text));
  EXPECT_EQ(sys->TransBegin, "firstsecond");
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace sm
