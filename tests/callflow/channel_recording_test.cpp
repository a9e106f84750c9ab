// The two file operations an insert into a recording is built from:
// cutting a recording to a length and appending another file's bytes from
// an offset, with what each does to the files when something is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callflow/channel.h"
#include "service/data_module.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace sm::test {
namespace {

// A channel whose thread never starts: the file operations need none.
class TFileChannel : public TChannel {
 public:
  using TChannel::AppendFileData;
  using TChannel::TChannel;
  using TChannel::TrimFileData;
};

// Fills n bytes with the low byte of i*13+seed; each seed gives different contents, so a wrong
// source or offset shows up in the result.
std::string Bytes(size_t n, int seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 13 + seed) & 0xFF);
  return bytes;
}

class RecordingFilesTest : public ::testing::Test {
 protected:
  // Logs and Current are created before the data module and the channel are made from the folder.
  void SetUp() override {
    std::filesystem::create_directories(Dir.Path() / "Logs");
    std::filesystem::create_directories(Dir.Path() / "Current");
    Data = std::make_unique<TDataModule1>(Dir.Path());
    Channel = std::make_unique<TFileChannel>(*Data, 0, "TESTHOST");
  }
  std::filesystem::path File(const std::string& name) const {
    return Dir.Path() / "Current" / name;
  }
  std::string Errors() const { return ReadAll(Dir.Path() / "Logs/Solmerad.Err"); }
  std::string Warnings() const { return ReadAll(Dir.Path() / "Logs/Warning.log"); }

  TempDir Dir;
  std::unique_ptr<TDataModule1> Data;
  std::unique_ptr<TFileChannel> Channel;
};

// Offset 39000 appends the last 11000 bytes; an offset at or past the end appends nothing and
// still returns true, and the source file is never changed.
TEST_F(RecordingFilesTest, AppendCopiesTheSourceFromTheOffset) {
  // 50000 bytes take three blocks of the copy.
  const std::string old = Bytes(50000, 1);
  const std::string head = Bytes(3000, 2);
  struct Case {
    const char* rule;
    int64_t offset;
    std::string appended;
  };
  const std::vector<Case> cases = {
      {"from the start", 0, old},
      {"from inside", 39000, old.substr(39000)},
      {"from the end: nothing", 50000, ""},
      {"from beyond the end: nothing", 60000, ""},
  };
  WriteAll(File("old.TMP"), old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    WriteAll(File("rec.mlw"), head);
    EXPECT_TRUE(Channel->AppendFileData(File("rec.mlw"), File("old.TMP"), c.offset));
    // EXPECT_TRUE on == keeps tens of kilobytes of binary data out of the failure message.
    EXPECT_TRUE(ReadAll(File("rec.mlw")) == head + c.appended);
    EXPECT_TRUE(ReadAll(File("old.TMP")) == old);
  }
}

// A missing source returns false and leaves the target as it was; a missing target is not created;
// a negative offset also returns false.
TEST_F(RecordingFilesTest, AppendLeavesTheTargetAsItWasWhenAFileIsMissing) {
  WriteAll(File("rec.mlw"), "abc");
  WriteAll(File("old.TMP"), "xyz");
  EXPECT_FALSE(Channel->AppendFileData(File("rec.mlw"), File("gone.TMP"), 0));
  EXPECT_EQ(ReadAll(File("rec.mlw")), "abc");
  // Error 2 is the code that is logged when the source file cannot be found.
  EXPECT_NE(Errors().find("AppendFileData: Unable to SetFilePointer in oldfile - Error:2"),
            std::string::npos);

  EXPECT_FALSE(Channel->AppendFileData(File("gone.mlw"), File("old.TMP"), 0));
  EXPECT_FALSE(std::filesystem::exists(File("gone.mlw")));
  EXPECT_NE(Errors().find("AppendFileData: Unable to open newfile - Error:2"), std::string::npos);

  EXPECT_FALSE(Channel->AppendFileData(File("rec.mlw"), File("old.TMP"), -1));
  EXPECT_EQ(ReadAll(File("rec.mlw")), "abc");
}

// Lengths of 39000 and 0 keep exactly that many leading bytes; a negative length returns false and
// leaves the file whole.
TEST_F(RecordingFilesTest, TrimCutsToTheLength) {
  const std::string audio = Bytes(80000, 3);
  for (const int64_t length : {int64_t{39000}, int64_t{0}}) {
    WriteAll(File("rec.mlw"), audio);
    EXPECT_TRUE(Channel->TrimFileData(File("rec.mlw"), length));
    EXPECT_TRUE(ReadAll(File("rec.mlw")) == audio.substr(0, static_cast<size_t>(length)));
  }

  WriteAll(File("rec.mlw"), audio);
  EXPECT_FALSE(Channel->TrimFileData(File("rec.mlw"), -5));
  EXPECT_TRUE(ReadAll(File("rec.mlw")) == audio);
  EXPECT_NE(Errors().find("TrimFileData: Could not SetFilePointer - Error:"), std::string::npos);

  // A missing file is logged as a warning, not an error, and is not created.
  EXPECT_FALSE(Channel->TrimFileData(File("gone.mlw"), 0));
  EXPECT_FALSE(std::filesystem::exists(File("gone.mlw")));
  EXPECT_NE(Warnings().find("TrimFileData: Could not open file "), std::string::npos);
}

}  // namespace
}  // namespace sm::test
