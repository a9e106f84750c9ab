#include "service/work_pool_filter.h"

#include <chrono>
#include <vector>

#include "jobdata/table_engine.h"
#include "util/text_fields.h"

namespace sm {

namespace {

TCompare ToCompare(TItemCompare op) {
  switch (op) {
    case TItemCompare::Eq:
      return TCompare::Eq;
    case TItemCompare::Ne:
      return TCompare::Ne;
    case TItemCompare::Lt:
      return TCompare::Lt;
    case TItemCompare::Le:
      return TCompare::Le;
    case TItemCompare::Gt:
      return TCompare::Gt;
    case TItemCompare::Ge:
      return TCompare::Ge;
  }
  return TCompare::Eq;
}

// Any of the numbers above 0 in the column; as text for a text column.
template <size_t N>
TCondition AnyOf(const std::string& column, const NumberList<N>& numbers, bool asText) {
  std::optional<TCondition> any;
  for (const int n : numbers) {
    if (n <= 0) continue;
    TCondition one = asText ? Eq(column, std::to_string(n)) : Eq(column, n);
    any = any ? *any || one : one;
  }
  return *any;  // the caller made sure there is one
}

// Jobs whose dictation ended before (">", ">=") or after ("<", anything
// else) the moment `hours` before now: the date decides, and on the same
// date the time of day.
TCondition AgeCondition(const std::string& comparison, SystemClock::time_point now, int hours) {
  const std::tm cutoff = LocalTime(now - std::chrono::hours(hours));
  const std::string date = ShortDateText(cutoff);
  const std::string time = Time24Text(cutoff);
  TCompare byDate = TCompare::Gt;
  TCompare byTime = TCompare::Ge;
  if (comparison == ">") {
    byDate = TCompare::Lt;
    byTime = TCompare::Lt;
  } else if (comparison == ">=") {
    byDate = TCompare::Lt;
    byTime = TCompare::Le;
  } else if (comparison == "<") {
    byTime = TCompare::Gt;
  }
  return TCondition::Compare("d_end_dt", byDate, date) ||
         (Eq("d_end_dt", date) && TCondition::Compare("d_end_tm", byTime, time));
}

}  // namespace

std::optional<TCondition> BuildItemFilter(const ItemRec& item, SystemClock::time_point now) {
  if (!WorkPoolItemProblem(item).empty()) return std::nullopt;
  TCondition where;
  if (item.PartNo > 0) where = where && Eq("partno", item.PartNo);
  if (item.UseDept) where = where && AnyOf("dept", item.WpDepts, true);
  if (item.UseWorktype) where = where && AnyOf("wt", item.WpWorktypes, false);
  if (item.UseAuthor) where = where && AnyOf("author", item.WpAuthors, true);
  if (item.UsePriority)
    where = where && TCondition::Compare("priority", ToCompare(*ItemComparison(item.PriorityComp)),
                                         std::to_string(item.Priority));
  if (item.UseTime) where = where && AgeCondition(TrimText(item.TimeComp), now, item.Time);
  if (item.UseLocation) where = where && AnyOf("loc", item.Location, true);
  if (item.UseOrg) where = where && Eq("org", item.Org);
  return where;
}

std::optional<TCondition> BuildPoolFilter(const TSystem& config, int pool, int level,
                                          SystemClock::time_point now) {
  std::optional<TCondition> any;
  for (int slot = 1; slot < kItemSlots; ++slot) {
    const ItemRec& item = config.Items[static_cast<size_t>(slot)];
    if (!item.Defined || item.WorkPool != pool || item.Level != level) continue;
    const auto one = BuildItemFilter(item, now);
    if (!one) continue;
    any = any ? *any || *one : *one;
  }
  return any;
}

std::string ConditionText(const TCondition& condition, const TTableDef& def) {
  std::vector<TDbValue> params;
  const std::string sql = condition.Render(def, params);
  std::string text;
  size_t next = 0;
  for (const char c : sql) {
    // Names are quoted with double quotes and never hold a "?": every one
    // is a placeholder, in the order of the values.
    if (c != '?' || next >= params.size()) {
      text += c;
      continue;
    }
    const TDbValue& value = params[next++];
    if (const auto* s = std::get_if<std::string>(&value))
      text += "'" + *s + "'";
    else if (const auto* i = std::get_if<int64_t>(&value))
      text += std::to_string(*i);
    else if (const auto* d = std::get_if<double>(&value))
      text += std::to_string(*d);
    else
      text += "NULL";
  }
  return text;
}

}  // namespace sm
