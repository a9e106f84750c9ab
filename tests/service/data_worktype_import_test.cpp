// Worktypes imported from the files of Public/WorktypeImport: each line
// added, updated or refused with its message, the configuration saved and
// RefCount raised only when a line was taken, and the configuration lock
// file respected.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/system.h"
#include "service/job_table_support.h"

namespace sm {
namespace {

using test::DbExec;
using test::DbRow;
using test::Occurrences;
using test::ReadAll;
using test::WriteAll;
using namespace std::string_literals;

class WorktypeImportTest : public test::JobTableTest {
 protected:
  WorktypeImportTest() {
    Start();
    Data->SlaveFiles().Pause = [](std::chrono::milliseconds) {};
    DbExec(Db(), "UPDATE SM6SYSTEM SET RefCount = 7");
  }
  // The tree's folder is spelled "WorktypeImport".
  fs::path Folder() const { return Dir / "Public/WorktypeImport"; }
  std::string GeneralLog() { return ReadAll(Dir / "Logs/Solmerad.log"); }
  std::string RefCount() { return DbRow(Db(), "SELECT RefCount FROM SM6SYSTEM"); }
  std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
  }
  // A worktype of partition 1 as "DESC|TRANSFORM|SUBJLEN|SITEID|SUBJFIELD|W_PROMPT_1", from
  // the configuration in use and from SM6.XML as saved.
  static std::string Worktype(const TSystem& config, int code) {
    WorkRecord w;
    if (!config.GetWorkType(1, code, w)) return "";
    return w.Desc + "|" + w.Transform + "|" + std::to_string(w.SubjLen) + "|" + w.SiteId + "|" +
           w.SubjField + "|" + std::to_string(w.WPrompt1);
  }
  std::string InUse(int code) {
    return Data->WithConfig([&](const TSystem& c) { return Worktype(c, code); });
  }
  std::string Saved(int code) {
    auto saved = std::make_unique<TSystem>();
    EXPECT_TRUE(saved->LoadConfigFile(Dir / "DB/SM6.XML"));
    return Worktype(*saved, code);
  }
};

struct TWorktypeCase {
  const char* Case;
  std::string Line;
  int Code;              // the worktype to look at afterwards
  std::string Worktype;  // what it is afterwards ("" none)
  std::string Refusal;   // the general log's message; "" for a taken line
};

// In file order: the later lines see what the earlier ones did.
const std::vector<TWorktypeCase> kLines = {
    {"NewWithoutSubjectLength", "10,T10,Radiology Report,,MAIN", 10,
     "Radiology Report|T10|20|MAIN|A|1", ""},
    {"NewWithoutSubjectPrompt", "11,, No Subject ,0,MAIN,", 11, "No Subject||0|MAIN|A|0", ""},
    {"DescriptionCut", "12,T12,A Description Longer Than Its Column,5,MAIN", 12,
     "A Description Longer Than|T12|5|MAIN|A|1", ""},
    {"UpdateKeepsTheRest", "1,DS2,Discharge Summary,8,MAIN", 1, "Discharge Summary|DS2|8|MAIN|P|0",
     ""},
    {"CodeZero", "0,T,Zero,5,MAIN", 0, "", "Import Worktype Error: Invalid Worktype Number [0]"},
    {"CodeTooLarge", "1000,T,Thousand,5,MAIN", 1000, "",
     "Import Worktype Error: Invalid Worktype Number [1000]"},
    {"CodeNotANumber", "x7,T,Letters,5,MAIN", 7, "",
     "Import Worktype Error: Invalid Worktype Number [x7]"},
    {"TransformTooLong", "13,TOOLONGXX,Long Transform,5,MAIN", 13, "",
     "Import Worktype Error: TransForm to Large [TOOLONGXX]"},
    {"BlankDescription", "14,T, ,5,MAIN", 14, "",
     "Import Worktype Error: Worktype Desc can not be blank"},
    {"SubjectLengthNotANumber", "15,T,Word Length,five,MAIN", 15, "",
     "Import Worktype Error: Invalid Subject Length [five]"},
    {"SiteTooLong", "16,T,Long Site,5,MAINSIT", 16, "",
     "Import Worktype Error: SiteID to Large [MAINSIT]"},
    {"NoPartition", "17,T,Nowhere,5,NOSITE,NOORG", 17, "", ""},
    {"ReservedDescription", "18,T,[All],5,MAIN", 18, "",
     "Import Worktype Error: Worktype Desc[[All]] is reserved"},
    {"NewCodeWithAnothersDescription", "19,T,consultation,5,MAIN", 19, "",
     "Import Worktype Error: Worktype Desc[consultation] already in use!"},
    {"OldCodeWithAnothersDescription", "3,T,Letter,5,MAIN", 3, "Operative Note|OP|6||P|0",
     "Import Worktype Error: Duplicate Worktype Desc!"},
    {"MissingFields", "20", 20, "", "Import Worktype Error: Worktype Desc can not be blank"},
    {"StrayQuote", "21,\"T,Quoted,5,MAIN", 21, "", ""},
    {"BinaryJunk", "22,\x01\xFF,Junk,5,MAIN", 22, "",
     "Import Worktype Error: Unreadable characters in line"},
};

TEST_F(WorktypeImportTest, EachLineIsAddedUpdatedOrRefusedByName) {
  std::string file;
  for (const auto& c : kLines) file += c.Line + "\r\n";
  WriteAll(Folder() / "wt.csv", file);
  Data->ImportWorktypes();

  const std::string general = GeneralLog();
  int taken = 0;
  for (size_t i = 0; i < kLines.size(); ++i) {
    const TWorktypeCase& c = kLines[i];
    SCOPED_TRACE(c.Case);
    const std::string where = " (wt.csv line " + std::to_string(i + 1) + ")";
    const bool refused = Occurrences(general, "Import Worktype: Unable to Parse:") > 0 &&
                         general.find(where + "\r\n") != std::string::npos;
    if (std::string(c.Case) == "StrayQuote") {
      // Whatever the quote makes of the fields, the line is taken or
      // refused whole, and the file goes on.
      EXPECT_EQ(InUse(c.Code), Saved(c.Code));
      if (!InUse(c.Code).empty()) ++taken;
      continue;
    }
    EXPECT_EQ(InUse(c.Code), c.Worktype);
    EXPECT_EQ(Saved(c.Code), c.Worktype);
    if (!c.Refusal.empty()) {
      EXPECT_TRUE(refused);
      EXPECT_NE(general.find(c.Refusal), std::string::npos) << general;
    }
    if (c.Refusal.empty() && !c.Worktype.empty()) {
      EXPECT_FALSE(refused);
      ++taken;
    }
  }
  // A description in use refuses a new code with the one message only.
  EXPECT_EQ(general.find("Duplicate Worktype Desc!"), general.rfind("Duplicate Worktype Desc!"));
  EXPECT_NE(general.find("Imported " + std::to_string(taken) + " Worktypes - ("),
            std::string::npos);
  EXPECT_EQ(RefCount(), "8");
  // The file is in Done with its time suffix, and nothing else is left.
  EXPECT_TRUE(Names(Folder()) == std::vector<std::string>{"Done"});
  const std::vector<std::string> done = Names(Folder() / "Done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(std::regex_match(done[0], std::regex(R"(wt\.csv\.\d{8}_\d{6})"))) << done[0];
  EXPECT_FALSE(fs::exists(Dir / "ConfigLockFile"));
}

TEST_F(WorktypeImportTest, AFileOfBadLinesSavesNothing) {
  const std::string before = ReadAll(Dir / "DB/SM6.XML");
  const size_t backups = Names(Dir / "Backup").size();
  WriteAll(Folder() / "bad.csv", "0,T,Zero,5,MAIN\r\n19,T,Consultation,5,MAIN\r\n");
  Data->ImportWorktypes();
  EXPECT_EQ(ReadAll(Dir / "DB/SM6.XML"), before);
  EXPECT_EQ(Names(Dir / "Backup").size(), backups);
  EXPECT_EQ(RefCount(), "7");
  EXPECT_NE(GeneralLog().find("Imported 0 Worktypes - (2 Bad)"), std::string::npos);
}

// A lock file of another program leaves the waiting file alone (said once);
// one left by this server's own crash is cleared and the import goes on.
TEST_F(WorktypeImportTest, TheConfigurationLockFile) {
  struct TCase {
    const char* Case;
    std::string Holder;
    bool Imported;
  };
  const std::vector<TCase> cases = {
      {"HeldByAConfigurationTool", "SM6 Config - Editing\r\n", false},
      {"LeftByThisServersImport", "Solmerad Service - Worktype Import in Progress\r\n", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    WriteAll(Dir / "ConfigLockFile", c.Holder);
    WriteAll(Folder() / "wt.csv", "30,T30,Locked Out,5,MAIN\r\n");
    const std::string logBefore = GeneralLog();
    const std::string warningsBefore = WarningLog();
    Data->ImportWorktypes();
    Data->ImportWorktypes();
    const std::string log = GeneralLog().substr(logBefore.size());
    EXPECT_EQ(fs::exists(Folder() / "wt.csv"), !c.Imported);
    EXPECT_EQ(InUse(30).empty(), !c.Imported);
    EXPECT_EQ(log.find("Import Worktype:") != std::string::npos, c.Imported) << log;
    EXPECT_EQ(Occurrences(WarningLog().substr(warningsBefore.size()),
                          "Configuration locked by another program"),
              c.Imported ? 0 : 1);
    EXPECT_EQ(fs::exists(Dir / "ConfigLockFile"), !c.Imported);
  }
}

}  // namespace
}  // namespace sm
