// The master patient index as subject verification asks it: rows put into
// SM6MP by hand with plain SQL are found by order number or patient
// identifier within their partition, and the other identifier comes back.
#include <string>
#include <vector>

#include "tests/service/job_table_support.h"

namespace sm::test {
namespace {

class PatientLookupTest : public JobTableTest {
 protected:
  void SetUp() override {
    Start();
    // Rows as an administrator's tool would write them. The last has no
    // FileTime: a dictate-complete made it, no order file named it.
    DbExec(Db(),
           "INSERT INTO SM6MP (Partition, OrderNo, PatientID, PtName, FileTime) VALUES "
           "('1', 'ORD1', 'PAT1', 'Doe John', '10:15:00'), "
           "(2, 'ORD9', 'PAT9', 'Roe Jane', '08:00:00'), "
           "('1', 'ORD2', 'PAT2', 'Poe Ann', ''), "
           "('1', 'ORD3', 'PAT3', 'Loe Bo', NULL)");
  }
};

TEST_F(PatientLookupTest, OrderIsFoundOnlyInItsPartitionAndWithAFileTime) {
  struct Case {
    const char* rule;
    int partition;
    std::string order;
    bool found;
    std::string patient;  // handed out when found
    std::string name;     // after the call
  };
  const std::vector<Case> cases = {
      {"order on file", 1, "ORD1", true, "PAT1", "Doe John"},
      {"blanks around the entry", 1, "  ORD1 ", true, "PAT1", "Doe John"},
      {"partition keyed as a number", 2, "ORD9", true, "PAT9", "Roe Jane"},
      {"order of another partition", 2, "ORD1", false, "", ""},
      {"empty FileTime", 1, "ORD2", false, "", ""},
      {"no FileTime at all", 1, "ORD3", false, "", ""},
      {"unknown order", 1, "ORD7", false, "", ""},
      {"patient id is no order number", 1, "PAT1", false, "", ""},
      {"text that would be SQL", 1, "x' OR '1'='1", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string name = "stale";
    std::string patient;
    EXPECT_EQ(Data->VerifyOrderNo(c.partition, c.order, name, patient), c.found) << c.rule;
    EXPECT_EQ(patient, c.patient) << c.rule;
    EXPECT_EQ(name, c.name) << c.rule << ": the name of an earlier lookup never stays";
  }
  // A blank entry is no lookup at all.
  std::string name = "kept", patient;
  EXPECT_FALSE(Data->VerifyOrderNo(1, "   ", name, patient));
  EXPECT_EQ(name, "kept");
}

TEST_F(PatientLookupTest, PatientIsFoundInItsPartitionWhateverItsFileTime) {
  struct Case {
    const char* rule;
    int partition;
    std::string patient;
    bool found;
    std::string order;
  };
  const std::vector<Case> cases = {
      {"patient on file", 1, "PAT1", true, "ORD1"},
      {"blanks around the entry", 1, " PAT1  ", true, "ORD1"},
      {"row without FileTime counts", 1, "PAT2", true, "ORD2"},
      {"partition keyed as a number", 2, "PAT9", true, "ORD9"},
      {"patient of another partition", 1, "PAT9", false, ""},
      {"unknown patient", 1, "PAT7", false, ""},
      {"blank entry", 1, "  ", false, ""},
      {"text that would be SQL", 1, "x' OR '1'='1", false, ""},
  };
  for (const Case& c : cases) {
    std::string order;
    EXPECT_EQ(Data->VerifyPatientID(c.partition, c.patient, order), c.found) << c.rule;
    EXPECT_EQ(order, c.order) << c.rule;
  }
}

TEST_F(PatientLookupTest, BrokenIndexIsReportedAsNotFound) {
  DbExec(Db(), "DROP TABLE SM6MP");
  std::string name, patient, order;
  EXPECT_FALSE(Data->VerifyOrderNo(1, "ORD1", name, patient));
  EXPECT_FALSE(Data->VerifyPatientID(1, "PAT1", order));
  const std::string log = ReadAll(Dir / "Logs/Patients.log");
  EXPECT_NE(log.find("VerifyOrderNo:"), std::string::npos) << log;
  EXPECT_NE(log.find("VerifyPatientID:"), std::string::npos) << log;
}

}  // namespace
}  // namespace sm::test
