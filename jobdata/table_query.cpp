#include "jobdata/table_query.h"

#include "jobdata/table_engine.h"
#include "jobdata/table_error.h"

namespace sm {

struct TCondition::TNode {
  enum class TKind { Compare, Empty, And, Or, Not } Kind = TKind::Compare;
  std::string Column;
  TCompare Op = TCompare::Eq;
  TFieldValue Value;
  std::shared_ptr<const TNode> Left;
  std::shared_ptr<const TNode> Right;
};

namespace {

const char* OperatorText(TCompare op) {
  switch (op) {
    case TCompare::Eq:
      return " = ";
    case TCompare::Ne:
      return " <> ";
    case TCompare::Lt:
      return " < ";
    case TCompare::Le:
      return " <= ";
    case TCompare::Gt:
      return " > ";
    case TCompare::Ge:
      return " >= ";
    case TCompare::Like:
      return " LIKE ";
  }
  return " = ";
}

bool IsEmptyValue(const TDbValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr && text->empty();
}

}  // namespace

TCondition TCondition::Compare(std::string column, TCompare op, TFieldValue value) {
  auto node = std::make_shared<TNode>();
  node->Column = std::move(column);
  node->Op = op;
  node->Value = std::move(value);
  return TCondition(std::move(node));
}

TCondition TCondition::IsEmpty(std::string column) {
  auto node = std::make_shared<TNode>();
  node->Kind = TNode::TKind::Empty;
  node->Column = std::move(column);
  return TCondition(std::move(node));
}

TCondition TCondition::operator&&(const TCondition& other) const {
  if (All()) return other;
  if (other.All()) return *this;
  auto node = std::make_shared<TNode>();
  node->Kind = TNode::TKind::And;
  node->Left = Node_;
  node->Right = other.Node_;
  return TCondition(std::move(node));
}

TCondition TCondition::operator||(const TCondition& other) const {
  if (All() || other.All()) return TCondition();
  auto node = std::make_shared<TNode>();
  node->Kind = TNode::TKind::Or;
  node->Left = Node_;
  node->Right = other.Node_;
  return TCondition(std::move(node));
}

TCondition TCondition::operator!() const {
  auto node = std::make_shared<TNode>();
  node->Kind = TNode::TKind::Not;
  node->Left = Node_;  // none: "not every row" renders as no row
  return TCondition(std::move(node));
}

std::string TCondition::Render(const TTableDef& def, std::vector<TDbValue>& params) const {
  if (!Node_) return "1 = 1";
  return RenderNode(*Node_, def, params);
}

std::string TCondition::RenderNode(const TNode& node, const TTableDef& def,
                                   std::vector<TDbValue>& params) {
  switch (node.Kind) {
    case TNode::TKind::And:
    case TNode::TKind::Or: {
      // The placeholders are numbered in text order: render left first.
      const std::string left = RenderNode(*node.Left, def, params);
      const std::string right = RenderNode(*node.Right, def, params);
      const char* joint = node.Kind == TNode::TKind::And ? " AND " : " OR ";
      return "(" + left + joint + right + ")";
    }
    case TNode::TKind::Not:
      if (!node.Left) return "1 = 0";
      return "(NOT " + RenderNode(*node.Left, def, params) + ")";
    case TNode::TKind::Empty:
    case TNode::TKind::Compare:
      break;
  }
  const int index = def.Find(node.Column);
  if (index < 0) throw EDatabaseError("Field not found: " + node.Column + " Table=" + def.Table);
  const TColumnDef& column = def.Column(static_cast<size_t>(index));
  const std::string name = QuoteName(column.Name);
  if (node.Kind == TNode::TKind::Empty) {
    if (column.Type == TFieldType::Char || column.Type == TFieldType::Memo)
      return "(" + name + " IS NULL OR " + name + " = '')";
    return name + " IS NULL";
  }
  TDbValue value;
  if (node.Op == TCompare::Like) {
    // A pattern is matched as given.
    const auto& v = node.Value.Get();
    const auto* text = std::get_if<std::string>(&v);
    value = text != nullptr ? TDbValue(*text)
                            : ToStored(column, node.Value, def.Table, TConvertFor::Compare);
  } else {
    value = ToStored(column, node.Value, def.Table, TConvertFor::Compare);
  }
  // An empty column reads as empty text, as it did in the fixed-width
  // tables: it equals "" and differs from everything else.
  if (IsEmptyValue(value)) {
    const bool text = column.Type == TFieldType::Char || column.Type == TFieldType::Memo;
    if (node.Op == TCompare::Eq)
      return text ? "(" + name + " IS NULL OR " + name + " = '')" : name + " IS NULL";
    if (node.Op == TCompare::Ne)
      return text ? "(" + name + " IS NOT NULL AND " + name + " <> '')" : name + " IS NOT NULL";
    if (std::holds_alternative<std::monostate>(value)) value = std::string();
  }
  params.push_back(std::move(value));
  if (node.Op == TCompare::Ne) return "(" + name + " <> ? OR " + name + " IS NULL)";
  return name + OperatorText(node.Op) + "?";
}

}  // namespace sm
