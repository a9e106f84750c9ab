// Table rows as XML documents and back.
#include "jobdata/record_xml.h"

#include <gtest/gtest.h>

#include "table_test_support.h"

namespace sm {
namespace {

using test::TableTest;

class RecordXml : public TableTest {};

// Each column becomes an upper-cased element followed by CR LF, in the table's column order: ID
// first, PRIORITY last. Text is escaped on the way out and unescaped on the way back.
TEST_F(RecordXml, ARowTravelsAsXmlAndBack) {
  Users_Table users(Log);
  users.Setup(Engine);
  users.AppendRec();
  users.SetText("ID", "U7");
  users.SetText("Name", "O'Brien & <Sons>");
  users.SetText("Server", "Y");
  users.SetInteger("Hippa", 3);
  users.PostRec();

  const std::string xml = RecordToXml(users, "USER");
  EXPECT_EQ(xml.rfind("<USER>\r\n<ID>U7</ID>\r\n<NAME>", 0), 0u) << xml;
  EXPECT_EQ(xml.find("O'Brien & <Sons>"), std::string::npos) << "not escaped: " << xml;
  EXPECT_NE(xml.find("<HIPPA>3</HIPPA>\r\n<PRIORITY></PRIORITY>\r\n</USER>\r\n"), std::string::npos)
      << xml;

  // Another row takes every column from it; the key is changed afterwards.
  users.AppendRec();
  // The 18 returned for this document is pinned here. The copy brings the key U7 along with every
  // other column, which is why the key is set again before posting.
  EXPECT_EQ(XmlToRecord(users, xml), 18);
  users.SetText("ID", "U8");
  users.PostRec();
  ASSERT_TRUE(users.FindKey({"U8"}));
  EXPECT_EQ(users.AsText("Name"), "O'Brien & <Sons>");
  EXPECT_EQ(users.AsInteger("Hippa"), 3);
  EXPECT_EQ(users.AsText("Server"), "Y");
}

// A column with no element in the document is emptied, as author is here. A value its column
// refuses throws EDatabaseError, and the message names the column as stored.
TEST_F(RecordXml, MissingElementsEmptyTheColumnAndBadValuesAreRefused) {
  Jobs_Table jobs(Log);
  jobs.Setup(Engine);
  jobs.AppendRec();
  jobs.SetInteger("job", 5);
  jobs.SetText("author", "OLD");
  jobs.SetDate("d_end_dt", "03/07/2026");
  jobs.PostRec();
  EXPECT_NE(RecordToXml(jobs, "SOLM_XML").find("<D_END_DT>03/07/2026</D_END_DT>"),
            std::string::npos);

  // XmlToRecord writes into the current record, so that record must be in edit mode first.
  jobs.Edit();
  // Columns spelled as stored are accepted as well.
  XmlToRecord(jobs, "<SOLM_XML><JOB>5</JOB><d_end_dt>12/31/2025</d_end_dt></SOLM_XML>");
  jobs.PostRec();
  EXPECT_EQ(jobs.AsText("author"), "");
  EXPECT_EQ(jobs.AsDate("d_end_dt"), "12/31/2025");

  jobs.Edit();
  try {
    XmlToRecord(jobs, "<SOLM_XML><JOB>5</JOB><WT>lots</WT></SOLM_XML>");
    FAIL() << "accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("field wt "), std::string::npos) << e.what();
  }
  // Cancel drops the refused edit, so the date posted earlier is still there.
  jobs.Cancel();
  EXPECT_EQ(jobs.AsDate("d_end_dt"), "12/31/2025");
}

}  // namespace
}  // namespace sm
