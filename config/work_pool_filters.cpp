// The job filters of the work pools as text, one per item level, derived
// from the pools' items after every load. The texts name the selection in
// log lines and in the configuration check; the selection itself builds
// its conditions afresh at each call, so that an age condition counts from
// the moment of the call and not from the load.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "config/system.h"
#include "util/text_fields.h"

namespace sm {

namespace {

constexpr const char* kQuote = "\"";

// "(a) OR (b)" wrapped once more when the list has more than one entry.
std::string JoinWrapped(const std::vector<std::string>& parts, const char* joint) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : joint) + part;
  return parts.size() > 1 ? "(" + text + ")" : text;
}

template <size_t N>
std::string ListText(const NumberList<N>& numbers, const std::string& before,
                     const std::string& after) {
  std::vector<std::string> parts;
  for (const int n : numbers)
    if (n > 0) parts.push_back(before + std::to_string(n) + after);
  return JoinWrapped(parts, " OR ");
}

std::string TwoDigits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// The age condition against the end of dictation, with the cutoff date
// (yyyymmdd) and time put in place of d1_ and t1_.
std::string AgeText(const std::string& comparison, SystemClock::time_point now, int hours) {
  const std::tm cutoff = LocalTime(now - std::chrono::hours(hours));
  const std::string date = std::to_string(cutoff.tm_year + 1900) + TwoDigits(cutoff.tm_mon + 1) +
                           TwoDigits(cutoff.tm_mday);
  std::string text;
  if (comparison == ">")
    text =
        "((DTOS(d_end_dt) <  \"d1_\" ) OR ((DTOS(d_end_dt) = \"d1_\") AND (d_end_tm < \"t1_\" )))";
  else if (comparison == ">=")
    text =
        "((DTOS(d_end_dt) <  \"d1_\" ) OR ((DTOS(d_end_dt) = \"d1_\") AND (d_end_tm <= \"t1_\" )))";
  else if (comparison == "<")
    text =
        "((DTOS(d_end_dt) >  \"d1_\" ) OR ((DTOS(d_end_dt) = \"d1_\") AND (d_end_tm > \"t1_\" )))";
  else
    text =
        "((DTOS(d_end_dt) >  \"d1_\" ) OR ((DTOS(d_end_dt) = \"d1_\") AND (d_end_tm >= \"t1_\" )))";
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"d1_", date},
                                    std::pair<std::string, std::string>{"t1_", Time24Text(cutoff)}})
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, mark.size(), value);
  return " " + text;
}

// The filter text of one usable item.
std::string ItemText(const ItemRec& item, SystemClock::time_point now) {
  std::vector<std::string> parts;
  if (item.PartNo > 0) parts.push_back("(partno = " + std::to_string(item.PartNo) + ")");
  if (item.UseDept) parts.push_back(ListText(item.WpDepts, "(dept = \"", "\")"));
  if (item.UseWorktype) parts.push_back(ListText(item.WpWorktypes, "(wt = ", ")"));
  if (item.UseAuthor) parts.push_back(ListText(item.WpAuthors, "(author = \"", "\")"));
  if (item.UsePriority)
    parts.push_back(" (priority " + item.PriorityComp + " " + kQuote +
                    std::to_string(item.Priority) + kQuote + ")");
  if (item.UseTime) parts.push_back(AgeText(TrimText(item.TimeComp), now, item.Time));
  if (item.UseLocation) parts.push_back(ListText(item.Location, "(loc=\"", "\")"));
  if (item.UseOrg) parts.push_back(" (org = " + std::string(kQuote) + item.Org + kQuote + ")");
  return JoinWrapped(parts, " AND ");
}

template <size_t N>
bool AnyAboveZero(const NumberList<N>& numbers) {
  for (const int n : numbers)
    if (n > 0) return true;
  return false;
}

}  // namespace

std::optional<TItemCompare> ItemComparison(std::string_view text) {
  const std::string op = TrimText(text);
  if (op == "=" || op == "==") return TItemCompare::Eq;
  if (op == "<>" || op == "!=" || op == "#") return TItemCompare::Ne;
  if (op == "<") return TItemCompare::Lt;
  if (op == "<=") return TItemCompare::Le;
  if (op == ">") return TItemCompare::Gt;
  if (op == ">=") return TItemCompare::Ge;
  return std::nullopt;
}

std::string WorkPoolItemProblem(const ItemRec& item) {
  if (item.UsePriority && !ItemComparison(item.PriorityComp))
    return "PRIORITY_COMP \"" + item.PriorityComp + "\" is no comparison";
  if (item.UseDept && !AnyAboveZero(item.WpDepts))
    return "USE_DEPT is on and WP_DEPTS holds no department above 0";
  if (item.UseWorktype && !AnyAboveZero(item.WpWorktypes))
    return "USE_WORKTYPE is on and WP_WORKTYPES holds no worktype above 0";
  if (item.UseAuthor && !AnyAboveZero(item.WpAuthors))
    return "USE_AUTHOR is on and WP_AUTHORS holds no author above 0";
  if (item.UseLocation && !AnyAboveZero(item.Location))
    return "USE_LOCATION is on and LOCATION holds no location above 0";
  if (item.PartNo <= 0 && !item.UseDept && !item.UseWorktype && !item.UseAuthor &&
      !item.UsePriority && !item.UseTime && !item.UseLocation && !item.UseOrg)
    return "it has no condition";
  return "";
}

void TSystem::BuildWorkPoolFilters() {
  BuildWorkPoolFilters(SystemClock::now());
}

void TSystem::BuildWorkPoolFilters(SystemClock::time_point now) {
  for (auto& pool : WorkPools) pool.Filters.fill(std::string());
  // Each usable item once, in item order; an unusable one is reported and
  // left out, as it selects no job.
  std::vector<std::string> texts(kItemSlots);
  for (int slot = 1; slot < kItemSlots; ++slot) {
    const ItemRec& item = Items[static_cast<size_t>(slot)];
    if (!item.Defined) continue;
    const std::string problem = WorkPoolItemProblem(item);
    if (!problem.empty()) {
      LoadWarnings.push_back("WORKPOOLITEM " + std::to_string(slot) +
                             " matches no job: " + problem);
      continue;
    }
    texts[static_cast<size_t>(slot)] = ItemText(item, now);
  }
  for (int code = 1; code < kWorkPoolSlots; ++code) {
    WorkPoolRec& pool = WorkPools[static_cast<size_t>(code)];
    if (!pool.Defined) continue;
    for (int level = 0; level < kWorkPoolLevels; ++level) {
      std::vector<std::string> parts;
      for (int slot = 1; slot < kItemSlots; ++slot) {
        const ItemRec& item = Items[static_cast<size_t>(slot)];
        if (item.WorkPool == code && item.Level == level &&
            !texts[static_cast<size_t>(slot)].empty())
          parts.push_back(texts[static_cast<size_t>(slot)]);
      }
      pool.Filters[static_cast<size_t>(level)] = JoinWrapped(parts, " OR ");
    }
  }
}

}  // namespace sm
