// Writing the configuration back: exact bytes, round trips, saves with
// backups, the INI companion and the silence rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

#include "config/ini_file.h"
#include "config/system.h"
#include "config_test_util.h"
#include "support/local_time.h"
#include "util/durable_file.h"
#include "util/text_file.h"

namespace sm {
namespace {

using test::ConfigDoc;
using test::TempFolder;

SystemClock::time_point LocalAt(int year, int month, int day, int hour, int minute, int second) {
  return SystemClock::from_time_t(test::LocalTime(year, month, day, hour, minute, second));
}

std::string FileBytes(const fs::path& path) {
  std::string bytes;
  ReadFileBytes(path, bytes);
  return bytes;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

const SystemClock::time_point kSaveTime = LocalAt(2024, 1, 31, 14, 5, 2);

TEST(TSystemBuild, LayoutAndExactLines) {
  ConfigDoc doc;
  doc.Ports = "<PORT><NO>2</NO><ENABLED>TRUE</ENABLED></PORT>";
  doc.Pbxs = "<PBX><PASSWORD>a&amp;b</PASSWORD></PBX>";
  auto sys = std::make_unique<TSystem>();
  ASSERT_TRUE(sys->ParseConfigText(doc.Text()));
  std::string text;
  ASSERT_TRUE(sys->BuildConfigText(text, kSaveTime));
  EXPECT_EQ(
      text.rfind("<SOLMERAD>\r\n<SYSTEM>\r\n<TIMESTAMP>01/31/2024 14:05:02</TIMESTAMP>\r\n"
                 "<VOXACTIVATE>FALSE</VOXACTIVATE>\r\n<REQUIRE_POUND>TRUE</REQUIRE_POUND> \r\n",
                 0),
      0u)
      << text.substr(0, 200);
  EXPECT_NE(
      text.find("</SYSTEM>\r\n<PARTITIONS>\r\n</PARTITIONS>\r\n<WORKTYPES>\r\n</WORKTYPES>\r\n"
                "<PORTS>\r\n<PORT>\r\n<NO>2</NO>\r\n"),
      std::string::npos);
  EXPECT_NE(text.find("<MATCH>Accept All Calls</MATCH>\r\n</PORT>\r\n</PORTS><IMPORTS>\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("<PASSWORD>a&amp;b</PASSWORD>"), std::string::npos);
  const std::string tail = "<REGISTER>FALSE</REGISTER>\r\n</PBX>\r\n</PBXS>\r\n</SOLMERAD>\r\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(sys->Timestamp, "01/31/2024 14:05:02");
}

TEST(TSystemBuild, ListsFollowTheirSwitches) {
  ConfigDoc doc;
  doc.Items =
      "<WORKPOOLITEM><LOCATION>12</LOCATION><WP_AUTHORS>4^0^-2^9^</WP_AUTHORS></WORKPOOLITEM>";
  doc.Exports =
      "<EXPORT><INC_LOCATIONS>TRUE</INC_LOCATIONS><X_LOCATIONS>0^3^</X_LOCATIONS>"
      "<X_AUTHORS>5^</X_AUTHORS><EXC_WORKTYPE>TRUE</EXC_WORKTYPE><X_WORKTYPES>0^8^</X_WORKTYPES>"
      "</EXPORT>";
  doc.WorkTypes = "<WORKTYPE><TTGOAL>2.25</TTGOAL></WORKTYPE>";
  auto sys = std::make_unique<TSystem>();
  ASSERT_TRUE(sys->ParseConfigText(doc.Text()));
  std::string text;
  ASSERT_TRUE(sys->BuildConfigText(text, kSaveTime));
  EXPECT_NE(text.find("<LOCATION>12^</LOCATION>\r\n"), std::string::npos);
  EXPECT_NE(text.find("<WP_AUTHORS></WP_AUTHORS>\r\n"), std::string::npos);
  EXPECT_NE(text.find("<X_LOCATIONS>0^3^</X_LOCATIONS>\r\n"), std::string::npos);
  EXPECT_NE(text.find("<X_AUTHORS></X_AUTHORS>\r\n"), std::string::npos);
  EXPECT_NE(text.find("<X_WORKTYPES>8^</X_WORKTYPES>\r\n"), std::string::npos);
  EXPECT_NE(text.find("<TTGOAL>2.25</TTGOAL>\r\n"), std::string::npos);
  sys->Items[1].UseAuthor = true;
  ASSERT_TRUE(sys->BuildConfigText(text, kSaveTime));
  EXPECT_NE(text.find("<WP_AUTHORS>4^9^</WP_AUTHORS>\r\n"), std::string::npos);
}

TEST(TSystemBuild, RichConfigurationRoundTrips) {
  ConfigDoc doc;
  doc.System =
      "<SUBJLEN>8</SUBJLEN><TRANS_BEGIN>a&lt;b &amp; "
      "&quot;c&quot;</TRANS_BEGIN><WELCOME>Y</WELCOME>";
  doc.Partitions =
      "<PARTITION><NO>3</NO><DESC>Radiology</DESC><SILENCE>7</SILENCE><LOCATIONS>1,2</LOCATIONS>"
      "</PARTITION>";
  doc.WorkTypes = "<WORKTYPE><CODE>4</CODE><PARTNO>3</PARTNO><TTGOAL>0.1</TTGOAL></WORKTYPE>";
  doc.Ports = "<PORT><NO>0</NO><MODE>1</MODE></PORT><PORT><NO>7</NO></PORT>";
  doc.Imports = "<IMPORT><PATH>/srv/in</PATH></IMPORT>";
  doc.Exports =
      "<EXPORT><PATH>/srv/out</PATH><INC_DEPTS>TRUE</INC_DEPTS><X_DEPTS>0^</X_DEPTS></EXPORT>";
  doc.WorkPools = "<WORKPOOL><CODE>9</CODE><DESC>Stat</DESC></WORKPOOL>";
  doc.Items = "<WORKPOOLITEM><WORKPOOL>9</WORKPOOL><LEVEL>0</LEVEL></WORKPOOLITEM>";
  doc.Pbxs = "<PBX><USER_NAME>100</USER_NAME><ENABLED>TRUE</ENABLED></PBX>";
  auto first = std::make_unique<TSystem>();
  ASSERT_TRUE(first->ParseConfigText(doc.Text()));
  std::string built;
  ASSERT_TRUE(first->BuildConfigText(built, kSaveTime));
  auto second = std::make_unique<TSystem>();
  ASSERT_TRUE(second->ParseConfigText(built)) << second->StatusMessage;
  std::string rebuilt;
  ASSERT_TRUE(second->BuildConfigText(rebuilt, kSaveTime));
  EXPECT_EQ(built, rebuilt);
  EXPECT_EQ(second->TransBegin, "a<b & \"c\"");
  EXPECT_EQ(second->Partitions[3].Silence, 7);
}

TEST(TSystemSave, BackupsAndIniCompanions) {
  TempFolder dir;
  const fs::path db = dir.Path() / "DB";
  const fs::path backup = dir.Path() / "Backup";
  fs::create_directories(db);
  auto sys = std::make_unique<TSystem>();
  sys->Site.ConfigFolder = db;
  ASSERT_TRUE(sys->ParseConfigText(ConfigDoc{}.Text()));
  sys->SipPort = 5070;
  sys->Channels = 8;
  sys->NetworkBackupPath = "/mnt/b\r\nSIP_PORT=1";
  ASSERT_EQ(sys->SaveConfig(backup, db, "SM6.XML", kSaveTime), "OK");
  for (const char* name :
       {"Backup/C20240131_140502.XML", "Backup/C20240131_140502.INI", "DB/SM6.XML", "DB/SM6.INI"})
    EXPECT_TRUE(fs::exists(dir.Path() / name)) << name;
  EXPECT_EQ(FileBytes(db / "SM6.XML"), FileBytes(backup / "C20240131_140502.XML"));
  EXPECT_NE(sys->FileAge, 0);
  EXPECT_EQ(sys->FileAge, DosFileAge(db / "SM6.XML"));

  const std::string ini = FileBytes(db / "SM6.INI");
  EXPECT_EQ(ini.rfind("[Main]\r\nGT_LOG_LEVEL=4\r\nLOCAL_NAT_ADDRESS=1\r\n", 0), 0u) << ini;
  EXPECT_NE(ini.find("\r\nNETWORK_BACKUP_PATH=/mnt/bSIP_PORT=1\r\n"), std::string::npos);
  EXPECT_NE(ini.find("\r\nCHANNELS=8\r\n"), std::string::npos);

  auto back = std::make_unique<TSystem>();
  ASSERT_TRUE(back->LoadConfigFile(db / "SM6.XML"));
  EXPECT_EQ(back->SipPort, 5070);
  EXPECT_EQ(back->Channels, 8);
  EXPECT_EQ(back->FileName, db / "SM6.XML");
  std::string again;
  sys->Site.ConfigFolder.clear();
  back->BuildConfigText(again, kSaveTime);
  EXPECT_EQ(again, FileBytes(db / "SM6.XML"));
}

// A save interrupted at any step of replacing SM6.XML reports the failure
// and leaves a whole file: the old one, or the new one once it is in place.
TEST(TSystemSave, InterruptedSaveLeavesAWholeConfiguration) {
  struct Case {
    const char* name;
    TDurableStep step;
    bool newInPlace;
  } cases[] = {
      {"write", TDurableStep::Write, false},
      {"fsync", TDurableStep::Sync, false},
      {"rename", TDurableStep::Rename, false},
      {"folder fsync", TDurableStep::SyncFolder, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path db = dir.Path() / "DB";
    const fs::path backup = dir.Path() / "Backup";
    fs::create_directories(db);
    auto sys = std::make_unique<TSystem>();
    sys->Site.ConfigFolder = db;
    ASSERT_TRUE(sys->ParseConfigText(ConfigDoc{}.Text()));
    ASSERT_EQ(sys->SaveConfig(backup, db, "SM6.XML", kSaveTime), "OK");
    const std::string old = FileBytes(db / "SM6.XML");

    sys->Channels = 8;
    sys->Pbxs[0].Defined = true;
    std::string wanted;
    {
      // Only the files of SM6.XML fail; the backup is written first.
      TDurableFaultScope fault([&c](TDurableStep step, const fs::path& file) {
        return step == c.step && file.filename().string().rfind("SM6.XML", 0) == 0 ? EIO : 0;
      });
      const std::string result =
          sys->SaveConfig(backup, db, "SM6.XML", LocalAt(2026, 3, 7, 9, 0, 0));
      EXPECT_EQ(result.rfind("SaveConfig:Unable to ", 0), 0u) << result;
    }
    ASSERT_TRUE(sys->BuildConfigText(wanted, LocalAt(2026, 3, 7, 9, 0, 0)));
    ASSERT_NE(wanted, old);
    EXPECT_EQ(FileBytes(db / "SM6.XML"), c.newInPlace ? wanted : old);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(db))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SM6.INI", "SM6.XML"}));
    // The loaded file is whole.
    auto back = std::make_unique<TSystem>();
    EXPECT_TRUE(back->LoadConfigFile(db / "SM6.XML")) << back->StatusMessage;
  }
}

// Month before day everywhere the save writes a date.
TEST(TSystemSave, DatesOfASaveAreMonthFirst) {
  TempFolder dir;
  const fs::path db = dir.Path() / "DB";
  fs::create_directories(db);
  auto sys = std::make_unique<TSystem>();
  sys->Site.ConfigFolder = db;
  ASSERT_TRUE(sys->ParseConfigText(ConfigDoc{}.Text()));
  ASSERT_EQ(sys->SaveConfig(dir.Path() / "Backup", db, "SM6.XML", LocalAt(2026, 3, 7, 21, 5, 3)),
            "OK");
  EXPECT_EQ(sys->Timestamp, "03/07/2026 21:05:03");
  EXPECT_NE(FileBytes(db / "SM6.XML").find("<TIMESTAMP>03/07/2026 21:05:03</TIMESTAMP>"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir.Path() / "Backup" / "C20260307_210503.XML"));
  fs::last_write_time(db / "SM6.XML",
                      std::chrono::file_clock::from_sys(LocalAt(2026, 3, 7, 21, 5, 3)));
  EXPECT_EQ(
      DosFileAge(db / "SM6.XML"),
      static_cast<int32_t>((((2026 - 1980) << 9 | 3 << 5 | 7) << 16) | (21 << 11 | 5 << 5 | 1)));
}

TEST(TSystemSave, IniReadingDefaultsAndRanges) {
  TempFolder dir;
  const fs::path xml = dir.Path() / "SM6.XML";
  WriteFile(xml, ConfigDoc{}.Text());
  auto sys = std::make_unique<TSystem>();
  sys->Site.GeneralSilence = 3;
  ASSERT_TRUE(sys->LoadConfigFile(xml));
  EXPECT_EQ(sys->RtpStart, 0);
  EXPECT_EQ(sys->RtpEnd, 0);
  EXPECT_EQ(sys->DtmfMethod, 2);
  EXPECT_FALSE(sys->UseStun);
  EXPECT_EQ(sys->RtpInactivity, 180);
  EXPECT_EQ(sys->StunAddress, kDefaultStunAddress);
  EXPECT_EQ(sys->Channels, 4);

  WriteFile(dir.Path() / "sm6.ini",
            "; site settings\r\n[main]\r\nsip_port = 5080 \r\nUSE_STUN=7\r\nDTMF_METHOD=abc\r\n"
            "STUN_ADDRESS=\"stun.example.org\"\r\nCHANNELS=300\r\nMIN_DTMF_MS=0x20\r\n"
            "[Other]\r\nSIP_PORT=1\r\n");
  ASSERT_TRUE(sys->LoadConfigFile(xml));
  EXPECT_EQ(sys->SipPort, 5080);
  EXPECT_TRUE(sys->UseStun);
  EXPECT_EQ(sys->DtmfMethod, 2);
  EXPECT_EQ(sys->StunAddress, "stun.example.org");
  EXPECT_EQ(sys->Channels, 101);
  EXPECT_EQ(sys->MinDtmfMs, 32);

  // Writing keeps what it does not own and the spelling of the file.
  sys->WriteIni(xml);
  const std::string ini = FileBytes(dir.Path() / "sm6.ini");
  EXPECT_FALSE(fs::exists(dir.Path() / "SM6.INI"));
  EXPECT_EQ(ini.rfind("; site settings\r\n[main]\r\nSIP_PORT=5080\r\n", 0), 0u) << ini;
  EXPECT_NE(ini.find("[Other]\r\nSIP_PORT=1\r\n"), std::string::npos);
  EXPECT_EQ(IniPathFor("/a/db/sm6.xml"), fs::path("/a/db/SM6.INI"));
  EXPECT_EQ(IniPathFor("/a/Backup/C20240131_140502.XML"),
            fs::path("/a/Backup/C20240131_140502.INI"));
}

// An INI longer than is read is never written back from the part that was
// read: the sections past the limit would be lost.
TEST(TSystemSave, AnIniReadOnlyInPartIsNeverWritten) {
  TempFolder dir;
  const fs::path xml = dir.Path() / "SM6.XML";
  WriteFile(xml, ConfigDoc{}.Text());
  std::string ini = "[Main]\r\nSIP_PORT=5080\r\n";
  for (size_t n = 0; n < kMaxTextFileLines; ++n) ini += "; note\r\n";
  ini += "[TableServer]\r\nHOST=db.example.org\r\n";
  WriteFile(dir.Path() / "SM6.INI", ini);
  auto sys = std::make_unique<TSystem>();
  ASSERT_TRUE(sys->LoadConfigFile(xml));
  EXPECT_EQ(sys->SipPort, 5080);
  ASSERT_EQ(sys->LoadWarnings.size(), 1u);
  EXPECT_NE(sys->LoadWarnings[0].find("SM6.INI is longer than 100000 lines"), std::string::npos);
  sys->SipPort = 5090;
  EXPECT_THROW(sys->WriteIni(xml), std::runtime_error);
  EXPECT_EQ(FileBytes(dir.Path() / "SM6.INI"), ini);
}

TEST(TSystemSave, PartitionSilenceComesFromTheFileOnDisk) {
  TempFolder dir;
  ConfigDoc disk;
  disk.System = "<SILENCE>9</SILENCE>";
  disk.Partitions =
      "<PARTITION><NO>1</NO><SILENCE>300</SILENCE></PARTITION>"
      "<PARTITION><NO>2</NO><SILENCE>0</SILENCE></PARTITION>";
  WriteFile(dir.Path() / "SM6.XML", disk.Text());

  ConfigDoc memory;
  memory.Partitions =
      "<PARTITION><NO>1</NO><SILENCE>4</SILENCE></PARTITION>"
      "<PARTITION><NO>2</NO><SILENCE>4</SILENCE></PARTITION>"
      "<PARTITION><NO>3</NO><SILENCE>7200</SILENCE></PARTITION>";
  auto sys = std::make_unique<TSystem>();
  ASSERT_TRUE(sys->ParseConfigText(memory.Text()));
  sys->Site.ConfigFolder = dir.Path();
  std::string text;
  ASSERT_TRUE(sys->BuildConfigText(text, kSaveTime));
  auto back = std::make_unique<TSystem>();
  ASSERT_TRUE(back->ParseConfigText(text));
  EXPECT_EQ(back->Partitions[1].Silence, 5);  // 300 on disk
  EXPECT_EQ(back->Partitions[2].Silence, 9);  // the system value on disk
  EXPECT_EQ(back->Partitions[3].Silence, 2);  // not on disk: its own, normalised
  EXPECT_EQ(sys->GetConfiguredSilence(4, "System", 0), 9);

  // Without a readable file the values in memory are kept.
  sys->Site.ConfigFolder = dir.Path() / "missing";
  ASSERT_TRUE(sys->BuildConfigText(text, kSaveTime));
  ASSERT_TRUE(back->ParseConfigText(text));
  EXPECT_EQ(back->Partitions[1].Silence, 4);
  EXPECT_EQ(sys->GetConfiguredSilence(0, "Partition", 1), 5);
}

TEST(TSystemMisc, DtmfNamesAndDebugTrace) {
  EXPECT_EQ(TSystem::DtmfMethodName(0), "DTMF IN AUDIO");
  EXPECT_EQ(TSystem::DtmfMethodName(1), "DTMF IN SIP INFO");
  EXPECT_EQ(TSystem::DtmfMethodName(2), "DTMF IN RTP");
  EXPECT_EQ(TSystem::DtmfMethodName(7), "Unknown DTMF Method[7]");

  TempFolder dir;
  const fs::path trace = dir.Path() / "Debug.log";
  DebugLog(trace, "nothing");
  EXPECT_FALSE(fs::exists(trace));
  WriteFile(trace, "");
  DebugLog(trace, "----- start -----");
  DebugLog(trace, "value");
  const auto lines = ReadTextLines(trace);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "----- start -----");
  EXPECT_NE(lines[1].find(" | value"), std::string::npos);
  EXPECT_EQ(lines[1][2], '/');
}

}  // namespace
}  // namespace sm
