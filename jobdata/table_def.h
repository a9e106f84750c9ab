#pragma once
// A table's definition as the server holds it in code: the ordered column
// list and the ordered index list. The stored table is checked against it
// and repaired from it whenever a table is opened.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sm {

enum class TFieldType : char {
  AutoInc = 'A',
  Binary = 'B',
  Char = 'C',
  Date = 'D',
  Logical = 'L',
  Memo = 'M',
  Numeric = 'N',
};

// "AutoInc", "Binary", "Char", "Date", "Logical", "Memo", "Numeric".
std::string FieldTypeName(TFieldType type);

struct TColumnDef {
  std::string Name;  // as stored: "d_end_dt", "siteID"
  TFieldType Type = TFieldType::Char;
  int Length = 0;
  int Decimals = 0;

  // NAME,Type,Length,Decimals with the name upper-cased.
  std::string DefinitionText() const;
  // Same name (ignoring case), type and, for text and numbers, size. A
  // stored column that could not be described (negative length) never is.
  bool SameLayout(const TColumnDef& other) const;
};

struct TIndexDef {
  std::string Name;                  // upper-cased
  std::string Expression;            // upper-cased, columns joined by ";" (or "+")
  std::vector<std::string> Columns;  // the key columns, in key order
};

// Splits a key expression such as "Priority;due_dt;due_tm;JOB" into its
// column names.
std::vector<std::string> KeyColumns(std::string_view expression);

class TTableDef {
 public:
  std::string Table;  // the table's name, for messages

  void Clear();  // the columns; the table name stays
  // Raises "Field definition cannot have a length of zero.  Field=" + name
  // for a zero length, before anything is stored.
  void AddColumn(const std::string& name, char typeLetter, int length, int decimals);

  const std::vector<TColumnDef>& Columns() const { return Columns_; }
  bool Empty() const { return Columns_.empty(); }
  size_t Size() const { return Columns_.size(); }
  const TColumnDef& Column(size_t i) const { return Columns_[i]; }
  // Position of the column (ignoring case), -1 when the table has none.
  int Find(std::string_view name) const;
  // The entries joined with ";", as the create-table operation takes them.
  std::string FieldDefText() const;

 private:
  std::vector<TColumnDef> Columns_;
  std::unordered_map<std::string, int> ByName_;  // upper-cased name -> position
};

}  // namespace sm
