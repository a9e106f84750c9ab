// The import ledger: claims survive a restart whatever bytes a source's name
// holds, a line that cannot be read is reported and skipped, and a failed
// write leaves the ledger as it was.
#include "service/import_ledger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

std::vector<std::string> LoadReports(TImportLedger& ledger) {
  std::vector<std::string> reports;
  ledger.Load([&](const std::string& report) { reports.push_back(report); });
  return reports;
}

TEST(ImportLedger, ClaimsOfAnyNameSurviveAReload) {
  TempDir dir;
  const std::vector<std::string> names = {"/imp/plain.wav",
                                          "/imp/with blanks.wav",
                                          "/imp/bar|and|bars.wav",
                                          "/imp/100%.wav",
                                          "/imp/\xC3\xA4\xFF.wav",
                                          "/imp/line\nbreak\r.wav",
                                          "/imp/" + std::string(250, 'n') + ".wav"};
  TImportLedger ledger(dir / "ImportsTaken.txt");
  int job = 1000;
  for (const std::string& name : names) {
    ASSERT_TRUE(ledger.Claim(name, {++job, 4096u + job, 1700000000123456789 + job}));
  }
  // One line per claim, whatever the names hold.
  const std::string text = ReadAll(dir / "ImportsTaken.txt");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(names.size()));

  TImportLedger reloaded(dir / "ImportsTaken.txt");
  EXPECT_TRUE(LoadReports(reloaded).empty());
  ASSERT_EQ(reloaded.Size(), names.size());
  job = 1000;
  for (const std::string& name : names) {
    const TImportClaim* claim = reloaded.Find(name);
    ASSERT_NE(claim, nullptr) << name;
    ++job;
    EXPECT_EQ(*claim, (TImportClaim{job, 4096u + job, 1700000000123456789 + job})) << name;
  }
  EXPECT_EQ(reloaded.SourcesIn("/imp").size(), names.size());
  EXPECT_TRUE(reloaded.SourcesIn("/other").empty());

  ASSERT_TRUE(reloaded.Drop(names[2]));
  TImportLedger again(dir / "ImportsTaken.txt");
  LoadReports(again);
  EXPECT_EQ(again.Size(), names.size() - 1);
  EXPECT_EQ(again.Find(names[2]), nullptr);
}

TEST(ImportLedger, LinesThatAreNoClaimsAreReportedAndSkipped) {
  const std::vector<std::string> broken = {
      "",  // empty lines are skipped silently
      "no bars at all",
      "1|2|/three/fields",
      "0|2|3|/job/zero",
      "-5|2|3|/negative/job",
      "1|-2|3|/negative/size",
      "1|2|x3|/bad/time",
      "1|2|3|relative",
      "1|2|3|/bad%4",
      "1|2|3|/bad%G0",
      "1|2|3|/raw\x01"
      "control",
      "99999999999|2|3|/too/big",
  };
  for (size_t i = 1; i < broken.size(); ++i) {
    fs::path source;
    TImportClaim claim;
    EXPECT_FALSE(TImportLedger::ParseLine(broken[i], source, claim)) << broken[i];
  }
  TempDir dir;
  std::string text;
  for (const auto& line : broken) text += line + "\r\n";
  text += TImportLedger::FormatLine("/imp/good.wav", {7, 8, 9}) + "\n";
  text += "1|2|3";  // cut short by hand, no line end
  WriteAll(dir / "ImportsTaken.txt", text);
  TImportLedger ledger(dir / "ImportsTaken.txt");
  const auto reports = LoadReports(ledger);
  EXPECT_EQ(reports.size(), broken.size());  // all but the empty line, plus the cut one
  EXPECT_EQ(reports.front(), "line 2 ignored: no bars at all");
  EXPECT_EQ(reports[9], "line 11 ignored: 1|2|3|/raw%01control");
  ASSERT_EQ(ledger.Size(), 1u);
  EXPECT_EQ(*ledger.Find("/imp/good.wav"), (TImportClaim{7, 8, 9}));
}

TEST(ImportLedger, AFailedWriteLeavesTheLedgerAsItWas) {
  TempDir dir;
  TImportLedger ledger(dir / "ImportsTaken.txt");
  ASSERT_TRUE(ledger.Claim("/imp/a.wav", {1, 2, 3}));
  const std::string before = ReadAll(dir / "ImportsTaken.txt");
  {
    TDurableFaultScope full(
        [](TDurableStep step, const fs::path&) { return step == TDurableStep::Sync ? EIO : 0; });
    EXPECT_FALSE(ledger.Claim("/imp/b.wav", {4, 5, 6}));
    // A source and its header: neither is claimed.
    EXPECT_FALSE(ledger.Claim({{"/imp/c.smf", {7, 8, 9}}, {"/imp/c.hed", {7, 1, 2}}}));
    EXPECT_FALSE(ledger.Drop("/imp/a.wav"));
  }
  EXPECT_EQ(ledger.Size(), 1u);
  EXPECT_NE(ledger.Find("/imp/a.wav"), nullptr);
  EXPECT_EQ(ReadAll(dir / "ImportsTaken.txt"), before);
  // Dropping what was never claimed writes nothing and succeeds.
  EXPECT_TRUE(ledger.Drop("/imp/never.wav"));
}

TEST(ExportDeliveries, SurviveAReloadForTheirJobOnlyAndGoWhenForgotten) {
  TempDir dir;
  fs::create_directories(dir / "Current");
  const std::string odd = "/arch/bar|and 100%\xC3\xA4\nline.WAV";
  TExportDeliveries first(dir.Path(), 1234);
  EXPECT_TRUE(first.All().empty());
  ASSERT_TRUE(first.Record({"/out/X1234.WAV", false}));
  ASSERT_TRUE(first.Record({odd, true}));
  {
    TDurableFaultScope full([](TDurableStep step, const fs::path&) {
      return step == TDurableStep::Write ? ENOSPC : 0;
    });
    EXPECT_FALSE(first.Record({"/third/X1234.WAV", false}));
  }
  EXPECT_EQ(first.All().size(), 2u);

  TExportDeliveries again(dir.Path(), 1234);
  EXPECT_EQ(again.All(), first.All());
  ASSERT_NE(again.Find(odd), nullptr);
  EXPECT_TRUE(again.Find(odd)->Archive);
  EXPECT_FALSE(again.Find("/out/X1234.WAV")->Archive);
  EXPECT_EQ(again.Find("/third/X1234.WAV"), nullptr);
  EXPECT_TRUE(TExportDeliveries(dir.Path(), 1235).All().empty());

  EXPECT_TRUE(TExportDeliveries::Forget(dir.Path(), 1235));  // none to forget
  EXPECT_TRUE(TExportDeliveries::Forget(dir.Path(), 1234));
  EXPECT_FALSE(fs::exists(TExportDeliveries::FileOf(dir.Path(), 1234)));
  EXPECT_TRUE(TExportDeliveries(dir.Path(), 1234).All().empty());
}

TEST(ImportLedger, AMissingFileIsAnEmptyLedger) {
  TempDir dir;
  TImportLedger ledger(dir / "ImportsTaken.txt");
  EXPECT_TRUE(LoadReports(ledger).empty());
  EXPECT_EQ(ledger.Size(), 0u);
}

}  // namespace
}  // namespace sm
