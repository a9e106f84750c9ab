#include "service/remote_filter.h"

#include <cctype>
#include <charconv>
#include <exception>
#include <vector>

#include "jobdata/table_record.h"
#include "service/remote_lines.h"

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

  std::vector<TToken> All() {
    std::vector<TToken> tokens;
    for (;;) {
      tokens.push_back(Next());
      if (tokens.back().Kind == TTokenKind::End) return tokens;
    }
  }

 private:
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
    } else if (IsDigit(c) || ((c == '-' || c == '.') && Pos_ + 1 < Text_.size() &&
                              (IsDigit(Text_[Pos_ + 1]) || Text_[Pos_ + 1] == '.'))) {
      token.Kind = TTokenKind::Number;
      token.Text = Number();
    } else if (IsNameStart(c)) {
      token.Kind = TTokenKind::Name;
      while (Pos_ < Text_.size() && IsNamePart(Text_[Pos_])) token.Text.push_back(Text_[Pos_++]);
    } else if (c == '=' || c == '<' || c == '>' || c == '!') {
      token.Kind = TTokenKind::Operator;
      token.Text = Operator();
    } else {
      Fail("Unexpected character \"" + QuoteStationText(std::string_view(&c, 1)) + "\"", Pos_);
    }
    return token;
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
    if (Pos_ < Text_.size() && Text_[Pos_] == '.') {
      ++Pos_;
      while (Pos_ < Text_.size() && IsDigit(Text_[Pos_])) ++Pos_;
    }
    // "1abc" or "1.2.3" is no number followed by a name.
    if (Pos_ < Text_.size() && (IsNamePart(Text_[Pos_]) || Text_[Pos_] == '.'))
      Fail("Malformed number", start);
    return std::string(Text_.substr(start, Pos_ - start));
  }

  std::string Operator() {
    const size_t start = Pos_;
    const char c = Text_[Pos_++];
    const char next = Pos_ < Text_.size() ? Text_[Pos_] : '\0';
    if ((c == '<' && (next == '>' || next == '=')) || (c == '>' && next == '=') ||
        (c == '!' && next == '=')) {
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
  if (op == "=") return TCompare::Eq;
  if (op == "<>" || op == "!=") return TCompare::Ne;
  if (op == "<") return TCompare::Lt;
  if (op == "<=") return TCompare::Le;
  if (op == ">") return TCompare::Gt;
  return TCompare::Ge;
}

class TFilterParser {
 public:
  TFilterParser(std::vector<TToken> tokens, const TTableDef& jobs)
      : Tokens_(std::move(tokens)), Jobs_(jobs) {}

  TCondition Filter() {
    TCondition condition = Or();
    if (Peek().Kind != TTokenKind::End)
      Fail("Unexpected \"" + QuoteStationText(Peek().Text) + "\"", Peek().Position);
    return condition;
  }

 private:
  const TToken& Peek() const { return Tokens_[Next_]; }
  TToken Take() { return Tokens_[Next_ < Tokens_.size() - 1 ? Next_++ : Next_]; }
  bool TakeWord(const char* word) {
    if (Peek().Kind != TTokenKind::Name || Upper(Peek().Text) != word) return false;
    ++Next_;
    return true;
  }
  static bool IsWord(const std::string& name) {
    const std::string upper = Upper(name);
    return upper == "AND" || upper == "OR" || upper == "NOT";
  }

  TCondition Or() {
    TCondition condition = And();
    while (TakeWord("OR")) condition = condition || And();
    return condition;
  }

  TCondition And() {
    TCondition condition = Unary();
    while (TakeWord("AND")) condition = condition && Unary();
    return condition;
  }

  TCondition Unary() {
    const TToken& token = Peek();
    if (token.Kind == TTokenKind::Name && Upper(token.Text) == "NOT") {
      ++Next_;
      Deeper(token);
      TCondition inner = Unary();
      --Depth_;
      return !inner;
    }
    if (token.Kind == TTokenKind::Open) {
      ++Next_;
      Deeper(token);
      TCondition inner = Or();
      --Depth_;
      if (Peek().Kind != TTokenKind::Close) Fail("Missing \")\"", Peek().Position);
      ++Next_;
      return inner;
    }
    return Comparison();
  }

  void Deeper(const TToken& token) {
    if (++Depth_ > kMaxJobFilterDepth)
      Fail("Nested deeper than " + std::to_string(kMaxJobFilterDepth) + " levels", token.Position);
  }

  TCondition Comparison() {
    const TToken name = Take();
    if (name.Kind != TTokenKind::Name || IsWord(name.Text)) {
      if (name.Kind == TTokenKind::End) Fail("Missing comparison", name.Position);
      Fail("Expected a column name, found \"" + QuoteStationText(name.Text) + "\"", name.Position);
    }
    if (Peek().Kind == TTokenKind::Open)
      Fail("Function \"" + QuoteStationText(name.Text) + "\" not allowed", name.Position);
    const int index = Jobs_.Find(name.Text);
    if (index < 0) Fail("Unknown column \"" + QuoteStationText(name.Text) + "\"", name.Position);
    const TColumnDef& column = Jobs_.Column(static_cast<size_t>(index));

    const TToken op = Take();
    if (op.Kind != TTokenKind::Operator)
      Fail("Expected a comparison after \"" + QuoteStationText(name.Text) + "\"", op.Position);
    const TToken value = Take();
    const TFieldValue bound = Value(value);
    try {
      // The value as its column holds it: one it cannot hold is refused now
      // rather than when the selection runs.
      (void)ToStored(column, bound, Jobs_.Table, TConvertFor::Compare);
    } catch (const std::exception& e) {
      Fail(QuoteStationText(e.what()), value.Position);
    }
    return TCondition::Compare(column.Name, CompareOf(op.Text), bound);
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

  std::vector<TToken> Tokens_;
  const TTableDef& Jobs_;
  size_t Next_ = 0;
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
    TFilterParser parser(TTokenizer(text).All(), jobs);
    return parser.Filter();
  } catch (const EFilterError& e) {
    error = e.Reason;
  } catch (const std::exception& e) {
    error = QuoteStationText(e.what());
  }
  return std::nullopt;
}

}  // namespace sm
