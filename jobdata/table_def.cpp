/*
 * Builds and checks table definitions in code. AddColumn validates each column, then appends it
 * and records its position under the upper-cased name, so Find looks columns up regardless of
 * case. DefinitionText and FieldDefText write columns in the "NAME,Type,Length,Decimals" text
 * form. SameLayout decides whether a stored column matches its definition.
 */
#include "jobdata/table_def.h"

#include "jobdata/table_error.h"
#include "util/case_path.h"
#include "util/text_fields.h"

namespace sm {

std::string FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::AutoInc:
      return "AutoInc";
    case TFieldType::Binary:
      return "Binary";
    case TFieldType::Char:
      return "Char";
    case TFieldType::Date:
      return "Date";
    case TFieldType::Logical:
      return "Logical";
    case TFieldType::Memo:
      return "Memo";
    case TFieldType::Numeric:
      return "Numeric";
  }
  // Reached only for a value outside the enum.
  return "Char";
}

std::string TColumnDef::DefinitionText() const {
  // For example, siteID of type Char, length 10, decimals 0 gives "SITEID,Char,10,0".
  return UpperCase(Name) + "," + FieldTypeName(Type) + "," + std::to_string(Length) + "," +
         std::to_string(Decimals);
}

bool TColumnDef::SameLayout(const TColumnDef& other) const {
  // A negative length marks a stored column DescribeColumn could not read, so it never matches,
  // not even itself.
  if (Length < 0 || other.Length < 0) return false;
  if (!SameTextIgnoreCase(Name, other.Name) || Type != other.Type) return false;
  // Only text and numbers carry a size that the stored table can differ in.
  if (Type == TFieldType::Char) return Length == other.Length;
  if (Type == TFieldType::Numeric) return Length == other.Length && Decimals == other.Decimals;
  return true;
}

std::vector<std::string> KeyColumns(std::string_view expression) {
  std::vector<std::string> columns;
  std::string current;
  // Empty or all-blank pieces are dropped. For example, "Priority; due_dt+JOB;;" gives Priority,
  // due_dt and JOB.
  auto flush = [&] {
    std::string name = TrimText(current);
    if (!name.empty()) columns.push_back(name);
    current.clear();
  };
  for (char c : expression) {
    if (c == ';' || c == '+') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  flush();
  return columns;
}

void TTableDef::Clear() {
  Columns_.clear();
  ByName_.clear();
}

void TTableDef::AddColumn(const std::string& name, char typeLetter, int length, int decimals) {
  // Checks run before anything is stored, so a failed call leaves the definition unchanged.
  if (length == 0)
    throw EDatabaseError("Field definition cannot have a length of zero.  Field=" + name);
  if (length < 0 || length > 255 || decimals < 0 || decimals > 255)
    throw EDatabaseError("Field definition has a length or decimals outside 0..255.  Field=" +
                         name);
  TColumnDef column;
  column.Name = name;
  column.Length = length;
  column.Decimals = decimals;
  // The type letter is accepted in either case.
  switch (UpperCase(std::string(1, typeLetter))[0]) {
    case 'A':
      column.Type = TFieldType::AutoInc;
      break;
    case 'B':
      column.Type = TFieldType::Binary;
      break;
    case 'C':
      column.Type = TFieldType::Char;
      break;
    case 'D':
      column.Type = TFieldType::Date;
      break;
    case 'L':
      column.Type = TFieldType::Logical;
      break;
    case 'M':
      column.Type = TFieldType::Memo;
      break;
    case 'N':
      column.Type = TFieldType::Numeric;
      break;
    default:
      throw EDatabaseError("Field definition has an unknown type " + std::string(1, typeLetter) +
                           ".  Field=" + name);
  }
  const std::string key = UpperCase(name);
  if (ByName_.count(key) != 0)
    throw EDatabaseError("Field definition repeats a column.  Field=" + name);
  // The position is recorded before the push, so it equals the new column's index.
  ByName_[key] = static_cast<int>(Columns_.size());
  Columns_.push_back(std::move(column));
}

int TTableDef::Find(std::string_view name) const {
  const auto it = ByName_.find(UpperCase(name));
  return it == ByName_.end() ? -1 : it->second;
}

std::string TTableDef::FieldDefText() const {
  std::string text;
  for (const auto& column : Columns_) {
    if (!text.empty()) text += ";";
    text += column.DefinitionText();
  }
  return text;
}

}  // namespace sm
