// The administrator commands and the demo configuration shipped with the
// server.
#include "config/config_cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "config/system.h"
#include "config_test_util.h"
#include "tests/support/tls_files.h"
#include "util/system_info.h"
#include "util/text_file.h"

namespace sm {
namespace {

using test::TempFolder;

const fs::path kDemo = fs::path(SOLMERAD_SOURCE_DIR) / "demo";

std::string Bytes(const fs::path& path) {
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(path, bytes)) << path;
  return bytes;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string WithoutTimestamp(std::string text) {
  const auto from = text.find("<TIMESTAMP>");
  const auto to = text.find("</TIMESTAMP>");
  if (from != std::string::npos && to != std::string::npos) text.erase(from, to - from);
  return text;
}

// SIP_SRTP: a misspelt mode, and encryption asked for without TLS, which
// is where its keys must travel.
TEST(CheckConfig, MediaEncryptionSettings) {
  struct Case {
    const char* srtp;
    const char* tlsPort;
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {"optional", "5071", ""},
      {"Mandatory", "5071", ""},
      {"mandtory", "5071",
       "SIP_SRTP=mandtory in SM6.INI is not off, optional or mandatory: taken "
       "as optional"},
      {"mandatory", "0",
       "without SIP over TLS (SIP_TLS_PORT): keys are taken only over TLS, so "
       "every call is refused"},
      {"optional", "0", "so no call is encrypted"},
      {"off", "0", ""},
  };
  for (const Case& c : cases) {
    TempFolder base;
    fs::copy(kDemo / "DB", base.Path() / "DB");
    fs::create_directories(base.Path() / "DB/tls");
    test::WriteSelfSigned(base.Path() / "DB/tls", "server");
    std::string ini = Bytes(base.Path() / "DB/SM6.INI");
    ini = std::regex_replace(ini, std::regex("SIP_SRTP=[a-z]*"), std::string("SIP_SRTP=") + c.srtp);
    ini = std::regex_replace(ini, std::regex("SIP_TLS_PORT=\\d+"),
                             std::string("SIP_TLS_PORT=") + c.tlsPort);
    WriteFile(base.Path() / "DB/SM6.INI", ini);
    std::ostringstream out;
    EXPECT_EQ(RunCheckConfig(base.Path(), out), 0) << c.srtp;
    if (*c.warning)
      EXPECT_NE(out.str().find(c.warning), std::string::npos) << c.srtp << "\n" << out.str();
    else
      EXPECT_EQ(out.str(), "OK\n") << c.srtp << " " << c.tlsPort;
  }
}

TEST(CheckConfig, DemoPassesAndRoundTrips) {
  // The demo's TLS certificate and key are made by scripts/demo on first
  // use, in DB/tls: without them SIP over TLS would be off.
  TempFolder base;
  fs::copy(kDemo / "DB", base.Path() / "DB");
  std::ostringstream missing;
  EXPECT_EQ(RunCheckConfig(base.Path(), missing), 0);
  EXPECT_NE(missing.str().find("Warning: SIP over TLS (SIP_TLS_PORT=5071) would be off: TLS "
                               "certificate file " +
                               (base.Path() / "DB/tls/server.crt").string() + " cannot be read"),
            std::string::npos)
      << missing.str();
  fs::create_directories(base.Path() / "DB/tls");
  test::WriteSelfSigned(base.Path() / "DB/tls", "server");
  std::ostringstream out;
  EXPECT_EQ(RunCheckConfig(base.Path(), out), 0);
  EXPECT_EQ(out.str(), "OK\n");

  auto first = std::make_unique<TSystem>();
  first->Site.ConfigFolder = kDemo / "DB";
  ASSERT_TRUE(first->LoadConfigFile(kDemo / "DB" / "SM6.XML"));
  EXPECT_EQ(first->SipPort, 5070);
  EXPECT_EQ(first->Channels, 4);
  EXPECT_EQ(ScrambleText(first->Pbxs[0].Password), "secret");
  std::string built;
  ASSERT_TRUE(first->BuildConfigText(built));
  EXPECT_EQ(WithoutTimestamp(built), WithoutTimestamp(Bytes(kDemo / "DB" / "SM6.XML")));

  auto second = std::make_unique<TSystem>();
  second->Site.ConfigFolder = kDemo / "DB";
  ASSERT_TRUE(second->ParseConfigText(built));
  std::string rebuilt;
  ASSERT_TRUE(second->BuildConfigText(rebuilt, first->SaveTime));
  EXPECT_EQ(rebuilt, built);
}

TEST(CheckConfig, BrokenFilesGiveTheirMessage) {
  const std::string xml = Bytes(kDemo / "DB" / "SM6.XML");
  std::string foreign = xml;
  foreign.replace(foreign.find("<WORKTYPE>"), 10, "<WORKTYP>");
  foreign.replace(foreign.find("</WORKTYPE>"), 11, "</WORKTYP>");
  struct Case {
    std::string xml;
    std::string funcXref;
    std::string expected;
  } cases[] = {
      {"<CONFIG>" + xml.substr(10, xml.size() - 23) + "</CONFIG>", "", "Missing SOLMERAD Tag"},
      {foreign, "", "TAG of WORKTYP  Found in WORKTYPES"},
      {xml.substr(0, xml.size() / 2), "", "XML End Of File "},
      {"", "", "file not found"},
      {xml, "<COMMANDS><TABLE></TABLE></COMMANDS>", "Missing Tag"},
      {xml, "<COMMANDS><MATRIX>", "XML End Of File "},
  };
  for (const auto& c : cases) {
    // The messages name the files, so the folder's name is part of the
    // output: a random temporary name may well hold "OK" (this one does).
    TempFolder folder;
    const fs::path base = folder.Path() / "OKAY";
    fs::create_directories(base / "DB");
    fs::copy_file(kDemo / "DB" / "SM6.INI", base / "DB" / "SM6.INI");
    if (!c.xml.empty()) WriteFile(base / "DB" / "sm6.xml", c.xml);
    if (c.funcXref.empty())
      fs::copy_file(kDemo / "DB" / "FuncXref.xml", base / "DB" / "FUNCXREF.XML");
    else
      WriteFile(base / "DB" / "FuncXref.xml", c.funcXref);
    std::ostringstream out;
    EXPECT_EQ(RunCheckConfig(base, out), 1) << c.expected;
    EXPECT_NE(out.str().find(": " + c.expected + "\n"), std::string::npos) << out.str();
    // No line says the check passed.
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line, "OK") << out.str();
  }
}

// SM6.INI as editors save it: a byte-order mark and CR line ends are
// read as plain text; UTF-16, NUL bytes and a file without [Main] stop the
// check and the server (which would otherwise run on defaults: no RTP
// ports, the embedded job store in place of the table server); a comment
// behind a value is part of it, and is named.
TEST(CheckConfig, AnIniAsEditorsSaveItIsReadOrRefusedByName) {
  const std::string demo = Bytes(kDemo / "DB" / "SM6.INI");
  const auto utf16 = [](const std::string& text) {
    std::string wide = "\xFF\xFE";
    for (const char c : text) wide += std::string{c, '\0'};
    return wide;
  };
  std::string crOnly = demo;
  std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
  std::string nul = demo;
  nul.replace(nul.find("SIP_PORT=5070"), 13,
              std::string("SIP_PORT=50\0"
                          "70",
                          14));
  std::string commented = demo;
  commented.replace(commented.find("SIP_TLS_PORT=5071"), 17,
                    "SIP_TLS_PORT=5071 ; 0 (the default): no TLS");
  const std::string tableServer = demo + "\n[TableServer]\nHOST=127.0.0.1\n";
  struct Case {
    const char* name;
    std::string ini;
    int code;
    std::string said;  // a line of the output
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + demo, 0, "OK"},
      {"CR line ends", crOnly, 0, "OK"},
      {"UTF-16 with a table server", utf16(tableServer), 1, "SM6.INI is saved as UTF-16"},
      {"UTF-16 without its mark", utf16(demo).substr(2), 1,
       "SM6.INI holds a NUL byte in line 1 (saved as UTF-16?)"},
      {"a NUL in a value", nul, 1, "SM6.INI holds a NUL byte in line 17: save it as plain text"},
      {"no [Main]", "[StatusPage]\r\nPORT=8086\r\n", 1, "SM6.INI has no [Main] section"},
      {"a comment behind a value", commented, 0,
       "Warning: \"SIP_TLS_PORT=5071 ; 0 (the default): no TLS\" in SM6.INI: everything after = "
       "is the value, the comment too; put comments on lines of their own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder base;
    fs::copy(kDemo / "DB", base.Path() / "DB");
    fs::create_directories(base.Path() / "DB/tls");
    test::WriteSelfSigned(base.Path() / "DB/tls", "server");
    WriteFile(base.Path() / "DB/SM6.INI", c.ini);
    std::ostringstream out;
    EXPECT_EQ(RunCheckConfig(base.Path(), out), c.code) << out.str();
    EXPECT_NE(out.str().find(c.said), std::string::npos) << out.str();
    auto system = std::make_unique<TSystem>();
    EXPECT_EQ(system->LoadConfigFile(base.Path() / "DB/SM6.XML"), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(system->RtpStart, 20000);
      EXPECT_EQ(system->SipPort, 5070);
    }
  }
}

// A value the server would not take as written is named with what it
// takes instead, once, and the server takes exactly that.
TEST(CheckConfig, ValuesAreReadAsTheServerReadsThem) {
  struct Case {
    const char* written;  // replaces its key's line in the demo's SM6.INI
    const char* said;
    int TSystem::*field;
    int used;
  } cases[] = {
      {"SIP_PORT=50x70", "Warning: SIP_PORT=50x70 in SM6.INI is not a number: 5060 is used",
       &TSystem::SipPort, 5060},
      {"SIP_PORT=", "Warning: SIP_PORT= in SM6.INI is not a number: 5060 is used",
       &TSystem::SipPort, 5060},
      {"SIP_PORT= 5070 ", "", &TSystem::SipPort, 5070},
      {"RTP_START=+20 000", "Warning: RTP_START=+20 000 in SM6.INI is not a number: 0 is used",
       &TSystem::RtpStart, 0},
      {"CHANNELS=500",
       "Warning: CHANNELS=500 in SM6.INI is outside 0 to 101 (the channels there are): 101 is "
       "used",
       &TSystem::Channels, 101},
      {"CHANNELS=99999999999",
       "Warning: CHANNELS=99999999999 in SM6.INI is not a number: 4 is used", &TSystem::Channels,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    TempFolder base;
    fs::copy(kDemo / "DB", base.Path() / "DB");
    fs::create_directories(base.Path() / "DB/tls");
    test::WriteSelfSigned(base.Path() / "DB/tls", "server");
    std::string ini = Bytes(kDemo / "DB" / "SM6.INI");
    const std::string key = std::string(c.written).substr(0, std::string(c.written).find('=') + 1);
    const size_t at = ini.find("\n" + key) + 1;
    ini.replace(at, ini.find('\n', at) - at, c.written);
    WriteFile(base.Path() / "DB/SM6.INI", ini);
    std::ostringstream out;
    EXPECT_EQ(RunCheckConfig(base.Path(), out), 0);
    if (*c.said) {
      const std::string text = out.str();
      const size_t first = text.find(std::string(c.said) + "\n");
      EXPECT_NE(first, std::string::npos) << text;
      EXPECT_EQ(text.find(c.said, first + 1), std::string::npos) << text;
    } else {
      EXPECT_EQ(out.str(), "OK\n");
    }
    auto system = std::make_unique<TSystem>();
    ASSERT_TRUE(system->LoadConfigFile(base.Path() / "DB/SM6.XML"));
    EXPECT_EQ((*system).*c.field, c.used);
  }
  // A missing configuration is said once, as what it is.
  TempFolder empty;
  fs::create_directories(empty.Path() / "DB");
  std::ostringstream out;
  EXPECT_EQ(RunCheckConfig(empty.Path(), out), 1);
  EXPECT_EQ(out.str(), (empty.Path() / "DB/SM6.XML").string() + ": file not found\n");
}

TEST(CheckConfig, WarnsAboutIdleChannels) {
  struct Case {
    const char* channels;
    const char* warning;
  } cases[] = {{"6", "CHANNELS=6 in SM6.INI is not a multiple of 4"},
               {"0", "CHANNELS=0 in SM6.INI: no call will be answered"},
               {"8", "no enabled PORT entry"}};
  for (const auto& c : cases) {
    TempFolder base;
    fs::copy(kDemo / "DB", base.Path() / "DB");
    std::string ini = Bytes(kDemo / "DB" / "SM6.INI");
    ini.replace(ini.find("CHANNELS=4"), 10, std::string("CHANNELS=") + c.channels);
    // With every port disabled no channel can take a call.
    if (std::string(c.channels) == "8") {
      std::string xml = Bytes(kDemo / "DB" / "SM6.XML");
      for (auto at = xml.find("<ENABLED>TRUE</ENABLED> \r\n<DESC>"); at != std::string::npos;
           at = xml.find("<ENABLED>TRUE</ENABLED> \r\n<DESC>"))
        xml.replace(at, 25, "<ENABLED>FALSE</ENABLED>\r\n");
      WriteFile(base.Path() / "DB" / "SM6.XML", xml);
    }
    WriteFile(base.Path() / "DB" / "SM6.INI", ini);
    std::ostringstream out;
    EXPECT_EQ(RunCheckConfig(base.Path(), out), 0);
    EXPECT_NE(out.str().find(c.warning), std::string::npos) << out.str();
    EXPECT_EQ(out.str().substr(out.str().size() - 3), "OK\n");
  }
}

TEST(ScramblePassword, PrintsTheStoredForm) {
  std::istringstream in("secret\r\n");
  std::ostringstream out;
  EXPECT_EQ(RunScramblePassword(in, out), 0);
  const std::string stored = out.str().substr(0, out.str().size() - 1);
  EXPECT_EQ(ScrambleText(stored), "secret");

  // The printed form, put into an account, loads back as the password.
  TempFolder dir;
  std::string xml = Bytes(kDemo / "DB" / "SM6.XML");
  const auto from = xml.find("<PASSWORD>") + 10;
  xml.replace(from, xml.find("</PASSWORD>") - from, stored);
  WriteFile(dir.Path() / "SM6.XML", xml);
  auto sys = std::make_unique<TSystem>();
  ASSERT_TRUE(sys->LoadConfigFile(dir.Path() / "SM6.XML"));
  EXPECT_EQ(ScrambleText(sys->Pbxs[0].Password), "secret");

  std::istringstream empty("");
  std::ostringstream none;
  EXPECT_EQ(RunScramblePassword(empty, none), 1);
}

}  // namespace
}  // namespace sm
