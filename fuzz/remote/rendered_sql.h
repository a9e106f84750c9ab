#pragma once
// What the SQL of a station's filter may hold: quoted names of the jobs
// table's columns, "?" placeholders, the comparison operators, parentheses,
// AND, OR, NOT, IS NULL and the empty text ''. Shared by the fuzz target and
// the filter tests.
#include <cctype>
#include <set>
#include <string>

#include "jobdata/table_def.h"

namespace sm::test {

// The first piece of the SQL that is none of the above; empty when there is
// none.
inline std::string ForeignSqlPiece(const std::string& sql, const TTableDef& def) {
  static const std::set<std::string> kWords = {"AND", "OR", "NOT", "IS", "NULL"};
  static const std::set<std::string> kSymbols = {"(", ")",  "?", "=",  "<>",
                                                 "<", "<=", ">", ">=", "''"};
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    if (c == '"') {
      end = sql.find('"', i + 1);
      if (end == std::string::npos) return sql.substr(i);
      if (def.Find(sql.substr(i + 1, end - i - 1)) < 0) return sql.substr(i, end + 1 - i);
      i = end + 1;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c))) {
      while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
      if (kWords.count(sql.substr(i, end - i)) == 0) return sql.substr(i, end - i);
    } else {
      if (end < sql.size() && kSymbols.count(sql.substr(i, 2)) > 0) ++end;
      if (kSymbols.count(sql.substr(i, end - i)) == 0) return sql.substr(i, end - i);
    }
    i = end;
  }
  return {};
}

}  // namespace sm::test
