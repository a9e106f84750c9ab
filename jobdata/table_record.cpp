#include "jobdata/table_record.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "jobdata/table_error.h"
#include "util/case_path.h"
#include "util/text_fields.h"

namespace sm {

namespace {

std::string TrimBlanksRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<std::string> BuildDate(std::string_view y, std::string_view m, std::string_view d) {
  if (y.size() != 4 || m.empty() || m.size() > 2 || d.empty() || d.size() > 2) return std::nullopt;
  if (!AllDigits(y) || !AllDigits(m) || !AllDigits(d)) return std::nullopt;
  const int year = std::atoi(std::string(y).c_str());
  const int month = std::atoi(std::string(m).c_str());
  const int day = std::atoi(std::string(d).c_str());
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return std::string(buf);
}

// A number written as text: an integer when it has no fraction or exponent.
std::optional<std::variant<int64_t, double>> ParseNumber(std::string_view raw) {
  const std::string text = TrimText(raw);
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;
  int64_t whole = 0;
  auto [end, ec] = std::from_chars(first, last, whole);
  if (ec == std::errc() && end == last) return whole;
  char* stop = nullptr;
  const double value = std::strtod(text.c_str(), &stop);
  if (stop != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

[[noreturn]] void Refuse(const TColumnDef& column, const TFieldValue& value,
                         const std::string& table, const std::string& why) {
  throw EFieldValueError(why + " " + value.Describe() + " for field " + column.Name + " (" +
                         FieldTypeName(column.Type) + " " + std::to_string(column.Length) +
                         (column.Decimals > 0 ? "." + std::to_string(column.Decimals) : "") +
                         ") Table=" + table);
}

TDbValue StoreNumber(const TColumnDef& column, const TFieldValue& value, const std::string& table,
                     TConvertFor purpose) {
  std::variant<int64_t, double> number = int64_t{0};
  const auto& v = value.Get();
  if (const auto* i = std::get_if<int64_t>(&v)) {
    number = *i;
  } else if (const auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d)) Refuse(column, value, table, "Invalid number");
    number = *d;
  } else if (const auto* b = std::get_if<bool>(&v)) {
    number = int64_t{*b ? 1 : 0};
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    if (TrimText(*s).empty()) return std::monostate{};
    const auto parsed = ParseNumber(*s);
    if (!parsed) Refuse(column, value, table, "Invalid number");
    number = *parsed;
  }
  // The column is fixed-width: the number written with its decimals must
  // fit into its length, sign and point included.
  char buf[64];
  TDbValue stored;
  if (column.Decimals == 0 && column.Type == TFieldType::Numeric) {
    int64_t whole = 0;
    if (const auto* i = std::get_if<int64_t>(&number)) {
      whole = *i;
    } else {
      const double rounded = std::round(std::get<double>(number));
      if (std::fabs(rounded) > 9.2e18) Refuse(column, value, table, "Value out of range");
      whole = static_cast<int64_t>(rounded);
    }
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(whole));
    stored = whole;
  } else if (column.Type == TFieldType::Numeric) {
    const double raw = std::holds_alternative<int64_t>(number)
                           ? static_cast<double>(std::get<int64_t>(number))
                           : std::get<double>(number);
    const double scale = std::pow(10.0, column.Decimals);
    const double rounded = std::round(raw * scale) / scale;
    std::snprintf(buf, sizeof buf, "%.*f", column.Decimals, rounded);
    stored = rounded;
  } else {
    return std::holds_alternative<int64_t>(number) ? TDbValue(std::get<int64_t>(number))
                                                   : TDbValue(std::get<double>(number));
  }
  if (purpose == TConvertFor::Write &&
      static_cast<int>(std::string_view(buf).size()) > column.Length)
    Refuse(column, value, table, "Value out of range");
  return stored;
}

// The shortest text that reads back as the same number: "3.5", "-999.99".
std::string NumberText(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

}  // namespace

std::string TFieldValue::Describe() const {
  if (const auto* s = std::get_if<std::string>(&Value_)) return "'" + *s + "'";
  if (const auto* i = std::get_if<int64_t>(&Value_)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&Value_)) return NumberText(*d);
  if (const auto* b = std::get_if<bool>(&Value_)) return *b ? "TRUE" : "FALSE";
  return "(empty)";
}

std::optional<std::string> ShortDateToStored(std::string_view raw) {
  const std::string text = TrimText(raw);
  if (text.empty()) return std::string();
  if (text.size() == 10 && text[4] == '-' && text[7] == '-')
    return BuildDate(std::string_view(text).substr(0, 4), std::string_view(text).substr(5, 2),
                     std::string_view(text).substr(8, 2));
  const size_t first = text.find('/');
  const size_t second = first == std::string::npos ? first : text.find('/', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::string_view view(text);
  return BuildDate(view.substr(second + 1), view.substr(0, first),
                   view.substr(first + 1, second - first - 1));
}

std::string StoredToShortDate(std::string_view stored) {
  if (stored.size() == 10 && stored[4] == '-' && stored[7] == '-')
    return std::string(stored.substr(5, 2)) + "/" + std::string(stored.substr(8, 2)) + "/" +
           std::string(stored.substr(0, 4));
  return std::string(stored);
}

std::string DateToStored(const std::tm& date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", date.tm_year + 1900, date.tm_mon + 1,
                date.tm_mday);
  return buf;
}

TDbValue ToStored(const TColumnDef& column, const TFieldValue& value, const std::string& table,
                  TConvertFor purpose) {
  const auto& v = value.Get();
  if (std::holds_alternative<std::monostate>(v)) return std::monostate{};
  switch (column.Type) {
    case TFieldType::Char:
    case TFieldType::Memo: {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&v)) {
        text = *s;
      } else if (const auto* i = std::get_if<int64_t>(&v)) {
        text = std::to_string(*i);
      } else if (const auto* d = std::get_if<double>(&v)) {
        text = NumberText(*d);
      } else {
        text = std::get<bool>(v) ? "T" : "F";
      }
      if (column.Type == TFieldType::Memo) return text;
      // A text column is fixed-width: trailing blanks are padding, and what
      // does not fit is cut off.
      if (purpose == TConvertFor::Write && text.size() > static_cast<size_t>(column.Length))
        text.resize(static_cast<size_t>(column.Length));
      return TrimBlanksRight(text);
    }
    case TFieldType::Date: {
      const auto* s = std::get_if<std::string>(&v);
      if (s == nullptr) Refuse(column, value, table, "Invalid date");
      const auto stored = ShortDateToStored(*s);
      if (!stored) Refuse(column, value, table, "Invalid date");
      if (stored->empty()) return std::monostate{};
      return *stored;
    }
    case TFieldType::Logical: {
      if (const auto* b = std::get_if<bool>(&v)) return int64_t{*b ? 1 : 0};
      if (const auto* i = std::get_if<int64_t>(&v)) return int64_t{*i != 0 ? 1 : 0};
      if (const auto* s = std::get_if<std::string>(&v)) {
        const std::string text = UpperCase(TrimText(*s));
        if (text.empty()) return std::monostate{};
        if (text == "T" || text == "TRUE" || text == "Y" || text == "YES" || text == "1")
          return int64_t{1};
        if (text == "F" || text == "FALSE" || text == "N" || text == "NO" || text == "0")
          return int64_t{0};
      }
      Refuse(column, value, table, "Invalid logical value");
    }
    case TFieldType::Numeric:
    case TFieldType::AutoInc:
      return StoreNumber(column, value, table, purpose);
    case TFieldType::Binary:
      if (const auto* s = std::get_if<std::string>(&v)) return *s;
      Refuse(column, value, table, "Invalid binary value");
  }
  return std::monostate{};
}

TTableRecord::TTableRecord(std::shared_ptr<const TTableDef> def)
    : Def_(std::move(def)),
      Values_(Def_ ? Def_->Size() : 0),
      Modified_(Def_ ? Def_->Size() : 0, 0) {}

size_t TTableRecord::IndexOf(std::string_view column) const {
  const int index = Def_ ? Def_->Find(column) : -1;
  if (index < 0)
    throw EDatabaseError("Field not found: " + std::string(column) +
                         " Table=" + (Def_ ? Def_->Table : std::string()));
  return static_cast<size_t>(index);
}

std::string TTableRecord::AsText(std::string_view column) const {
  const size_t index = IndexOf(column);
  const TDbValue& value = Values_[index];
  const TFieldType type = Def_->Column(index).Type;
  if (const auto* s = std::get_if<std::string>(&value))
    return type == TFieldType::Date ? StoredToShortDate(*s) : *s;
  if (const auto* i = std::get_if<int64_t>(&value)) {
    if (type == TFieldType::Logical) return *i != 0 ? "TRUE" : "FALSE";
    return std::to_string(*i);
  }
  if (const auto* d = std::get_if<double>(&value)) return NumberText(*d);
  return {};
}

int64_t TTableRecord::AsInteger(std::string_view column) const {
  const size_t index = IndexOf(column);
  const TDbValue& value = Values_[index];
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return std::llround(*d);
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (TrimText(*s).empty()) return 0;
    const auto number = ParseNumber(*s);
    if (!number)
      throw EDatabaseError("'" + *s + "' is not a valid integer value. Field=" +
                           Def_->Column(index).Name + " Table=" + Def_->Table);
    if (const auto* i = std::get_if<int64_t>(&*number)) return *i;
    return std::llround(std::get<double>(*number));
  }
  return 0;
}

double TTableRecord::AsFloat(std::string_view column) const {
  const size_t index = IndexOf(column);
  const TDbValue& value = Values_[index];
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (TrimText(*s).empty()) return 0;
    const auto number = ParseNumber(*s);
    if (!number)
      throw EDatabaseError("'" + *s + "' is not a valid floating point value. Field=" +
                           Def_->Column(index).Name + " Table=" + Def_->Table);
    if (const auto* i = std::get_if<int64_t>(&*number)) return static_cast<double>(*i);
    return std::get<double>(*number);
  }
  return 0;
}

bool TTableRecord::AsBoolean(std::string_view column) const {
  const size_t index = IndexOf(column);
  const TDbValue& value = Values_[index];
  if (const auto* i = std::get_if<int64_t>(&value)) return *i != 0;
  if (const auto* d = std::get_if<double>(&value)) return *d != 0;
  if (const auto* s = std::get_if<std::string>(&value)) {
    const std::string text = UpperCase(TrimText(*s));
    return text == "T" || text == "TRUE" || text == "Y" || text == "YES" || text == "1";
  }
  return false;
}

std::string TTableRecord::AsDate(std::string_view column) const {
  return AsText(column);
}

bool TTableRecord::IsNull(std::string_view column) const {
  return std::holds_alternative<std::monostate>(Values_[IndexOf(column)]);
}

void TTableRecord::Set(std::string_view column, const TFieldValue& value) {
  const size_t index = IndexOf(column);
  SetStored(index, ToStored(Def_->Column(index), value, Def_->Table, TConvertFor::Write));
}

bool TTableRecord::Fits(std::string_view column, const TFieldValue& value) const {
  const size_t index = IndexOf(column);
  try {
    ToStored(Def_->Column(index), value, Def_->Table, TConvertFor::Write);
    return true;
  } catch (const EFieldValueError&) {
    return false;
  }
}

void TTableRecord::SetDate(std::string_view column, const std::tm& date) {
  Set(column, DateToStored(date));
}

void TTableRecord::SetStored(size_t index, TDbValue value) {
  Values_[index] = std::move(value);
  Modified_[index] = 1;
}

bool TTableRecord::AnyModified() const {
  for (char m : Modified_)
    if (m != 0) return true;
  return false;
}

void TTableRecord::ClearModified() {
  std::fill(Modified_.begin(), Modified_.end(), 0);
}

}  // namespace sm
