#pragma once
// Selections and orders for the job operations, built from column names and
// values and rendered as parameterised SQL: a value never becomes part of the
// SQL text, and every column name is checked against the table's definition.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobdata/table_def.h"
#include "jobdata/table_record.h"

namespace sm {

enum class TCompare { Eq, Ne, Lt, Le, Gt, Ge, Like };

class TCondition {
 public:
  TCondition() = default;  // every row
  static TCondition Compare(std::string column, TCompare op, TFieldValue value);
  // NULL or empty text.
  static TCondition IsEmpty(std::string column);

  bool All() const { return Node_ == nullptr; }
  TCondition operator&&(const TCondition& other) const;
  TCondition operator||(const TCondition& other) const;
  TCondition operator!() const;

  // The SQL boolean expression with "?" placeholders, appending the values,
  // converted for their columns, to params. An empty (all) condition
  // renders as "1 = 1". Raises for a column the table does not have.
  std::string Render(const TTableDef& def, std::vector<TDbValue>& params) const;

 private:
  struct TNode;
  explicit TCondition(std::shared_ptr<const TNode> node) : Node_(std::move(node)) {}
  static std::string RenderNode(const TNode& node, const TTableDef& def,
                                std::vector<TDbValue>& params);
  std::shared_ptr<const TNode> Node_;
};

// An empty value compares as the empty column does: Eq(column, "") also
// matches NULL, Ne(column, "C") also matches NULL.
inline TCondition Eq(std::string c, TFieldValue v) {
  return TCondition::Compare(std::move(c), TCompare::Eq, std::move(v));
}
inline TCondition Ne(std::string c, TFieldValue v) {
  return TCondition::Compare(std::move(c), TCompare::Ne, std::move(v));
}
inline TCondition Lt(std::string c, TFieldValue v) {
  return TCondition::Compare(std::move(c), TCompare::Lt, std::move(v));
}
inline TCondition Le(std::string c, TFieldValue v) {
  return TCondition::Compare(std::move(c), TCompare::Le, std::move(v));
}
inline TCondition Gt(std::string c, TFieldValue v) {
  return TCondition::Compare(std::move(c), TCompare::Gt, std::move(v));
}
inline TCondition Ge(std::string c, TFieldValue v) {
  return TCondition::Compare(std::move(c), TCompare::Ge, std::move(v));
}
// SQL LIKE with "%" and "_"; the pattern is bound, not pasted.
inline TCondition Like(std::string c, TFieldValue v) {
  return TCondition::Compare(std::move(c), TCompare::Like, std::move(v));
}

// What to read: a selection, an order and a limit. Without an explicit
// order the table object's current index gives it ("NATURAL": stored order).
class TQuery {
 public:
  TQuery() = default;
  TQuery(TCondition where) : Where_(std::move(where)) {}  // NOLINT: a selection is a query

  TQuery& Where(TCondition where) {
    Where_ = std::move(where);
    return *this;
  }
  TQuery& OrderByIndex(std::string index) {
    Index_ = std::move(index);
    return *this;
  }
  TQuery& OrderBy(std::vector<std::string> columns) {
    Columns_ = std::move(columns);
    return *this;
  }
  // Reverse order: with a limit of 1, the last row of the order.
  TQuery& Descending(bool descending = true) {
    Descending_ = descending;
    return *this;
  }
  TQuery& Limit(int64_t limit) {
    Limit_ = limit;
    return *this;
  }

  const TCondition& Condition() const { return Where_; }
  const std::optional<std::string>& Index() const { return Index_; }
  const std::vector<std::string>& Columns() const { return Columns_; }
  bool IsDescending() const { return Descending_; }
  std::optional<int64_t> RowLimit() const { return Limit_; }

 private:
  TCondition Where_;
  std::optional<std::string> Index_;
  std::vector<std::string> Columns_;
  bool Descending_ = false;
  std::optional<int64_t> Limit_;
};

}  // namespace sm
