#pragma once
// One row of a table in memory, with typed access by column name. Values are
// converted on the way in as the column's definition requires: text cut to
// the column's length, numbers rounded to its decimals and refused when they
// do not fit its width, dates taken as MM/DD/YYYY and kept as YYYY-MM-DD so
// that they sort, logicals as 0/1.
#include <concepts>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jobdata/table_def.h"
#include "jobdata/table_engine.h"

namespace sm {

// A value given by a caller for a column.
class TFieldValue {
 public:
  TFieldValue() = default;  // empty: NULL
  TFieldValue(const char* text) : Value_(std::string(text)) {}
  TFieldValue(std::string text) : Value_(std::move(text)) {}
  TFieldValue(std::string_view text) : Value_(std::string(text)) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) TFieldValue(I number) : Value_(static_cast<int64_t>(number)) {}
  TFieldValue(double number) : Value_(number) {}
  TFieldValue(bool flag) : Value_(flag) {}

  using TVariant = std::variant<std::monostate, int64_t, double, std::string, bool>;
  const TVariant& Get() const { return Value_; }
  std::string Describe() const;  // for messages

 private:
  TVariant Value_;
};

// How a caller's value becomes a stored value.
enum class TConvertFor {
  Write,    // text cut to the column's length, numbers checked against its width
  Compare,  // as written, but nothing cut or refused for its size
};

// Converts a caller's value into the column's stored form. Raises
// EFieldValueError naming the column and the table for a value the column
// cannot hold.
TDbValue ToStored(const TColumnDef& column, const TFieldValue& value, const std::string& table,
                  TConvertFor purpose);

// "03/07/2026" (also "3/7/2026" and the stored "2026-03-07") to "2026-03-07";
// none for anything that is not a calendar date. Blank text gives "".
std::optional<std::string> ShortDateToStored(std::string_view text);
// "2026-03-07" to "03/07/2026"; other texts unchanged.
std::string StoredToShortDate(std::string_view stored);
std::string DateToStored(const std::tm& date);

class TTableRecord {
 public:
  TTableRecord() = default;
  // A blank row of the table (every column NULL).
  explicit TTableRecord(std::shared_ptr<const TTableDef> def);

  const TTableDef* Def() const { return Def_.get(); }
  std::shared_ptr<const TTableDef> SharedDef() const { return Def_; }
  // The stored row's identity; 0 for a row not yet stored.
  int64_t RowId() const { return RowId_; }
  void SetRowId(int64_t rowId) { RowId_ = rowId; }

  // Reading. NULL reads as "", 0, false. Raises when the stored value
  // cannot be read as asked ("abc" as a number) or the column is unknown.
  std::string AsText(std::string_view column) const;
  int64_t AsInteger(std::string_view column) const;
  double AsFloat(std::string_view column) const;
  bool AsBoolean(std::string_view column) const;
  std::string AsDate(std::string_view column) const;  // MM/DD/YYYY or ""
  bool IsNull(std::string_view column) const;

  // Writing, converted as ToStored does for writing; a value the column
  // cannot hold raises EFieldValueError.
  void Set(std::string_view column, const TFieldValue& value);
  // True when Set would take the value (text is cut, so it always fits).
  bool Fits(std::string_view column, const TFieldValue& value) const;
  void SetText(std::string_view column, std::string_view text) { Set(column, text); }
  void SetInteger(std::string_view column, int64_t number) { Set(column, number); }
  void SetFloat(std::string_view column, double number) { Set(column, number); }
  void SetBoolean(std::string_view column, bool flag) { Set(column, flag); }
  void SetDate(std::string_view column, std::string_view shortDate) { Set(column, shortDate); }
  void SetDate(std::string_view column, const std::tm& date);
  void Clear(std::string_view column) { Set(column, TFieldValue()); }

  // By position, as stored.
  const TDbValue& Stored(size_t index) const { return Values_[index]; }
  void SetStored(size_t index, TDbValue value);  // marks the column modified
  void Load(size_t index, TDbValue value) { Values_[index] = std::move(value); }
  bool Modified(size_t index) const { return Modified_[index] != 0; }
  bool AnyModified() const;
  void ClearModified();
  size_t Size() const { return Values_.size(); }

  // The position of the column; raises "Field not found: " + column +
  // " Table=" + table when the table has none.
  size_t IndexOf(std::string_view column) const;

 private:
  std::shared_ptr<const TTableDef> Def_;
  std::vector<TDbValue> Values_;
  std::vector<char> Modified_;
  int64_t RowId_ = 0;
};

}  // namespace sm
