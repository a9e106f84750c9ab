#pragma once
// The filter a remote station sends with a request by filter, read into a
// bound condition on the jobs table. The station writes the filter language
// of the table engine the stations were made for:
//
//   filter     := or-expr
//   or-expr    := and-expr { OR and-expr }
//   and-expr   := unary { AND unary }
//   unary      := NOT unary | "(" or-expr ")" | comparison
//   comparison := column op value | DTOS "(" date-column ")" op yyyymmdd
//   op         := "=" | "==" | "<>" | "!=" | "#" | "<" | ">" | "<=" | ">="
//   value      := "double-quoted" | 'single-quoted' | number
//
// AND, OR and NOT (also .AND. .OR. .NOT.) in any case; a quote inside
// quoted text is written twice.
// Columns are those of the jobs table, in any case; each value must be one
// its column can hold. Nothing of the text ever reaches the SQL: the result
// renders only column names, operators and placeholders, so a filter can
// select jobs and do nothing else.
#include <optional>
#include <string>
#include <string_view>

#include "jobdata/table_def.h"
#include "jobdata/table_query.h"

namespace sm {

inline constexpr size_t kMaxJobFilterLength = 1000;
inline constexpr int kMaxJobFilterDepth = 32;  // parentheses and NOTs inside each other
// How deeply the conditions may nest in the SQL they become (a chain of ANDs
// or ORs counts by the logarithm of its length, NOT NOT not at all), so that
// the database's parser takes every accepted filter.
inline constexpr int kMaxJobFilterSqlDepth = 24;

// The condition the filter text selects, checked against jobs (the jobs
// table's definition); none, with the reason in error, for anything that is
// not such a filter: another table's or an unknown column, a function, a
// semicolon or comment, text after the filter, a value its column cannot
// hold as written, more than kMaxJobFilterLength characters, deeper nesting
// than kMaxJobFilterDepth or kMaxJobFilterSqlDepth. The reason quotes the station's text safely for
// a log.
std::optional<TCondition> ParseJobFilter(std::string_view text, const TTableDef& jobs,
                                         std::string& error);

}  // namespace sm
