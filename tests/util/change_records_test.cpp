// Change records: the marker's name for each kind of change, its place in
// Changes whatever the identifiers hold, and the failures a caller is told.
#include "util/change_records.h"

#include <gtest/gtest.h>

#include <set>

#include "support/files.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(ChangeRecords, EachKindHasItsNameAndAWaitingMarkerIsKept) {
  TempDir dir;
  // A trailing separator on the base makes no difference.
  const fs::path base = dir.Path().string() + "/";
  EXPECT_EQ(CreateChangeRecord(base, 1234), "OK");
  EXPECT_EQ(CreatePatientChangeRecord(dir.Path(), "12345", 3), "OK");
  EXPECT_EQ(CreatePatientChangeRecord(dir.Path(), "12345", 12), "OK");
  EXPECT_EQ(CreateOrderNoChangeRecord(dir.Path(), "A77", 3), "OK");
  // Identifiers from other systems never lead out of the folder, and two
  // that differ keep markers that differ.
  EXPECT_EQ(CreatePatientChangeRecord(dir.Path(), "../../x/y", 1), "OK");
  EXPECT_EQ(CreateOrderNoChangeRecord(dir.Path(), "2024/00123", 1), "OK");
  EXPECT_EQ(CreateOrderNoChangeRecord(dir.Path(), "2024_00123", 1), "OK");
  EXPECT_EQ(Names(dir.Path() / "Changes"),
            (std::set<std::string>{"1234.chg", "P03_12345.cmp", "P12_12345.cmp", "N03_A77.cmp",
                                   "P01_%2E%2E%2F%2E%2E%2Fx%2Fy.cmp", "N01_2024%2F00123.cmp",
                                   "N01_2024_00123.cmp"}));
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"Changes"});

  WriteAll(dir.Path() / "Changes/1234.chg", "waiting since yesterday");
  EXPECT_EQ(CreateChangeRecord(dir.Path(), 1234), "OK");
  EXPECT_EQ(ReadAll(dir.Path() / "Changes/1234.chg"), "waiting since yesterday");
}

TEST(ChangeRecords, AChangesFolderThatCannotBeMadeIsReportedByTheOperation) {
  TempDir dir;
  WriteAll(dir.Path() / "Changes", "a file where the folder belongs");
  const std::string expected = " Error: Could not create directory for Change Record";
  EXPECT_EQ(CreateChangeRecord(dir.Path(), 1), "CreateChangeRecord" + expected);
  EXPECT_EQ(CreatePatientChangeRecord(dir.Path(), "1", 1), "CreatePatientChangeRecord" + expected);
  EXPECT_EQ(CreateOrderNoChangeRecord(dir.Path(), "1", 1), "CreateOrderNoChangeRecord" + expected);
}

}  // namespace
}  // namespace sm
