#pragma once
// A remote station's view of an installation with the demo configuration:
// four transcriptionists of partition 0, waiting jobs with their stored
// audio, and requests dropped into Public/Requests and answered as the
// process thread's passes would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/job_table_support.h"
#include "support/job_wav_files.h"
#include "util/system_info.h"

namespace sm::test {

namespace fs = std::filesystem;

inline std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

// The stored (scrambled) password of the test transcriptionists, and the
// field a station sends: the stored bytes as hex.
inline const std::string kStored = ScrambleText("4321");
inline const std::string kPasswordField = Hex(kStored);

class RemoteRequests : public JobTableTest {
 protected:
  fs::path Requests() const { return Dir / "Public/Requests"; }

  TDataModule1& StartStations() {
    auto& data = Start();
    data.StationFiles().MinStable = std::chrono::milliseconds(0);
    // 12: the transcriptionist of the examples; 13 may do nothing; 14
    // listens only; 15 has no pool.
    AddTranscriptionist("12", "Y", "Y", "Y", "N", "1", "[1][5][150]");
    AddTranscriptionist("13", "N", "N", "N", "N", "1", "[1]");
    AddTranscriptionist("14", "Y", "Y", "Y", "Y", "1", "[1]");
    AddTranscriptionist("15", "Y", "Y", "Y", "N", "", "");
    return data;
  }
  void AddTranscriptionist(const std::string& id, const std::string& rww, const std::string& rjw,
                           const std::string& rfw, const std::string& rlo, const std::string& pool,
                           const std::string& alt) {
    Exec(
        "INSERT INTO SM6AUTHORS (ID, PartNo, Name, Password, RWW, RJW, RFW, RLO, "
        "WorkPool, AltWork) VALUES ('" +
        id + "', 0, 'Scribe " + id + "', " + TextFromHex(kPasswordField) + ", '" + rww + "', '" +
        rjw + "', '" + rfw + "', '" + rlo + "', '" + pool + "', '" + alt + "')");
  }
  // A waiting job with its stored audio (priority 1: the demo pool's
  // first level).
  void Waiting(int number, const std::string& columns = "priority = '1'", bool audio = true) {
    JobRec job = DictatedJob(number);
    Data->AddJob(job, false, false, "", false);
    Exec("UPDATE SM6JOBS SET " + columns + " WHERE job = " + std::to_string(number));
    if (audio) {
      ASSERT_TRUE(WriteJobWav(Dir / "Jobs" / ("J" + std::to_string(number) + ".wav"), job,
                              MulawAudio(1600, static_cast<uint32_t>(number))));
    }
  }
  // Drops a request and lets the server handle it as its passes would: the
  // first look only notes the new file.
  std::string Ask(const std::string& line, const std::string& name = "a.request") {
    WriteAll(Requests() / name, line + "\r\n");
    EXPECT_FALSE(Data->RequestJobs());
    EXPECT_TRUE(Data->RequestJobs());
    return Response(name);
  }
  std::string Response(const std::string& name = "a.request") {
    const fs::path path = Requests() / (name.substr(0, name.size() - 8) + ".response");
    std::string text = ReadAll(path);
    fs::remove(path);
    return text;
  }
  std::string RequestsLog() { return ReadAll(Dir / "Logs/Requests.log"); }
  std::string Row(int job) { return Job(job, "status || '|' || coalesce(tranID, '')"); }
  bool InBad(const std::string& name) { return fs::exists(Requests() / "Bad" / name); }
};

}  // namespace sm::test
