#include "service/remote_filter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <vector>

#include "jobdata/table_record.h"
#include "service/remote_lines.h"
#include "util/text_fields.h"

namespace sm {

namespace {

enum class TTokenKind { Name, Text, Number, Operator, Open, Close, End };

struct TToken {
  TTokenKind Kind = TTokenKind::End;
  std::string Text;  // a name, unquoted text, a number or an operator
  size_t Position = 0;
};

// A refusal carries its reason up to ParseJobFilter.
struct EFilterError {
  std::string Reason;
};

bool IsNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool IsNamePart(char c) {
  return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void Fail(const std::string& reason, size_t position) {
  throw EFilterError{reason + " at position " + std::to_string(position + 1)};
}

class TTokenizer {
 public:
  explicit TTokenizer(std::string_view text) : Text_(text) {}

  // The next token; read one at a time, so that the first fault in the
  // text is the one reported.
  TToken Next() {
    while (Pos_ < Text_.size() && (Text_[Pos_] == ' ' || Text_[Pos_] == '\t')) ++Pos_;
    TToken token;
    token.Position = Pos_;
    if (Pos_ >= Text_.size()) return token;
    const char c = Text_[Pos_];
    if (c == '(' || c == ')') {
      token.Kind = c == '(' ? TTokenKind::Open : TTokenKind::Close;
      token.Text = std::string(1, c);
      ++Pos_;
    } else if (c == '"' || c == '\'') {
      token.Kind = TTokenKind::Text;
      token.Text = Quoted(c);
    } else if (c == '.' && DottedWord(token)) {
      // .AND. .OR. .NOT.: the same words as AND, OR and NOT.
    } else if (IsDigit(c) || ((c == '-' || c == '.') && Pos_ + 1 < Text_.size() &&
                              (IsDigit(Text_[Pos_ + 1]) || Text_[Pos_ + 1] == '.'))) {
      token.Kind = TTokenKind::Number;
      token.Text = Number();
    } else if (IsNameStart(c)) {
      token.Kind = TTokenKind::Name;
      while (Pos_ < Text_.size() && IsNamePart(Text_[Pos_])) token.Text.push_back(Text_[Pos_++]);
    } else if (c == '=' || c == '<' || c == '>' || c == '!' || c == '#') {
      token.Kind = TTokenKind::Operator;
      token.Text = Operator();
    } else {
      Fail("Unexpected character \"" + QuoteStationText(std::string_view(&c, 1)) + "\"", Pos_);
    }
    return token;
  }

 private:
  // The length of the ".AND.", ".OR." or ".NOT." at pos (any case), 0
  // when there is none.
  size_t DottedWordAt(size_t pos, std::string& word) const {
    for (const char* candidate : {"AND", "OR", "NOT"}) {
      const std::string dotted = std::string(".") + candidate + ".";
      if (Text_.size() - pos >= dotted.size() &&
          Upper(Text_.substr(pos, dotted.size())) == dotted) {
        word = candidate;
        return dotted.size();
      }
    }
    return 0;
  }

  bool DottedWord(TToken& token) {
    const size_t length = DottedWordAt(Pos_, token.Text);
    if (length == 0) return false;
    token.Kind = TTokenKind::Name;
    Pos_ += length;
    return true;
  }

  std::string Quoted(char quote) {
    const size_t start = Pos_++;
    std::string text;
    for (;;) {
      if (Pos_ >= Text_.size()) Fail("Unterminated text", start);
      const char c = Text_[Pos_++];
      if (c != quote) {
        text.push_back(c);
      } else if (Pos_ < Text_.size() && Text_[Pos_] == quote) {
        text.push_back(quote);
        ++Pos_;
      } else {
        return text;
      }
    }
  }

  std::string Number() {
    const size_t start = Pos_;
    if (Text_[Pos_] == '-') ++Pos_;
    while (Pos_ < Text_.size() && IsDigit(Text_[Pos_])) ++Pos_;
    std::string word;
    if (Pos_ < Text_.size() && Text_[Pos_] == '.' && DottedWordAt(Pos_, word) == 0) {
      ++Pos_;
      while (Pos_ < Text_.size() && IsDigit(Text_[Pos_])) ++Pos_;
    }
    // "1abc" or "1.2.3" is no number followed by a name.
    if (Pos_ < Text_.size() &&
        (IsNamePart(Text_[Pos_]) || (Text_[Pos_] == '.' && DottedWordAt(Pos_, word) == 0)))
      Fail("Malformed number", start);
    return std::string(Text_.substr(start, Pos_ - start));
  }

  std::string Operator() {
    const size_t start = Pos_;
    const char c = Text_[Pos_++];
    const char next = Pos_ < Text_.size() ? Text_[Pos_] : '\0';
    if ((c == '<' && (next == '>' || next == '=')) || (c == '>' && next == '=') ||
        (c == '!' && next == '=') || (c == '=' && next == '=')) {
      ++Pos_;
    } else if (c == '!') {
      Fail("Unexpected character \"!\"", start);
    }
    return std::string(Text_.substr(start, Pos_ - start));
  }

  std::string_view Text_;
  size_t Pos_ = 0;
};

TCompare CompareOf(const std::string& op) {
  if (op == "=" || op == "==") return TCompare::Eq;
  if (op == "<>" || op == "!=" || op == "#") return TCompare::Ne;
  if (op == "<") return TCompare::Lt;
  if (op == "<=") return TCompare::Le;
  if (op == ">") return TCompare::Gt;
  return TCompare::Ge;
}

// A condition and how deeply its SQL nests (a comparison counts 1: some
// render as a group of their own).
struct TPart {
  TCondition Condition;
  int Depth = 1;
};

// The comparison's value must stand in the SQL as written: a number that
// the column would round ("job > 1.5" read as "job > 2") is refused.
void CheckNotRounded(const TColumnDef& column, const TFieldValue& given, const TDbValue& stored,
                     size_t position) {
  if (column.Type != TFieldType::Numeric) return;
  double wanted = 0;
  const auto& v = given.Get();
  if (const auto* d = std::get_if<double>(&v)) {
    wanted = *d;
  } else if (const auto* text = std::get_if<std::string>(&v)) {
    const std::string trimmed = TrimText(*text);
    const char* end = trimmed.data() + trimmed.size();
    const auto [ptr, ec] = std::from_chars(trimmed.data(), end, wanted);
    if (ec != std::errc() || ptr != end) return;
  } else {
    return;
  }
  double held = wanted;
  if (const auto* i = std::get_if<int64_t>(&stored)) held = static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&stored)) held = *d;
  if (held != wanted) Fail("More decimals than column \"" + column.Name + "\" holds", position);
}

class TFilterParser {
 public:
  TFilterParser(std::string_view text, const TTableDef& jobs) : Tokens_(text), Jobs_(jobs) {
    Current_ = Tokens_.Next();
  }

  TPart Filter() {
    TPart filter = Or();
    if (Current_.Kind != TTokenKind::End)
      Fail("Unexpected \"" + QuoteStationText(Current_.Text) + "\"", Current_.Position);
    return filter;
  }

 private:
  TToken Take() {
    TToken token = std::move(Current_);
    Current_ = token.Kind == TTokenKind::End ? token : Tokens_.Next();
    return token;
  }
  bool TakeWord(const char* word) {
    if (!IsWord(Current_, word)) return false;
    Take();
    return true;
  }
  static bool IsWord(const TToken& token, const char* word) {
    return token.Kind == TTokenKind::Name && Upper(token.Text) == word;
  }

  // A chain of ANDs or ORs is joined as a balanced tree, so that its SQL
  // nests by the logarithm of its length, not by its length.
  static TPart Join(const std::vector<TPart>& parts, size_t first, size_t last, bool conjunction) {
    if (first == last) return parts[first];
    const size_t middle = first + (last - first) / 2;
    const TPart left = Join(parts, first, middle, conjunction);
    const TPart right = Join(parts, middle + 1, last, conjunction);
    return TPart{
        conjunction ? left.Condition && right.Condition : left.Condition || right.Condition,
        1 + std::max(left.Depth, right.Depth)};
  }

  TPart Or() {
    std::vector<TPart> parts{And()};
    while (TakeWord("OR")) parts.push_back(And());
    return Join(parts, 0, parts.size() - 1, false);
  }

  TPart And() {
    std::vector<TPart> parts{Unary()};
    while (TakeWord("AND")) parts.push_back(Unary());
    return Join(parts, 0, parts.size() - 1, true);
  }

  TPart Unary() {
    // NOT NOT x is x, also for a comparison with an empty column.
    int nots = 0;
    while (IsWord(Current_, "NOT")) {
      Deeper(Take());
      ++nots;
    }
    TPart part;
    if (Current_.Kind == TTokenKind::Open) {
      Deeper(Take());
      part = Or();
      --Depth_;
      if (Current_.Kind != TTokenKind::Close) Fail("Missing \")\"", Current_.Position);
      Take();
    } else {
      part = Comparison();
    }
    Depth_ -= nots;
    if (nots % 2 == 1) part = TPart{!part.Condition, part.Depth + 1};
    return part;
  }

  void Deeper(const TToken& token) {
    if (++Depth_ > kMaxJobFilterDepth)
      Fail("Nested deeper than " + std::to_string(kMaxJobFilterDepth) + " levels", token.Position);
  }

  TPart Comparison() {
    const TToken name = Take();
    if (name.Kind != TTokenKind::Name || IsWord(name, "AND") || IsWord(name, "OR") ||
        IsWord(name, "NOT")) {
      if (name.Kind == TTokenKind::End) Fail("Missing comparison", name.Position);
      Fail("Expected a column name, found \"" + QuoteStationText(name.Text) + "\"", name.Position);
    }
    const bool dateText = IsWord(name, "DTOS") && Current_.Kind == TTokenKind::Open;
    if (!dateText && Current_.Kind == TTokenKind::Open)
      Fail("Function \"" + QuoteStationText(name.Text) + "\" not allowed", name.Position);
    const TColumnDef& column = dateText ? DateColumnOfDtos() : ColumnNamed(name);

    const TToken op = Take();
    if (op.Kind != TTokenKind::Operator)
      Fail("Expected a comparison after \"" + QuoteStationText(name.Text) + "\"", op.Position);
    const TToken value = Take();
    const TFieldValue bound = dateText ? DtosValue(value) : Value(value);
    TDbValue stored;
    try {
      // The value as its column holds it: one it cannot hold is refused now
      // rather than when the selection runs.
      stored = ToStored(column, bound, Jobs_.Table, TConvertFor::Compare);
    } catch (const std::exception& e) {
      Fail(QuoteStationText(e.what()), value.Position);
    }
    CheckNotRounded(column, bound, stored, value.Position);
    return TPart{TCondition::Compare(column.Name, CompareOf(op.Text), bound), 1};
  }

  const TColumnDef& ColumnNamed(const TToken& name) {
    const int index = Jobs_.Find(name.Text);
    if (index < 0) Fail("Unknown column \"" + QuoteStationText(name.Text) + "\"", name.Position);
    return Jobs_.Column(static_cast<size_t>(index));
  }

  // DTOS(column): a date column as its "yyyymmdd" text, which orders as
  // the dates do; the comparison is made on the column itself.
  const TColumnDef& DateColumnOfDtos() {
    Take();  // "("
    const TToken name = Take();
    if (name.Kind != TTokenKind::Name) Fail("Expected a date column in DTOS", name.Position);
    const TColumnDef& column = ColumnNamed(name);
    if (column.Type != TFieldType::Date)
      Fail("Column \"" + column.Name + "\" is not a date", name.Position);
    if (Current_.Kind != TTokenKind::Close) Fail("Missing \")\"", Current_.Position);
    Take();
    return column;
  }

  // The "yyyymmdd" a DTOS is compared with, as the date it stands for;
  // "" for an empty date.
  static TFieldValue DtosValue(const TToken& token) {
    if (token.Kind != TTokenKind::Text && token.Kind != TTokenKind::Number) Value(token);
    const std::string text = TrimText(token.Text);
    if (text.empty()) return TFieldValue(std::string());
    if (text.size() != 8 || !IsAllDigits(text)) Fail("Expected a date as yyyymmdd", token.Position);
    return TFieldValue(text.substr(4, 2) + "/" + text.substr(6, 2) + "/" + text.substr(0, 4));
  }

  static TFieldValue Value(const TToken& token) {
    if (token.Kind == TTokenKind::Text) return TFieldValue(token.Text);
    if (token.Kind != TTokenKind::Number) {
      if (token.Kind == TTokenKind::End) Fail("Missing value", token.Position);
      Fail("Expected a value, found \"" + QuoteStationText(token.Text) + "\"", token.Position);
    }
    const std::string& text = token.Text;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.find('.') == std::string::npos) {
      int64_t number = 0;
      const auto [end, ec] = std::from_chars(first, last, number);
      if (ec != std::errc() || end != last) Fail("Number out of range", token.Position);
      return TFieldValue(number);
    }
    double number = 0;
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last) Fail("Malformed number", token.Position);
    return TFieldValue(number);
  }

  TTokenizer Tokens_;
  TToken Current_;
  const TTableDef& Jobs_;
  int Depth_ = 0;
};

}  // namespace

std::optional<TCondition> ParseJobFilter(std::string_view text, const TTableDef& jobs,
                                         std::string& error) {
  error.clear();
  if (text.size() > kMaxJobFilterLength) {
    error = "Filter too long: " + std::to_string(text.size()) + " characters, at most " +
            std::to_string(kMaxJobFilterLength);
    return std::nullopt;
  }
  try {
    TFilterParser parser(text, jobs);
    const TPart filter = parser.Filter();
    if (filter.Depth > kMaxJobFilterSqlDepth) {
      error = "Filter too complex: its conditions nest " + std::to_string(filter.Depth) +
              " deep, at most " + std::to_string(kMaxJobFilterSqlDepth);
      return std::nullopt;
    }
    return filter.Condition;
  } catch (const EFilterError& e) {
    error = e.Reason;
  } catch (const std::exception& e) {
    error = QuoteStationText(e.what());
  }
  return std::nullopt;
}

}  // namespace sm
