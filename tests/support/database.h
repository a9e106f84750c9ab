#pragma once
// The installation's database read and written from outside, as a
// monitoring or administrator's tool would.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace sm::test {

// The rows of a query (at most limit), columns joined by "|", rows by a
// line break, NULL as "".
inline std::string DbRows(const std::filesystem::path& db, const std::string& statement,
                          size_t limit = SIZE_MAX) {
  sqlite3* conn = nullptr;
  sqlite3_open(db.c_str(), &conn);
  sqlite3_busy_timeout(conn, 5000);
  std::string result;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn, statement.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    for (size_t row = 0; row < limit && sqlite3_step(st) == SQLITE_ROW; ++row) {
      if (row != 0) result += "\n";
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = sqlite3_column_text(st, i);
        result +=
            (i != 0 ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(st);
  } else {
    result = std::string("SQL ERROR: ") + sqlite3_errmsg(conn);
  }
  sqlite3_close(conn);
  return result;
}

// The first row of a query.
inline std::string DbRow(const std::filesystem::path& db, const std::string& statement) {
  return DbRows(db, statement, 1);
}

inline void DbExec(const std::filesystem::path& db, const std::string& statement) {
  sqlite3* conn = nullptr;
  sqlite3_open(db.c_str(), &conn);
  sqlite3_busy_timeout(conn, 5000);
  char* error = nullptr;
  const int rc = sqlite3_exec(conn, statement.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(conn);
  ASSERT_EQ(rc, SQLITE_OK) << statement << ": " << message;
}

}  // namespace sm::test
