// Work-pool items as job conditions: which rows of a small jobs table each
// kind of item and each pool level selects, the age condition against the
// moment given, and the filter texts and warnings of a configuration load.
#include "service/work_pool_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "config/config_cli.h"
#include "config/config_test_util.h"
#include "jobdata/table_test_support.h"
#include "support/local_time.h"

namespace sm {
namespace {

using Rows = std::set<int>;
using Edit = std::function<void(ItemRec&)>;

// A defined item of pool 1, level 1, with the given changes.
ItemRec Item(const Edit& edit) {
  // The defaults are set before the edit runs, so any case can override them; for example, "no
  // condition" sets PartNo back to 0.
  ItemRec item;
  item.Defined = true;
  item.WorkPool = 1;
  item.Level = 1;
  edit(item);
  return item;
}

// Resetting to the empty list first keeps places past the given numbers at the empty list's value
// instead of numbers from an earlier fill.
template <size_t N>
void Numbers(NumberList<N>& list, std::initializer_list<int> numbers) {
  list = EmptyNumberList<N>();
  std::copy(numbers.begin(), numbers.end(), list.begin());
}

// A priority comparison with 2.
Edit Priority(const std::string& comparison) {
  // The comparison is captured by value because the returned edit runs after this call has
  // returned. Against the job priorities "1", "2", "3", "2", the comparison "<" selects job 1
  // only, and "<=" selects jobs 1, 2 and 4.
  return [comparison](ItemRec& i) {
    i.UsePriority = true;
    i.PriorityComp = comparison;
    i.Priority = 2;
  };
}

// An age comparison with 2 hours.
Edit Age(const std::string& comparison) {
  // Time is in hours: with 2, the cutoff lies two hours before the moment given to the filter
  // builder.
  return [comparison](ItemRec& i) {
    i.UseTime = true;
    i.TimeComp = comparison;
    i.Time = 2;
  };
}

// Item `slot` of the configuration, of the pool and level, with the changes.
void Put(TSystem& config, int slot, int pool, int level, const Edit& edit) {
  ItemRec item = Item(edit);
  // Pool and level are set after the edit has run, so an edit cannot move the item to another pool
  // or level.
  item.WorkPool = pool;
  item.Level = level;
  config.Items[static_cast<size_t>(slot)] = item;
}

// Items 1 and 2 of pool 1, level 1: partition 1, and worktype 5 of
// partition 2.
void PutTwoPartitions(TSystem& config) {
  // Against AddAttributeJobs this level selects job 1 by its partition and job 2 by partition 2
  // with worktype 5. Job 3 has partition 2 but worktype 6, so it is left out.
  Put(config, 1, 1, 1, [](ItemRec& i) { i.PartNo = 1; });
  Put(config, 2, 1, 1, [](ItemRec& i) {
    i.PartNo = 2;
    i.UseWorktype = true;
    Numbers(i.WpWorktypes, {5});
  });
}

// The moment is built from local wall-clock fields, so the cutoff expected in the tests is the
// same local date and time as the job rows' end dates and times.
SystemClock::time_point LocalMoment(int year, int month, int day, int hour, int minute) {
  return SystemClock::from_time_t(test::LocalTime(year, month, day, hour, minute, 0));
}

class WorkPoolFilter : public test::TableTest {
 protected:
  // The jobs table is set up on the engine before any test adds rows to it.
  WorkPoolFilter() { Jobs.Setup(Engine); }

  struct JobRow {
    int job;
    int partno;
    int wt;
    const char* dept;
    const char* author;
    const char* priority;
    const char* loc;
    const char* org;
    const char* endDate;  // mm/dd/yyyy
    const char* endTime;
  };
  void Add(const JobRow& row) {
    // Each row is appended, filled column by column and posted before the next one. The end date
    // goes through SetDate, while the end time stays text.
    Jobs.AppendRec();
    Jobs.SetInteger("job", row.job);
    Jobs.SetInteger("partno", row.partno);
    Jobs.SetInteger("wt", row.wt);
    Jobs.SetText("dept", row.dept);
    Jobs.SetText("author", row.author);
    Jobs.SetText("priority", row.priority);
    Jobs.SetText("loc", row.loc);
    Jobs.SetText("org", row.org);
    Jobs.SetDate("d_end_dt", row.endDate);
    Jobs.SetText("d_end_tm", row.endTime);
    Jobs.PostRec();
  }
  Rows Matching(const TCondition& where) {
    // A set holds the job numbers, so the order in which the query returns rows does not matter.
    Rows rows;
    for (const auto& row : Jobs.Select(TQuery(where)))
      rows.insert(static_cast<int>(row.AsInteger("job")));
    return rows;
  }
  // The rows an item selects; none at all for an item that selects no job.
  std::optional<Rows> ItemRows(const ItemRec& item, SystemClock::time_point now) {
    const auto where = BuildItemFilter(item, now);
    // No query is run here, so nullopt tells "selects nothing" apart from a condition that matched
    // zero rows.
    if (!where) return std::nullopt;
    return Matching(*where);
  }
  void AddAttributeJobs() {
    // The four jobs differ so that each kind of item picks a distinct subset. Job 3 has no
    // location and job 4 has neither a department nor an organisation.
    Add({1, 1, 3, "4", "1234", "1", "12", "NORTH", "03/01/2026", "08:00:00"});
    Add({2, 2, 5, "7", "88", "2", "15", "SOUTH", "03/01/2026", "08:00:00"});
    Add({3, 2, 6, "9", "1234", "3", "", "NORTH", "03/01/2026", "08:00:00"});
    Add({4, 3, 5, "", "77", "2", "12", "", "03/01/2026", "08:00:00"});
  }

  Jobs_Table Jobs{Log};
};

TEST_F(WorkPoolFilter, EachKindOfItemSelectsItsJobs) {
  AddAttributeJobs();
  // None of these cases uses an age, so the real current time is enough.
  const auto now = SystemClock::now();
  struct Case {
    const char* name;
    Edit edit;
    std::optional<Rows> rows;
  } cases[] = {
      {"partition", [](ItemRec& i) { i.PartNo = 2; }, Rows{2, 3}},
      {"two departments",
       [](ItemRec& i) {
         i.UseDept = true;
         Numbers(i.WpDepts, {4, 7});
       },
       Rows{1, 2}},
      {"one department among unused places",
       [](ItemRec& i) {
         // The places holding 0 and -1 add no department, so only department 4 is tested and only
         // job 1 matches.
         i.UseDept = true;
         Numbers(i.WpDepts, {0, 4, -1});
       },
       Rows{1}},
      {"worktype",
       [](ItemRec& i) {
         i.UseWorktype = true;
         Numbers(i.WpWorktypes, {5});
       },
       Rows{2, 4}},
      {"author",
       [](ItemRec& i) {
         i.UseAuthor = true;
         Numbers(i.WpAuthors, {1234});
       },
       Rows{1, 3}},
      {"priority #", Priority("#"), Rows{1, 3}},
      {"priority <>", Priority("<>"), Rows{1, 3}},
      {"priority !=", Priority("!="), Rows{1, 3}},
      {"priority ==", Priority("=="), Rows{2, 4}},
      {"priority =", Priority("="), Rows{2, 4}},
      {"priority <", Priority("<"), Rows{1}},
      {"priority <=", Priority("<="), Rows{1, 2, 4}},
      {"priority >", Priority(">"), Rows{3}},
      {"priority >=", Priority(">="), Rows{2, 3, 4}},
      {"locations",
       [](ItemRec& i) {
         i.UseLocation = true;
         Numbers(i.Location, {12, 15});
       },
       Rows{1, 2, 4}},
      {"organisation",
       [](ItemRec& i) {
         i.UseOrg = true;
         i.Org = "NORTH";
       },
       Rows{1, 3}},
      {"parts joined",
       [](ItemRec& i) {
         // The parts are joined with AND. Partition 2 gives jobs 2 and 3, the authors 1234 or 88
         // give jobs 1, 2 and 3, and NORTH gives jobs 1 and 3; their intersection is job 3.
         i.PartNo = 2;
         i.UseAuthor = true;
         Numbers(i.WpAuthors, {1234, 88});
         i.UseOrg = true;
         i.Org = "NORTH";
       },
       Rows{3}},
      // Items that can select nothing select nothing, instead of failing
      // the selection or selecting every job.
      {"priority =>", Priority("=>"), std::nullopt},
      {"priority without comparison", [](ItemRec& i) { i.UsePriority = true; }, std::nullopt},
      {"departments switched on, none above 0",
       [](ItemRec& i) {
         // A valid partition does not rescue the item: once departments are switched on and none
         // is above 0, the whole item selects nothing.
         i.PartNo = 2;
         i.UseDept = true;
         Numbers(i.WpDepts, {0});
       },
       std::nullopt},
      {"locations switched on, none given", [](ItemRec& i) { i.UseLocation = true; }, std::nullopt},
      {"no condition", [](ItemRec& i) { i.PartNo = 0; }, std::nullopt},
  };
  for (const auto& c : cases) {
    // The case name appears in any failure message, so a failing case can be found among the many
    // in the loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ItemRows(Item(c.edit), now), c.rows);
  }
}

TEST_F(WorkPoolFilter, AgeCountsBackFromTheMomentGivenByDateThenTime) {
  // Two hours before 01:00 lies on the day before: a job of today at 00:30
  // is younger although its time of day is earlier than the cutoff's.
  Add({21, 9, 0, "", "", "2", "", "", "03/07/2026", "00:30:00"});  // 0.5 hours
  Add({22, 9, 0, "", "", "2", "", "", "03/06/2026", "23:30:00"});  // 1.5 hours
  Add({23, 9, 0, "", "", "2", "", "", "03/06/2026", "23:00:00"});  // exactly 2 hours
  Add({24, 9, 0, "", "", "2", "", "", "03/06/2026", "22:00:00"});  // 3 hours
  Add({25, 9, 0, "", "", "2", "", "", "03/05/2026", "23:30:00"});  // 25.5 hours
  // Two hours before 01:00 on 7 March is 23:00 on 6 March. The date is compared first and the time
  // only on an equal date, so ">" selects job 24 (22:00) and job 25 (the 5th).
  const auto now = LocalMoment(2026, 3, 7, 1, 0);
  struct Case {
    const char* comparison;
    Rows rows;
  } cases[] = {
      {">", {24, 25}},      {">=", {23, 24, 25}}, {"<", {21, 22}},
      {"<=", {21, 22, 23}}, {"", {21, 22, 23}},  // anything else: up to TIME hours old
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comparison);
    EXPECT_EQ(ItemRows(Item(Age(c.comparison)), now), c.rows);
  }
  // The same item an hour later: the 1.5-hour job has become old enough.
  EXPECT_EQ(ItemRows(Item(Age(">")), now + std::chrono::hours(1)), (Rows{22, 23, 24, 25}));
}

TEST_F(WorkPoolFilter, APoolLevelIsTheUnionOfItsUsableItems) {
  AddAttributeJobs();
  auto config = std::make_unique<TSystem>();
  auto put = [&](int slot, int pool, int level, const Edit& edit) {
    Put(*config, slot, pool, level, edit);
  };
  // Items 1 and 2 make level 1 of pool 1 select jobs 1 and 2, as in the partition pair's own rows.
  PutTwoPartitions(*config);
  // The unusable item is dropped from the union; it does not empty level 1.
  put(3, 1, 1, Priority("=>"));                    // unusable
  put(4, 1, 2, [](ItemRec& i) { i.PartNo = 3; });  // other level
  put(5, 2, 1, [](ItemRec& i) { i.PartNo = 3; });  // other pool
  put(6, 1, 1, [](ItemRec& i) { i.PartNo = 3; });
  // Without this line, item 6's partition 3 would add job 4 to the rows of level 1.
  config->Items[6].Defined = false;                      // an undefined slot counts for nothing
  put(200, 1, 3, [](ItemRec& i) { i.UseDept = true; });  // the level's only item is unusable
  const auto now = SystemClock::now();
  struct Case {
    int pool;
    int level;
    std::optional<Rows> rows;
  } cases[] = {
      {1, 1, Rows{1, 2}},   {1, 2, Rows{4}},      {2, 1, Rows{4}},
      {1, 3, std::nullopt}, {1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pool) + "/" + std::to_string(c.level));
    const auto where = BuildPoolFilter(*config, c.pool, c.level, now);
    // A missing filter maps to nullopt in the same way as ItemRows does.
    EXPECT_EQ(where ? std::optional<Rows>(Matching(*where)) : std::nullopt, c.rows);
  }
}

TEST(WorkPoolFilterTexts, TheLoadKeepsEachLevelsTextAndReportsItemsThatSelectNothing) {
  auto config = std::make_unique<TSystem>();
  config->WorkPools[1].Defined = true;
  config->WorkPools[2].Defined = true;
  auto put = [&](int slot, int pool, int level, const Edit& edit) {
    Put(*config, slot, pool, level, edit);
  };
  PutTwoPartitions(*config);
  put(3, 1, 2, [](ItemRec& i) {
    i.UseDept = true;
    Numbers(i.WpDepts, {4, 7});
  });
  put(4, 1, 3, [](ItemRec& i) {
    i.UseDept = true;
    Numbers(i.WpDepts, {4});
  });
  put(5, 1, 4, Age(">"));  // PARTNO 0: the age is the only part
  put(6, 1, 5, [](ItemRec& i) {
    Priority("#")(i);
    i.UseLocation = true;
    Numbers(i.Location, {12});
    i.UseOrg = true;
    i.Org = "NORTH";
  });
  put(7, 1, 6, Priority("=>"));
  put(8, 2, 1, [](ItemRec& i) { i.PartNo = 0; });
  // At 01:00 on 7 March the two-hour cutoff is 20260306 at 23:00:00, which level 4's text below
  // compares against.
  config->BuildWorkPoolFilters(LocalMoment(2026, 3, 7, 1, 0));

  const auto& pool = config->WorkPools[1].Filters;
  EXPECT_EQ(pool[1], "((partno = 1) OR ((partno = 2) AND (wt = 5)))");
  EXPECT_EQ(pool[2], "((dept = \"4\") OR (dept = \"7\"))");
  // A single department gives one condition with no OR around it.
  EXPECT_EQ(pool[3], "(dept = \"4\")");
  EXPECT_EQ(pool[4],
            " ((DTOS(d_end_dt) <  \"20260306\" ) OR ((DTOS(d_end_dt) = \"20260306\") AND "
            "(d_end_tm < \"23:00:00\" )))");
  // Several parts of one item are joined with AND inside a single parenthesis.
  EXPECT_EQ(pool[5], "( (priority # \"2\") AND (loc=\"12\") AND  (org = \"NORTH\"))");
  // Levels without usable items are empty: the selection skips them.
  EXPECT_EQ(pool[6], "");
  // Level 0 holds no item, so its text stays empty.
  EXPECT_EQ(pool[0], "");
  // Pool 2's only item has PartNo 0 and no other condition.
  EXPECT_EQ(config->WorkPools[2].Filters[1], "");
  // The warnings name items by their slot and are expected in slot order.
  EXPECT_EQ(config->LoadWarnings,
            (std::vector<std::string>{
                "WORKPOOLITEM 7 matches no job: PRIORITY_COMP \"=>\" is no comparison",
                "WORKPOOLITEM 8 matches no job: it has no condition"}));
}

TEST(WorkPoolFilterTexts, TheConfigurationCheckShowsAnItemThatSelectsNothing) {
  test::ConfigDoc doc;
  doc.WorkPools = "<WORKPOOL><CODE>1</CODE><DESC>Stat</DESC></WORKPOOL>";
  // The second item is expected to select nothing because its only department is 0.
  doc.Items =
      "<WORKPOOLITEM><WORKPOOL>1</WORKPOOL><LEVEL>1</LEVEL><PARTNO>1</PARTNO></WORKPOOLITEM>"
      "<WORKPOOLITEM><WORKPOOL>1</WORKPOOL><LEVEL>2</LEVEL><PARTNO>1</PARTNO>"
      "<USE_DEPT>TRUE</USE_DEPT><WP_DEPTS>0^</WP_DEPTS></WORKPOOLITEM>";
  auto config = std::make_unique<TSystem>();
  // Parsing builds the filters itself, since they are checked below without a call to
  // BuildWorkPoolFilters.
  ASSERT_TRUE(config->ParseConfigText(doc.Text())) << config->StatusMessage;
  EXPECT_EQ(config->WorkPools[1].Filters[1], "(partno = 1)");
  EXPECT_EQ(config->WorkPools[1].Filters[2], "");
  // The warnings returned by ConfigWarnings carry the "Warning: " prefix shown in the expected
  // text.
  const auto warnings = ConfigWarnings(*config);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "Warning: WORKPOOLITEM 2 matches no job: USE_DEPT is on and WP_DEPTS holds "
                      "no department above 0"),
            warnings.end());
}

}  // namespace
}  // namespace sm
