// Job fields read and set by their cross-reference names.
#include "jobdata/job_xref.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sm {
namespace {

// Each readable field holds a different value, so a name that reads the wrong field shows up.
// Worktype and Partition are numbers, which makes it possible to check that they come back as
// decimal text.
JobRec SampleJob() {
  JobRec job;
  job.AuthorID = "1234";
  job.Dept = "CARD";
  job.Location = "WEST";
  job.SiteID = "MAIN";
  job.SubjID = "456";
  job.Worktype = 12;
  job.Partition = 3;
  return job;
}

// Names must match exactly, including the space in "Work Type". value and error start as "stale",
// which proves that a success writes the value and clears the error.
TEST(JobXRefTest, EveryNameReadsItsField) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Author", "1234"}, {"Dept", "CARD"},    {"Location", "WEST"}, {"SiteID", "MAIN"},
      {"Subject", "456"}, {"Work Type", "12"}, {"Partition", "3"}};
  const JobRec job = SampleJob();
  for (const auto& [name, expected] : cases) {
    std::string value = "stale", error = "stale";
    EXPECT_TRUE(GetXRefUse(job, name, value, error)) << name;
    EXPECT_EQ(value, expected) << name;
    EXPECT_EQ(error, "") << name;
  }
}

// Matching is case-sensitive, so "dept" fails. Even on failure the value is emptied, and the error
// repeats the name just as it was given.
TEST(JobXRefTest, UnknownOrMisspelledNameGivesNoValueAndAnError) {
  for (const std::string name : {"Worktype", "dept", "", "PatientID"}) {
    std::string value = "stale", error;
    EXPECT_FALSE(GetXRefUse(SampleJob(), name, value, error)) << name;
    EXPECT_EQ(value, "") << name;
    EXPECT_EQ(error, "GetXRefUse: Invalid XREFUse:" + name);
  }
}

// SetXRefDetermines takes the value before the name, the reverse of GetXRefUse. Each check
// function proves both the field written and, for a refusal, that the job kept its earlier value.
TEST(JobXRefTest, SettingAFieldByName) {
  struct Case {
    const char* name;
    std::string value;
    bool ok;
    std::string error;
    std::function<bool(const JobRec&)> holds;
  };
  // 300 characters, to show Subject being cut to 255 rather than refused.
  const std::string longText(300, 'x');
  const std::vector<Case> cases = {
      {"Dept", "NEURO", true, "", [](const JobRec& j) { return j.Dept == "NEURO"; }},
      {"Author", "77", true, "", [](const JobRec& j) { return j.AuthorID == "77"; }},
      {"Location", "EAST", true, "", [](const JobRec& j) { return j.Location == "EAST"; }},
      {"SiteID", "ANNEX", true, "", [](const JobRec& j) { return j.SiteID == "ANNEX"; }},
      {"Subject", longText, true, "",
       [](const JobRec& j) { return j.SubjID == std::string(255, 'x'); }},
      {"Work Type", "17", true, "", [](const JobRec& j) { return j.Worktype == 17; }},
      {"Work Type", "NEURO", true, "", [](const JobRec& j) { return j.Worktype == 0; }},
      {"Partition", "5", true, "", [](const JobRec& j) { return j.Partition == 5; }},
      {"Partition", "0", false, "SetXRefDetermines: Invalid Job.Partition [0]",
       [](const JobRec& j) { return j.Partition == 3; }},
      {"Partition", "x1", false, "SetXRefDetermines: Invalid Job.Partition [x1]",
       [](const JobRec& j) { return j.Partition == 3; }},
      {"Priority", "1", false, "SetXRefDetermines: Invalid XRefDetermine:Priority",
       [](const JobRec& j) { return j.Priority.empty() && j.Dept == "CARD"; }},
  };
  // A fresh SampleJob for every case keeps one case's writes out of the next.
  for (const Case& c : cases) {
    JobRec job = SampleJob();
    std::string error;
    EXPECT_EQ(SetXRefDetermines(job, c.value, c.name, error), c.ok) << c.name << " " << c.value;
    EXPECT_EQ(error, c.error) << c.name << " " << c.value;
    EXPECT_TRUE(c.holds(job)) << c.name << " " << c.value;
  }
}

}  // namespace
}  // namespace sm
