// Filters of requests by filter: what they select on a small jobs table,
// that the SQL they become holds nothing of the station's text (only column
// names, operators, parentheses and placeholders), and what is refused,
// injections among it.
#include "service/remote_filter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fuzz/remote/rendered_sql.h"
#include "jobdata/table_test_support.h"

namespace sm {
namespace {

// Appends piece to itself times times, so a count of zero or less gives an empty string; the tests
// use it to build nesting and length right at the parser's limits and one past them.
std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Each test gets a fresh four-row jobs table, so every filter below can be checked against the
// exact set of job numbers it selects.
class RemoteFilter : public test::TableTest {
 protected:
  // Job 1 is author A, wt 1, W; job 2 is A, wt 2, I; job 3 is B, wt 1, W with subject O'Brien; job
  // 4 has an empty author, wt 1, W.
  RemoteFilter() {
    Jobs.Setup(Engine);
    Add(1, "A", 1, "W", "");
    Add(2, "A", 2, "I", "");
    Add(3, "B", 1, "W", "O'Brien");
    Add(4, "", 1, "W", "");
  }

  void Add(int job, const char* author, int wt, const char* status, const char* subject) {
    Jobs.AppendRec();
    Jobs.SetInteger("job", job);
    Jobs.SetText("author", author);
    Jobs.SetInteger("wt", wt);
    Jobs.SetText("status", status);
    Jobs.SetText("subject", subject);
    // Jobs 1 and 2 end on 03/01/2026 and jobs 3 and 4 on 03/05/2026, so any date bound between
    // these splits the table into {1, 2} and {3, 4}.
    Jobs.SetDate("d_end_dt", job < 3 ? "03/01/2026" : "03/05/2026");
    Jobs.PostRec();
  }

  const TTableDef& Def() const { return *Jobs.Fields().Def(); }

  // ParseJobFilter must give a condition exactly when it leaves error empty; the expectation
  // checks that on every parse and prints the error when it fails.
  std::optional<TCondition> Parse(const std::string& text) {
    std::string error;
    auto condition = ParseJobFilter(text, Def(), error);
    EXPECT_EQ(condition.has_value(), error.empty()) << error;
    return condition;
  }

  // Runs the condition as a query on the table and collects the job numbers; a set makes the check
  // independent of row order.
  std::set<int> Selected(const TCondition& where) {
    std::set<int> jobs;
    for (const auto& row : Jobs.Select(TQuery(where)))
      jobs.insert(static_cast<int>(row.AsInteger("job")));
    return jobs;
  }

  Jobs_Table Jobs{Log};
};

TEST_F(RemoteFilter, AcceptedFiltersSelectTheirJobsThroughBoundValuesOnly) {
  // For example "author = 'A' or wt = 1 and status = 'I'" reads as A or (wt 1 and I), which gives
  // jobs 1 and 2. Text that looks like injection stays inside one quoted value, matches no row and
  // selects nothing.
  struct Case {
    const char* filter;
    std::set<int> jobs;
  } cases[] = {
      {"(author = \"A\") and wt = 1", {1}},
      {"status = 'W' AND NOT author = \"A\"", {3, 4}},
      // AND binds closer than OR.
      {"author = 'A' or wt = 1 and status = 'I'", {1, 2}},
      {"(author = 'A' or wt = 1) and status = 'I'", {2}},
      {"not (wt <> 1) And Not(author = '')", {1, 3}},
      {"subject = 'O''Brien'", {3}},
      {"subject = \"O'Brien\"", {3}},
      {"JOB >= 2 AND job<=3", {2, 3}},
      {"job > 1.0 and job < 3.00", {2}},
      {"job = '3'", {3}},
      {"Author != 'A'", {3, 4}},
      {"d_end_dt >= \"03/02/2026\"", {3, 4}},
      {"routedID = \"\" and (routedID = \"\" or routedID = \"12\")", {1, 2, 3, 4}},
      {"wt = -1 OR status = 'W' and author = 'x'' or ''1''=''1'", {}},
      {"status = '; DROP TABLE SM6JOBS; --'", {}},
      // The dotted words, "==" and "#" of the stations' filter language.
      {"author == 'A' .AND. wt # 1", {2}},
      {"wt = 2.or.author = 'B' .AND. .NOT. status = 'I'", {2, 3}},
      {"DTOS(d_end_dt) >= \"20260302\" and dtos(D_END_DT) < '20260306'", {3, 4}},
      {"DTOS(d_end_dt) = 20260301", {1, 2}},
      {"DTOS(t_end_dt) = ''", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const auto condition = Parse(c.filter);
    ASSERT_TRUE(condition.has_value());
    std::vector<TDbValue> params;
    // Render returns the SQL text and appends the filter's values to params, so the values reach
    // the database only as bound parameters.
    const std::string sql = condition->Render(Def(), params);
    // An empty result means no piece of the SQL came from outside the table definition; the SQL is
    // printed when one did.
    EXPECT_EQ(test::ForeignSqlPiece(sql, Def()), "") << sql;
    EXPECT_EQ(Selected(*condition), c.jobs);
  }
}

TEST_F(RemoteFilter, NestingAndLengthUpToTheLimitsAreAccepted) {
  // 32 levels of parentheses are the most accepted; 33 are refused in the next test.
  EXPECT_EQ(Selected(*Parse(Repeat("(", 32) + "job = 1" + Repeat(")", 32))), std::set<int>{1});
  // NOT and parentheses count alike: 16 of each.
  EXPECT_EQ(Selected(*Parse(Repeat("not (", 16) + "job = 1" + Repeat(")", 16))),
            (std::set<int>{1}));
  // 31 NOTs is an odd count, so the filter is the negation of job = 1 and selects jobs 2, 3 and 4.
  EXPECT_EQ(Selected(*Parse(Repeat("not ", 31) + "job = 1")), (std::set<int>{2, 3, 4}));

  // Every accepted filter must reach the database's parser: a right-nested
  // chain at the limit of the SQL nesting still selects, one level more is
  // refused.
  const auto nested = [](int levels) {
    // Each level adds one AND and one parenthesis; every level requires status <> 'I' and the
    // innermost part excludes job 3, so jobs 1 and 4 remain.
    return Repeat("status <> 'I' and (", levels) + "job <> 3" + Repeat(")", levels);
  };
  EXPECT_EQ(Selected(*Parse(nested(kMaxJobFilterSqlDepth - 1))), (std::set<int>{1, 4}));
  std::string error;
  // One level past kMaxJobFilterSqlDepth - 1 is refused by the parser itself, before any SQL is
  // built.
  EXPECT_FALSE(ParseJobFilter(nested(kMaxJobFilterSqlDepth), Def(), error).has_value());
  EXPECT_NE(error.find("Filter too complex"), std::string::npos) << error;

  // Each " or job = 4" adds 11 characters, so after the loop the text is still shorter than the
  // limit. resize then pads it with spaces to exactly kMaxJobFilterLength, the longest filter
  // accepted.
  std::string wide = "job = 4";
  while (wide.size() + 12 <= kMaxJobFilterLength) wide += " or job = 4";
  wide.resize(kMaxJobFilterLength, ' ');
  EXPECT_EQ(Selected(*Parse(wide)), std::set<int>{4});
}

TEST_F(RemoteFilter, RefusesAnythingButComparisonsOfJobColumns) {
  // The last case is 7 + (kMaxJobFilterLength - 6) characters long, one past the limit, and its
  // message names 1001; the limit is therefore 1000.
  struct Case {
    std::string filter;
    const char* reason;
  } cases[] = {
      {"1=1); DELETE FROM SM6JOBS; --", "Expected a column name, found \"1\""},
      {"status = 'W'; DROP TABLE SM6JOBS", "Unexpected character \";\" at position 13"},
      {"status = 'W' -- all", "Unexpected character \"-\""},
      {"status = 'W' /* x */", "Unexpected character \"/\""},
      {"job = 1 union select * from SM6USER", "Unexpected \"union\""},
      {"author = 'a' || 'b'", "Unexpected character \"|\""},
      {"SM6AUTHORS.ID = 1", "Unexpected character \".\""},
      {"nosuch = 1", "Unknown column \"nosuch\""},
      {"rowid = 1", "Unknown column \"rowid\""},
      {"upper(author) = 'A'", "Function \"upper\" not allowed"},
      {"author = char(65)", "Expected a value, found \"char\""},
      {"author = status", "Expected a value, found \"status\""},
      {"\"author\" = 'A'", "Expected a column name"},
      {"author LIKE 'A%'", "Expected a comparison after \"author\""},
      {"author === 'A'", "Expected a value, found \"=\""},
      {"DTOS(author) = '20260301'", "Column \"author\" is not a date"},
      {"DTOS(d_end_dt) = '2026-03-01'", "Expected a date as yyyymmdd"},
      {"DTOS(d_end_dt = '20260301'", "Missing \")\""},
      {"DTOS('x') = '20260301'", "Expected a date column in DTOS"},
      {"wt = 1 .XOR. wt = 2", "Unexpected character \".\""},
      {"author = 'A' status = 'W'", "Unexpected \"status\""},
      {"author = 'A", "Unterminated text"},
      {"(author = 'A'", "Missing \")\""},
      {"author = 'A')", "Unexpected \")\""},
      {"author = 'A' and", "Missing comparison"},
      {"", "Missing comparison"},
      {"   ", "Missing comparison"},
      {"not", "Missing comparison"},
      {"job = 'abc'", "job"},
      {"d_end_dt = \"yesterday\"", "d_end_dt"},
      {"job = 99999999999999999999", "Number out of range"},
      {"job = 0x10", "Malformed number"},
      {"job = 1.2.3", "Malformed number"},
      // Rounded to the column, these would select other jobs than written.
      {"job > 1.5", "More decimals than column \"job\" holds"},
      {"job = '2.5'", "More decimals than column \"job\" holds"},
      {"turntime = 1.255", "More decimals than column \"turntime\" holds"},
      {"author = 'A'\n or 1 = 1", "Unexpected character \"\\x0A\""},
      {Repeat("(", 33) + "job = 1" + Repeat(")", 33), "Nested deeper than 32 levels"},
      {Repeat("not ", 33) + "job = 1", "Nested deeper than 32 levels"},
      {"job = 1" + std::string(kMaxJobFilterLength - 6, ' '), "Filter too long: 1001 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::string error;
    EXPECT_FALSE(ParseJobFilter(c.filter, Def(), error).has_value());
    // The reason only has to occur somewhere in the error, so a case like "job" only requires that
    // the message names the column whose value did not fit.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace sm
